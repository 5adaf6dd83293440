#include "core/stream.h"

namespace kelvane {

void OutputStream::print(TextView text) {
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size());
    for (char16_t c : text) {
        if (c < 0x80) {
            bytes.push_back(static_cast<uint8_t>(c));
        } else if (c < 0x800) {
            bytes.push_back(static_cast<uint8_t>(0xC0 | (c >> 6)));
            bytes.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
        } else {
            bytes.push_back(static_cast<uint8_t>(0xE0 | (c >> 12)));
            bytes.push_back(static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)));
            bytes.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
        }
    }
    if (!bytes.empty()) write(bytes);
}

}  // namespace kelvane
