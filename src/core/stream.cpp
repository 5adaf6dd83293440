/*
 * Turns printed text into one UTF-8 write, or none when empty.
 */
#include "core/stream.h"

namespace kelvane {

void OutputStream::print(TextView text) {
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size());
    appendUtf8Units(text, bytes);
    if (!bytes.empty()) write(bytes);
}

}  // namespace kelvane
