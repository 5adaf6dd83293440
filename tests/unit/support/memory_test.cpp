/*
 * Checks a byte budget that grants or refuses reservations against a limit: plain accounting, a
 * single raise of that limit, bytes forced past it, and takes from several threads at once. Each
 * case builds its own budget, so nothing carries over between them, but within a case every step
 * depends on what the earlier ones left in use.
 */
#include "support/memory.h"
#include "test_thread.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kelvane {
namespace {

TEST(MemoryBudget, TakesUpToTheLimitAndGivesBack) {
    MemoryBudget budget(100);
    EXPECT_TRUE(budget.take(60));
    EXPECT_TRUE(budget.take(40));
    EXPECT_FALSE(budget.take(1));
    EXPECT_EQ(budget.used(), 100u);
    budget.give(30);
    EXPECT_TRUE(budget.take(30));
    EXPECT_FALSE(budget.take(UINT64_MAX));  // no wrap-around
    EXPECT_EQ(budget.used(), 100u);
}

TEST(MemoryBudget, TheFirstExhaustionRaisesTheLimitOnceByOneMebibyte) {
    MemoryBudget budget(kHeapLimit);
    EXPECT_EQ(budget.limit(), 268435456u);
    EXPECT_TRUE(budget.take(kHeapLimit));
    EXPECT_FALSE(budget.take(16));
    EXPECT_TRUE(budget.raiseOnce());
    EXPECT_TRUE(budget.raised());
    EXPECT_FALSE(budget.raiseOnce());
    EXPECT_EQ(budget.limit(), kHeapLimit + kHeapRaise);
    EXPECT_TRUE(budget.take(kHeapRaise));
    EXPECT_FALSE(budget.take(1));
}

TEST(MemoryBudget, ForcedBytesCountAgainstLaterTakes) {
    MemoryBudget budget(100);
    budget.force(150);
    EXPECT_FALSE(budget.take(1));
    // 150 forced less 100 given back leaves 50 in use, so exactly 50 more fit under 100.
    budget.give(100);
    EXPECT_TRUE(budget.take(50));
}

TEST(MemoryBudget, ConcurrentTakesNeverPassTheLimit) {
    MemoryBudget budget(1000);
    std::vector<kelvane::testing::TestThread> threads;
    std::atomic<int> granted{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                if (budget.take(1)) granted.fetch_add(1);
            }
        });
    }
    for (auto& t : threads) t.join();
    // Four threads ask 4000 times in all, and nothing is given back, so exactly 1000 succeed.
    EXPECT_EQ(granted.load(), 1000);
    EXPECT_EQ(budget.used(), 1000u);
}

}  // namespace
}  // namespace kelvane
