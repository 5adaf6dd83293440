/*
 * Drives the thread layer from start-up to shutdown: names and groups, workers pooled by priority,
 * monitors, sleeping, the thread table and failures that nobody caught. The fixture's tests share
 * process-wide state (settings, worker pools, the name counter and the shutdown hooks), which
 * SetUp resets and TearDown restores; the ThreadTable tests build tables of their own. Tasks
 * report by writing into objects of the test body under a Monitor, and the test reads them after
 * join or a polled condition. Workers can outlive the test that made them, so pool counts are
 * compared as differences or waited for.
 */
#include "support/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "capture_sender.h"
#include "core/log.h"

namespace kelvane {
namespace {

// Every test runs with the thread layer set up (once per process) and with short waits.
class Threads : public ::testing::Test {
protected:
    // The settings are copied before a test can change them. The reset comes last because tests
    // rely on names numbered from 1 and on their first uncaught failure counting as the first of
    // the process.
    void SetUp() override {
        initThreads();
        saved_ = threadSettings();
        resetThreadsForTesting();
    }
    // Lambdas that tests put into the settings and hooks refer to locals of a test body that has
    // already returned, so they must be gone before the next test runs.
    void TearDown() override {
        threadSettings() = saved_;
        setShutdownAction(nullptr);
        setMemorySummary(nullptr);
    }

    // Polls (through the thread layer's own sleep) until the condition holds.
    static bool eventually(const std::function<bool()>& condition) {
        // The condition is tried up to 5000 times with 1 ms sleeps between, so a failing wait
        // takes at least about five seconds. It returns false instead of failing the test, so
        // callers wrap it in ASSERT_TRUE. No lock is held around the condition, which must take
        // those it needs.
        for (int i = 0; i < 5000; ++i) {
            if (condition()) return true;
            sleep(1);
        }
        return condition();
    }

    // A full copy, not a reference, so changes made through threadSettings() leave it untouched.
    ThreadSettings saved_;
};

// What a task saw of its thread.
struct Seen {
    // Guards the fields below, which a worker writes while the test may be polling them.
    Monitor lock;
    // Not owned. Stays null until the task has run, which the busy-worker test uses as its sign
    // that a task has begun.
    NativeThread* native = nullptr;
    Text name;
    Text group;
    Text nativeName;
};

// The task keeps a reference to `seen`, so the caller must join the thread before `seen` leaves
// scope. Everything is read inside the task because the answers depend on the calling thread, and
// the native name is copied because the worker changes it once the task is over.
std::shared_ptr<LumoThread> recordingThread(int32_t priority, const Text& prefix, Seen& seen) {
    return LumoThread::create(priority, prefix, [&seen] {
        MonitorLock lock(seen.lock);
        seen.native = currentNativeThread();
        seen.name = currentThreadName();
        seen.group = currentThreadGroupName();
        seen.nativeName = seen.native->name();
    });
}

// Holds only on the thread that set up the layer. It owns table slot 0 and has no thread object,
// so the name and group queries must answer from the native side: "Main" and "defbr" rather than a
// numbered name.
TEST_F(Threads, TheStartUpThreadIsMainWithoutAThreadObject) {
    NativeThread* main = currentNativeThread();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->name(), u"Main");
    EXPECT_EQ(main->slot(), 0);
    EXPECT_EQ(main->priority(), 5);
    EXPECT_FALSE(main->daemon());
    EXPECT_NE(main->stackTop(), 0u);
    EXPECT_EQ(main->textForm(), u"thread=Main");
    EXPECT_EQ(currentLumoThread(), nullptr);
    EXPECT_EQ(currentThreadName(), u"Main");
    EXPECT_EQ(currentThreadGroupName(), u"defbr");
}

TEST_F(Threads, TheSequenceRunsAsMain1OfGroupMainAndTheLogSaysSo) {
    testing::ScopedLogCapture capture;
    Text name;
    Text group;
    // The last argument is the result handed back when the body fails, as the uncaught-failure
    // tests show. Getting 100 therefore proves two things: the body ran to its end, and the nested
    // call still saw "Main-1" and made no further numbered object.
    const int32_t result = runAsLumoThread(
        [&] {
            name = currentThreadName();
            group = currentThreadGroupName();
            log(Text(u"inside"), Level::Info, Text(u"installer"));
            // A nested call simply runs inside the same thread object.
            return runAsLumoThread([] { return currentThreadName() == u"Main-1" ? 100 : 1; }, 400);
        },
        400);
    EXPECT_EQ(result, 100);
    EXPECT_EQ(name, u"Main-1");
    EXPECT_EQ(group, u"Main");
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].threadName, u"Main-1");
    EXPECT_EQ(capture.entries()[0].threadGroupName, u"Main");
    // Afterwards the start-up thread is plain Main again.
    EXPECT_EQ(currentLumoThread(), nullptr);
    EXPECT_EQ(currentThreadName(), u"Main");
}

