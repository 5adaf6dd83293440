// Stopping the running clients of a group before their files are removed: first
// politely, by a stop request to the client's main window, and after a deadline by
// terminating every process that holds the group's pid mutex. The steps are written
// over ClientControl, the few system calls they need, so that the timing and the
// choice of processes can be tested on a virtual clock; client_shutdown_win.h wires in
// the real system. Every entry is logged at INFO in group "mp" unless said otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/text.h"
#include "platform/system_handle.h"

namespace kelvane::app {

// The processes that this run has terminated: their handles (system_handle.h), closed
// when the list is destroyed.
using TerminatedProcesses = std::vector<platform::SystemHandle>;

// What the shutdown asks of the system.
class ClientControl {
public:
    virtual ~ClientControl() = default;
    // The monotonic millisecond clock.
    virtual int64_t now() = 0;
    virtual void sleep(int32_t millis) = 0;
    // Whether a mutex of that name exists (probed with READ_CONTROL, not inherited, and
    // closed at once). Raises OsFailure when the probe itself fails.
    virtual bool mutexExists(TextView name) = 0;
    // One search for a top-level window of the class; raises an IoFailure when there is
    // none. The result is the window handle's value.
    virtual uintptr_t findWindow(TextView windowClass) = 0;
    // The stop request (WM_COPYDATA, dwData 2, no data, SMTO_ABORTIFHUNG, 5000 ms). A
    // time-out is no failure; any other failure of the call raises OsFailure.
    virtual void sendStopRequest(uintptr_t window) = 0;
    // Every process id of the system; an IoFailure when the list cannot be read.
    virtual std::vector<uint32_t> processIds() = 0;
    virtual uint32_t ownProcessId() = 0;
    // Opens the process (SYNCHRONIZE with PROCESS_TERMINATE) and terminates it with exit
    // code 0; the result is the process handle. Raises an IoFailure when either call
    // fails.
    virtual platform::SystemHandle terminate(uint32_t processId) = 0;
    // Waits until every process has ended: false after `millis` without that. Raises
    // OsFailure when the wait fails.
    virtual bool waitForAll(const TerminatedProcesses& processes, int32_t millis) = 0;
};

// The deadlines and pauses of the shutdown.
namespace ShutdownTiming {
inline constexpr int64_t kPoliteDeadline = 11000;  // from the start of stopRunningClient
inline constexpr int32_t kRetryPause = 300;        // after each polite cycle
inline constexpr int kWindowSearches = 20;
inline constexpr int32_t kWindowSearchPause = 200;  // after each failed search
inline constexpr int32_t kTerminationWait = 10000;  // for all terminated processes together
}  // namespace ShutdownTiming

// Returns once no client of `group` runs (its running mutex is gone), or after the
// forced stop that follows the polite deadline. The deadline is tested at the top of
// each cycle only, so the last cycle runs to its end. Failures other than the ones the
// steps handle are raised.
void stopRunningClient(ClientControl& control, TextView group);

// Up to kWindowSearches searches for a window of the class, with a pause after each
// failed one; none when every search failed.
std::optional<uintptr_t> findClientWindow(ClientControl& control, TextView windowClass);

// Terminates every process but this one whose pid mutex (prefix + id in decimal) exists,
// then waits for them together. False only when the process list cannot be read.
bool killClientProcesses(ClientControl& control, TextView pidMutexPrefix);

}  // namespace kelvane::app
