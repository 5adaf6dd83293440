#include "uninstall_win.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "app/client/client_interface.h"
#include "app/client/installer_mutex_win.h"
#include "app/install/install_services_win.h"
#include "app/registration/install_record.h"
#include "app/registration/names.h"
#include "app/registration/registry_win.h"
#include "app/removal/installation_removal_win.h"
#include "app/removal/logon_cleanup.h"
#include "app/removal/removal.h"
#include "app/removal/removal_executor_win.h"
#include "app/removal/removal_files_win.h"
#include "app/removal/removal_plan.h"
#include "core/failure.h"
#include "core/log.h"
#include "core/log_groups.h"
#include "data/buffer.h"
#include "data/texttable.h"
#include "log/config.h"
#include "log/config_win.h"
#include "platform/files_win.h"
#include "platform/process_win.h"
#include "platform/registry_win.h"
#include "platform/system_win.h"
#include "platform/wide_win.h"
#include "support/strings.h"
#include "ui/common_controls_win.h"
#include "ui/messages_win.h"

namespace kelvane::app {

namespace {

constexpr char16_t kVendor[] = u"Quenbrook";
constexpr char16_t kTempPrefix[] = u"lum";
constexpr uint32_t kReplaceExisting = 1;  // MOVEFILE_REPLACE_EXISTING
// The settings file holds one short line; anything longer is not one.
constexpr int32_t kMaxSettingsBytes = 4096;

// The long form of a path that exists; the path itself otherwise.
platform::FilePath longPath(const platform::FilePath& path) {
    const std::wstring wide = platform::wide(path.text());
    DWORD size = GetLongPathNameW(wide.c_str(), nullptr, 0);
    if (size == 0) return path;
    std::wstring buffer(size, L'\0');
    size = GetLongPathNameW(wide.c_str(), buffer.data(), size);
    if (size == 0 || size >= buffer.size()) return path;
    buffer.resize(size);
    return platform::FilePath(platform::fromWide(buffer));
}

Text longPathText(TextView path) {
    return longPath(platform::FilePath(path)).text();
}

// The 8.3 form of a path that exists; none when the system gives none.
std::optional<Text> shortPath(TextView path) {
    const std::wstring wide = platform::wide(path);
    DWORD size = GetShortPathNameW(wide.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring buffer(size, L'\0');
    size = GetShortPathNameW(wide.c_str(), buffer.data(), size);
    if (size == 0 || size >= buffer.size()) return std::nullopt;
    buffer.resize(size);
    return platform::fromWide(buffer);
}

// The system folder, none when the system gives none that fits.
std::optional<Text> systemFolder() {
    wchar_t system[MAX_PATH + 1] = {};
    const UINT n = GetSystemDirectoryW(system, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return std::nullopt;
    return platform::fromWide(system, n);
}

platform::FilePath ownExe() {
    return longPath(platform::FilePath(platform::moduleFileName()));
}

platform::FilePath ownFolder() {
    const platform::FilePath exe = ownExe();
    return exe.parent().value_or(exe);
}

LauncherSettingsFile readLauncherSettings(const platform::FilePath& file) {
    LauncherSettingsFile settings;
    std::vector<uint8_t> bytes;
    try {
        bytes = readBoundedFile(file, kMaxSettingsBytes);
        settings.state = LauncherSettingsFile::State::Read;
    } catch (const FileOpenError& failure) {
        settings.state = failure.code() == ERROR_FILE_NOT_FOUND || failure.code() == ERROR_PATH_NOT_FOUND
                             ? LauncherSettingsFile::State::Missing
                             : LauncherSettingsFile::State::Unreadable;
        return settings;
    } catch (const OrdinaryFailure&) {
        // Unreadable, or larger than a settings file is.
        settings.state = LauncherSettingsFile::State::Unreadable;
        return settings;
    }
    if (bytes.empty()) return settings;
    // Strict UTF-8: a settings file that is not UTF-8 is not one the installer wrote.
    const auto* utf8 = reinterpret_cast<const char*>(bytes.data());
    const int units =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, static_cast<int>(bytes.size()), nullptr, 0);
    if (units <= 0) {
        settings.state = LauncherSettingsFile::State::Unreadable;
        return settings;
    }
    std::wstring text(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, static_cast<int>(bytes.size()), text.data(), units);
    settings.text = platform::fromWide(text);
    return settings;
}

// The names of the subkeys of HKEY_CURRENT_USER \ path; none when it cannot be read.
std::vector<Text> subkeysOf(TextView path) {
    std::vector<Text> names;
    try {
        const platform::KeyHandle key = platform::openKey(HKEY_CURRENT_USER, path, KEY_ENUMERATE_SUB_KEYS);
        for (DWORD i = 0;; ++i) {
            std::optional<Text> name = platform::subkeyName(key.get(), i);
            if (!name) break;
            names.push_back(std::move(*name));
        }
    } catch (const IoFailure&) {
        // Not there or not readable: it names no product.
    }
    return names;
}

// The product names the user's registry holds as keys: the product keys, the next-logon
// lists and the uninstall entries.
std::vector<Text> registeredProductNames() {
    std::vector<Text> names = subkeysOf(u"Software\\Quenbrook");
    for (const char16_t* path :
         {u"Software\\Quenbrook\\Cleanup", u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"}) {
        std::vector<Text> more = subkeysOf(path);
        names.insert(names.end(), more.begin(), more.end());
    }
    return names;
}

// The vendor's folder above the installation directory and the vendor's registry key
// are shared by the groups; they go only when the removal left them empty.
void removeEmptyVendorContainers(const platform::FilePath& directory) {
    std::optional<platform::FilePath> vendor = directory.parent();
    if (vendor && toLowerCase(vendor->name()) == toLowerCase(kVendor) && platform::list(*vendor).empty()) {
        try {
            platform::removeDirectory(vendor->text());
            log(u"Removed the empty folder " + vendor->text(), Level::Info, LogGroup::Uninstall);
        } catch (const IoFailure& failure) {
            log(LogMessage(failure), u"When removing the folder " + vendor->text(), Level::Info,
                Text(LogGroup::Uninstall));
        }
    }
    constexpr char16_t kVendorKey[] = u"Software\\Quenbrook";
    try {
        platform::KeyHandle key = platform::openKey(HKEY_CURRENT_USER, kVendorKey, KEY_READ);
        const bool empty = !platform::subkeyName(key.get(), 0) && !platform::valueName(key.get(), 0);
        key.reset();
        if (!empty) return;
        platform::deleteKey(HKEY_CURRENT_USER, kVendorKey);
        log(Text(u"Removed the empty key Software\\Quenbrook"), Level::Info, LogGroup::Uninstall);
    } catch (const IoFailure&) {
        // A key that is not there, cannot be read or cannot go simply stays.
    }
}

// A fresh, empty file in the temporary folder named "lum" + hexadecimal digits +
// ".exe": the shell starts a program from a RunOnce command by its file type, so a
// cleaner needs the name of a program. Made from a name that GetTempFileNameW has
// reserved, whose ".tmp" file goes again. None when none can be made.
std::optional<Text> freshExeName() {
    const Text folder = platform::tempDirectory();
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::optional<Text> reserved = platform::tempFileName(folder, Text(kTempPrefix));
        if (!reserved || !toLowerCase(*reserved).ends_with(u".tmp")) return std::nullopt;
        const Text name = reserved->substr(0, reserved->size() - 4) + u".exe";
        platform::OsHandle made(CreateFileW(platform::wide(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
        platform::tryRemove(platform::FilePath(*reserved));
        if (made) return name;
    }
    return std::nullopt;
}

// This process's own exe file, opened for reading when the uninstall starts. The handle
// follows the file wherever it is moved or renamed (into the temporary folder, or beside
// itself when the move fails), so that a copy is made from the file where it is now;
// it lets others read, write, rename and delete the file.
class OwnExeFile {
public:
    explicit OwnExeFile(const platform::FilePath& exe) {
        file_ = platform::OsHandle(CreateFileW(platform::wide(exe.text()).c_str(), GENERIC_READ,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    }

    // Copies the file's bytes into `target` (which exists); false when that fails.
    bool copyTo(const Text& target) const {
        LARGE_INTEGER start{};
        if (!file_ || !SetFilePointerEx(file_.get(), start, nullptr, FILE_BEGIN)) return false;
        platform::OsHandle out(CreateFileW(platform::wide(target).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!out) return false;
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            DWORD read = 0;
            if (!ReadFile(file_.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) return false;
            if (read == 0) break;
            DWORD written = 0;
            if (!WriteFile(out.get(), buffer.data(), read, &written, nullptr) || written != read) return false;
        }
        return out.tryClose();
    }

private:
    platform::OsHandle file_;
};

// Moves this process's own exe (which Windows lets nobody delete while it runs, but
// lets move) out of the installation onto a fresh "lum....exe" name in the temporary
// folder, so that the installation's folder can go now. Returns that name; none when
// the exe stays (the removal then treats it as any locked file).
std::optional<Text> moveOwnExeAside(const platform::FilePath& exe) {
    std::optional<Text> target;
    try {
        target = freshExeName();
        if (!target) return std::nullopt;
        platform::moveFile(exe.text(), *target, kReplaceExisting);
        log(u"Moved the running " + exe.text() + u" into the temporary folder as " + *target, Level::Info,
            LogGroup::Uninstall);
        return target;
    } catch (const IoFailure& failure) {
        log(LogMessage(failure), u"When moving the running " + exe.text() + u" into the temporary folder", Level::Info,
            Text(LogGroup::Uninstall));
        if (target) platform::tryRemove(platform::FilePath(*target));
        return std::nullopt;
    }
}

// Moves the exe that moveOwnExeAside moved back to where it was (never over a file that
// is there now); logs what happens.
void putOwnExeBack(const Text& moved, const platform::FilePath& exe) {
    try {
        platform::moveFile(moved, exe.text(), 0);
        log(u"Put the running " + exe.text() + u" back from " + moved, Level::Info, LogGroup::Uninstall);
    } catch (const IoFailure& failure) {
        log(LogMessage(failure), u"When putting the running " + exe.text() + u" back from " + moved, Level::Info,
            Text(LogGroup::Uninstall));
    }
}

// A copy of this process's own exe, made from the file wherever it is now, on a fresh
// "lum....exe" name in the temporary folder: a cleaner for the next logon that lies
// outside the installation. None when it cannot be made.
std::optional<Text> copyOwnExeAside(const OwnExeFile& own) {
    std::optional<Text> target;
    try {
        target = freshExeName();
    } catch (const IoFailure& failure) {
        log(LogMessage(failure), Text(u"When making a cleaner for the next logon"), Level::Info,
            Text(LogGroup::Uninstall));
        return std::nullopt;
    }
    if (!target) return std::nullopt;
    if (!own.copyTo(*target)) {
        log(u"Could not copy the running exe to " + *target + u" as the cleaner for the next logon", Level::Info,
            LogGroup::Uninstall);
        platform::tryRemove(platform::FilePath(*target));
        return std::nullopt;
    }
    log(u"Copied the running exe to " + *target + u" as the cleaner for the next logon", Level::Info,
        LogGroup::Uninstall);
    return target;
}

// The client's uninstall over Win32. The installer mutex is held from its acquisition
// until this object goes.
class WinClientUninstallSystem : public ClientUninstallSystem {
public:
    explicit WinClientUninstallSystem(bool silent) : silent_(silent) {}

    LauncherSettingsFile launcherSettings() override {
        return readLauncherSettings(ownFolder().withName(client::kLauncherSettingsFileName));
    }
    std::vector<Text> registeredProductNames() override { return app::registeredProductNames(); }
    platform::FilePath runFolder() override { return ownFolder(); }
    platform::FilePath longForm(const platform::FilePath& folder) override { return longPath(folder); }

    std::shared_ptr<InstallerContext> groupContext(TextView group) override {
        LumoBuffer buffer = services_.textTableResource();
        TextTable table = readTextTable(buffer);
        table.settings.groupName = Text(group);
        auto context = std::make_shared<InstallerContext>();
        loadTextTable(*context, std::move(table), false, silent_, services_.textTableSystem());
        return context;
    }

    XmlNodePtr installRecord(TextView group) override {
        return readPreviousRecord(services_.registry(), services_.userRoot(), group);
    }

    bool acquireInstallerMutex(TextView group) override { return services_.acquireInstallerMutex(group); }

    UninstallLeftovers uninstallFrom(const InstallerContext& context, const platform::FilePath& directory,
                                     const std::optional<platform::FilePath>& uninstaller) override {
        Registry& registry = services_.registry();
        RegistryKey& user = services_.userRoot();
        const TextView group = context.groupName;
        // What an earlier removal left for the next logon goes now, if it can: its
        // cleaner may be part of this installation.
        // Only what the gate of this installation allows (removal_gate.h).
        GatedPlatformFiles gated(placesOf(previousInstallation(context, directory)));
        const LogonCleanupResult earlier = [&] {
            const RemovalExecutor::Batch batch(platformExecutor());
            return runLogonCleanup(registry, user, gated.files(), group, std::nullopt, longPathText, gated.gate());
        }();
        const platform::FilePath exe = ownExe();
        // Opened before the exe moves: a cleaner copy is made from wherever it is then.
        const OwnExeFile own(exe);
        // A removal that ends half-way puts the exe back: the installation it leaves keeps
        // its client.
        auto removed = removeWithOwnExeAside(
            [&] { return app::runRemoval(services_, context, RemovalPurpose::Uninstall); },
            [&]() -> std::optional<Text> {
                if (exe.isAtOrBelow(directory) || (uninstaller && exe.isAtOrBelow(*uninstaller))) {
                    return moveOwnExeAside(exe);
                }
                return std::nullopt;
            },
            [&](const Text& moved) { putOwnExeBack(moved, exe); });
        RemovalOutcome& removal = removed.first;
        const std::optional<Text>& movedExe = removed.second;
        // A protected-mode installation's uninstaller: the client's copy and the settings
        // file, then its folder; only the product's names in it (a folder of names when
        // it is not the product's own).
        if (uninstaller) {
            GatedPlatformFiles ownFolder(placesOf(previousInstallation(context, *uninstaller)));
            const RemovalExecutor::Batch batch(platformExecutor());
            carryOut(planNamedFilesRemoval(ownFolder.gate(), *uninstaller,
                                           {context.launcherExe, Text(client::kLauncherSettingsFileName)}),
                     ownFolder.files(), removal.pending);
        }
        // What the earlier list named and the gate refused is not handed on again.
        for (const Text& entry : earlier.left) {
            if (gated.gate().allows(entry.substr(1))) removal.pending.entries.push_back(entry);
        }
        const std::optional<Text> ownEntry =
            movedExe ? std::optional<Text>(u"f" + longPathText(platformRemovalFiles().absolute(*movedExe)))
                     : std::nullopt;
        if (ownEntry) removal.pending.entries.push_back(*ownEntry);
        // A folder that holds what is not the product's is never deleted, now or later:
        // it is neither scheduled nor promised.
        const std::vector<Text> kept = foldersThatStay(removal.pending.entries, [](TextView folder) {
            const platform::FilePath path(folder);
            std::vector<Text> children;
            for (const Text& name : platform::list(path)) children.push_back(path.withName(name).text());
            return children;
        });
        std::vector<Text>& pending = removal.pending.entries;
        for (const Text& entry : kept) pending.erase(std::find(pending.begin(), pending.end(), entry));
        scheduleLeftovers(services_, removal, {});
        removeEmptyVendorContainers(directory);
        if (uninstaller) removeEmptyVendorContainers(*uninstaller);

        // What the system refused to delete at its next start (a standard account) goes
        // at the user's next logon, cleaned by the moved exe or a copy of it.
        const auto runOnceSpelling = [&](TextView path) {
            return runOnceCleanerSpelling(group, path, shortPath(path));
        };
        const auto copy = [&]() -> std::optional<LogonCleaner> {
            const std::optional<Text> made = copyOwnExeAside(own);
            if (!made) return std::nullopt;
            const Text path = longPathText(*made);
            if (std::optional<Text> named = runOnceSpelling(path)) return LogonCleaner{path, *named};
            log(u"Windows cannot start " + path + u" from RunOnce: its command would be longer than 259 characters",
                Level::Info, LogGroup::Uninstall);
            platform::tryRemove(platform::FilePath(path));
            return std::nullopt;
        };
        UninstallLeftovers leftovers =
            handOverClientLeftovers(registry, user, group, removal, ownEntry, runOnceSpelling, copy);
        for (const Text& entry : kept) leftovers.keptFolders.push_back(entry.substr(1));
        return leftovers;
    }

    int32_t showMessage(const InstallerContext& context, const LocalizedText& message, uint32_t type,
                        int32_t silentAnswer) override {
        return services_.showMessage(context, message, type, silentAnswer);
    }

    void showPlain(const Text& text, const Text& caption) override {
        ui::messageBox(nullptr, text, caption, MB_OK | MB_ICONERROR);
    }

private:
    bool silent_;
    WinInstallServices services_;
};

}  // namespace

std::optional<Text> leaveInstallationFolder() {
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    if (size == 0) return std::nullopt;
    std::wstring buffer(size, L'\0');
    const DWORD length = GetCurrentDirectoryW(size, buffer.data());
    if (length == 0 || length >= size) return std::nullopt;
    buffer.resize(length);
    const platform::FilePath current = longPath(platform::FilePath(platform::fromWide(buffer)));
    if (!current.isAtOrBelow(ownFolder())) return std::nullopt;
    const Text temporary = platform::tempDirectory();
    if (!SetCurrentDirectoryW(platform::wide(temporary).c_str())) {
        const std::optional<Text> system = systemFolder();
        if (!system) return std::nullopt;
        if (!SetCurrentDirectoryW(platform::wide(*system).c_str())) return std::nullopt;
    }
    return current.text();
}

// Deletes `path` once this process has ended: the system's command interpreter waits a
// little and deletes it, a few times (selfDeletionCommand: every program named by its
// full path in the system folder, the path in an environment variable), with the
// system folder as its working folder.
void deleteAfterExit(const Text& path) {
    constexpr char16_t kVariable[] = u"KELVANE_CLEANUP_SELF";
    const std::optional<Text> system = systemFolder();
    if (!system) return;
    const Text interpreterPath = platform::FilePath(*system).withName(u"cmd.exe").text();
    const std::wstring interpreter = platform::wide(interpreterPath);
    if (!SetEnvironmentVariableW(platform::wide(kVariable).c_str(), platform::wide(path).c_str())) return;
    std::wstring command = platform::wide(selfDeletionCommand(*system, kVariable));
    const std::wstring folder = platform::wide(*system);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (CreateProcessW(interpreter.c_str(), command.data(), nullptr, nullptr, FALSE,
                       CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, folder.c_str(), &startup, &process)) {
        const platform::OsHandle thread(process.hThread);
        const platform::OsHandle started(process.hProcess);
        log(u"Will delete " + path + u" once this process has ended", Level::Info, LogGroup::Uninstall);
    } else {
        log(u"Could not start the deletion of " + path + u" for after this process", Level::Info, LogGroup::Uninstall);
    }
}

namespace {

// The work of -cleanup:g once the log is set up: refused for a group in other letter
// case (2); given up, to run again at the next logon, while an installer or uninstaller
// of the group holds its mutex (1), as the uninstall gives up; else the deletions.
// The places of the group's installation, for the gate of the next-logon cleaner: its
// directory as its record names it, or else as the group's text table does, with its
// shortcuts and extra names; without a readable text table only the record's directory
// and the folders every installation has.
ProductPlaces cleanupPlaces(TextView group) {
    ProductPlaces places;
    places.groupName = Text(group);
    WinInstallServices services;
    std::optional<platform::FilePath> fallback;
    try {
        LumoBuffer buffer = services.textTableResource();
        TextTable table = readTextTable(buffer);
        table.settings.groupName = Text(group);
        InstallerContext context;
        loadTextTable(context, std::move(table), false, true, services.textTableSystem());
        places = placesOf(previousInstallation(context, context.installDirectory));
        fallback = context.installDirectory;
    } catch (const OrdinaryFailure& failure) {
        log(LogMessage(failure), Text(u"When reading the text table for the cleanup"), Level::Info,
            Text(LogGroup::Uninstall));
    }
    try {
        // The folder the list was left for goes before the group's installation
        // directory: the record that named it may be gone by the logon. It is checked
        // as a record's folder is (absolute, below a drive or share).
        Registry& registry = services.registry();
        if (const std::optional<platform::FilePath> listed =
                installationForNextLogon(registry, services.userRoot(), group)) {
            auto record = std::make_shared<XmlNode>(Text(u"e"));
            record->setAttribute(u"InstallDir", listed->text());
            fallback = previousDirectory(record, fallback);
        }
        places.directory = previousDirectory(readPreviousRecord(registry, services.userRoot(), group), fallback);
        if (places.directory) places.directory = longPath(*places.directory);
    } catch (const OrdinaryFailure&) {
    }
    return places;
}

int cleanUpForGroup(TextView group) {
    if (const std::optional<Text> other = collidingGroupSpelling(group, registeredProductNames())) {
        log(u"Refuses to clean up: the group \"" + Text(group) + u"\" is the group \"" + *other +
                u"\" in other letter case",
            Level::Warning, LogGroup::Uninstall);
        return static_cast<int>(UninstallExitCode::Failed);
    }
    Registry& registry = systemRegistry();
    WinRegistryKey user(HKEY_CURRENT_USER);
    const Text self = ownExe().text();
    const std::optional<platform::OsHandle> mutex = acquireInstallerMutex(group);
    if (!mutex) {
        // Windows deleted the RunOnce value before it ran this; the list stays, and the
        // command is written again so that the next logon tries once more.
        const std::optional<Text> spelling = runOnceCleanerSpelling(group, self, shortPath(self));
        if (!entriesForNextLogon(registry, user, group).empty() && spelling) {
            scheduleAtNextLogon(registry, user, group, *spelling, {});
        }
        log(u"Another installer or uninstaller of " + client::productName(group) +
                u" is at work; the deletions wait for the next logon",
            Level::Info, LogGroup::Uninstall);
        return static_cast<int>(UninstallExitCode::Refused);
    }
    log(u"Deletes what the removal of " + client::productName(group) + u" left for this logon", Level::Info,
        LogGroup::Uninstall);
    // Only what the gate of the group's installation allows (removal_gate.h): the list is
    // outside input.
    GatedPlatformFiles gated(cleanupPlaces(group));
    const LogonCleanupResult result = [&] {
        // The folders on the way stay held across the deletions in them.
        const RemovalExecutor::Batch batch(platformExecutor());
        return runLogonCleanup(registry, user, gated.files(), group, self, longPathText, gated.gate());
    }();
    if (result.self) deleteAfterExit(result.self->substr(1));
    return result.left.empty() ? 0 : static_cast<int>(UninstallExitCode::RemovedLater);
}

}  // namespace

int cleanupAtLogon(TextView group) {
    if (!client::isGroupName(group)) return static_cast<int>(UninstallExitCode::Failed);
    int code = 0;
    try {
        leaveInstallationFolder();
        platform::initPlatform();
        const LogSwitches switches = readLogSwitches(platform::environmentVariable(u"QUENBROOK_LOG"), false);
        configure(switches.file, switches.console);
        writeStartupEntries();
        code = cleanUpForGroup(group);
    } catch (...) {
        code = static_cast<int>(UninstallExitCode::Failed);
    }
    try {
        shutdown();
    } catch (...) {
    }
    return code;
}

UninstallExitCode uninstallWithClient(bool silent) {
    UninstallExitCode code = UninstallExitCode::Failed;
    try {
        const std::optional<Text> left = leaveInstallationFolder();
        platform::initPlatform();
        const LogSwitches switches = readLogSwitches(platform::environmentVariable(u"QUENBROOK_LOG"), false);
        configure(switches.file, switches.console);
        writeStartupEntries();
        ui::logCommonControls();
        if (left)
            log(u"Left the working folder " + *left + u" for a folder outside the installation", Level::Info,
                LogGroup::Uninstall);
        WinClientUninstallSystem system(silent);
        code = runClientUninstall(system, silent);
    } catch (...) {
        // Only setting up the log can get here (runClientUninstall never raises): the
        // run ends as one that could not run.
        code = UninstallExitCode::Failed;
    }
    try {
        shutdown();
    } catch (...) {
    }
    return code;
}

}  // namespace kelvane::app
