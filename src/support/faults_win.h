// Crash safety of the process: processor faults in the program's own code become
// failures (NullReferenceError, ArithmeticFault, NativeFault) that ordinary handlers
// catch, and whatever reaches the top of a thread uncaught leaves the emergency report
// "tmp-lrt.err" in the current directory (and on standard error when that is a
// character device or a pipe) and ends the process with exit code 127.
//
// Both are off until enableFaultHandling(); before that every exception gets the
// system's default handling. The report is written with system calls into fixed
// buffers and allocates nothing: nothing on its way waits for the process heap, which
// another thread may hold when it crashed (the file is made with the native call from
// an NT path, the module list read from the loader's own list).
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "core/failure.h"
#include "support/fault_report.h"

namespace kelvane::faults {

// Registers the report as the process's unhandled-exception filter and as the target
// of failures that no handler caught (std::terminate). Called at process start, and by
// every thread the program starts (which also prepares the thread's translation slot).
// The report names the program, build and platform of core/build_info.h.
void installReportHandler();

// Switches on the report and, where the system has vectored exception handlers
// (Windows XP and later), fault translation; both stay on for the process. Also starts
// the report's watchdog: a report that has not finished within 5 s ends the process with
// exit code 127 all the same.
void enableFaultHandling();
bool faultHandlingEnabled();
bool faultTranslationEnabled();

// How the functions that not every supported Windows has are found: the export `name`
// of the loaded system module `module` (the system folder's), or null.
using SystemFunction = void (*)();
using SystemFunctionLookup = SystemFunction (*)(const wchar_t* module, const char* name);
// For tests: replaces the lookup (null: back to the system's). Call before
// installReportHandler and enableFaultHandling.
void setSystemFunctionLookupForTesting(SystemFunctionLookup lookup);

// The failure a processor fault stands for while translation is on (its stack taken
// from the faulting context), or none: a fault translation leaves alone, or translation
// off.
std::unique_ptr<Failure> translateFault(const EXCEPTION_RECORD& record, const CONTEXT& context);

// The program's own failure that an exception carries (the program failure code with at
// least one parameter), whatever the switches; otherwise null. Owned by the raiser.
const Failure* programFailure(const EXCEPTION_RECORD& record);

// Raises the failure as the program failure code, so that the report (when on) writes
// it. Used when a failure can go nowhere else; never returns.
[[noreturn]] void raiseToReport(const Failure& failure);

// True from the moment a thread has entered the report (for tests that check that the
// report allocates nothing).
bool reportInProgress();

}  // namespace kelvane::faults
