// The plain lock on the host build: a std::mutex in the lock's storage. The Windows
// build uses system_lock_win.cpp instead.
#ifndef _WIN32

#include <mutex>
#include <new>
#include <thread>

#include "core/system_lock.h"

namespace kelvane {

static_assert(sizeof(std::mutex) <= 48 && alignof(std::mutex) <= 8, "the lock's storage is too small");

void* SystemLock::native() noexcept {
    int ready = state_.load(std::memory_order_acquire);
    while (ready != 2) {
        int expected = 0;
        // Only the thread that moves the state from 0 to 1 builds the mutex; the others yield
        // until they read 2. The release store of 2 pairs with their acquire loads, so they see a
        // fully constructed mutex.
        if (ready == 0 && state_.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
            new (storage_) std::mutex();
            state_.store(2, std::memory_order_release);
            break;
        }
        std::this_thread::yield();
        ready = state_.load(std::memory_order_acquire);
    }
    return storage_;
}

SystemLock::~SystemLock() {
    // A lock that was never taken has no mutex to destroy.
    if (state_.load(std::memory_order_acquire) != 2) return;
    static_cast<std::mutex*>(static_cast<void*>(storage_))->~mutex();
    // Back to 0, so that a later lock() builds a new mutex.
    state_.store(0, std::memory_order_release);
}

void SystemLock::lock() noexcept {
    static_cast<std::mutex*>(native())->lock();
}

void SystemLock::unlock() noexcept {
    static_cast<std::mutex*>(native())->unlock();
}

}  // namespace kelvane

#endif