// One counter serves all prefixes, so the second thread is beta-2 and not beta-1. The number is
// given at creation; neither thread is ever started.
TEST_F(Threads, NamesCountUpAndThreadsInheritTheGroupOfTheirCreator) {
    auto first = LumoThread::create(5, u"alpha", [] {});
    auto second = LumoThread::create(5, u"beta", [] {});
    EXPECT_EQ(first->name(), u"alpha-1");
    EXPECT_EQ(second->name(), u"beta-2");
    EXPECT_EQ(first->textForm(), u"LumoThread alpha-1");
    // Made outside any thread object: each gets a new group named after the system thread.
    EXPECT_EQ(first->group()->name(), u"Main");
    // The groups bear the same name but are separate objects, so a group must not be identified by
    // its name.
    EXPECT_NE(first->group(), second->group());
    runAsLumoThread(
        [&] {
            // Here the creator has a thread object, so the new thread shares that very group
            // instead of getting a fresh one.
            auto inner = LumoThread::create(5, u"gamma", [] {});
            EXPECT_EQ(inner->group(), currentLumoThread()->group());
            return 0;
        },
        1);
}

TEST_F(Threads, APriorityOutsideOneToTenIsLoggedAndRaised) {
    // 0 and 11 are the nearest values outside the valid range 1 to 10. The refusal comes from
    // create itself, so no start is needed to see it.
    for (int32_t priority : {0, 11, -3}) {
        SCOPED_TRACE(priority);
        // A new capture for each priority, so that the count of one entry below covers this
        // attempt alone.
        testing::ScopedLogCapture capture;
        try {
            LumoThread::create(priority, u"bad", [] {});
            FAIL() << "accepted priority " << priority;
        } catch (const AssertionFailure& f) {
            EXPECT_EQ(f.message(), u"Thread priority out of range: " + decimalText(priority));
        }
        ASSERT_EQ(capture.entries().size(), 1u);
        EXPECT_EQ(capture.entries()[0].description, u"Assertion failed");
        EXPECT_EQ(capture.entries()[0].group, u"assert");
        EXPECT_EQ(capture.entries()[0].level, Level::Error);
    }
}

TEST_F(Threads, StartingTwiceIsAThreadStateError) {
    auto once = LumoThread::create(4, u"once", [] {});
    EXPECT_EQ(once->state(), LumoThread::New);
    once->start();
    // The task may be running or already finished at this point, depending on scheduling. Both
    // states refuse a start, so the outcome does not depend on timing.
    EXPECT_THROW(once->start(), ThreadStateError);
    once->join();
    EXPECT_EQ(once->state(), LumoThread::Finished);
    EXPECT_THROW(once->start(), ThreadStateError);
}

TEST_F(Threads, ATaskRunsOnAWorkerUnderItsOwnNameAndGroup) {
    Seen seen;
    auto thread = recordingThread(6, u"named", seen);
    thread->start();
    thread->join();
    MonitorLock lock(seen.lock);
    ASSERT_NE(seen.native, nullptr);
    EXPECT_NE(seen.native, currentNativeThread());
    EXPECT_TRUE(seen.native->daemon());
    EXPECT_EQ(seen.native->priority(), 6);
    EXPECT_EQ(seen.name, thread->name());
    // The thread was created outside any thread object, so its new group is named after the
    // start-up thread.
    EXPECT_EQ(seen.group, u"Main");
    // The worker takes on group and thread name joined by a slash for the length of the task, here
    // "Main/named-1".
    EXPECT_EQ(seen.nativeName, u"Main/" + thread->name());
    // Between tasks the same native thread goes by this fixed name, which is why the task had to
    // record its name while running.
    EXPECT_EQ(seen.native->name(), u"Sleeping LumoThread");
}

