// The program's own thread layer: a record for every system thread (`NativeThread`) in a
// process-wide thread table, named thread objects (`LumoThread`) that run a task with a
// priority from 1 to 10 on reusable workers of ten pools, the default handler for
// failures that nothing caught, sleep and waits with a time-out.
//
// The start-up thread is "Main"; the install sequence runs inside runAsLumoThread, which
// makes it Main-1 of group "Main". Workers are daemon threads; one that stays idle for
// 30 s ends. Monitors (the locks) are in core/monitor.h.
//
// Lock order: a LumoThread's monitor, then a pool's monitor, then a worker's monitor
// (starting); a worker releases its own monitor before it takes the LumoThread's
// (finishing); the table lock is taken alone or inside a pool's monitor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "core/failure.h"
#include "core/monitor.h"
#include "core/text.h"

namespace kelvane {

class LumoThread;
class NativeThread;
class PooledWorker;

inline constexpr int32_t kMinPriority = 1;
inline constexpr int32_t kNormalPriority = 5;
inline constexpr int32_t kMaxPriority = 10;

// The record of one system thread; set as that thread's thread-local value.
class NativeThread {
public:
    NativeThread(Text name, int32_t priority, bool daemon);
    ~NativeThread();
    NativeThread(const NativeThread&) = delete;
    NativeThread& operator=(const NativeThread&) = delete;

    const Text& name() const { return name_; }
    int32_t priority() const { return priority_; }
    bool daemon() const { return daemon_; }
    int32_t slot() const { return slot_; }
    // Highest stack address of the thread, for stack walks; 0 before it runs.
    uintptr_t stackTop() const noexcept { return stackTop_; }
    uint32_t systemId() const noexcept { return systemId_; }
    // "thread=" + name.
    Text textForm() const { return u"thread=" + name_; }

    // The LumoThread this system thread runs; none between tasks. No allocation.
    LumoThread* running() const noexcept { return running_; }
    void setRunning(LumoThread* lumo) noexcept { running_ = lumo; }
    // A worker takes the name of the task it runs, and "Sleeping LumoThread" after it.
    void rename(Text name) { name_ = std::move(name); }

    // The system side, kept by the thread table (support/thread_table.h) under its lock.
    bool started() const { return handle_ != 0; }
    uintptr_t handle() const { return handle_; }
    ThreadWaiter* event() const { return event_.get(); }
    void setEvent(std::unique_ptr<ThreadWaiter> event) { event_ = std::move(event); }
    void setPriorityValue(int32_t priority) { priority_ = priority; }
    // The system thread runs: its handle, its id and its slot in the table.
    void attach(uintptr_t handle, uint32_t systemId, int32_t slot);
    // The system thread ends: its handle, returned for closing.
    uintptr_t detach();
    // Set on the thread itself when it starts.
    void setStackTop(uintptr_t top) noexcept { stackTop_ = top; }
    // What the system thread runs; taken once when it starts.
    void setBody(std::function<void()> body) { body_ = std::move(body); }
    std::function<void()> takeBody() { return std::move(body_); }

private:
    Text name_;
    int32_t priority_;
    bool daemon_;
    int32_t slot_ = -1;
    uintptr_t stackTop_ = 0;
    uint32_t systemId_ = 0;
    uintptr_t handle_ = 0;                 // the system handle; 0: not started
    std::unique_ptr<ThreadWaiter> event_;  // its auto-reset event
    LumoThread* running_ = nullptr;        // the LumoThread it runs, if any
    std::function<void()> body_;
};

// The process-wide array of thread records: slot 0 is the start-up thread. A record goes
// into the first free slot at or after the next-free hint, wrapping around once; a full
// table doubles. Not locked itself: the thread layer holds the table lock around it.
class ThreadTable {
public:
    explicit ThreadTable(int32_t slots = 10);
    // Puts the start-up thread's record into slot 0.
    void setStartupThread(NativeThread* thread);
    // Stores the record and returns its slot.
    int32_t store(NativeThread* thread);
    // Empties the slot; raises NativeFault naming the slot's content when it does not
    // hold `thread`.
    void clear(int32_t slot, const NativeThread* thread);
    NativeThread* at(int32_t slot) const;
    int32_t size() const { return static_cast<int32_t>(slots_.size()); }
    // True when a non-daemon record other than `except` is in the table.
    bool hasOtherNonDaemon(const NativeThread* except) const;

private:
    std::vector<NativeThread*> slots_;
    int32_t nextFree_ = 1;
};

// How a priority 1..10 maps onto the system's thread priorities.
enum class SystemPriority { Lowest, BelowNormal, Normal, AboveNormal, Highest };
SystemPriority systemPriorityFor(int32_t priority);

class ThreadGroup {
public:
    explicit ThreadGroup(Text name) : name_(std::move(name)) {}
    const Text& name() const { return name_; }

private:
    const Text name_;
};

class LumoThread : public std::enable_shared_from_this<LumoThread> {
public:
    enum State : int32_t { New = 0, Started = 1, Finished = 2 };

