// The thread table with its lock, and the system threads whose records it holds: the
// thread layer's first piece. The worker pools (worker_pools.h) start their workers
// here; the uncaught-failure handler (uncaught_failure.h) ends the process through it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/monitor.h"
#include "support/threads.h"

namespace kelvane::threadlayer {

class SystemThreads {
public:
    // The table holds the start-up thread in slot 0.
    explicit SystemThreads(NativeThread& startup);

    // A record named "Thread-" + the next number of the process-wide counter.
    std::unique_ptr<NativeThread> newRecord(int32_t priority, bool daemon);
    // Starts the record's system thread, which runs `body` and then ends: its record
    // leaves the table, and the last program (non-daemon) thread to end exits the
    // process with 0. ThreadStateError when it runs already; NativeFault when the
    // system refuses the event or the thread.
    void start(NativeThread& thread, std::function<void()> body);
    // Stores the priority and applies it to a running system thread.
    void setPriority(NativeThread& thread, int32_t priority);
    // The records in the table.
    int32_t liveCount();

private:
    static void entry(NativeThread* thread);
    void end(NativeThread& thread);

    Monitor lock_;  // the table lock
    ThreadTable table_;
    int64_t counter_ = 0;
};

// Made by initThreads, never destroyed; ThreadStateError before.
SystemThreads& systemThreads();
void setSystemThreads(SystemThreads* threads);

// The process exit: the settings' hook when there is one (it may return), otherwise
// the system's.
void exitProcess(int32_t code);

// The highest address of the calling thread's stack.
uintptr_t currentStackTop();

}  // namespace kelvane::threadlayer
