#include <gtest/gtest.h>

#include <windows.h>
// (needs the types of windows.h)
#include <mmsystem.h>

#include "support/clock.h"

namespace kelvane {
namespace {

TEST(WindowsTickCounter, ReadsTheMultimediaTimer) {
    const DWORD before = timeGetTime();
    const uint32_t raw = readTickCounter();
    const DWORD after = timeGetTime();
    // Unsigned differences stay right across a wrap of the counter.
    EXPECT_LE(static_cast<uint32_t>(raw - before), static_cast<uint32_t>(after - before));
}

TEST(WindowsMonotonicClock, FollowsTheCounterWhileTimePasses) {
    const int64_t start = monotonicMillis();
    EXPECT_GE(start, 1);
    const DWORD tickStart = timeGetTime();
    Sleep(120);
    const int64_t end = monotonicMillis();
    const DWORD tickEnd = timeGetTime();
    const int64_t elapsed = end - start;
    // The clock moves with the counter: never more than the counter did, and forward.
    EXPECT_GT(elapsed, 0);
    EXPECT_LE(elapsed, static_cast<int64_t>(static_cast<uint32_t>(tickEnd - tickStart)) + 1);
}

}  // namespace
}  // namespace kelvane