    // A thread object of the group of the LumoThread the calling thread runs (or of a
    // new group named after the calling system thread). A priority outside 1..10 is
    // logged and raised as AssertionFailure "Thread priority out of range: " + priority.
    static std::shared_ptr<LumoThread> create(int32_t priority, const Text& namePrefix, std::function<void()> task);

    // Runs the task on a worker of the pool of its priority. ThreadStateError when it
    // was started before.
    void start();
    // Blocks until the task has finished (0 or less: no limit; returns on time-out too).
    void join(int32_t millis = 0);

    const Text& name() const { return name_; }
    const std::shared_ptr<ThreadGroup>& group() const { return group_; }
    int32_t priority() const { return priority_; }
    State state();
    // "LumoThread " + name.
    Text textForm() const { return u"LumoThread " + name_; }

    // Runs the task on the worker's system thread, which the worker pools call: a
    // failure that escapes is logged and handed to uncaughtFailure; then the thread is
    // finished and the worker is "Sleeping LumoThread".
    void runOn(NativeThread& worker);
    // runAsLumoThread: the task inside a new LumoThread on the calling system thread.
    static int32_t runHere(NativeThread& native, const std::function<int32_t()>& task, int32_t onFailure);

private:
    LumoThread(int32_t priority, Text name, std::shared_ptr<ThreadGroup> group, std::function<void()> task);
    // New → Started; ThreadStateError in any other state.
    void begin();
    // → Finished, waking every join; a worker that ran it is renamed under the same lock.
    void finish(NativeThread* worker);

    Monitor monitor_;  // guards state_ and worker_; notified when the task has finished
    const int32_t priority_;
    const Text name_;
    const std::shared_ptr<ThreadGroup> group_;
    std::function<void()> task_;
    State state_ = New;
    std::shared_ptr<PooledWorker> worker_;
};

// Settings of the thread layer; tests shorten the waits and keep the process alive.
struct ThreadSettings {
    int32_t workerIdleMillis = 30000;     // an idle worker ends after this long
    int32_t uncaughtGraceMillis = 30000;  // the default handler's wait before the exit
    // Ends the process; none: the system's exit. A hook that returns lets the caller go on.
    std::function<void(int32_t)> exitProcess;
};
ThreadSettings& threadSettings();

// Sets up the start-up thread ("Main", slot 0, priority 5, not daemon), the table and the
// ten pools, and makes the log take its thread names from here. Call first, on the
// start-up thread; later calls do nothing. A failure to create the start-up thread's
// event or handle raises SystemError.
void initThreads();

// The calling thread's record; null on a thread the layer does not know. No allocation.
NativeThread* currentNativeThread() noexcept;
// The LumoThread the calling thread runs, if any. No allocation.
LumoThread* currentLumoThread() noexcept;

// The names log entries show: the running LumoThread's name and its group's name, else
// the NativeThread name and "defbr" ("" and "defbr" on an unknown thread). The views
// point into live objects: read them on the calling thread, do not keep them. No
// allocation, so a fault handler may use it.
struct ThreadNameViews {
    std::u16string_view name;
    std::u16string_view group;
};
ThreadNameViews currentThreadNameViews() noexcept;
Text currentThreadName();
Text currentThreadGroupName();

// Runs the task on the calling thread inside a LumoThread (named after the calling
// NativeThread, with its priority), or simply runs it when the thread already runs one.
// A failure that escapes is logged and handed to uncaughtFailure; the result is then
// `onFailure`.
int32_t runAsLumoThread(const std::function<int32_t()>& task, int32_t onFailure);

// The default handler for failures that nothing caught. The first call of the process
// starts thread "shutdownlog" (shutdown action, then exit 0) and ends the process with 0
// after at most 30 s; later calls only log.
void uncaughtFailure(const Failure& failure);
// What the shutdown thread runs before the exit (the log's shutdown).
void setShutdownAction(std::function<void()> action);
// The memory summary logged for an OutOfMemoryError; none: nothing is logged.
void setMemorySummary(std::function<Text()> summary);
// Run first by every system thread the layer starts.
void setThreadStartHook(void (*hook)());

// 1..10, else InvalidArgumentError; applied to the running system thread.
void setPriority(NativeThread& thread, int32_t priority);
// A negative value is reported as an assertion and returns; 0 returns at once;
// otherwise sleeps for the low 32 bits in milliseconds.
void sleep(int64_t millis);
// Waits on the monitor (which the caller owns): negative raises InvalidArgumentError;
// the low 32 bits as a signed time-out, 0 or negative meaning no limit.
void waitOn(Monitor& monitor, int64_t millis);

// For tests and diagnostics: workers of the pool of `priority`.
struct PoolFigures {
    int32_t workers = 0;
    int32_t idle = 0;
    int64_t created = 0;
    int64_t handedOut = 0;
};
PoolFigures poolFigures(int32_t priority);
// The number of records in the thread table.
int32_t liveThreadCount();
// For tests: the uncaught-failure handler may act again, and the next LumoThread gets the
// suffix -1 as in a new process.
void resetThreadsForTesting();

}  // namespace kelvane
