#include "app/removal/installation_removal_win.h"

#include <shlobj.h>

#include <algorithm>

#include "app/registration/registry_win.h"
#include "app/removal/backup_win.h"
#include "app/removal/registration_removal.h"
#include "app/removal/removal_executor_win.h"
#include "app/removal/removal_files_win.h"
#include "core/log.h"
#include "core/log_groups.h"
#include "platform/files_win.h"
#include "platform/shell_win.h"
#include "support/strings.h"

namespace kelvane::app {

namespace {

// folder \ name when the name stays inside the folder; logged and none otherwise.
std::optional<Text> inside(const Text& folder, const Text& name) {
    if (auto path = pathInside(platform::FilePath(folder), name)) return path->text();
    log(u"Skips the name " + name + u": it does not stay inside " + folder, Level::Warning, LogGroup::Uninstall);
    return std::nullopt;
}

Text withGroup(const Text& name, TextView groupName) {
    return shortcutName(name, groupName);
}

void removeShortcuts(DeferredDeletionList& list, TextView groupName, const std::vector<ShortcutNames>& shortcutNames,
                     HANDLE token) {
    log(Text(u"Deletes from startmenu and from desktop"), Level::Info, LogGroup::Uninstall);
    const std::optional<Text> programs = platform::shellFolderPath(CSIDL_PROGRAMS, token, 0);
    const std::optional<Text> desktop = platform::shellFolderPath(CSIDL_DESKTOPDIRECTORY, token, 0);
    for (const ShortcutNames& names : shortcutNames) {
        const Text program = withGroup(names.programName, groupName);
        if (programs) {
            // A start-menu folder that is a link leads elsewhere: it stays as it is.
            std::optional<Text> folder = inside(*programs, program);
            if (folder && !leaveIfLink(platform::FilePath(*folder))) {
                for (const Text& link :
                     {program, withGroup(names.licenceName, groupName), withGroup(names.uninstallName, groupName)}) {
                    if (auto file = inside(*folder, link + u".lnk")) deleteFileOrDefer(list, *file);
                }
                deleteDirectoryOrDefer(list, *folder);
            }
        }
        if (desktop) {
            if (auto file = inside(*desktop, program + u".lnk")) deleteFileOrDefer(list, *file);
        }
    }
}

}  // namespace

ProductPlaces placesOf(const PreviousInstallation& installation) {
    return ProductPlaces{installation.groupName, installation.directory, installation.shortcutNames,
                         installation.extraFileNames, installation.token};
}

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

void removeRegistrationAndShortcuts(DeferredDeletionList& list, TextView groupName,
                                    const std::vector<ShortcutNames>& shortcutNames, HKEY root, HANDLE token,
                                    SetAsideBackup* backup) {
    removeShortcuts(list, groupName, shortcutNames, token);
    const std::optional<Text> appData = platform::shellFolderPath(CSIDL_APPDATA, nullptr, 0);
    const auto deleteFile = [&](const Text& path) { deleteFileOrDefer(list, path); };
    if (backup) {
        removeRegistration(
            backup->registry(),
            RegistrationRoots{backup->root(root), backup->root(HKEY_LOCAL_MACHINE), backup->root(HKEY_CURRENT_USER)},
            groupName, appData, deleteFile);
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
    // Every change passes the installation's gate and the executor.
    GatedPlatformFiles gated(placesOf(installation));
    list.files = backup ? &backup->files() : &gated.files();
    if (installation.directory) {
        cleanInstallDirectory(*installation.directory, list, installation.groupName, installation.extraFileNames);
    }
    removeRegistrationAndShortcuts(list, installation.groupName, installation.shortcutNames, installation.root,
                                   installation.token, backup);
    list.files = nullptr;
    return list;
}

}  // namespace

DeferredDeletionList deletePreviousInstallation(const PreviousInstallation& installation) {
    return removeOrSetAside(installation, nullptr);
}

DeferredDeletionList setAsidePreviousInstallation(const PreviousInstallation& installation, SetAsideBackup& backup) {
    // The folders on the way stay held across the moves in them (one chain of opens and
    // checks for a folder of many files, not one per file).
    const RemovalExecutor::Batch batch(platformExecutor());
    return removeOrSetAside(installation, &backup);
}

}  // namespace kelvane::app
