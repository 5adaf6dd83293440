// Fuzz target for the next-logon list (HKCU\Software\Quenbrook\Cleanup\<product>),
// which any program of the user can write. The bytes are a sequence of values: a name
// length byte and that many bytes of name, a byte whose low bit says REG_SZ, a 16-bit
// little-endian length and that many bytes of text (each byte one code unit, the high
// bit moved up so that any unit can come). The reader gives entries within its bounds
// or refuses the list; every entry it gives is "f"/"d" and a path. The list's time is
// read from every value (as if it were named "Written"): one is given only for a string
// of digits within its bound, and it is never negative.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/removal/next_logon_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kelvane;
    using namespace kelvane::app;
    std::vector<NextLogonValue> values;
    size_t at = 0;
    const auto unit = [](uint8_t b) { return static_cast<char16_t>(b < 0x80 ? b : 0x80 + (b << 7)); };
    while (at < size) {
        NextLogonValue value;
        const size_t nameLength = data[at++];
        for (size_t i = 0; i < nameLength && at < size; ++i) value.name.push_back(unit(data[at++]));
        if (at >= size) break;
        value.isString = (data[at++] & 1) != 0;
        if (at + 2 > size) break;
        size_t textLength = data[at] | (static_cast<size_t>(data[at + 1]) << 8);
        at += 2;
        for (; textLength > 0 && at < size; --textLength) value.text.push_back(unit(data[at++]));
        if (const std::optional<int64_t> time = nextLogonListTime(value)) {
            if (*time < 0 || !value.isString || value.text.empty() || value.text.size() > kMaxNextLogonTimeDigits) {
                std::abort();
            }
        }
        values.push_back(std::move(value));
    }
    const std::optional<std::vector<Text>> entries = nextLogonEntries(values);
    if (!entries) return 0;
    if (entries->size() > kMaxNextLogonEntries) std::abort();
    for (const Text& entry : *entries) {
        if (entry.size() < 2 || entry.size() > kMaxNextLogonEntryUnits || (entry[0] != u'f' && entry[0] != u'd')) {
            std::abort();
        }
    }
    return 0;
}
