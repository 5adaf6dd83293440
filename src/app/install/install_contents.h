// What the installation writes besides the embedded package, as plain data: the
// generated package, the contents of the installation record and the command line that
// starts the client. The steps that write them are in install_sequence.cpp.
#pragma once

#include <optional>

#include "app/install/licence_step.h"
#include "core/text.h"
#include "data/buffer.h"
#include "data/installer_context.h"
#include "data/xml/xml_node.h"

namespace kelvane::app {

// The second package, written beside the embedded one: "eula.rtf" (the decision's text,
// UTF-8) and, for a group, "lumolauncher-global.txt" (the launcher settings, UTF-8 with
// its byte-order mark). Both entries have time -1.
LumoBuffer generatedPackage(const LicenceDecision& decision, TextView groupName);

// The element "e": every install attribute, then EulaAccepted, EulaId, EulaMethod,
// InstallDir, Language and LauncherExe (a fixed attribute replaces an install attribute
// of the same name).
XmlNodePtr installationRecord(const InstallerContext& context, const LicenceDecision& decision,
                              const platform::FilePath& installDirectory);

// The quoted launcher path, " -inv:installer", with installOnly " -launcherwait" and
// " -installonly", then " -afterinstall:" + the action when there is one.
Text clientCommandLine(TextView launcherPath, bool installOnly, const std::optional<Text>& afterInstallAction);

}  // namespace kelvane::app
