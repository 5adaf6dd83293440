/*
 * Checks that SystemLock keeps threads apart: four threads take the one lock 20000 times each and
 * bump a plain counter in separate load and store steps, so an overlap would leave the total below
 * 80000 once the joins are done.
 */
#include "core/system_lock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "test_thread.h"

namespace kelvane {
namespace {

// Unguarded, the read-modify-write of a plain counter by several threads loses updates.
TEST(SystemLock, LetsOneThreadAtATimeIntoWhatItGuards) {
    SystemLock lock;
    long counter = 0;
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::vector<testing::TestThread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                std::lock_guard<SystemLock> guard(lock);
                long seen = counter;
                counter = seen + 1;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, long{kThreads} * kRounds);
}

}  // namespace
}  // namespace kelvane
