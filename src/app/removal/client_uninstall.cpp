#include "app/removal/client_uninstall.h"

#include <algorithm>
#include <exception>
#include <initializer_list>

#include "app/client/client_interface.h"
#include "app/registration/install_record.h"
#include "app/registration/names.h"
#include "app/removal/logon_cleanup.h"
#include "core/failure.h"
#include "core/log.h"
#include "core/log_groups.h"
#include "support/strings.h"
#include "ui/message_box_codes.h"

namespace kelvane::app {

namespace {

// The keys of the client's messages in the text table that it embeds (made of the
// sentences of the sources by tools/make_texttable.py, client_messages). In the result
// texts %1 is the group name, right after the product name, and %2 the failure's text
// or the folder; in the settings text %1 is the file.
constexpr char16_t kUninstalledKey[] = u"ClientUninstalled";
constexpr char16_t kUninstalledAtRestartKey[] = u"ClientUninstalledAtRestart";
constexpr char16_t kUninstalledAtLogonKey[] = u"ClientUninstalledAtLogon";
constexpr char16_t kUninstalledAtRestartAndLogonKey[] = u"ClientUninstalledAtRestartAndLogon";
// Appended to each of the four keys above when folders stay for others' files.
constexpr char16_t kFolderKeptSuffix[] = u"FolderKept";
constexpr char16_t kUninstallFailedKey[] = u"ClientUninstallFailed";
constexpr char16_t kBadSettingsKey[] = u"ClientUninstallBadSettings";
constexpr char16_t kNotInstallationKey[] = u"ClientUninstallNotInstallation";

namespace Box = ui::MessageBoxType;
namespace Answer = ui::MessageBoxResult;
constexpr uint32_t kIconInformation = 0x40;  // MB_ICONINFORMATION

void info(const Text& text) {
    log(text, Level::Info, Text(LogGroup::Uninstall));
}

Text folderText(const std::optional<platform::FilePath>& folder) {
    return folder ? folder->text() : Text(u"(null)");
}

// The steps in order; `context` is kept for the top-level handler's box.
UninstallExitCode uninstall(ClientUninstallSystem& system, std::shared_ptr<InstallerContext>& context) {
    const ClientGroup own = clientGroup(system.launcherSettings());
    const platform::FilePath runFolder = system.runFolder();
    if (!own.group) {
        const Text file = runFolder.withName(client::kLauncherSettingsFileName).text();
        log(u"Refuses to uninstall: " + own.problem, Level::Warning, Text(LogGroup::Uninstall));
        context = system.groupContext(Text());
        system.showMessage(*context, badSettingsMessage(file), Box::Ok | Box::IconError, Answer::Ok);
        return UninstallExitCode::Failed;
    }
    const Text group = *own.group;
    if (const std::optional<Text> other = collidingGroupSpelling(group, system.registeredProductNames())) {
        const Text file = runFolder.withName(client::kLauncherSettingsFileName).text();
        log(u"Refuses to uninstall: the settings file names the group \"" + group + u"\", which is the group \"" +
                *other + u"\" in other letter case",
            Level::Warning, Text(LogGroup::Uninstall));
        context = system.groupContext(Text());
        system.showMessage(*context, badSettingsMessage(file), Box::Ok | Box::IconError, Answer::Ok);
        return UninstallExitCode::Failed;
    }
    context = system.groupContext(group);
    info(u"Uninstalls " + client::productName(group) + u" on request of the client in " + runFolder.text());

    // The installation of the group: the one its record names, else (an installation
    // that ended before it wrote the record) the group's installation directory.
    const XmlNodePtr record = system.installRecord(group);
    std::optional<platform::FilePath> installation = previousDirectory(record, context->installDirectory);
    // Compared and used in one spelling, its long form (a record may hold an 8.3 one).
    if (installation) installation = system.longForm(*installation);
    // A protected-mode installation's uninstall entry starts the client's copy outside
    // LocalAppDataLow, in the folder the record names as its uninstaller's.
    std::optional<platform::FilePath> uninstaller;
    if (record) {
        const std::optional<Text> named = record->getAttribute(kUninstallerDirAttribute);
        if (named && !named->empty()) uninstaller = system.longForm(platform::FilePath(*named));
    }
    const bool fromUninstaller = installation && uninstaller && *uninstaller == runFolder;
    if (!installation || (*installation != runFolder && !fromUninstaller)) {
        log(u"Refuses to uninstall: the client runs from " + runFolder.text() + u", the installation of " +
                client::productName(group) + u" is " + folderText(installation),
            Level::Warning, Text(LogGroup::Uninstall));
        system.showMessage(*context, notInstallationMessage(group, runFolder.text()), Box::Ok | Box::IconError,
                           Answer::Ok);
        return UninstallExitCode::Failed;
    }
    if (!system.acquireInstallerMutex(group)) {
        system.showMessage(*context, LocalizedText::alreadyInstalling(group), Box::Ok, Answer::Ok);
        return UninstallExitCode::Refused;
    }
    info(u"We will uninstall everything. Installation directory is " + installation->text());
    const UninstallLeftovers outcome = system.uninstallFrom(*context, *installation, uninstaller);
    info(u"We are finished uninstalling; " + decimalText(static_cast<int64_t>(outcome.atRestart)) +
         u" deletions wait for the next system start, " + decimalText(static_cast<int64_t>(outcome.atLogon)) +
         u" for the next logon");
    if (!outcome.staying.empty()) {
        Text paths;
        for (const Text& path : outcome.staying) {
            log(u"Could neither delete nor defer " + path, Level::Warning, Text(LogGroup::Uninstall));
            paths += u"\r\n" + path;
        }
        system.showMessage(*context, uninstallFailedMessage(group, paths), Box::Ok | Box::IconError, Answer::Ok);
        return UninstallExitCode::Failed;
    }
    for (const Text& folder : outcome.keptFolders) {
        info(u"Leaves the folder " + folder + u": it holds files that are not the product's");
    }
    system.showMessage(*context, uninstalledMessage(group, outcome), Box::Ok | kIconInformation, Answer::Ok);
    return uninstallExitCode(outcome);
}

// Tells the user about a failure that escaped the steps; whatever this raises in turn
// passes to the caller.
void reportFailure(ClientUninstallSystem& system, const Failure& failure,
                   const std::shared_ptr<InstallerContext>& context, bool silent) {
    logFailure(failure, Text(u"Caught on toplevel"), Level::Error);
    const Text group = context ? context->groupName : Text();
    if (context) {
        system.showMessage(*context, uninstallFailedMessage(group, failure.text()), Box::Ok | Box::IconError,
                           Answer::Ok);
    } else if (!silent) {
        system.showPlain(client::productName(group) + u" could not be removed: " + failure.text(),
                         client::productName(group));
    }
}

// The paths of `entries` other than those of `own` (the uninstaller's own exe and its
// cleaner copy, which are no part of the installation).
std::vector<Text> pathsWithout(const std::vector<Text>& entries, std::initializer_list<std::optional<Text>> own) {
    std::vector<Text> paths;
    for (const Text& entry : entries) {
        const platform::FilePath path(entry.substr(1));
        const bool isOwn = std::any_of(own.begin(), own.end(), [&](const std::optional<Text>& o) {
            return o && platform::FilePath(o->substr(1)) == path;
        });
        if (!isOwn) paths.push_back(entry.substr(1));
    }
    return paths;
}

}  // namespace

UninstallLeftovers handOverClientLeftovers(Registry& registry, RegistryKey& user, TextView group,
                                           RemovalOutcome& removal, const std::optional<Text>& ownEntry,
                                           const std::function<std::optional<Text>(TextView)>& ownSpelling,
                                           const std::function<std::optional<LogonCleaner>()>& copyCleaner) {
    std::optional<Text> cleaner;
    std::optional<Text> cleanerEntry = ownEntry;
    if (!removal.notDeferred.empty()) {
        // The moved exe cleans only when it waits for the logon too: one that the system
        // deletes at its next start would be gone before the logon that needs it.
        const bool ownWaitsForLogon = ownEntry && std::find(removal.notDeferred.begin(), removal.notDeferred.end(),
                                                            *ownEntry) != removal.notDeferred.end();
        if (ownWaitsForLogon) cleaner = ownSpelling(ownEntry->substr(1));
        if (!cleaner) {
            if (const std::optional<LogonCleaner> copy = copyCleaner()) {
                cleaner = copy->spelling;
                cleanerEntry = u"f" + copy->path;
                removal.notDeferred.push_back(*cleanerEntry);
            }
        }
    }
    const LaterDeletions later = handOverToNextLogon(registry, user, group, removal, cleaner);
    UninstallLeftovers leftovers;
    leftovers.atRestart = pathsWithout(later.atRestart, {ownEntry}).size();
    leftovers.atLogon = pathsWithout(later.atLogon, {ownEntry, cleanerEntry}).size();
    leftovers.staying = pathsWithout(later.staying, {cleanerEntry});
    return leftovers;
}

std::optional<Text> collidingGroupSpelling(TextView group, const std::vector<Text>& registered) {
    const Text lower = toLowerCase(group);
    for (const Text& known : groupsWithOwnIds()) {
        if (known != group && toLowerCase(known) == lower) return known;
    }
    const Text product = toLowerCase(client::productName(group));
    const size_t stem = client::productName(u"").size();
    for (const Text& name : registered) {
        // Only the group's part counts: the vendor's part of a key may be spelled freely.
        if (toLowerCase(name) != product) continue;
        Text other = name.substr(stem);
        if (other != group) return other;
    }
    return std::nullopt;
}

std::vector<Text> foldersThatStay(const std::vector<Text>& pending,
                                  const std::function<std::vector<Text>(TextView folder)>& contents) {
    std::vector<platform::FilePath> files;
    std::vector<platform::FilePath> folders;
    std::vector<const Text*> folderEntries;
    for (const Text& entry : pending) {
        if (entry.empty()) continue;
        (entry[0] == u'd' ? folders : files).emplace_back(entry.substr(1));
        if (entry[0] == u'd') folderEntries.push_back(&entry);
    }
    // Whether a folder goes, worked out once per folder; a folder that is being worked
    // out (a loop of spellings) counts as staying.
    std::vector<std::optional<bool>> goes(folders.size());
    std::function<bool(size_t)> folderGoes = [&](size_t i) -> bool {
        if (goes[i]) return *goes[i];
        goes[i] = false;
        bool all = true;
        for (const Text& child : contents(folders[i].text())) {
            const platform::FilePath path(child);
            if (std::find(files.begin(), files.end(), path) != files.end()) continue;
            const auto folder = std::find(folders.begin(), folders.end(), path);
            if (folder != folders.end() && folderGoes(static_cast<size_t>(folder - folders.begin()))) continue;
            all = false;
            break;
        }
        goes[i] = all;
        return all;
    };
    std::vector<Text> staying;
    for (size_t i = 0; i < folders.size(); ++i) {
        if (!folderGoes(i)) staying.push_back(*folderEntries[i]);
    }
    return staying;
}

UninstallExitCode uninstallExitCode(const UninstallLeftovers& leftovers) {
    if (!leftovers.staying.empty()) return UninstallExitCode::Failed;
    if (!leftovers.keptFolders.empty()) return UninstallExitCode::RemovedFolderKept;
    if (leftovers.atRestart + leftovers.atLogon > 0) return UninstallExitCode::RemovedLater;
    return UninstallExitCode::Removed;
}

ClientGroup clientGroup(const LauncherSettingsFile& file) {
    switch (file.state) {
        case LauncherSettingsFile::State::Missing:
            return ClientGroup{Text(), Text()};
        case LauncherSettingsFile::State::Unreadable:
            return ClientGroup{std::nullopt, Text(u"the settings file cannot be read")};
        case LauncherSettingsFile::State::Read:
            break;
    }
    const std::optional<Text> group = client::groupLineOfLauncherSettings(file.text);
    if (!group) return ClientGroup{std::nullopt, Text(u"the settings file names no group")};
    if (!client::isGroupName(*group)) {
        return ClientGroup{std::nullopt,
                           u"the settings file names the group \"" + *group + u"\", which is not letters and digits"};
    }
    return ClientGroup{*group, Text()};
}

LocalizedText uninstalledMessage(TextView group, const UninstallLeftovers& outcome) {
    const char16_t* key = kUninstalledKey;
    if (outcome.atRestart > 0 && outcome.atLogon > 0) {
        key = kUninstalledAtRestartAndLogonKey;
    } else if (outcome.atRestart > 0) {
        key = kUninstalledAtRestartKey;
    } else if (outcome.atLogon > 0) {
        key = kUninstalledAtLogonKey;
    }
    if (outcome.keptFolders.empty()) return LocalizedText(key, {Text(group)});
    Text folders;
    for (const Text& folder : outcome.keptFolders) folders += (folders.empty() ? Text() : Text(u", ")) + folder;
    return LocalizedText(Text(key) + kFolderKeptSuffix, {Text(group), folders});
}

LocalizedText uninstallFailedMessage(TextView group, TextView failureText) {
    return LocalizedText(kUninstallFailedKey, {Text(group), Text(failureText)});
}

LocalizedText badSettingsMessage(TextView file) {
    return LocalizedText(kBadSettingsKey, {Text(file)});
}

LocalizedText notInstallationMessage(TextView group, TextView folder) {
    return LocalizedText(kNotInstallationKey, {Text(group), Text(folder)});
}

UninstallExitCode runClientUninstall(ClientUninstallSystem& system, bool silent) {
    std::shared_ptr<InstallerContext> context;
    // The outer catch is for failures of the report itself: the result stays Failed.
    try {
        try {
            return uninstall(system, context);
        } catch (...) {
            withCurrentFailure([&](const Failure& failure) { reportFailure(system, failure, context, silent); });
        }
    } catch (...) {
        try {
            log(Text(u"When reporting a failure on toplevel"), Level::Error, Text(LogGroup::Throwable));
        } catch (...) {
        }
    }
    return UninstallExitCode::Failed;
}

}  // namespace kelvane::app
