// The product's own registry entries: the uninstall entry, the Internet Explorer
// pre-approval, and the removers of everything the client registers (its layouts are
// in registry_script.h). Root keys are passed in (root: the user context's root,
// HKEY_CURRENT_USER in practice; machine: HKEY_LOCAL_MACHINE; user: the current user's
// HKEY_CURRENT_USER).
#pragma once

#include <functional>
#include <optional>

#include "app/registration/registry.h"
#include "core/text.h"

namespace kelvane::app {

// "Software\Microsoft\Windows\CurrentVersion\Ext\PreApproved\{" + classId(g) + "}".
Text preApprovalKeyPath(TextView group);
// "Software\Microsoft\Windows\CurrentVersion\Run".
Text runKeyPath();

// What the installed-programs list shows of an installation beyond its name and
// commands.
struct UninstallEntryDetails {
    Text installLocation;           // the installation directory
    uint32_t estimatedSizeKiB = 0;  // what the installation's files take, in KiB
};

// root \ Uninstall \ keyName: "DisplayName", "UninstallString" (quoted launcher path +
// " -uninstall -launchrunonce:false") and, when given, "DisplayIcon"; then what the
// installed-programs list shows: "Publisher" ("Quenbrook"), "DisplayVersion" (the
// build's version), "InstallLocation", "EstimatedSize" (REG_DWORD, KiB), "NoModify" and
// "NoRepair" (REG_DWORD 1: the entry offers removal only) and "QuietUninstallString"
// (the UninstallString with " -silent"). Failures raised.
void writeUninstallEntry(Registry& registry, RegistryKey& root, TextView keyName, TextView displayName,
                         TextView launcherPath, const std::optional<Text>& iconPath,
                         const UninstallEntryDetails& details);

// Creates the machine-wide pre-approval key of the group's control. An IoFailure is
// logged (WARNING) and swallowed.
void addPreApproval(Registry& registry, RegistryKey& machine, TextView group);

// The removers: each logs what it cannot remove and goes on; none raises an IoFailure.
void removeComRegistration(Registry& registry, TextView group, RegistryKey& root);
// The plug-in registration, then the two plug-in files in appData\Mozilla\Plugins
// (appData: the user's application-data folder, when known) through deleteFile.
void removeBrowserPlugin(Registry& registry, TextView group, RegistryKey& user, const std::optional<Text>& appData,
                         const std::function<void(const Text& path)>& deleteFile);
void removeUrlProtocol(Registry& registry, RegistryKey& root, TextView group);
void removePreApproval(Registry& registry, RegistryKey& machine, TextView group);
void removeRunEntry(Registry& registry, RegistryKey& user, TextView group);
void removeUninstallEntry(Registry& registry, RegistryKey& root, TextView group);
// The whole product key with the installation record. Failures are raised.
void removeProductKey(Registry& registry, RegistryKey& root, TextView group);

}  // namespace kelvane::app
