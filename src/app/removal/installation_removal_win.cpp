/*
 * Takes an earlier installation of a product group off the machine, either by deleting it or by
 * setting it aside in a backup. The installer context is first turned into a description of what
 * to remove; a gate is built from that, the files and shortcuts are planned through it and carried
 * out, and the registrations follow. Both entry points at the end run the same routine, and the
 * backup pointer alone picks the file operations and the registry keys the changes go through.
 * What must wait gathers in one list that is returned to the caller.
 */
#include "app/removal/installation_removal_win.h"

#include <shlobj.h>

#include <algorithm>
#include <iterator>

#include "app/registration/registry_win.h"
#include "app/removal/backup_win.h"
#include "app/removal/registration_removal.h"
#include "app/removal/removal_executor_win.h"
#include "app/removal/removal_files_win.h"
#include "app/removal/removal_plan.h"
#include "core/log.h"
#include "core/log_groups.h"
#include "platform/files_win.h"
#include "platform/shell_win.h"
#include "support/strings.h"

namespace kelvane::app {

namespace {

RemovalPlan planShortcuts(const RemovalGate& gate, TextView groupName, const std::vector<ShortcutNames>& shortcutNames,
                          HANDLE token) {
    std::optional<platform::FilePath> programs;
    std::optional<platform::FilePath> desktop;
    // A folder the shell does not give leaves its optional empty, and the planner receives that
    // instead of an empty path.
    if (const std::optional<Text> folder = platform::shellFolderPath(CSIDL_PROGRAMS, token, 0))
        programs = platform::FilePath(*folder);
    if (const std::optional<Text> folder = platform::shellFolderPath(CSIDL_DESKTOPDIRECTORY, token, 0))
        desktop = platform::FilePath(*folder);
    std::vector<StartMenuNames> languages;
    for (const ShortcutNames& names : shortcutNames) {
        // Formatted once because it serves twice: a name "Client %1" with the group "Test" gives
        // the folder "Client Test" and, in it, the link "Client Test.lnk".
        const Text program = shortcutName(names.programName, groupName);
        languages.push_back({program,
                             {program + u".lnk", shortcutName(names.licenceName, groupName) + u".lnk",
                              shortcutName(names.uninstallName, groupName) + u".lnk"}});
    }
    return planShortcutRemoval(platformRemovalReader(), gate, programs, desktop, languages);
}

}  // namespace

ProductPlaces placesOf(const PreviousInstallation& installation) {
    // Filled by position, so the order here must match the order of the fields in ProductPlaces.
    return ProductPlaces{installation.groupName, installation.directory, installation.shortcutNames,
                         installation.extraFileNames, installation.token};
}

// Leaves `root` and `token` at their defaults, the current user and no token; a caller that
// removes for another context sets them afterwards.
PreviousInstallation previousInstallation(const InstallerContext& context,
                                          const std::optional<platform::FilePath>& directory) {
    PreviousInstallation installation;
    installation.groupName = context.groupName;
    installation.directory = directory;
    installation.shortcutNames = context.shortcutNames;
    installation.extraFileNames = context.extraFileNames;
    // The build's launcher is the client's exe; its name need not be the fixed one
    // ("QuenbrookClient" + g + ".exe"), and a locked exe left behind would make the
    // next installation's write of it fail.
    auto same = [](const Text& a, const Text& b) { return toLowerCase(a) == toLowerCase(b); };
    // Case is ignored as Windows does for file names: a listed "CLIENT.EXE" already covers the
    // launcher "Client.exe".
    auto listed = [&](const std::vector<Text>& names) {
        return std::any_of(names.begin(), names.end(),
                           [&](const Text& name) { return same(name, context.launcherExe); });
    };
    if (!context.launcherExe.empty() && !listed(fixedFileNames(context.groupName)) &&
        !listed(installation.extraFileNames)) {
        installation.extraFileNames.push_back(context.launcherExe);
    }
    return installation;
}

RemovalPlan planInstallationFiles(const PreviousInstallation& installation, const RemovalGate& gate) {
    RemovalPlan plan;
    if (installation.directory) {
        plan = planDirectoryRemoval(platformRemovalReader(), gate, *installation.directory, installation.groupName,
                                    installation.extraFileNames);
    }
    RemovalPlan shortcuts = planShortcuts(gate, installation.groupName, installation.shortcutNames, installation.token);
    // The directory's actions come first; with no directory known, the plan holds the shortcuts'
    // alone.
    plan.insert(plan.end(), std::make_move_iterator(shortcuts.begin()), std::make_move_iterator(shortcuts.end()));
    return plan;
}

void removeRegistrations(DeferredDeletionList& list, TextView groupName, HKEY root, SetAsideBackup* backup) {
    const std::optional<Text> appData = platform::shellFolderPath(CSIDL_APPDATA, nullptr, 0);
    // The deletion goes through `list.files`, so the caller must have set that pointer before this
    // runs.
    const auto deleteFile = [&](const Text& path) { deleteFileOrDefer(list, path); };
    if (backup) {
        removeRegistration(
            backup->registry(),
            RegistrationRoots{backup->root(root), backup->root(HKEY_LOCAL_MACHINE), backup->root(HKEY_CURRENT_USER)},
            groupName, appData, deleteFile);
        // Without this return the removal would run a second time, on the real registry and past
        // the backup.
        return;
    }
    WinRegistryKey rootKey(root);
    WinRegistryKey machine(HKEY_LOCAL_MACHINE);
    WinRegistryKey user(HKEY_CURRENT_USER);
    removeRegistration(systemRegistry(), RegistrationRoots{rootKey, machine, user}, groupName, appData, deleteFile);
}

namespace {

DeferredDeletionList removeOrSetAside(const PreviousInstallation& installation, SetAsideBackup* backup) {
    DeferredDeletionList list;
    // Every change is planned through the installation's gate and passes it and the
    // executor again when it is made. The folders on the way stay held across the
    // changes in them (one chain of opens and checks for a folder of many files, not
    // one per file).
    const RemovalExecutor::Batch batch(platformExecutor());
    GatedPlatformFiles gated(placesOf(installation));
    // Even with a backup, the plan still passes the installation's own gate; the choice here
    // affects how the changes are made.
    list.files = backup ? &backup->files() : &gated.files();
    // The files and shortcuts are planned whole before the first of them changes.
    carryOut(planInstallationFiles(installation, gated.gate()), *list.files, list);
    removeRegistrations(list, installation.groupName, installation.root, backup);
    // `gated` ends with this function, so the returned list must not keep a pointer into it.
    list.files = nullptr;
    return list;
}

}  // namespace

DeferredDeletionList deletePreviousInstallation(const PreviousInstallation& installation) {
    return removeOrSetAside(installation, nullptr);
}

DeferredDeletionList setAsidePreviousInstallation(const PreviousInstallation& installation, SetAsideBackup& backup) {
    return removeOrSetAside(installation, &backup);
}

}  // namespace kelvane::app
