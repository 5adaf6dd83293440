// The system's plain lock, for the few places that guard a handful of fields for a few
// instructions and never block while holding it (the monitors' own fields, caches).
// Everything else locks a Monitor (core/monitor.h).
//
// On Windows a critical section, made at the first lock, so that a lock in static
// storage works before its constructor has run; on the host a std::mutex. Not
// re-entrant. It satisfies the standard's BasicLockable: std::lock_guard and
// std::unique_lock take it.
#pragma once

#include <atomic>
#include <cstddef>

namespace kelvane {

class SystemLock {
public:
    constexpr SystemLock() noexcept = default;
    SystemLock(const SystemLock&) = delete;
    SystemLock& operator=(const SystemLock&) = delete;
    ~SystemLock();

    void lock() noexcept;
    void unlock() noexcept;

private:
    void* native() noexcept;

    // 0: not made yet, 1: being made by one thread, 2: ready.
    std::atomic<int> state_{0};
    alignas(8) unsigned char storage_[48] = {};
};

}  // namespace kelvane
