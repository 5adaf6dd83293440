#include <gtest/gtest.h>

#include <windows.h>
// (needs the types of windows.h)
#include <mmsystem.h>

#include "support/clock.h"
#include "support/clock_win.h"

namespace kelvane {
namespace {

DWORD WINAPI fixedCounter() {
    return 4000000000u;
}

// Reads `counter` around readTickCounter(): the raw value must lie between.
void expectBetweenReadings(DWORD(WINAPI* counter)()) {
    const DWORD before = counter();
    const uint32_t raw = readTickCounter();
    const DWORD after = counter();
    // Unsigned differences stay right across a wrap of the counter.
    EXPECT_LE(static_cast<uint32_t>(raw - before), static_cast<uint32_t>(after - before));
}

TEST(WindowsTickCounter, ReadsTheInstalledCounterElseTheSystemTickCount) {
    setTickCounter(nullptr);
    expectBetweenReadings(&GetTickCount);
    setTickCounter(&fixedCounter);
    EXPECT_EQ(readTickCounter(), 4000000000u);
    setTickCounter(&timeGetTime);
    expectBetweenReadings(&timeGetTime);
}

TEST(WindowsMonotonicClock, FollowsTheCounterWhileTimePasses) {
    setTickCounter(&timeGetTime);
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
