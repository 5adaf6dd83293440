#include "app/client/client_shutdown_win.h"

#include <windows.h>

#include "app/client/client_interface.h"
#include "platform/handle_win.h"
#include "platform/mutex_win.h"
#include "platform/process_win.h"
#include "support/clock.h"
#include "ui/messages_win.h"

namespace kelvane::app {

namespace {

constexpr uint32_t kStopRequestTimeout = 5000;

}  // namespace

int64_t WinClientControl::now() {
    return monotonicMillis();
}

void WinClientControl::sleep(int32_t millis) {
    Sleep(static_cast<DWORD>(millis));
}

bool WinClientControl::mutexExists(TextView name) {
    return platform::openMutexIfPresent(READ_CONTROL, false, name).valid();
}

uintptr_t WinClientControl::findWindow(TextView windowClass) {
    return reinterpret_cast<uintptr_t>(ui::findWindow(Text(windowClass), std::nullopt));
}

void WinClientControl::sendStopRequest(uintptr_t window) {
    ui::sendCopyData(reinterpret_cast<HWND>(window), nullptr, ui::CopyDataKind::Stop, {}, SMTO_ABORTIFHUNG,
                     kStopRequestTimeout, nullptr);
}

std::vector<uint32_t> WinClientControl::processIds() {
    const std::vector<DWORD> ids = platform::processIds();
    return std::vector<uint32_t>(ids.begin(), ids.end());
}

uint32_t WinClientControl::ownProcessId() {
    return GetCurrentProcessId();
}

platform::SystemHandle WinClientControl::terminate(uint32_t processId) {
    platform::OsHandle process = platform::openProcess(SYNCHRONIZE | PROCESS_TERMINATE, false, processId);
    platform::terminateProcess(process.get(), 0);
    return platform::systemHandle(std::move(process));
}

bool WinClientControl::waitForAll(const TerminatedProcesses& processes, int32_t millis) {
    std::vector<HANDLE> handles;
    for (const platform::SystemHandle& process : processes) handles.push_back(process.get());
    // Not alertable: only the processes' ends may end this wait.
    return platform::waitMany(handles, true, static_cast<DWORD>(millis), false) != WAIT_TIMEOUT;
}

void stopRunningClient(TextView group) {
    WinClientControl control;
    stopRunningClient(control, group);
}

}  // namespace kelvane::app
