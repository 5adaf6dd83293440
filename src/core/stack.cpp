#include "core/stack.h"

#include <mutex>

#include "core/system_lock.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace kelvane {

void currentStackBounds(uintptr_t& low, uintptr_t& high) {
#ifdef _WIN32
    // The thread information block sits at fs:0x18 on 32-bit Windows.
    NT_TIB* tib = nullptr;
    asm volatile("movl %%fs:0x18, %0" : "=r"(tib));
    low = reinterpret_cast<uintptr_t>(tib->StackLimit);
    high = reinterpret_cast<uintptr_t>(tib->StackBase);
#else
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
#endif
}

namespace {

constexpr int kMaxFrames = 64;

SystemLock& locatorMutex() {
    static SystemLock m;
    return m;
}

FrameLocator& locatorSlot() {
    static FrameLocator locator;
    return locator;
}

// Follows the frame-pointer chain from fp, recording each return address minus one
// (it lies inside the calling instruction) after the first `skip`.
void walkChain(uintptr_t* fp, int skip, StackTrace& trace) {
    uintptr_t low = 0;
    uintptr_t high = 0;
    currentStackBounds(low, high);
    int index = 0;
    while (fp != nullptr && static_cast<int>(trace.frames.size()) < kMaxFrames) {
        auto here = reinterpret_cast<uintptr_t>(fp);
        if (here % sizeof(uintptr_t) != 0) break;
        if (low != 0 && (here < low || here + 2 * sizeof(uintptr_t) > high)) break;
        uintptr_t ret = fp[1];
        auto* next = reinterpret_cast<uintptr_t*>(fp[0]);
        if (ret == 0) break;
        if (index++ >= skip) trace.frames.push_back(ret - 1);
        if (reinterpret_cast<uintptr_t>(next) <= here) break;  // the chain must go up the stack
        fp = next;
    }
}

}  // namespace

__attribute__((noinline)) StackTrace captureStack(int skip) {
    StackTrace trace;
    trace.captured = true;
    walkChain(static_cast<uintptr_t*>(__builtin_frame_address(0)), skip, trace);
    return trace;
}

StackTrace captureFaultStack(uintptr_t faultAddress, uintptr_t framePointer, uintptr_t stackPointer) {
    StackTrace trace;
    trace.captured = true;
    trace.frames.push_back(faultAddress);
    uintptr_t low = 0;
    uintptr_t high = 0;
    currentStackBounds(low, high);
    if (framePointer >= stackPointer && (high == 0 || framePointer < high)) {
        walkChain(reinterpret_cast<uintptr_t*>(framePointer), 0, trace);
    } else {
        walkChain(static_cast<uintptr_t*>(__builtin_frame_address(0)), 0, trace);
    }
    return trace;
}

void setFrameLocator(FrameLocator locator) {
    std::lock_guard<SystemLock> lock(locatorMutex());
    locatorSlot() = std::move(locator);
}

std::vector<Text> locateFrames(const std::vector<uintptr_t>& frames) {
    FrameLocator locator;
    {
        std::lock_guard<SystemLock> lock(locatorMutex());
        locator = locatorSlot();
    }
    if (locator) return locator(frames);
    std::vector<Text> out;
    out.reserve(frames.size());
    for (uintptr_t f : frames) out.push_back(hexAddress(f));
    return out;
}

Text hexAddress(uintptr_t address) {
    static const char16_t digits[] = u"0123456789abcdef";
    char16_t buf[2 * sizeof(uintptr_t)];
    int pos = static_cast<int>(sizeof(buf) / sizeof(buf[0]));
    const int end = pos;
    do {
        buf[--pos] = digits[address & 0xf];
        address >>= 4;
    } while (address != 0);
    return u"0x" + Text(buf + pos, buf + end);
}

}  // namespace kelvane
