#include "platform/error_text.h"

#include "core/failure.h"

namespace kelvane::platform {

std::optional<Text> trimSystemText(TextView raw) {
    size_t begin = 0;
    size_t end = raw.size();
    while (begin < end && raw[begin] <= u' ') ++begin;
    while (end > begin && raw[end - 1] <= u' ') --end;
    if (begin == end) return std::nullopt;
    return Text(raw.substr(begin, end - begin));
}

Text errorMessage(int32_t code, const std::optional<Text>& systemText) {
    if (!systemText) return u"Error " + decimalText(code);
    if (code == -1) return *systemText;
    return u"[" + decimalText(code) + u"] " + *systemText;
}

Text describeError(const std::optional<Text>& context, int32_t code, const std::optional<Text>& systemText) {
    if (!context) return errorMessage(code, systemText);
    if (!systemText) return *context + u": error " + decimalText(code);
    if (code == -1) return *context + u": " + *systemText;
    return *context + u": [" + decimalText(code) + u"] " + *systemText;
}

void checkReadRange(int64_t offset, int64_t count, int64_t length) {
    if (offset < 0 || count < 0 || offset + count > length)
        throw RangeFailure(decimalText(offset) + u".." + decimalText(offset + count) + u" with length " +
                           decimalText(length));
}

void checkWriteRange(int64_t offset, int64_t count, int64_t length) {
    if (offset < 0 || count < 0 || offset + count > length) throw RangeFailure();
}

}  // namespace kelvane::platform
