// The shutdown of a running client against the real system: mutex probes, the client's
// main window, the process list and TerminateProcess (see client_shutdown.h).
#pragma once

#include "app/client/client_shutdown.h"
#include "core/text.h"

namespace kelvane::app {

// ClientControl over Win32: the monotonic clock of the support library, Sleep,
// OpenMutexW, FindWindowW, SendMessageTimeoutW, EnumProcesses, OpenProcess and
// TerminateProcess, WaitForMultipleObjectsEx.
class WinClientControl : public ClientControl {
public:
    int64_t now() override;
    void sleep(int32_t millis) override;
    bool mutexExists(TextView name) override;
    uintptr_t findWindow(TextView windowClass) override;
    void sendStopRequest(uintptr_t window) override;
    std::vector<uint32_t> processIds() override;
    uint32_t ownProcessId() override;
    platform::SystemHandle terminate(uint32_t processId) override;
    bool waitForAll(const TerminatedProcesses& processes, int32_t millis) override;
};

// stopRunningClient over WinClientControl.
void stopRunningClient(TextView group);

}  // namespace kelvane::app
