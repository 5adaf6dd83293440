// The exit codes of the installer process, the one table of them: each value's comment
// says what the code tells the caller (scripts/run prints these comments as the
// meanings). A retired value stays here as a comment and is never reused.
#pragma once

namespace kelvane::app {

enum class ExitCode : int {
    Installed = 100,           // installed; the client was started (or the user was told why not)
    LicenceDeclined = 200,     // licence declined, or silent without a usable pre-accepted licence
    ReinstallDeclined = 201,   // a previous installation exists and the answer was not Yes
    InstallFailed = 300,       // directory, file, shortcut or installation record could not be written
    UncaughtFailure = 400,     // a failure reached the top-level handler
    AlreadyRunning = 500,      // another installer or uninstaller of the group holds its mutex
    RelaunchFailed = 501,      // elevated for another account and the relaunch as desktop user failed
    OutOfMemoryAtStart = 117,  // memory ran out before the program could raise a failure for it
    EmergencyReport = 127,     // a fault or an uncaught failure; the report is in tmp-lrt.err
    // Any other code: an elevated installer that relaunched itself as the desktop user
    // ends with its child's code, unchanged.
};

// The number the process ends with.
constexpr int exitCodeValue(ExitCode code) {
    return static_cast<int>(code);
}

}  // namespace kelvane::app
