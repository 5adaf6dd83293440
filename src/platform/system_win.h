// Environment, system facts and platform start-up.
#pragma once

#include <windows.h>

#include <optional>
#include <vector>

#include "core/text.h"
#include "platform/module_table.h"
#include "platform/system_info.h"

namespace kelvane::platform {

// The variable's value; none when it is unset or set to the empty text.
std::optional<Text> environmentVariable(TextView name);

// %NAME% references expanded (ExpandEnvironmentStringsW). OsFailure when the call
// fails; the text unexpanded when ten attempts could not make room.
Text expandEnvironment(TextView text);

// GetVersionExW and the native processor architecture (GetNativeSystemInfo when the
// system has it). OsFailure when the version cannot be read.
OsVersion osVersion();
// windowsName / osVersionText of osVersion().
Text windowsName();
Text osVersionText();

// Called once when the main thread starts: 1 ms timer resolution (kept for the life of
// the process) and winmm's timeGetTime as the clock's tick counter, both from winmm in
// the system folder; the frame locator for stack traces, and the banner
// "Windows library intialized. Ansi charset:..." (INFO, group "platwin").
void initPlatform();

// Installs the Windows module table as core's frame locator (initPlatform does this).
void installFrameLocator();

// The modules loaded in this process with base, size and base name (empty when they
// cannot be read); at most kMaxModulesForTraces + 1 entries are read.
std::vector<LoadedModule> loadedModules();

}  // namespace kelvane::platform
