// The one removal of an installation of the context's group, over the install
// services, for the installer's licence step (before a reinstall) and for the client's
// -uninstall alike: stop the group's other clients, read the installation record,
// choose the directory (the record's InstallDir when it is a usable folder, else the
// context's), remove the files, shortcuts and registrations, hand what is left to the
// system for its next start, and report what happened. Portable: its tests run against
// the fake services.
#pragma once

#include <optional>
#include <vector>

#include "app/install/install_services.h"
#include "app/removal/removal_rules.h"
#include "core/text.h"
#include "data/installer_context.h"
#include "platform/path.h"

namespace kelvane::app {

enum class RemovalPurpose {
    Reinstall,  // the licence step's: a new installation follows
    Uninstall,  // the client's: nothing follows
};

// What a removal did and what it left.
struct RemovalOutcome {
    // The directory that was cleaned; none when it is unknown (no file of it touched).
    std::optional<platform::FilePath> directory;
    // What the removal could not take away now ("f"/"d" + absolute path), until
    // scheduleLeftovers hands it to the system.
    DeferredDeletionList pending;
    // Handed to the system: deleted at its next start.
    std::vector<Text> scheduled;
    // Refused by the system (only administrators may defer a deletion to the next
    // start): still there, and not scheduled. A mechanism that needs no administrator
    // takes these over.
    std::vector<Text> notDeferred;
    // Not scheduled because the new installation wrote the path (a file) or into it (a
    // folder): deleting them at the next start would take away the new installation.
    std::vector<Text> kept;

    // The removal set aside instead of destroying: the backup still has to be ended
    // (InstallServices::finishSetAside).
    bool setAside = false;

    // Nothing of the installation is left, now or for later.
    bool everythingRemoved() const { return pending.entries.empty() && scheduled.empty() && notDeferred.empty(); }
};

// Stops the group's other clients, reads the record, chooses the directory and removes
// the installation; what cannot go now is left in the outcome's `pending` list. Logs
// (INFO, group "uninst"), for Reinstall: "We will uninstall everything before
// reinstalling. Installation directory is " + directory, then "Uninstalls for user";
// for Uninstall: "We will uninstall everything. Installation directory is " +
// directory. A backup that an earlier reinstall left is dealt with first, before the
// record is read (recoverSetAside: put back for a reinstall, deleted for an uninstall).
// With `setAsideInto` (a reinstall's journal) the removal sets aside instead of
// destroying (InstallServices::setAsideInstallation). Raises no IoFailure.
RemovalOutcome runRemoval(InstallServices& services, const InstallerContext& context, RemovalPurpose purpose,
                          UndoJournal* setAsideInto = nullptr);

// Hands the outcome's pending entries to the system for its next start, except those
// whose path is one of `written` or a folder above one of them (those go to `kept`,
// each logged); empties `pending`. Nothing happens when nothing is pending.
void scheduleLeftovers(InstallServices& services, RemovalOutcome& outcome,
                       const std::vector<platform::FilePath>& written);

}  // namespace kelvane::app
