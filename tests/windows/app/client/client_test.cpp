// The reference client against the installer's expectations: started from a private
// folder with its own group, it holds the group's mutexes and main window while it runs
// and ends on the stop request.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "app/client/client_interface.h"
#include "app/client/client_shutdown_win.h"
#include "capture_sender.h"
#include "platform/mutex_win.h"
#include "support/clock.h"

#ifndef KELVANE_CLIENT_EXE
#error "the build passes the client's path"
#endif

namespace kelvane::app {
namespace {

std::wstring wide(client::NameView text) {
    return std::wstring(text.begin(), text.end());
}

std::wstring windowsPath(const char* unixPath) {
    std::wstring path = L"Z:";
    for (const char* p = unixPath; *p != '\0'; ++p) path += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
    return path;
}

bool mutexExists(const std::wstring& name) {
    HANDLE h = OpenMutexW(READ_CONTROL, FALSE, name.c_str());
    if (h == nullptr) return false;
    CloseHandle(h);
    return true;
}

template <typename Condition>
bool waitFor(Condition condition, int millis = 10000) {
    for (int waited = 0; waited < millis; waited += 20) {
        if (condition()) return true;
        Sleep(20);
    }
    return condition();
}

class InstalledClient : public ::testing::Test {
protected:
    void SetUp() override {
        // A group of this test's own, so that no other client can answer.
        group_ = u"T";
        for (wchar_t c : std::to_wstring(GetCurrentProcessId())) group_ += static_cast<char16_t>(c);
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        folder_ = std::wstring(temp) + L"kelvane-client-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(folder_.c_str(), nullptr);
        exe_ = folder_ + L"\\QuenbrookClient.exe";
        ASSERT_TRUE(CopyFileW(windowsPath(KELVANE_CLIENT_EXE).c_str(), exe_.c_str(), FALSE));
        // The launcher settings as the installer writes them: UTF-8 with its BOM.
        std::u16string settings = client::launcherSettingsText(group_);
        std::string utf8 = "\xef\xbb\xbf";
        for (char16_t c : settings.substr(1)) utf8 += static_cast<char>(c);  // ASCII after the BOM
        HANDLE file = CreateFileW((folder_ + L"\\lumolauncher-global.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
        CloseHandle(file);
    }
    void TearDown() override {
        if (process_.hProcess != nullptr) {
            TerminateProcess(process_.hProcess, 1);
            WaitForSingleObject(process_.hProcess, 5000);
            CloseHandle(process_.hProcess);
            CloseHandle(process_.hThread);
        }
        DeleteFileW(exe_.c_str());
        DeleteFileW((folder_ + L"\\lumolauncher-global.txt").c_str());
        RemoveDirectoryW(folder_.c_str());
        RegDeleteTreeW(HKEY_CURRENT_USER, (L"Software\\Quenbrook\\" + wide(client::productName(group_))).c_str());
    }
    void start(const std::wstring& arguments) {
        std::wstring line = L"\"" + exe_ + L"\" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        ASSERT_TRUE(
            CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process_));
    }
    DWORD waitForExit(DWORD millis) {
        if (WaitForSingleObject(process_.hProcess, millis) != WAIT_OBJECT_0) return STILL_ACTIVE;
        DWORD code = 0;
        GetExitCodeProcess(process_.hProcess, &code);
        return code;
    }

    client::Name group_;
    std::wstring folder_;
    std::wstring exe_;
    PROCESS_INFORMATION process_{};
};

TEST_F(InstalledClient, HoldsItsGroupsNamesWhileRunningAndEndsOnTheStopRequest) {
    start(L"-inv:installer -afterinstall:dialog");
    const std::wstring running = wide(client::runningMutexName(group_));
    const std::wstring pid = wide(client::pidMutexPrefix(group_)) + std::to_wstring(process_.dwProcessId);
    const std::wstring windowClass = wide(client::mainWindowClass(group_));
    HWND window = nullptr;
    ASSERT_TRUE(waitFor([&] { return (window = FindWindowW(windowClass.c_str(), nullptr)) != nullptr; }));
    EXPECT_TRUE(mutexExists(running));
    EXPECT_TRUE(mutexExists(pid));
    EXPECT_FALSE(mutexExists(wide(client::runningMutexName(u""))));  // not the plain product's

    // Another kind of request is not a stop request.
    COPYDATASTRUCT other{7, 0, nullptr};
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&other), SMTO_ABORTIFHUNG, 5000, &answer);
    EXPECT_EQ(waitForExit(300), STILL_ACTIVE);

    COPYDATASTRUCT stop{ui::CopyDataKind::Stop, 0, nullptr};
    SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&stop), SMTO_ABORTIFHUNG, 5000, &answer);
    EXPECT_EQ(waitForExit(10000), 0u);
    EXPECT_FALSE(mutexExists(running));
    EXPECT_FALSE(mutexExists(pid));
}

TEST_F(InstalledClient, InstallOnlyEndsByItselfWithoutAWindow) {
    start(L"-inv:installer -launcherwait -installonly -afterinstall:dialog");
    EXPECT_EQ(waitForExit(10000), 0u);
    EXPECT_EQ(FindWindowW(wide(client::mainWindowClass(group_)).c_str(), nullptr), nullptr);
    wchar_t mode[64];
    DWORD size = sizeof(mode);
    const std::wstring key = wide(client::clientStateKeyPath(group_));
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"LastMode", RRF_RT_REG_SZ, nullptr, mode, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(mode), L"installonly");
}

TEST_F(InstalledClient, TheShutdownStopsItPolitelyWithinASecond) {
    start(L"-inv:startmenu");
    const std::wstring windowClass = wide(client::mainWindowClass(group_));
    ASSERT_TRUE(waitFor([&] { return FindWindowW(windowClass.c_str(), nullptr) != nullptr; }));
    testing::ScopedLogCapture capture;
    const int64_t begin = monotonicMillis();
    stopRunningClient(group_);
    const int64_t took = monotonicMillis() - begin;
    EXPECT_LT(took, 1500);
    EXPECT_EQ(waitForExit(5000), 0u);
    EXPECT_TRUE(capture.sender().contains(u"indicating it should terminate"));
    EXPECT_TRUE(capture.sender().contains(u"No old program running; we continue"));
    EXPECT_FALSE(capture.sender().contains(u"the hard way"));
}

TEST(ForcedStop, NeverTerminatesTheCallingProcess) {
    const Text group = u"S" + decimalText(GetCurrentProcessId());
    const Text prefix = client::pidMutexPrefix(group);
    platform::OsHandle own = platform::createMutex(false, prefix + decimalText(GetCurrentProcessId()), false);
    testing::ScopedLogCapture capture;
    WinClientControl control;
    EXPECT_TRUE(killClientProcesses(control, prefix));
    EXPECT_TRUE(capture.sender().contains(u"Did not find anyone to kill"));
}

}  // namespace
}  // namespace kelvane::app