TEST_F(Threads, TwoTasksOneAfterTheOtherShareOneWorker) {
    // An earlier test may have left an idle worker at this priority, so the starting figures
    // decide what is expected at the end.
    const PoolFigures before = poolFigures(3);
    ASSERT_EQ(before.idle, before.workers) << "the pool is busy";
    Seen first;
    Seen second;
    auto a = recordingThread(3, u"a", first);
    a->start();
    a->join();
    // The worker goes back on the idle stack just after the task has finished.
    ASSERT_TRUE(eventually([] { return poolFigures(3).idle == poolFigures(3).workers; }));
    auto b = recordingThread(3, u"b", second);
    b->start();
    b->join();
    EXPECT_EQ(first.native, second.native);
    const PoolFigures after = poolFigures(3);
    EXPECT_EQ(after.handedOut - before.handedOut, 2);
    // Only an empty pool needs a worker, and then just one for both tasks; with a worker already
    // idle, none is created although two tasks were handed out.
    EXPECT_EQ(after.created - before.created, before.workers == 0 ? 1 : 0);
}

TEST_F(Threads, BusyWorkersAreNotSharedAndTheLastIdleIsTakenFirst) {
    Monitor gate;
    bool open = false;
    // Sized up front because the tasks keep references to its elements; growing the vector later
    // would move them.
    std::vector<Seen> seen(3);
    std::vector<std::shared_ptr<LumoThread>> threads;
    for (size_t i = 0; i < 2; ++i) {
        // `i` is captured by value since the loop changes it while the tasks run; the rest is
        // shared by reference.
        threads.push_back(LumoThread::create(8, u"busy", [&, i] {
            {
                // This lock is released before the task blocks on the gate. If it were held
                // through the wait, the polling condition below would block on it too.
                MonitorLock lock(seen[i].lock);
                seen[i].native = currentNativeThread();
            }
            MonitorLock lock(gate);
            while (!open) gate.wait(0);
        }));
        threads.back()->start();
    }
    // Waits until both tasks sit on a worker at the same time. Otherwise the first might finish
    // before the second starts, and one worker could serve both.
    ASSERT_TRUE(eventually([&] {
        MonitorLock a(seen[0].lock);
        MonitorLock b(seen[1].lock);
        return seen[0].native != nullptr && seen[1].native != nullptr;
    }));
    EXPECT_NE(seen[0].native, seen[1].native);
    {
        // `open` changes under the gate's lock, so a task cannot check it, miss the notification
        // and then wait.
        MonitorLock lock(gate);
        open = true;
        gate.notifyAll();
    }
    threads[0]->join();
    threads[1]->join();
    ASSERT_TRUE(eventually([] { return poolFigures(8).idle >= 2; }));
    auto next = recordingThread(8, u"next", seen[2]);
    next->start();
    next->join();
    // Which of the two workers went idle last depends on scheduling, so either is accepted; a
    // newly created worker is not.
    EXPECT_TRUE(seen[2].native == seen[0].native || seen[2].native == seen[1].native);
}

TEST_F(Threads, AnIdleWorkerRetiresAfterTheIdleTime) {
    // Reads the default from a fresh object, because the live settings are about to be shortened.
    EXPECT_EQ(ThreadSettings{}.workerIdleMillis, 30000);
    threadSettings().workerIdleMillis = 50;
    auto task = LumoThread::create(7, u"short", [] {});
    task->start();
    task->join();
    ASSERT_TRUE(eventually([] { return poolFigures(7).workers == 0; }));
    // Its record has left the thread table: the table holds the start-up thread and the
    // workers still alive (other pools' idle workers retire meanwhile too).
    ASSERT_TRUE(eventually([] {
        // Summed over every priority, since the table is shared by all pools. The 1 added below is
        // the start-up thread. The comparison is polled because workers may retire between reading
        // the figures and reading the table.
        int32_t workers = 0;
        for (int32_t p = kMinPriority; p <= kMaxPriority; ++p) workers += poolFigures(p).workers;
        return liveThreadCount() == 1 + workers;
    }));
    // The next task gets a new worker.
    const int64_t created = poolFigures(7).created;
    auto again = LumoThread::create(7, u"again", [] {});
    again->start();
    again->join();
    EXPECT_EQ(poolFigures(7).created, created + 1);
}

