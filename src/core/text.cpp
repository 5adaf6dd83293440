/*
 * Converts text to and from other forms one code unit at a time, without shared state. Surrogate
 * halves are treated like other units.
 */
#include "core/text.h"

namespace kelvane {

Text ascii(std::string_view s) {
    Text out;
    out.reserve(s.size());
    // The step through unsigned char prevents sign extension: byte 0xE9 becomes 0x00E9, not
    // 0xFFE9.
    for (char c : s) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return out;
}

std::string narrow(TextView t) {
    std::string out;
    out.reserve(t.size());
    for (char16_t c : t) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

void appendUtf8Units(TextView text, std::vector<uint8_t>& out) {
    for (char16_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<uint8_t>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<uint8_t>(0xC0 | (c >> 6)));
            out.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
        } else {
            // For example, 0x20AC gives the bytes E2 82 AC.
            out.push_back(static_cast<uint8_t>(0xE0 | (c >> 12)));
            out.push_back(static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
        }
    }
}

Text decimalText(int64_t value) {
    // Work on the unsigned magnitude so that the smallest value has no overflow.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    // The longest result, the smallest 64-bit value, takes 20 units: a sign and 19 digits.
    char16_t buf[24];
    int pos = 24;
    do {
        buf[--pos] = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) buf[--pos] = u'-';
    return Text(buf + pos, buf + 24);
}

}  // namespace kelvane
