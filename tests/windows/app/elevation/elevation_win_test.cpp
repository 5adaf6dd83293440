// The elevation check and the relaunch against the real Win32 API. Under Wine every
// token is a full, elevated administrator's and no "Progman" window exists, so the
// check ends at the shell-window lookup; the relaunch runs for real through a helper
// program (helper/relaunch_helper.cpp) that plays both parent and child.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "app/elevation/elevation_win.h"
#include "app/registration/registration.h"
#include "capture_sender.h"
#include "core/failure.h"
#include "platform/token_win.h"
#include "platform/wide_win.h"
#include "win_files.h"

namespace kelvane::app {
namespace {

using kelvane::testing::ScopedLogCapture;

TEST(TokenOperations, ReadTheOwnTokenAndAccount) {
    platform::OsHandle own = platform::openProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE);
    EXPECT_TRUE(platform::tokenIsElevated(own.get()));       // Wine: always elevated
    EXPECT_EQ(platform::tokenElevationType(own.get()), 2u);  // and a full token
    const std::vector<uint8_t> sid = platform::tokenUserSid(own.get());
    ASSERT_GE(sid.size(), 8u);
    EXPECT_EQ(sid[0], 1);  // SID revision
    const platform::AccountName account = platform::accountOfSid(sid);
    wchar_t user[257] = {};
    DWORD size = 256;
    ASSERT_TRUE(GetUserNameW(user, &size));
    EXPECT_EQ(account.user, platform::fromWide(user));
    EXPECT_FALSE(account.domain.empty());
    platform::OsHandle primary =
        platform::duplicateToken(own.get(), TOKEN_ALL_ACCESS, SecurityImpersonation, TokenPrimary);
    EXPECT_TRUE(primary.valid());
    EXPECT_EQ(platform::tokenElevationType(primary.get()), 2u);
}

TEST(TokenOperations, FailedCallsRaiseSystemErrorWithTheirCode) {
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"token of no process", [] { platform::openProcessToken(nullptr, TOKEN_QUERY); }},
        {"query of no token", [] { platform::tokenIsElevated(nullptr); }},
        {"type of no token", [] { platform::tokenElevationType(nullptr); }},
        {"user of no token", [] { platform::tokenUserSid(nullptr); }},
        {"duplicate of no token",
         [] { platform::duplicateToken(nullptr, TOKEN_ALL_ACCESS, SecurityImpersonation, TokenPrimary); }},
        // S-1-5-21-1-2-3-4444: a well-formed SID of no account.
        {"unknown account",
         [] {
             platform::accountOfSid(
                 {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0x5C, 0x11, 0, 0});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            ADD_FAILURE() << "no failure";
        } catch (const SystemError& failure) {
            EXPECT_NE(failure.code(), 0);
        }
    }
}

TEST(ElevationCheck, UnderWineTheShellWindowLookupFailsAndTheInstallationGoesOn) {
    ScopedLogCapture capture;
    WinTokenFacts facts;
    EXPECT_FALSE(desktopUserToken(facts));
    const auto& entries = capture.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].message.textForm(), u"Elevation is: true and type is 2");
    EXPECT_EQ(entries[1].message.textForm(), u"Impersonation may be needed; we will look for Prgman window");
    EXPECT_EQ(entries[2].description,
              u"When trying determine if we are elevated. We are most likely not on vista so no reason to "
              u"impersonate.");
    EXPECT_TRUE(entries[2].message.isFailure());
    EXPECT_EQ(entries[2].message.textForm().rfind(u"quenbrook.LRT" + decimalText(SystemError::kTypeNumber), 0), 0u);
    for (const LogEntry& e : entries) {
        EXPECT_EQ(e.level, Level::Info);
        EXPECT_EQ(e.group, u"installer");
    }
}

std::wstring besideSelf(const wchar_t* name) {
    wchar_t self[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self);
    return path.substr(0, path.rfind(L'\\') + 1) + name;
}

std::wstring readAll(const std::wstring& path) {
    const std::string bytes = kelvane::testing::readBytes(std::u16string(path.begin(), path.end()));
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
}

bool keyExists(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

TEST(Relaunch, StartsItselfWithTheSameOptionsWaitsAndPassesTheChildsCodeOn) {
    struct Case {
        int child;
        bool preApproval;
    };
    const Case cases[] = {{150, true}, {200, false}};
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring dir =
        std::wstring(temp) + L"kelvane relaunch " + std::to_wstring(GetCurrentProcessId()) + L"\\dir with space";
    CreateDirectoryW(dir.substr(0, dir.rfind(L'\\')).c_str(), nullptr);
    CreateDirectoryW(dir.c_str(), nullptr);
    const std::wstring exe = dir + L"\\relaunch helper.exe";
    ASSERT_TRUE(CopyFileW(besideSelf(L"relaunch_helper.exe").c_str(), exe.c_str(), FALSE));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.child);
        const std::wstring machine = L"Software\\KelvaneRelaunchTest\\" + std::to_wstring(GetCurrentProcessId()) +
                                     L"-" + std::to_wstring(c.child);
        const std::wstring record = dir + L"\\child line.txt";
        const std::wstring options = L"-silent -eulaaccepted:0905190.en \"-record:" + record + L"\" -childexit:" +
                                     std::to_wstring(c.child) + L" -machine:" + machine;
        std::wstring command = L"\"" + exe + L"\" " + options;

        SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
        const std::wstring outPath = dir + L"\\out.txt";
        HANDLE out = CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = out;
        startup.hStdError = out;
        PROCESS_INFORMATION info = {};
        ASSERT_TRUE(
            CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, dir.c_str(), &startup, &info));
        CloseHandle(out);
        ASSERT_EQ(WaitForSingleObject(info.hProcess, 60000), WAIT_OBJECT_0);
        DWORD code = 0;
        GetExitCodeProcess(info.hProcess, &code);
        CloseHandle(info.hProcess);
        CloseHandle(info.hThread);

        EXPECT_EQ(code, static_cast<DWORD>(c.child));
        // Every argument quoted as needed, in the options' order, with -restarted added.
        const std::wstring expectedLine = L"\"" + exe + L"\" -childexit:" + std::to_wstring(c.child) +
                                          L" -eulaaccepted:0905190.en -machine:" + machine + L" \"-record:" + record +
                                          L"\" -restarted -silent";
        EXPECT_EQ(readAll(record), expectedLine);
        const std::string text = kelvane::testing::readBytes(std::u16string(outPath.begin(), outPath.end()));
        const std::string lineUtf8(expectedLine.begin(), expectedLine.end());
        const std::string exeUtf8(exe.begin(), exe.end());
        EXPECT_NE(text.find("In order to impersonate, we will relaunch ourself as " + exeUtf8 + " with commandline " +
                            lineUtf8),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("Starts waiting for child process to exit"), std::string::npos);
        EXPECT_NE(text.find("Child process finsihed with exitcode " + std::to_string(c.child)), std::string::npos);

        const Text preApproval = preApprovalKeyPath(u"");
        const std::wstring key = machine + L"\\" + platform::wide(preApproval);
        EXPECT_EQ(keyExists(key), c.preApproval) << std::string(key.begin(), key.end());
        RegDeleteTreeW(HKEY_CURRENT_USER, machine.c_str());
        DeleteFileW(record.c_str());
    }
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\KelvaneRelaunchTest");
    kelvane::testing::removeTree(platform::fromWide(dir.substr(0, dir.rfind(L'\\')).c_str()));
}

}  // namespace
}  // namespace kelvane::app
