// The in-memory input stream: bytes of an array, either held by the stream or viewed
// (the XML reader's documents in memory, a buffer's bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/stream.h"

namespace kelvane::platform {

class MemoryInput : public InputStream {
public:
    // Reads bytes that the stream holds.
    explicit MemoryInput(std::vector<uint8_t> bytes);
    // Reads `count` bytes at `bytes`, which must outlive the stream.
    MemoryInput(const uint8_t* bytes, size_t count);

    // Bytes left.
    int32_t available() override;
    // The next byte 0..255, or -1 at the end.
    int32_t read() override;
    // min(count, bytes left) bytes into array[offset..]; -1 when that is not positive.
    // A negative offset or a null array raises RangeFailure.
    int32_t read(uint8_t* array, int32_t offset, int32_t count) override;
    // Does nothing.
    void close() override {}

private:
    std::vector<uint8_t> held_;
    const uint8_t* bytes_;
    size_t count_;
    size_t position_ = 0;
};

}  // namespace kelvane::platform
