// The Win32 forms of the elevation check's seams (elevation.h).
#pragma once

#include <windows.h>

#include "app/elevation.h"
#include "platform/handle_win.h"

namespace kelvane::app {

// A token or process handle as the portable check holds it.
class WinToken : public OpenToken {
public:
    explicit WinToken(platform::OsHandle handle) : handle_(std::move(handle)) {}
    HANDLE get() const { return handle_.get(); }

private:
    platform::OsHandle handle_;
};

// This process's token; the shell process found through its "Progman" window (FindWindowW
// without title), opened with PROCESS_QUERY_INFORMATION, and its token; the accounts
// looked up on the local system.
class WinTokenFacts : public TokenFacts {
public:
    std::unique_ptr<OpenToken> ownToken() override;
    bool isElevated(OpenToken& token) override;
    uint32_t elevationType(OpenToken& token) override;
    std::unique_ptr<OpenToken> shellToken() override;
    Account account(OpenToken& token) override;
};

// The relaunch through CreateProcessWithTokenW (LOGON_WITH_PROFILE); the pre-approval
// under HKEY_LOCAL_MACHINE.
class WinRelaunchSystem : public RelaunchSystem {
public:
    std::unique_ptr<OpenToken> primaryToken(OpenToken& shellToken) override;
    Text ownExecutable() override;
    Text currentDirectory() override;
    std::unique_ptr<ChildProcess> start(const Text& exe, const Text& commandLine, const Text& directory,
                                        OpenToken& token) override;
    void waitForExit(ChildProcess& child) override;
    uint32_t exitCode(ChildProcess& child) override;
    void addPreApproval(TextView group) override;
};

}  // namespace kelvane::app
