// The installer mutex of a group: while it exists, an installer or uninstaller of the
// group is at work. It is created, not owned; only its existence counts.
#pragma once

#include <optional>

#include "core/text.h"
#include "platform/handle_win.h"

namespace kelvane::app {

// Creates "QuenbrookClientUninstall" + g. Returns the handle (the caller closes it when
// its work is done; the process end closes it too), or none when the mutex already
// existed, which is logged (group "mp"). A failure of the call is raised.
std::optional<platform::OsHandle> acquireInstallerMutex(TextView group);

}  // namespace kelvane::app
