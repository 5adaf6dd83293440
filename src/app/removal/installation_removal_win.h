// Removing the previous installation of a group: its files, its shortcuts in every
// language and its registrations, with the deletions that must wait for the next
// system start collected for the caller. What the licence step and the client's
// -uninstall run, through the removal flow of app/removal/removal.h.
#pragma once

#include <windows.h>

#include <optional>
#include <vector>

#include "app/removal/removal_action.h"
#include "app/removal/removal_executor_win.h"
#include "app/removal/removal_rules.h"
#include "core/text.h"
#include "data/installer_context.h"
#include "platform/path.h"

namespace kelvane::app {

class SetAsideBackup;

// What identifies an installation to remove.
struct PreviousInstallation {
    // The group name ("" for the plain product).
    Text groupName;
    // The installation directory; none when unknown (then no file of it is touched).
    std::optional<platform::FilePath> directory;
    // The start-menu names of every language; each name is formatted with the group
    // name as %1.
    std::vector<ShortcutNames> shortcutNames;
    // Further names in the directory to remove (the text table's extraFileNames).
    std::vector<Text> extraFileNames;
    // The user context: its registry root and the token for its shell folders.
    HKEY root = HKEY_CURRENT_USER;
    HANDLE token = nullptr;
};

// The places of the installation, for its gate (removal_executor_win.h).
ProductPlaces placesOf(const PreviousInstallation& installation);

// The installation of the context's group in `directory`: its group, start-menu names
// and extra names, plus the build's launcher exe when it is neither a fixed name nor an
// extra name already.
PreviousInstallation previousInstallation(const InstallerContext& context,
                                          const std::optional<platform::FilePath>& directory);

// The removal of the installation's files, planned through `gate` before anything
// changes (app/removal/removal_plan.h): the directory's (when it is known), then, in
// every language, the three start-menu shortcuts and their folder and the desktop
// shortcut.
RemovalPlan planInstallationFiles(const PreviousInstallation& installation, const RemovalGate& gate);

// Removes the registrations (app/removal/registration_removal.h); the plug-in files go
// through the list's file operations, what cannot be deleted moved aside or deferred
// into `list`. With a backup, what is deleted is set aside into it instead
// (app/removal/backup_win.h).
void removeRegistrations(DeferredDeletionList& list, TextView groupName, HKEY root, SetAsideBackup* backup = nullptr);

// The whole removal, with the folders held across the changes in them
// (RemovalExecutor::Batch): planInstallationFiles through the installation's gate
// (productGate), carried out (carryOut, the deletion ladder), then
// removeRegistrations. Never raises an IoFailure: what cannot be removed is logged and
// returned ("f"/"d" + absolute path), for the caller to hand to the system
// (app/removal/removal.h); empty when everything is gone.
DeferredDeletionList deletePreviousInstallation(const PreviousInstallation& installation);
// The same, setting aside into `backup` what it would delete: files, folders and
// shortcuts are moved into it, registry keys and values are read before they go, each
// recorded in the backup's journal. What can be neither moved nor deleted is returned,
// not yet handed to the system.
DeferredDeletionList setAsidePreviousInstallation(const PreviousInstallation& installation, SetAsideBackup& backup);

}  // namespace kelvane::app
