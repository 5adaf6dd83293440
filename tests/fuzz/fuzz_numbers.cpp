// Fuzzes the readers of outside text: numbers with suffixes and groupings, base-32 and
// plain decimal numbers, booleans, escaped literals and the lenient UTF-8 decoder. Any
// input must give a value or the reader's own failure, never crash or hang.
#include <cstddef>
#include <cstdint>

#include "core/failure.h"
#include "support/strings.h"
#include "support/text_position.h"

namespace {

template <typename F>
void expectOwnFailure(F read) {
    try {
        read();
    } catch (const kelvane::FormatError&) {
    } catch (const kelvane::NumberFormatError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const kelvane::Text text = kelvane::fromBytes(data, 0, size);
    expectOwnFailure([&] { kelvane::parseInt(kelvane::TextView(text)); });
    expectOwnFailure([&] { kelvane::parseLong(kelvane::TextView(text)); });
    expectOwnFailure([&] { kelvane::parseDecimalLong(text); });
    expectOwnFailure([&] { kelvane::parseBase32Long(text); });
    expectOwnFailure([&] { kelvane::parseBoolean(kelvane::TextView(text)); });
    expectOwnFailure([&] { kelvane::unescape(kelvane::TextPosition{u"fuzz", 1}, text); });
    return 0;
}
