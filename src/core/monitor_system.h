// The system side of the monitors: the events of threads that the thread layer has not
// bound. monitor_win.cpp gives Win32, monitor_host.cpp the standard library.
#pragma once

#include "core/monitor.h"

namespace kelvane {

// The calling thread's own event, made at its first use and deleted when the thread
// ends.
ThreadWaiter& ownThreadWaiter();

}  // namespace kelvane
