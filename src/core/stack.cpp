/*
 * Records call stacks as bare addresses and turns them into text only on request. Both capture
 * functions feed walkChain, which follows saved frame pointers within the limits from
 * currentStackBounds. The text comes from a process-wide locator kept under a lock, or from
 * hexAddress while none is installed.
 */
#include "core/stack.h"

#include <mutex>

#include "core/system_lock.h"

namespace kelvane {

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
        // Both words of the frame, the saved pointer and the return address, must lie inside the
        // stack before they are read. With 4-byte words and high at 0x1000, the last frame
        // accepted is at 0xff8. A low of 0 means unknown bounds and turns the test off.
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
        // The locator is copied under the lock and called after it is released: the lock is not
        // re-entrant, so a locator that came back here would otherwise block itself.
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
    // Runs at least once, so address 0 gives "0x0".
    do {
        buf[--pos] = digits[address & 0xf];
        address >>= 4;
    } while (address != 0);
    return u"0x" + Text(buf + pos, buf + end);
}

}  // namespace kelvane
