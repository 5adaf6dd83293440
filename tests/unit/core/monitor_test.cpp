/*
 * Checks the Monitor's contract with real threads: re-entry, first-in-first-out hand-over, wait
 * and notify, and what is left when the thread's event fails. A thread that cannot enter stands in
 * the entry queue; one that waits gives the monitor up and stands in the wait set until a notify
 * moves it to the entry queue. The tests poll those two lengths with eventually() to know that a
 * thread is blocked before they take the next step, because starting a thread does not show that
 * it has got there. Order collects arrivals under a lock of its own.
 */
#include "core/monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/failure.h"
#include "core/system_lock.h"
#include "test_thread.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;

// Polls until the condition holds; false after five seconds.
bool eventually(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The order in which threads got somewhere.
struct Order {
    SystemLock lock;
    std::vector<int> seen;
    void add(int n) {
        std::lock_guard<SystemLock> g(lock);
        seen.push_back(n);
    }
    std::vector<int> get() {
        std::lock_guard<SystemLock> g(lock);
        // Returns a copy, made under the lock, as other threads may still be adding.
        return seen;
    }
};

TEST(Monitor, OwnerMustLeaveAsOftenAsItEnteredBeforeAnotherThreadGetsIt) {
    Monitor m;
    m.enter();
    m.enter();
    m.enter();
    // The count leaves out the first entry, so three enters give 2, and 0 still means owned.
    EXPECT_EQ(m.nestingCount(), 2);
    std::atomic<bool> got{false};
    kelvane::testing::TestThread other([&] {
        m.enter();
        got = true;
        m.exit();
    });
    ASSERT_TRUE(eventually([&] { return m.entryQueueLength() == 1; }));
    m.exit();
    m.exit();
    EXPECT_EQ(m.nestingCount(), 0);
    EXPECT_TRUE(m.ownedByCurrentThread());
    // Gives a thread let in too early the time to set got before it is read.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(got) << "the blocked thread entered while the owner still held one level";
    m.exit();
    other.join();
    EXPECT_TRUE(got);
    EXPECT_FALSE(m.ownedByCurrentThread());
}

TEST(Monitor, ReleasedMonitorGoesToBlockedThreadsFirstInFirstOut) {
    Monitor m;
    Order order;
    m.enter();
    std::vector<kelvane::testing::TestThread> threads;
    for (int i = 1; i <= 4; ++i) {
        threads.emplace_back([&, i] {
            m.enter();
            order.add(i);
            m.exit();
        });
        // Thread i must be queued before thread i + 1 starts, or the arrival order would be up to
        // the scheduler.
        ASSERT_TRUE(eventually([&] { return m.entryQueueLength() == i; }));
    }
    m.exit();
    for (auto& t : threads) t.join();
    EXPECT_EQ(order.get(), (std::vector<int>{1, 2, 3, 4}));
}

TEST(Monitor, OnlyTheOwnerMayLeaveWaitOrNotify) {
    const std::vector<std::pair<const char*, std::function<void(Monitor&)>>> operations = {
        {"exit", [](Monitor& m) { m.exit(); }},
        {"wait", [](Monitor& m) { m.wait(10); }},
        {"notify", [](Monitor& m) { m.notify(); }},
        {"notifyAll", [](Monitor& m) { m.notifyAll(); }},
    };
    for (const auto& entry : operations) {
        const auto& operation = entry.second;
        SCOPED_TRACE(entry.first);
        Monitor free;
        EXPECT_THROW(operation(free), IllegalMonitorStateError);

        Monitor held;
        held.enter();
        held.enter();
        // A plain bool is enough, as it is read after the join.
        bool threw = false;
        kelvane::testing::TestThread other([&] {
            try {
                operation(held);
            } catch (const IllegalMonitorStateError&) {
                threw = true;
            }
        });
        other.join();
        EXPECT_TRUE(threw);
        // Unchanged: still ours, at the same depth.
        EXPECT_TRUE(held.ownedByCurrentThread());
        EXPECT_EQ(held.nestingCount(), 1);
        held.exit();
        held.exit();
    }
}

TEST(Monitor, WaitWithTimeOutReturnsOwningTheMonitorAtTheSameDepth) {
    Monitor m;
    m.enter();
    m.enter();
    auto before = std::chrono::steady_clock::now();
    m.wait(30);
    // The bound is 25 ms for a 30 ms wait, which leaves room for a timer that fires a little
    // early.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 25ms);
    EXPECT_TRUE(m.ownedByCurrentThread());
    EXPECT_EQ(m.nestingCount(), 1);
    EXPECT_EQ(m.waitSetLength(), 0);
    m.exit();
    m.exit();
}

TEST(Monitor, WaitWithoutLimitReturnsOnlyAfterTheNotifierHasLeft) {
    Monitor m;
    std::atomic<bool> returned{false};
    kelvane::testing::TestThread waiter([&] {
        m.enter();
        m.enter();
        m.wait(0);
        EXPECT_EQ(m.nestingCount(), 1);
        returned = true;
        m.exit();
        m.exit();
    });
    ASSERT_TRUE(eventually([&] { return m.waitSetLength() == 1; }));
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(returned) << "a wait without limit returned without a notify";
    // Succeeds although the waiter had entered twice: wait gives up all levels and restores them
    // on return.
    m.enter();
    m.notify();
    EXPECT_EQ(m.waitSetLength(), 0);
    EXPECT_EQ(m.entryQueueLength(), 1);
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(returned) << "the notified thread ran while the notifier held the monitor";
    m.exit();
    waiter.join();
    EXPECT_TRUE(returned);
}

TEST(Monitor, NotifyWakesTheFirstWaiterAndNotifyAllTheRestInOrder) {
    Monitor m;
    Order order;
    std::vector<kelvane::testing::TestThread> threads;
    for (int i = 1; i <= 3; ++i) {
        threads.emplace_back([&, i] {
            m.enter();
            m.wait(0);
            order.add(i);
            m.exit();
        });
        ASSERT_TRUE(eventually([&] { return m.waitSetLength() == i; }));
    }
    m.enter();
    m.notify();
    EXPECT_EQ(m.waitSetLength(), 2);
    m.exit();
    // The first thread has to be through before notifyAll, so that the order 1, 2, 3 and the queue
    // length of 2 below are settled.
    ASSERT_TRUE(eventually([&] { return order.get().size() == 1; }));
    EXPECT_EQ(order.get(), (std::vector<int>{1}));
    m.enter();
    m.notifyAll();
    EXPECT_EQ(m.waitSetLength(), 0);
    EXPECT_EQ(m.entryQueueLength(), 2);
    m.exit();
    for (auto& t : threads) t.join();
    EXPECT_EQ(order.get(), (std::vector<int>{1, 2, 3}));
}

TEST(Monitor, ManyThreadsCountingUnderTheMonitorLoseNothing) {
    Monitor m;
    int64_t counter = 0;
    std::vector<kelvane::testing::TestThread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                MonitorLock lock(m);
                // Entering again while holding it nests, so each round also leaves twice through
                // the two destructors.
                MonitorLock again(m);
                ++counter;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 8000);
    EXPECT_EQ(m.entryQueueLength(), 0);
}

