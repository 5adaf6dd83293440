// What the thread layer needs of the system: thread-local records, auto-reset events,
// starting threads, priorities, sleep and the process exit. threads_win.cpp gives Win32,
// threads_host.cpp the standard library (host build).
#pragma once

#include <cstdint>
#include <memory>

#include "core/monitor.h"
#include "support/threads.h"

namespace kelvane::systhreads {

// The thread-local slot of the records (once, on the start-up thread).
void initSlot();
NativeThread* current() noexcept;
void setCurrent(NativeThread* thread) noexcept;

// A new auto-reset event, non-signalled; null when the system refuses, with its error
// text in `error`.
std::unique_ptr<ThreadWaiter> makeEvent(Text& error);
// Windows only: the thread event over a Win32 auto-reset event handle, which it closes;
// its block raises OsFailure when the wait fails.
std::unique_ptr<ThreadWaiter> eventOf(uintptr_t event);
// A real handle to the calling thread; 0 when the system refuses (error text in `error`).
uintptr_t currentHandle(Text& error);
// Starts a system thread that calls `entry(thread)`; returns its handle, or 0 with the
// error text (already in the form ": [code] text" or ": error code").
uintptr_t start(NativeThread* thread, void (*entry)(NativeThread*), uint32_t& systemId, Text& error);
void applyPriority(uintptr_t handle, SystemPriority priority);
void closeHandle(uintptr_t handle);

uint32_t currentId();
void sleepMillis(uint32_t millis);
[[noreturn]] void exitProcess(int32_t code);

}  // namespace kelvane::systhreads
