// The stack bounds of the calling thread on the host build, from its POSIX thread
// attributes. The Windows build uses stack_win.cpp instead.
#ifndef _WIN32

#include <pthread.h>

#include "core/stack.h"

namespace kelvane {

void currentStackBounds(uintptr_t& low, uintptr_t& high) {
    // glibc reads /proc/self/maps to find the main thread's stack on every query, which
    // costs far more than the walk itself; a thread's stack does not move, so the bounds
    // are asked once per thread.
    thread_local uintptr_t cachedLow = 0;
    thread_local uintptr_t cachedHigh = 0;
    thread_local bool known = false;
    if (known) {
        low = cachedLow;
        high = cachedHigh;
        return;
    }
    low = 0;
    high = 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* addr = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
            low = reinterpret_cast<uintptr_t>(addr);
            high = low + size;
        }
        pthread_attr_destroy(&attr);
    }
    cachedLow = low;
    cachedHigh = high;
    known = true;
}

}  // namespace kelvane

#endif
