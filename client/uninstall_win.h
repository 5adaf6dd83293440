// The client's "-uninstall" over Win32: the system of app/removal/client_uninstall.h, with the
// installer's own removal code and the group's installer mutex.
#pragma once

#include "app/removal/client_uninstall.h"

namespace kelvane::app {

// Leaves the working folder for the user's temporary folder when it is the folder of
// the client's exe or lies below it, so that no folder of the installation is in use
// as a current directory (Windows cannot remove such a folder). Returns the folder
// left, none when the working folder stayed. Call it before logging is set up: the log
// files go to the current directory.
std::optional<Text> leaveInstallationFolder();

// Sets up logging (QUENBROOK_LOG as in the installer), runs runClientUninstall over
// Win32 and shuts the log down. Never raises: whatever escapes gives Failed. The
// installer mutex, once taken, is held until the result has been shown.
UninstallExitCode uninstallWithClient(bool silent);

// "-cleanup:g", the command that the user's next logon runs (app/removal/logon_cleanup.h):
// deletes what a removal of group g left for it, removes the mechanism, and when this
// exe is itself one of the entries, has it deleted once the process has ended. It takes
// the group's installer mutex first, as the uninstall does. Returns 0 when nothing is
// left, 4 when something could not be deleted (logged), 1 when another installer or
// uninstaller of the group holds the mutex (nothing done; the RunOnce command is
// written again for the next logon), 2 when g is not a group name or is another
// group in other letter case. No window, no box.
int cleanupAtLogon(TextView group);

}  // namespace kelvane::app
