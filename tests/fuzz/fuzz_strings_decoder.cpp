// Fuzzes the log strings file: any content must either load or fail with a data failure,
// and a loaded decoder must filter any text without crashing or hanging.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/failure.h"
#include "log/strings_decoder.h"
#include "support/strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first bytes (up to a NUL) are a log text to filter, the rest the file.
    size_t split = 0;
    while (split < size && data[split] != 0) ++split;
    const kelvane::Text sample = kelvane::fromBytes(data, 0, split);
    const std::vector<uint8_t> content(data + (split < size ? split + 1 : size), data + size);
    try {
        kelvane::StringsFileDecoder decoder(u"kelvane-1001150.strings", content);
        kelvane::Text text = sample;
        decoder.filter(text);
    } catch (const kelvane::DataFailure&) {
    }
    return 0;
}
