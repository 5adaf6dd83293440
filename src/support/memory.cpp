/*
 * Reserves bytes under a limit by compare-and-swap, and raises that limit at most once.
 */
#include "support/memory.h"

namespace kelvane {

bool MemoryBudget::take(uint64_t size) {
    uint64_t used = used_.load(std::memory_order_relaxed);
    for (;;) {
        const uint64_t limit = limit_.load(std::memory_order_relaxed);
        // Testing size first keeps limit - size from wrapping below zero.
        if (size > limit || used > limit - size) return false;
        if (used_.compare_exchange_weak(used, used + size, std::memory_order_relaxed)) return true;
    }
}

bool MemoryBudget::raiseOnce() {
    bool expected = false;
    // Of several racing callers, only one wins this exchange.
    if (!raised_.compare_exchange_strong(expected, true)) return false;
    limit_.fetch_add(kHeapRaise, std::memory_order_relaxed);
    return true;
}

}  // namespace kelvane
