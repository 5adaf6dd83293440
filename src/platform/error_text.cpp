/*
 * Puts failure texts together and checks array ranges without any system call.
 */
#include "platform/error_text.h"

#include "core/failure.h"
#include "support/strings.h"

namespace kelvane::platform {

Text describeError(const std::optional<Text>& context, int32_t code, const std::optional<Text>& systemText) {
    if (!context) return systemErrorMessage(code, systemText);
    // The missing text is tested before -1: context x with code -1 gives x: error -1.
    if (!systemText) return *context + u": error " + decimalText(code);
    if (code == -1) return *context + u": " + *systemText;
    return *context + u": [" + decimalText(code) + u"] " + *systemText;
}

void checkReadRange(int64_t offset, int64_t count, int64_t length) {
    // The end may equal the length: offset 5 and count 0 pass for length 5, while count 1 raises
    // 5..6 with length 5.
    if (offset < 0 || count < 0 || offset + count > length)
        throw RangeFailure(decimalText(offset) + u".." + decimalText(offset + count) + u" with length " +
                           decimalText(length));
}

void checkWriteRange(int64_t offset, int64_t count, int64_t length) {
    if (offset < 0 || count < 0 || offset + count > length) throw RangeFailure();
}

}  // namespace kelvane::platform