TEST_F(Threads, BlockedLumoThreadsGetAMonitorInArrivalOrder) {
    Monitor m;
    Monitor orderLock;
    std::vector<int> order;
    std::vector<std::shared_ptr<LumoThread>> threads;
    // Held by the test until all three tasks are queued, so that none can get through early.
    m.enter();
    for (int i = 1; i <= 3; ++i) {
        threads.push_back(LumoThread::create(2, u"queued", [&, i] {
            MonitorLock lock(m);
            MonitorLock record(orderLock);
            order.push_back(i);
        }));
        threads.back()->start();
        // The next thread starts only after this one is seen in the entry queue (lengths 1, 2, 3).
        // That fixes the arrival order, which starting the threads in turn would not guarantee.
        ASSERT_TRUE(eventually([&] { return m.entryQueueLength() == i; }));
    }
    m.exit();
    for (auto& t : threads) t->join();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(Threads, AWorkerThatDoesNotOwnAMonitorCannotLeaveOrNotifyIt) {
    Monitor m;
    // Owned by the test thread throughout, so the task is refused because another thread is the
    // owner, not because the monitor is free.
    m.enter();
    std::atomic<int> refused{0};
    auto thread = LumoThread::create(5, u"intruder", [&] {
        // Each of the three calls must throw on its own; one that went through would leave the
        // count at 2.
        for (auto operation : {&Monitor::exit, &Monitor::notify, &Monitor::notifyAll}) {
            try {
                (m.*operation)();
            } catch (const IllegalMonitorStateError&) {
                ++refused;
            }
        }
    });
    thread->start();
    thread->join();
    EXPECT_EQ(refused, 3);
    // The refused exit must not have released the monitor on the real owner's behalf.
    EXPECT_TRUE(m.ownedByCurrentThread());
    m.exit();
}

TEST_F(Threads, WaitOnTakesTheLowBitsAsItsTimeOut) {
    Monitor m;
    MonitorLock lock(m);
    // The sign is judged on the full 64-bit value. The low 32 bits of 2^31, used further down, are
    // also negative when read as signed, yet that value is accepted.
    EXPECT_THROW(waitOn(m, -1), InvalidArgumentError);
    // 2^32 + 20: a 20 ms time-out.
    waitOn(m, (int64_t{1} << 32) + 20);
    EXPECT_TRUE(m.ownedByCurrentThread());
    // 2^31: no limit; returns when notified.
    bool done = false;
    // The test holds `m` here, so the notifier can set `done` and notify only once waitOn has
    // released it. The notification cannot come before the wait.
    auto notifier = LumoThread::create(5, u"notifier", [&] {
        MonitorLock inner(m);
        done = true;
        m.notifyAll();
    });
    notifier->start();
    while (!done) waitOn(m, int64_t{1} << 31);
    EXPECT_TRUE(done);
}

TEST_F(Threads, ANegativeSleepIsReportedAsAnAssertion) {
    testing::ScopedLogCapture capture;
    // Unlike a bad thread priority, a negative sleep throws nothing: it is logged and the call
    // returns. Zero is valid and logs nothing, hence one entry for two calls.
    sleep(-5);
    sleep(0);
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].message.textForm(), u"Negative sleep parameter");
    EXPECT_EQ(capture.entries()[0].group, u"assert");
}

TEST_F(Threads, PrioritiesMapOntoTheSystemsFiveLevels) {
    // The pairs cover both ends of each band: 1, 2 to 4, 5, 6 to 9, and 10.
    const std::vector<std::pair<int32_t, SystemPriority>> cases = {
        {1, SystemPriority::Lowest},   {2, SystemPriority::BelowNormal}, {4, SystemPriority::BelowNormal},
        {5, SystemPriority::Normal},   {6, SystemPriority::AboveNormal}, {9, SystemPriority::AboveNormal},
        {10, SystemPriority::Highest},
    };
    for (const auto& [priority, expected] : cases) EXPECT_EQ(systemPriorityFor(priority), expected) << priority;
    NativeThread& main = *currentNativeThread();
    // Changing the priority of an existing thread reports a bad value as InvalidArgumentError,
    // while create raises an AssertionFailure for it.
    EXPECT_THROW(setPriority(main, 0), InvalidArgumentError);
    EXPECT_THROW(setPriority(main, 11), InvalidArgumentError);
    setPriority(main, 7);
    EXPECT_EQ(main.priority(), 7);
    // This record belongs to the start-up thread and lasts for the whole process, so the 5 that
    // other tests expect is put back.
    setPriority(main, 5);
}

