// The byte-stream interfaces shared by every layer: the buffer reads from an input
// stream, the XML reader reads through one, the platform layer provides file, console
// and memory streams.
#pragma once

#include <cstdint>
#include <vector>

#include "core/text.h"

namespace kelvane {

class InputStream {
public:
    virtual ~InputStream() = default;
    // Bytes that can be read without waiting.
    virtual int32_t available() = 0;
    // One byte 0..255, or -1 at the end.
    virtual int32_t read() = 0;
    // Up to count bytes into array[offset..]; the count read, or -1 at the end.
    virtual int32_t read(uint8_t* array, int32_t offset, int32_t count) = 0;
    virtual void close() = 0;
};

class OutputStream {
public:
    virtual ~OutputStream() = default;
    virtual void close() = 0;
    virtual void flush() = 0;
    virtual void write(const uint8_t* array, int32_t offset, int32_t count) = 0;
    void write(const std::vector<uint8_t>& array) { write(array.data(), 0, static_cast<int32_t>(array.size())); }
    // Writes the text's UTF-8 bytes, each UTF-16 code unit encoded on its own.
    virtual void print(TextView text);
};

}  // namespace kelvane
