// Elevation check and relaunch as the desktop user. An installer started elevated for
// an account other than the desktop's would install into the wrong profile; it starts a
// copy of itself with the desktop user's token instead, waits for it and passes its
// exit code on, and after a successful child adds the machine-wide pre-approval.
//
// The decisions are portable and work over two small seams of system facts
// (TokenFacts, RelaunchSystem); elevation_win.h gives their Win32 forms. Everything is
// logged at INFO in group "installer".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "app/startup/options.h"
#include "core/text.h"
#include "platform/system_handle.h"

namespace kelvane::app {

// The kind of a token, with the values of the system's TOKEN_ELEVATION_TYPE. A value
// the system adds later is kept as its number.
enum class ElevationType : uint32_t {
    Default = 1,  // no split token (UAC off, or a standard account)
    Full = 2,     // the administrator's full token of a split pair
    Limited = 3,  // the filtered token of a split pair
};

struct Account {
    Text user;
    Text domain;
};

// What the check reads of the system. Tokens are system handles (system_handle.h), open
// for the access each operation names. Every operation raises SystemError (an
// IoFailure) when its system call fails.
class TokenFacts {
public:
    virtual ~TokenFacts() = default;
    // This process's token, opened for TOKEN_QUERY.
    virtual platform::SystemHandle ownToken() = 0;
    virtual bool isElevated(const platform::SystemHandle& token) = 0;
    virtual ElevationType elevationType(const platform::SystemHandle& token) = 0;
    // The token of the process that owns the desktop shell window ("Progman"), opened
    // for TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE | TOKEN_QUERY.
    virtual platform::SystemHandle shellToken() = 0;
    // The account of the token's user.
    virtual Account account(const platform::SystemHandle& token) = 0;
};

// The shell's token when the process runs with a full administrator token for another
// account than the desktop's, else an empty handle. A failed lookup (IoFailure) is
// logged and gives none; other failures pass on. Every handle but the returned one is
// closed.
platform::SystemHandle desktopUserToken(TokenFacts& facts);

// What the relaunch does on the system; tokens and the started child are system
// handles. Failures: SystemError (IoFailure), except waitForExit, which raises OsFailure.
class RelaunchSystem {
public:
    virtual ~RelaunchSystem() = default;
    // The shell token duplicated as a primary token (TOKEN_ALL_ACCESS, impersonation).
    virtual platform::SystemHandle primaryToken(const platform::SystemHandle& shellToken) = 0;
    // The installer's own executable and the full path of the current directory.
    virtual Text ownExecutable() = 0;
    virtual Text currentDirectory() = 0;
    // Starts exe with the command line in the directory with the token, no environment
    // of its own, no handle inheritance; the result is the child's process handle.
    virtual platform::SystemHandle start(const Text& exe, const Text& commandLine, const Text& directory,
                                         const platform::SystemHandle& token) = 0;
    // Waits without time limit.
    virtual void waitForExit(const platform::SystemHandle& child) = 0;
    virtual uint32_t exitCode(const platform::SystemHandle& child) = 0;
    // The machine-wide pre-approval of the group's control (logs its own failures).
    virtual void addPreApproval(TextView group) = 0;
};

// The child's command line: exe, then the options with "restarted" added (in the map's
// order), each quoted for the command line, joined with one space.
Text relaunchCommandLine(const Text& exe, OptionsMap options);

// Starts the installer again as the desktop user with the same options plus
// "restarted", waits for it and returns its exit code; a code from 100 to 199 adds the
// pre-approval first. The tokens and the child's handles are closed whatever the
// outcome. Raises the system's failures (see RelaunchSystem).
int32_t relaunchAsDesktopUser(const OptionsMap& options, platform::SystemHandle shellToken, TextView group,
                              RelaunchSystem& system);

// How the elevation check of the install sequence ends.
struct ElevationOutcome {
    enum class Kind {
        GoOn,            // no relaunch needed: the installation goes on in this process
        Relaunched,      // the child ran; the run ends with its exit code
        RelaunchFailed,  // the relaunch failed with an IoFailure (logged; the user was told)
    };
    Kind kind = Kind::GoOn;
    int32_t childExitCode = 0;
};

// The elevation check: desktopUserToken, and when it gives a token the relaunch. An
// IoFailure of the relaunch is logged and the user is told with `tellUser`; other
// failures pass on.
ElevationOutcome checkElevation(const OptionsMap& options, TextView group, TokenFacts& facts, RelaunchSystem& system,
                                const std::function<void()>& tellUser);

}  // namespace kelvane::app
