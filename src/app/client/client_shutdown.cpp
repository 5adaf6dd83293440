#include "app/client/client_shutdown.h"

#include "app/client/client_interface.h"
#include "core/failure.h"
#include "core/log.h"
#include "core/log_groups.h"

namespace kelvane::app {

namespace {}  // namespace

void stopRunningClient(ClientControl& control, TextView group) {
    const int64_t start = control.now();
    const Text running = client::runningMutexName(group);
    const Text windowClass = client::mainWindowClass(group);
    while (control.now() < start + ShutdownTiming::kPoliteDeadline) {
        if (!control.mutexExists(running)) {
            log(Text(u"No old program running; we continue"), Level::Info, LogGroup::Processes);
            return;
        }
        if (std::optional<uintptr_t> window = findClientWindow(control, windowClass)) {
            log(u"Sends a wm_command message to " + decimalText(static_cast<int64_t>(*window)) +
                    u" indicating it should terminate",
                Level::Info, LogGroup::Processes);
            try {
                control.sendStopRequest(*window);
            } catch (const OsFailure&) {
                log(Text(u"Could not send message to old program; may be it is terminated?"), Level::Info);
            }
        }
        log(Text(u"Sleeps for 300ms before we will try again"), Level::Info, LogGroup::Processes);
        control.sleep(ShutdownTiming::kRetryPause);
    }
    killClientProcesses(control, client::pidMutexPrefix(group));
}

std::optional<uintptr_t> findClientWindow(ClientControl& control, TextView windowClass) {
    log(Text(u"Searches for a main window"), Level::Info, LogGroup::Processes);
    for (int attempt = 0; attempt < ShutdownTiming::kWindowSearches; ++attempt) {
        try {
            return control.findWindow(windowClass);
        } catch (const IoFailure&) {
            control.sleep(ShutdownTiming::kWindowSearchPause);
        }
    }
    return std::nullopt;
}

bool killClientProcesses(ClientControl& control, TextView pidMutexPrefix) {
    log(Text(u"Will try to kill everybody else the hard way."), Level::Info, LogGroup::Processes);
    std::vector<uint32_t> ids;
    try {
        ids = control.processIds();
    } catch (const IoFailure& failure) {
        log(LogMessage(failure), Text(u"When trying to enumerate all processed"), Level::Info, LogGroup::Processes);
        return false;
    }
    const uint32_t self = control.ownProcessId();
    TerminatedProcesses terminated;
    for (const uint32_t id : ids) {
        if (id == self) continue;  // an installer never ends itself, whatever mutex it holds
        const Text idText = decimalText(id);
        if (!control.mutexExists(Text(pidMutexPrefix) + idText)) continue;
        log(u"Will try to kill process " + idText, Level::Info, LogGroup::Processes);
        try {
            terminated.push_back(control.terminate(id));
        } catch (const IoFailure& failure) {
            log(LogMessage(failure), u"When trying to kill process " + idText, Level::Info, LogGroup::Processes);
        }
    }
    if (terminated.empty()) {
        log(Text(u"Did not find anyone to kill"), Level::Info, LogGroup::Processes);
        return true;
    }
    try {
        if (!control.waitForAll(terminated, ShutdownTiming::kTerminationWait)) {
            log(Text(u"Got a timeout while waiting for processes to be killed; we try to continue anyway."),
                Level::Info, LogGroup::Processes);
        }
    } catch (const OsFailure& failure) {
        log(LogMessage(failure), Text(u"Strange; WaitForMultipleObjects threw an exception"), Level::Error,
            LogGroup::Processes);
    }
    return true;  // the handles close with `terminated`
}

}  // namespace kelvane::app
