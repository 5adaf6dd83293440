// The install sequence, runInstallation: from the text table to the started client.
#pragma once

#include <vector>

#include "app/installer_run.h"
#include "core/text.h"

namespace kelvane::app {

// Runs one installation and returns the process exit code (ExitCode in names.h). The
// failures it does not handle itself are raised to the caller's top-level handler.
// run.context is set once the text table has been read.
int runInstallation(const std::vector<Text>& arguments, InstallerRun& run);

}  // namespace kelvane::app
