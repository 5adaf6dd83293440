#include "uninstall_win.h"

#include <windows.h>

#include <vector>

#include "app/client_interface.h"
#include "app/install_record.h"
#include "app/install_services_win.h"
#include "app/names.h"
#include "app/registry_win.h"
#include "app/removal/installation_removal_win.h"
#include "app/removal/logon_cleanup.h"
#include "app/removal/removal.h"
#include "app/removal/removal_files_win.h"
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
constexpr uint32_t kReplaceExisting = 1;   // MOVEFILE_REPLACE_EXISTING
constexpr uint32_t kDelayUntilReboot = 4;  // MOVEFILE_DELAY_UNTIL_REBOOT
// The settings file holds one short line; anything longer is not one.
constexpr int32_t kMaxSettingsBytes = 4096;

Text fromWide(const std::wstring& text) {
    return Text(text.begin(), text.end());
}

// The long form of a path that exists; the path itself otherwise.
platform::FilePath longPath(const platform::FilePath& path) {
    const std::wstring wide(path.text().begin(), path.text().end());
    DWORD size = GetLongPathNameW(wide.c_str(), nullptr, 0);
    if (size == 0) return path;
    std::wstring buffer(size, L'\0');
    size = GetLongPathNameW(wide.c_str(), buffer.data(), size);
    if (size == 0 || size >= buffer.size()) return path;
    buffer.resize(size);
    return platform::FilePath(fromWide(buffer));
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
    settings.text = fromWide(text);
    return settings;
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

// Moves this process's own exe (which Windows lets nobody delete while it runs, but
// lets move) out of the installation onto a fresh "lum....tmp" name in the temporary
// folder, so that the installation's folder can go now. Returns that name; none when
// the exe stays (the removal then treats it as any locked file).
std::optional<Text> moveOwnExeAside(const platform::FilePath& exe) {
    std::optional<Text> target;
    try {
        target = platform::tempFileName(platform::tempDirectory(), Text(kTempPrefix));
        if (!target) return std::nullopt;
        platform::moveFile(exe.text(), *target, kReplaceExisting);
        log(u"Moved the running " + exe.text() + u" into the temporary folder as " + *target, Level::Info,
            LogGroup::Uninstall);
        return target;
    } catch (const IoFailure& failure) {
        log(LogMessage(failure), u"When moving the running " + exe.text() + u" into the temporary folder", Level::Info,
            Text(LogGroup::Uninstall));
        if (target) platform::remove(platform::FilePath(*target));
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

// A copy of this process's own exe in the temporary folder, on a fresh "lum....tmp"
// name: a cleaner for the next logon that lies outside the installation. None when it
// cannot be made.
std::optional<Text> copyOwnExeAside(const platform::FilePath& exe) {
    std::optional<Text> target;
    try {
        target = platform::tempFileName(platform::tempDirectory(), Text(kTempPrefix));
    } catch (const IoFailure& failure) {
        log(LogMessage(failure), Text(u"When making a cleaner for the next logon"), Level::Info,
            Text(LogGroup::Uninstall));
        return std::nullopt;
    }
    if (!target) return std::nullopt;
    const std::wstring from(exe.text().begin(), exe.text().end());
    const std::wstring to(target->begin(), target->end());
    if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) {
        log(u"Could not copy " + exe.text() + u" to " + *target + u" as the cleaner for the next logon", Level::Info,
            LogGroup::Uninstall);
        platform::remove(platform::FilePath(*target));
        return std::nullopt;
    }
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
    platform::FilePath runFolder() override { return ownFolder(); }
    platform::FilePath longForm(const platform::FilePath& folder) override { return longPath(folder); }

    std::shared_ptr<InstallerContext> groupContext(TextView group) override {
        LumoBuffer buffer = services_.textTableResource();
        TextTable table = readTextTable(buffer);
        table.settings.groupName = Text(group);
        auto context = std::make_shared<InstallerContext>();
        loadTextTable(*context, std::move(table), false, silent_, services_.textTableSystem());
        addClientUninstallTexts(context->texts, context->languageName);
        return context;
    }

    XmlNodePtr installRecord(TextView group) override {
        return readPreviousRecord(services_.registry(), services_.userRoot(), group);
    }

    bool acquireInstallerMutex(TextView group) override { return services_.acquireInstallerMutex(group); }

    UninstallLeftovers uninstallFrom(const InstallerContext& context, const platform::FilePath& directory) override {
        Registry& registry = services_.registry();
        RegistryKey& user = services_.userRoot();
        // What an earlier removal left for the next logon goes now, if it can: its
        // cleaner may be part of this installation.
        const LogonCleanupResult earlier =
            runLogonCleanup(registry, user, platformRemovalFiles(), context.groupName, std::nullopt);
        const platform::FilePath exe = ownExe();
        std::optional<Text> movedExe;
        if (exe.isAtOrBelow(directory)) movedExe = moveOwnExeAside(exe);
        RemovalOutcome removal;
        try {
            removal = app::runRemoval(services_, context, RemovalPurpose::Uninstall);
        } catch (...) {
            // The removal ended half-way: the installation it leaves keeps its client.
            if (movedExe) putOwnExeBack(*movedExe, exe);
            throw;
        }
        removal.pending.entries.insert(removal.pending.entries.end(), earlier.left.begin(), earlier.left.end());
        const std::optional<Text> ownEntry =
            movedExe ? std::optional<Text>(u"f" + platformRemovalFiles().absolute(*movedExe)) : std::nullopt;
        if (ownEntry) removal.pending.entries.push_back(*ownEntry);
        scheduleLeftovers(services_, removal, {});
        removeEmptyVendorContainers(directory);

        // What the system refused to delete at its next start (a standard account) goes
        // at the user's next logon, cleaned by the moved exe or a copy of it.
        UninstallLeftovers leftovers =
            handOverClientLeftovers(registry, user, context.groupName, removal, ownEntry,
                                    [&] { return copyOwnExeAside(movedExe ? platform::FilePath(*movedExe) : exe); });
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
    const platform::FilePath current = longPath(platform::FilePath(fromWide(buffer)));
    if (!current.isAtOrBelow(ownFolder())) return std::nullopt;
    const Text temporary = platform::tempDirectory();
    const std::wstring target(temporary.begin(), temporary.end());
    if (!SetCurrentDirectoryW(target.c_str())) {
        wchar_t system[MAX_PATH + 1] = {};
        const UINT n = GetSystemDirectoryW(system, MAX_PATH + 1);
        if (n == 0 || n > MAX_PATH || !SetCurrentDirectoryW(system)) return std::nullopt;
    }
    return current.text();
}

// Deletes `path` once this process has ended: a command interpreter of the system
// waits a little and deletes it, a few times. The path reaches it through an
// environment variable, expanded once and used quoted, so that no character of it
// (%, &, ^, ! and the like) can change what the command does; /d leaves out the
// interpreter's AutoRun commands and /v:off its delayed expansion.
void deleteAfterExit(const Text& path) {
    wchar_t system[MAX_PATH + 1] = {};
    const UINT n = GetSystemDirectoryW(system, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return;
    const std::wstring interpreter = std::wstring(system, n) + L"\\cmd.exe";
    const std::wstring wide(path.begin(), path.end());
    if (!SetEnvironmentVariableW(L"KELVANE_CLEANUP_SELF", wide.c_str())) return;
    std::wstring command = L"\"" + interpreter + L"\" /d /v:off /c";
    for (int attempt = 0; attempt < 5; ++attempt) {
        command += std::wstring(attempt == 0 ? L" " : L" & ") +
                   L"ping -n 3 127.0.0.1 >nul & del /f /q /a \"%KELVANE_CLEANUP_SELF%\" 2>nul";
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    wchar_t temporary[MAX_PATH + 2] = {};
    const DWORD t = GetTempPathW(MAX_PATH + 2, temporary);
    if (CreateProcessW(interpreter.c_str(), command.data(), nullptr, nullptr, FALSE,
                       CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr,
                       t > 0 && t <= MAX_PATH ? temporary : nullptr, &startup, &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        log(u"Will delete " + path + u" once this process has ended", Level::Info, LogGroup::Uninstall);
    } else {
        log(u"Could not start the deletion of " + path + u" for after this process", Level::Info, LogGroup::Uninstall);
    }
}

int cleanupAtLogon(TextView group) {
    if (!client::isGroupName(group)) return static_cast<int>(UninstallExitCode::Failed);
    int code = 0;
    try {
        leaveInstallationFolder();
        platform::initPlatform();
        const LogSwitches switches = readLogSwitches(platform::environmentVariable(u"QUENBROOK_LOG"), false);
        configure(switches.file, switches.console);
        writeStartupEntries();
        log(u"Deletes what the removal of " + client::productName(group) + u" left for this logon", Level::Info,
            LogGroup::Uninstall);
        WinRegistryKey user(HKEY_CURRENT_USER);
        const LogonCleanupResult result =
            runLogonCleanup(systemRegistry(), user, platformRemovalFiles(), group, ownExe().text());
        if (result.self) deleteAfterExit(result.self->substr(1));
        code = result.left.empty() ? 0 : static_cast<int>(UninstallExitCode::RemovedLater);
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
