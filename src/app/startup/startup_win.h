// Start-up of the installer process: the argument list, logging as the environment
// asks, the install sequence on the start-up thread (thread Main-1 of group "Main") and
// the top-level failure handler. main/main_win.cpp is only the entry point around it.
#pragma once

#include <vector>

#include "core/text.h"

namespace kelvane::app {

// Registers the emergency report for the process (it stays inert until start-up
// switches fault handling on). Called first thing at process start.
void installFaultReport();

// The process command line split by the system's rules, without the program path.
std::vector<Text> processArguments();

// Runs the whole installer and returns the process exit code: the install sequence's
// code, or 400 when a failure escaped it (after logging it and telling the user).
int runInstaller(const std::vector<Text>& arguments);

}  // namespace kelvane::app
