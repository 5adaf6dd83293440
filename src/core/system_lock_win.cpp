// The plain lock on Windows: a critical section in the lock's storage, initialised at
// the first use.
#include <windows.h>

#include <new>

#include "core/system_lock.h"

namespace kelvane {

static_assert(sizeof(CRITICAL_SECTION) <= 48 && alignof(CRITICAL_SECTION) <= 8, "the lock's storage is too small");

void* SystemLock::native() noexcept {
    int ready = state_.load(std::memory_order_acquire);
    while (ready != 2) {
        int expected = 0;
        if (ready == 0 && state_.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
            InitializeCriticalSection(static_cast<CRITICAL_SECTION*>(static_cast<void*>(storage_)));
            state_.store(2, std::memory_order_release);
            break;
        }
        // Another thread is making it: a few instructions.
        Sleep(0);
        ready = state_.load(std::memory_order_acquire);
    }
    return storage_;
}

SystemLock::~SystemLock() {
    if (state_.load(std::memory_order_acquire) != 2) return;
    DeleteCriticalSection(static_cast<CRITICAL_SECTION*>(static_cast<void*>(storage_)));
    // A lock in static storage may still be taken by another static object's destructor:
    // it is then made again rather than used deleted.
    state_.store(0, std::memory_order_release);
}

void SystemLock::lock() noexcept {
    EnterCriticalSection(static_cast<CRITICAL_SECTION*>(native()));
}

void SystemLock::unlock() noexcept {
    LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(native()));
}

}  // namespace kelvane
