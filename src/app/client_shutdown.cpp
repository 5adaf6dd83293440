#include "app/client_shutdown.h"

#include "app/client_interface.h"
#include "core/failure.h"
#include "core/log.h"

namespace kelvane::app {

namespace {

constexpr char16_t kGroup[] = u"mp";

void info(const Text& text) {
    log(text, Level::Info, Text(kGroup));
}

}  // namespace

void stopRunningClient(ClientControl& control, TextView group) {
    const int64_t start = control.now();
    const Text running = client::runningMutexName(group);
    const Text windowClass = client::mainWindowClass(group);
    while (control.now() < start + ShutdownTiming::kPoliteDeadline) {
        if (!control.mutexExists(running)) {
            info(Text(u"No old program running; we continue"));
            return;
        }
        if (std::optional<uintptr_t> window = findClientWindow(control, windowClass)) {
            info(u"Sends a wm_command message to " + decimalText(static_cast<int64_t>(*window)) +
                 u" indicating it should terminate");
            try {
                control.sendStopRequest(*window);
            } catch (const OsFailure&) {
                log(Text(u"Could not send message to old program; may be it is terminated?"), Level::Info);
            }
        }
        info(Text(u"Sleeps for 300ms before we will try again"));
        control.sleep(ShutdownTiming::kRetryPause);
    }
    killClientProcesses(control, client::pidMutexPrefix(group));
}

std::optional<uintptr_t> findClientWindow(ClientControl& control, TextView windowClass) {
    info(Text(u"Searches for a main window"));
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
    info(Text(u"Will try to kill everybody else the hard way."));
    std::vector<uint32_t> ids;
    try {
        ids = control.processIds();
    } catch (const IoFailure& failure) {
        log(LogMessage(failure), Text(u"When trying to enumerate all processed"), Level::Info, Text(kGroup));
        return false;
    }
    const uint32_t self = control.ownProcessId();
    TerminatedProcesses terminated;
    for (const uint32_t id : ids) {
        if (id == self) continue;  // an installer never ends itself, whatever mutex it holds
        const Text idText = decimalText(id);
        if (!control.mutexExists(Text(pidMutexPrefix) + idText)) continue;
        info(u"Will try to kill process " + idText);
        try {
            terminated.push_back(control.terminate(id));
        } catch (const IoFailure& failure) {
            log(LogMessage(failure), u"When trying to kill process " + idText, Level::Info, Text(kGroup));
        }
    }
    if (terminated.empty()) {
        info(Text(u"Did not find anyone to kill"));
        return true;
    }
    try {
        if (!control.waitForAll(terminated, ShutdownTiming::kTerminationWait)) {
            info(Text(u"Got a timeout while waiting for processes to be killed; we try to continue anyway."));
        }
    } catch (const OsFailure& failure) {
        log(LogMessage(failure), Text(u"Strange; WaitForMultipleObjects threw an exception"), Level::Error,
            Text(kGroup));
    }
    return true;  // the handles close with `terminated`
}

}  // namespace kelvane::app
