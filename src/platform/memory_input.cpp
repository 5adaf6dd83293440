/*
 * Serves bytes from memory through one read position that both reads advance and that never passes
 * the byte count, so subtracting it cannot wrap.
 */
#include "platform/memory_input.h"

#include <algorithm>
#include <cstring>

#include "core/failure.h"

namespace kelvane::platform {

// The pointer and count come from the member, not the moved-from parameter, so the vector has to
// be declared, and thus initialised, first.
MemoryInput::MemoryInput(std::vector<uint8_t> bytes)
    : held_(std::move(bytes)), bytes_(held_.data()), count_(held_.size()) {}

MemoryInput::MemoryInput(const uint8_t* bytes, size_t count) : bytes_(bytes), count_(count) {}

int32_t MemoryInput::available() {
    return static_cast<int32_t>(std::min<size_t>(count_ - position_, 0x7fffffff));
}

int32_t MemoryInput::read() {
    if (position_ >= count_) return -1;
    return bytes_[position_++];
}

int32_t MemoryInput::read(uint8_t* array, int32_t offset, int32_t count) {
    int64_t n = std::min<int64_t>(count, static_cast<int64_t>(count_ - position_));
    // The end is tested before the arguments, so a zero count or an exhausted stream gives -1 even
    // for a null array. With 5 bytes, position 3 and count 10, n is 2.
    if (n <= 0) return -1;
    if (array == nullptr || offset < 0) throw RangeFailure();
    std::memcpy(array + offset, bytes_ + position_, static_cast<size_t>(n));
    position_ += static_cast<size_t>(n);
    return static_cast<int32_t>(n);
}

}  // namespace kelvane::platform
