// The memory limit of the program's objects: 256 MiB (268435456 bytes) of live
// allocations through operator new. The first exhaustion raises the limit once by
// 1 MiB, so that the handlers of the failure can still run; every exhaustion raises the
// OutOfMemoryError "Out of memory!" made at start-up. An exhaustion before that object
// exists writes "Out of memory!" to standard error and ends the process with exit code
// 117. memory_win.cpp puts this budget behind the program's operator new.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kelvane {

inline constexpr uint64_t kHeapLimit = 268435456;
inline constexpr uint64_t kHeapRaise = 1048576;
// The exit code when memory runs out before the program could raise a failure for it.
inline constexpr int kOutOfMemoryExitCode = 117;

// Bytes in use against a limit; thread-safe.
class MemoryBudget {
public:
    constexpr explicit MemoryBudget(uint64_t limit = kHeapLimit) : limit_(limit) {}

    // Counts `size` more bytes when they fit under the limit; false (nothing counted)
    // when they do not.
    bool take(uint64_t size);
    // Counts `size` more bytes whatever the limit (for the failure's own copy).
    void force(uint64_t size) { used_.fetch_add(size, std::memory_order_relaxed); }
    void give(uint64_t size) { used_.fetch_sub(size, std::memory_order_relaxed); }
    // Raises the limit by kHeapRaise the first time; true only then.
    bool raiseOnce();

    uint64_t used() const { return used_.load(std::memory_order_relaxed); }
    uint64_t limit() const { return limit_.load(std::memory_order_relaxed); }
    bool raised() const { return raised_.load(std::memory_order_relaxed); }

private:
    std::atomic<uint64_t> used_{0};
    std::atomic<uint64_t> limit_;
    std::atomic<bool> raised_{false};
};

}  // namespace kelvane
