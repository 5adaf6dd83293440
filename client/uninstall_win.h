// The client's "-uninstall": removes the installation of its group with the installer's
// own removal code, while it holds the group's installer mutex.
#pragma once

#include "app/client_uninstall.h"
#include "core/text.h"
#include "platform/handle_win.h"

namespace kelvane::app {

// Reads the embedded text table (the texts in the user's language, the shortcut and
// extra names), takes the installer mutex of `group` (held until this returns), stops
// the other clients of the group, removes the installation (the record's directory, or
// the default one) and tells the user the result unless `silent`. `runningMutex` is
// this process's handle of the group's running mutex: it is closed before the other
// clients are stopped, so that only theirs keeps the mutex alive (the pid mutex stays).
// Logging follows QUENBROOK_LOG as in the installer.
UninstallExitCode uninstallWithClient(TextView group, bool silent, platform::OsHandle& runningMutex);

}  // namespace kelvane::app