TEST(ThreadTable, RecordsFillFreeSlotsFromTheHintWrapAroundAndDoubleWhenFull) {
    // The vector owns the records; the table is given plain pointers, so it is declared later and
    // destroyed first.
    std::vector<std::unique_ptr<NativeThread>> records;
    for (int i = 0; i < 6; ++i) records.push_back(std::make_unique<NativeThread>(u"t" + decimalText(i), 5, true));
    // Four slots with slot 0 kept for the start-up thread leave 1, 2 and 3 to fill.
    ThreadTable table(4);
    table.setStartupThread(records[0].get());
    EXPECT_EQ(table.store(records[1].get()), 1);
    EXPECT_EQ(table.store(records[2].get()), 2);
    // Slot 1 becomes free while the search stands at 3, so the next record goes to 3 and not to
    // the lowest free slot.
    table.clear(1, records[1].get());
    EXPECT_EQ(table.store(records[3].get()), 3);
    // The hint has passed the end: the search wraps around to the freed slot 1.
    EXPECT_EQ(table.store(records[4].get()), 1);
    EXPECT_EQ(table.size(), 4);
    // Full: the table doubles and the record takes the first new slot.
    EXPECT_EQ(table.store(records[5].get()), 4);
    EXPECT_EQ(table.size(), 8);
    EXPECT_EQ(table.at(4), records[5].get());
    // Clearing names both the slot and the record expected in it. Slot 2 holds another record, so
    // the call fails and leaves the slot as it was.
    EXPECT_THROW(table.clear(2, records[3].get()), NativeFault);
    EXPECT_EQ(table.at(2), records[2].get());
}

TEST(ThreadTable, KnowsWhetherAnotherProgramThreadIsLeft) {
    NativeThread main(u"Main", 5, false);
    NativeThread worker(u"w", 5, true);
    NativeThread program(u"p", 5, false);
    ThreadTable table;
    table.setStartupThread(&main);
    table.store(&worker);
    // The thread passed in is left out of the search. Seen from `main` only a daemon remains,
    // while seen from `worker` there is still `main`.
    EXPECT_FALSE(table.hasOtherNonDaemon(&main));
    EXPECT_TRUE(table.hasOtherNonDaemon(&worker));
    const int32_t slot = table.store(&program);
    EXPECT_TRUE(table.hasOtherNonDaemon(&main));
    table.clear(slot, &program);
    EXPECT_FALSE(table.hasOtherNonDaemon(&main));
}

// The exits the default handler asks for, kept instead of ending the test process.
struct Exits {
    // Guards both lists and is notified for each exit code, so a test can wait on it for the codes
    // to arrive.
    Monitor lock;
    std::vector<int32_t> codes;
    std::vector<Text> shutdownThreads;
};

// The default handler's exits go to `exits`, after a wait of 1 ms.
void keepExits(Exits& exits) {
    threadSettings().uncaughtGraceMillis = 1;
    threadSettings().exitProcess = [&exits](int32_t code) {
        MonitorLock lock(exits.lock);
        exits.codes.push_back(code);
        exits.lock.notifyAll();
    };
}

