// The Win32 forms of the elevation check's seams (elevation.h).
#pragma once

#include "app/elevation/elevation.h"

namespace kelvane::app {

// This process's token; the shell process found through its "Progman" window (FindWindowW
// without title), opened with PROCESS_QUERY_INFORMATION, and its token; the accounts
// looked up on the local system.
class WinTokenFacts : public TokenFacts {
public:
    platform::SystemHandle ownToken() override;
    bool isElevated(const platform::SystemHandle& token) override;
    ElevationType elevationType(const platform::SystemHandle& token) override;
    platform::SystemHandle shellToken() override;
    Account account(const platform::SystemHandle& token) override;
};

// The relaunch through CreateProcessWithTokenW (LOGON_WITH_PROFILE); the pre-approval
// under HKEY_LOCAL_MACHINE.
class WinRelaunchSystem : public RelaunchSystem {
public:
    platform::SystemHandle primaryToken(const platform::SystemHandle& shellToken) override;
    Text ownExecutable() override;
    Text currentDirectory() override;
    platform::SystemHandle start(const Text& exe, const Text& commandLine, const Text& directory,
                                 const platform::SystemHandle& token) override;
    void waitForExit(const platform::SystemHandle& child) override;
    uint32_t exitCode(const platform::SystemHandle& child) override;
    void addPreApproval(TextView group) override;
};

}  // namespace kelvane::app
