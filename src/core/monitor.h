// Re-entrant monitors: the lock that any shared object of the system carries.
//
// A monitor has an owner (or none), a nesting count (entries beyond the first by the
// owner), an entry queue of blocked threads and a wait set of waiting threads, both first
// in, first out. Every thread blocks on its own auto-reset event (a ThreadWaiter), both
// when it waits to enter and when it waits on the monitor.
//
// The monitor lives in core, below the thread layer, because the logger's locks are
// monitors. The thread layer binds each thread it knows to the event of its thread record
// (on Windows a Win32 auto-reset event); any other thread gets a portable event of its
// own on first use.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "core/system_lock.h"

namespace kelvane {

class Monitor;

// A thread's auto-reset event. Starts non-signalled.
class ThreadWaiter {
public:
    virtual ~ThreadWaiter() = default;
    // Blocks until signalled or until `millis` have passed (0 or less: no limit); the
    // signal is consumed. A wait the system refuses raises OsFailure.
    virtual void block(int32_t millis) = 0;
    virtual void signal() = 0;
    virtual void reset() = 0;

private:
    friend class Monitor;
    // Queue link, owned by the monitor whose queue holds this thread. A thread is in at
    // most one queue of one monitor at a time.
    ThreadWaiter* next_ = nullptr;
    const void* queue_ = nullptr;
};

// A new event of the system (host: mutex and condition variable; Windows: a Win32
// auto-reset event). Raises OsFailure when the system cannot make one; on Windows a
// failed wait raises OsFailure too.
std::unique_ptr<ThreadWaiter> makePortableWaiter();

// The event of the calling thread: the bound one, or an event made for it at its first
// use and deleted when the thread ends.
ThreadWaiter& currentThreadWaiter();
// Binds the calling thread's event (null: back to the portable one). Done by the thread
// layer when a thread starts, before it enters any monitor.
void bindCurrentThreadWaiter(ThreadWaiter* waiter);

class Monitor {
public:
    Monitor() = default;
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    // Takes the monitor, blocking while another thread owns it; re-entrant. When the
    // thread's event fails, raises its OsFailure without the monitor.
    void enter();
    // Leaves one level; the last hands the monitor to the first queued thread. Raises
    // IllegalMonitorStateError (and changes nothing) when the caller is not the owner.
    void exit();
    // Leaves the monitor completely, waits for a notify or `millis` (0 or less: no
    // limit), then takes it again at the same depth. Only the owner may wait
    // (IllegalMonitorStateError). The caller does not learn which of the two happened.
    // When the thread's event fails, raises its OsFailure once the monitor is held again.
    void wait(int32_t millis);
    // Moves the first waiting thread (notifyAll: all of them, in order) to the end of the
    // entry queue; they run after the caller has left. Owner only (IllegalMonitorStateError).
    void notify();
    void notifyAll();

    bool ownedByCurrentThread() const;

    // For tests and diagnostics.
    int32_t nestingCount() const;
    int32_t entryQueueLength() const;
    int32_t waitSetLength() const;

private:
    struct Queue {
        ThreadWaiter* head = nullptr;
        ThreadWaiter* tail = nullptr;
        int32_t length = 0;
    };

    void enterLocked(std::unique_lock<SystemLock>& guard, ThreadWaiter& self);
    void releaseLocked();
    void requireOwner(const ThreadWaiter& self, const char16_t* operation) const;
    static void append(Queue& queue, ThreadWaiter& waiter);
    static ThreadWaiter* popFront(Queue& queue);
    static void remove(Queue& queue, ThreadWaiter& waiter);

    // Guards the fields below only; held for a few instructions, never while blocking.
    mutable SystemLock guard_;
    ThreadWaiter* owner_ = nullptr;
    int32_t nesting_ = 0;
    Queue entry_;
    Queue waiting_;
};

// Holds a monitor for a scope.
class MonitorLock {
public:
    explicit MonitorLock(Monitor& monitor) : monitor_(monitor) { monitor_.enter(); }
    ~MonitorLock() { monitor_.exit(); }
    MonitorLock(const MonitorLock&) = delete;
    MonitorLock& operator=(const MonitorLock&) = delete;

private:
    Monitor& monitor_;
};

}  // namespace kelvane