// A thread event whose waits the system refuses; it counts how often it was asked.
class RefusingWaiter final : public ThreadWaiter {
public:
    void block(int32_t) override {
        // Counted before the throw, so a retry would show as blocks above 1.
        ++blocks;
        throw OsFailure(6, Text(u"The handle is invalid."), Text(u"Waiting for the thread's event"));
    }
    void signal() override { ++signals; }
    void reset() override {}
    std::atomic<int> blocks{0};
    std::atomic<int> signals{0};
};

// Binds a refusing event to the calling thread for a scope.
struct RefusingThread {
    RefusingThread() { bindCurrentThreadWaiter(&waiter); }
    // Runs before the waiter member is destroyed, so the thread is not left with a pointer to a
    // dead event.
    ~RefusingThread() { bindCurrentThreadWaiter(nullptr); }
    RefusingWaiter waiter;
};

TEST(Monitor, AFailedEventWaitWhileEnteringIsRaisedAndLeavesTheQueue) {
    Monitor m;
    std::atomic<bool> owned{false};
    std::atomic<bool> release{false};
    testing::TestThread owner([&] {
        m.enter();
        owned = true;
        while (!release) std::this_thread::sleep_for(1ms);
        m.exit();
    });
    ASSERT_TRUE(eventually([&] { return owned.load(); }));
    testing::TestThread refused([&] {
        // The binding is per thread, so the refusing event is made inside the thread that uses it;
        // the owner thread keeps its normal one.
        RefusingThread self;
        EXPECT_THROW(m.enter(), OsFailure);
        // Raised once, not retried in a loop.
        EXPECT_EQ(self.waiter.blocks, 1);
        EXPECT_FALSE(m.ownedByCurrentThread());
    });
    refused.join();
    // A failed enter that left its place behind would keep a dead thread in line for the next
    // hand-over.
    EXPECT_EQ(m.entryQueueLength(), 0);
    release = true;
    owner.join();
    // The monitor works on for the others.
    m.enter();
    EXPECT_TRUE(m.ownedByCurrentThread());
    m.exit();
}

TEST(Monitor, AFailedEventWaitInAWaitIsRaisedWithTheMonitorHeldAgain) {
    // 0 waits without limit and 50 with one; both have to fail alike.
    for (int32_t millis : {0, 50}) {
        SCOPED_TRACE(millis);
        Monitor m;
        RefusingThread self;
        // Declared after self, so both locks are released before the event is unbound.
        MonitorLock outer(m);
        MonitorLock inner(m);
        // Raising must not lose the monitor, or the two MonitorLocks would leave one they do not
        // own.
        EXPECT_THROW(m.wait(millis), OsFailure);
        EXPECT_EQ(self.waiter.blocks, 1);
        EXPECT_TRUE(m.ownedByCurrentThread());
        EXPECT_EQ(m.nestingCount(), 1);
        EXPECT_EQ(m.waitSetLength(), 0);
    }
}

}  // namespace
}  // namespace kelvane