TEST_F(Threads, TheFirstUncaughtFailureStartsShutdownlog2ThenExitsWithZero) {
    testing::ScopedLogCapture capture;
    Exits exits;
    keepExits(exits);
    setShutdownAction([&exits] {
        MonitorLock lock(exits.lock);
        // Gives "Main/shutdownlog-2": Main-1 has already taken the first number.
        exits.shutdownThreads.push_back(currentThreadGroupName() + u"/" + currentThreadName());
    });
    // The failure does not reach the caller; it is logged and replaced by the fallback result 400.
    const int32_t result = runAsLumoThread([]() -> int32_t { throw RuntimeFailure(Text(u"escaped")); }, 400);
    EXPECT_EQ(result, 400);
    {
        MonitorLock lock(exits.lock);
        while (exits.codes.size() < 2) exits.lock.wait(5000);
        EXPECT_EQ(exits.codes, (std::vector<int32_t>{0, 0}));
        EXPECT_EQ(exits.shutdownThreads, (std::vector<Text>{u"Main/shutdownlog-2"}));
    }
    std::vector<Text> lines;
    for (const LogEntry& e : capture.entries())
        lines.push_back(e.group + u"|" + e.threadName + u"|" + e.description + u"|" + e.message.textForm());
    // Further entries may follow from the shutdown, so only the first two are fixed by position.
    // Their groups differ in case: "LumoThread" where the failure is caught, "lumothread" in the
    // default handler.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], u"LumoThread|Main-1|Caught on toplevel in lumothread Main-1|quenbrook.LRT1042: escaped");
    EXPECT_EQ(lines[1],
              u"lumothread|Main-1|In LumoThread default uncaughtException handler|quenbrook.LRT1042: escaped");

    // A later uncaught failure, here from a worker, is only logged.
    auto failing = LumoThread::create(5, u"failing", [] { throw FormatError(Text(u"again")); });
    failing->start();
    failing->join();
    MonitorLock lock(exits.lock);
    // Still the counts from the first failure: no new exit codes and no second shutdown thread.
    EXPECT_EQ(exits.codes.size(), 2u);
    EXPECT_EQ(exits.shutdownThreads.size(), 1u);
    bool reusable = false;
    for (const LogEntry& e : capture.entries())
        reusable = reusable || (e.description == u"Caught on toplevel in reusablethread " + failing->name() &&
                                e.group == u"lumothread");
    EXPECT_TRUE(reusable);
}

TEST_F(Threads, AnOutOfMemoryFailureAlsoLogsTheMemorySummary) {
    testing::ScopedLogCapture capture;
    Exits exits;
    keepExits(exits);
    setMemorySummary([] { return Text(u"Platform: 1. Heap: 2 with 3 free"); });
    // Calls the handler directly on the start-up thread, so no thread object is involved.
    uncaughtFailure(OutOfMemoryError(Text(u"Out of memory!")));
    {
        MonitorLock lock(exits.lock);
        while (exits.codes.size() < 2) exits.lock.wait(5000);
    }
    // Looked for among all entries, as its position in the log is not part of the rule.
    bool summary = false;
    for (const LogEntry& e : capture.entries())
        summary = summary || (e.message.textForm() == u"Platform: 1. Heap: 2 with 3 free" && e.group == u"lumothread" &&
                              e.level == Level::Info);
    EXPECT_TRUE(summary);
}

// A log output that fails on every entry, as when memory has run out.
class FailingSender final : public LogSender {
public:
    void write(const LogEntry&) override { throw OutOfMemoryError(Text(u"Out of memory!")); }
};

// Runs the three routes into the default handler with a log output that throws. The error from
// logging must neither escape nor stop the shutdown thread and the two exits.
TEST_F(Threads, WhenLoggingFailsAnUncaughtFailureStillTakesTheShutdownPath) {
    struct Case {
        const char* name;
        std::function<void()> escape;
    };
    const Case cases[] = {
        {"the default handler itself", [] { uncaughtFailure(RuntimeFailure(Text(u"lost"))); }},
        {"a failure escaping runAsLumoThread",
         [] {
             const int32_t result = runAsLumoThread([]() -> int32_t { throw RuntimeFailure(Text(u"lost")); }, 400);
             // The fallback result is returned even though reporting the failure failed as well.
             EXPECT_EQ(result, 400);
         }},
        {"a failure escaping a worker's task",
         [] {
             auto failing = LumoThread::create(5, u"failing", [] { throw FormatError(Text(u"lost")); });
             failing->start();
             failing->join();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Shutdown starts only for the first uncaught failure, so without a reset per case the
        // second and third would wait for exit codes in vain.
        resetThreadsForTesting();
        testing::ScopedLogCapture capture;
        NoServerLogInstance::instance().setConsoleSender(std::make_shared<FailingSender>());
        Exits exits;
        keepExits(exits);
        setShutdownAction([&exits] {
            MonitorLock lock(exits.lock);
            exits.shutdownThreads.push_back(currentThreadName());
        });
        EXPECT_NO_THROW(c.escape());
        // Waits inside the loop body because `exits` is destroyed at the end of each round, while
        // the shutdown thread still refers to it.
        MonitorLock lock(exits.lock);
        while (exits.codes.size() < 2) exits.lock.wait(5000);
        EXPECT_EQ(exits.codes, (std::vector<int32_t>{0, 0}));
        EXPECT_EQ(exits.shutdownThreads.size(), 1u);
    }
}

}  // namespace
}  // namespace kelvane
