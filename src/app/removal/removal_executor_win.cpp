#include "app/removal/removal_executor_win.h"

#include <shlobj.h>

#include "app/registration/names.h"
#include "app/removal/backup_win.h"
#include "app/removal/removal_files_win.h"
#include "core/failure.h"
#include "platform/errors_win.h"
#include "platform/files_win.h"
#include "platform/handle_win.h"
#include "platform/shell_win.h"
#include "platform/wide_win.h"
#include "support/strings.h"

namespace kelvane::app {

namespace {

using platform::FilePath;
using platform::wide;

constexpr uint32_t kPlainMove = 0;
constexpr uint32_t kReplaceExisting = 1;   // MOVEFILE_REPLACE_EXISTING
constexpr uint32_t kDelayUntilReboot = 4;  // MOVEFILE_DELAY_UNTIL_REBOOT

class FolderHold : public ExecutorSystem::Hold {
public:
    explicit FolderHold(platform::OsHandle handle) : handle_(std::move(handle)) {}

private:
    platform::OsHandle handle_;
};

class WinExecutorSystem : public ExecutorSystem {
public:
    // Opened for listing (a data access, so that the sharing mode binds others), the
    // link itself rather than its target, and not shared for deleting: while the
    // handle is open the folder cannot be renamed, moved, replaced or removed.
    std::unique_ptr<Hold> hold(const FilePath& folder) override {
        platform::OsHandle handle(CreateFileW(wide(folder.text()).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!handle) platform::throwLastSystemError(folder.text());
        return std::make_unique<FolderHold>(std::move(handle));
    }
    bool isLink(const FilePath& path) override { return platform::isLink(path); }
    bool isDirectory(const FilePath& path) override { return platform::isDirectory(path); }
    void deleteFile(const FilePath& path) override { platform::deleteFile(path.text()); }
    void removeDirectory(const FilePath& path) override { platform::removeDirectory(path.text()); }
    void move(const FilePath& from, const FilePath& to, bool replace) override {
        platform::moveFile(from.text(), to.text(), replace ? kReplaceExisting : kPlainMove);
    }
    // The levels above a place's root are no part of it: they are made as needed.
    void makeDirectory(const FilePath& path) override {
        if (!platform::tryMakeDirectories(path) && !platform::isDirectory(path)) {
            throw IoFailure(u"Cannot make the folder " + path.text());
        }
    }
    void deleteAtRestart(const FilePath& path) override {
        platform::moveFile(path.text(), std::nullopt, kDelayUntilReboot);
    }
};

class WinPathSpelling : public PathSpelling {
public:
    Text longForm(const Text& path) override {
        // A short (8.3) name that the system made always holds a "~"; a path without one
        // is in its long form already (only an administrator can set a short name of
        // their own choosing). Asking the system costs a directory search per component.
        if (path.find(u'~') == Text::npos) return path;
        // The longest part that exists, in its long form; the rest as it is.
        Text head = path;
        Text tail;
        while (!head.empty()) {
            const std::wstring text = wide(head);
            const DWORD size = GetLongPathNameW(text.c_str(), nullptr, 0);
            if (size > 0) {
                std::wstring buffer(size, L'\0');
                const DWORD length = GetLongPathNameW(text.c_str(), buffer.data(), size);
                if (length > 0 && length < size) {
                    buffer.resize(length);
                    return Text(buffer.begin(), buffer.end()) + tail;
                }
            }
            const size_t slash = head.find_last_of(u"\\/");
            if (slash == Text::npos || slash < 3) break;
            tail = head.substr(slash) + tail;
            head.resize(slash);
        }
        return path;
    }
};

std::optional<FilePath> shellFolder(int csidl, HANDLE token) {
    try {
        if (std::optional<Text> folder = platform::shellFolderPath(csidl, token, 0)) return FilePath(*folder);
    } catch (const IoFailure&) {
    }
    return std::nullopt;
}

}  // namespace

ExecutorSystem& platformExecutorSystem() {
    static WinExecutorSystem system;
    return system;
}

RemovalExecutor& platformExecutor() {
    static RemovalExecutor executor(platformExecutorSystem());
    return executor;
}

PathSpelling& systemSpelling() {
    static WinPathSpelling spelling;
    return spelling;
}

Text shortcutName(const Text& name, TextView groupName) {
    if (name.find(u'%') == Text::npos) return name;
    return format(name, {Text(groupName)});
}

RemovalGate productGate(const ProductPlaces& places) {
    RemovalGate gate(places.groupName, systemSpelling());
    if (places.directory) {
        gate.addInstallationFolder(*places.directory, platform::isLink(*places.directory), places.extraNames);
    }
    const std::optional<FilePath> programs = shellFolder(CSIDL_PROGRAMS, places.token);
    const std::optional<FilePath> desktop = shellFolder(CSIDL_DESKTOPDIRECTORY, places.token);
    std::vector<Text> desktopShortcuts;
    for (const ShortcutNames& names : places.shortcutNames) {
        const Text program = shortcutName(names.programName, places.groupName);
        if (programs && program.find_first_of(u"\\/") == Text::npos) {
            gate.addStartMenuFolder(programs->withName(program),
                                    {program + u".lnk", shortcutName(names.licenceName, places.groupName) + u".lnk",
                                     shortcutName(names.uninstallName, places.groupName) + u".lnk"});
        }
        desktopShortcuts.push_back(program + u".lnk");
    }
    if (desktop && !desktopShortcuts.empty()) gate.addDesktop(*desktop, desktopShortcuts);
    // A reinstall sets aside beside: a backup folder in each of these folders.
    const Text backup = backupFolderName(places.groupName);
    if (programs) gate.addBackupFolder(programs->withName(backup));
    if (desktop) gate.addBackupFolder(desktop->withName(backup));
    if (const std::optional<FilePath> appData = shellFolder(CSIDL_APPDATA, nullptr)) {
        const FilePath plugins = appData->withName(u"Mozilla").withName(u"Plugins");
        gate.addPluginFolder(plugins);
        gate.addBackupFolder(plugins.withName(backup));
    }
    try {
        gate.addTemporaryFolder(FilePath(platform::tempDirectory()));
    } catch (const IoFailure&) {
    }
    return gate;
}

GatedPlatformFiles::GatedPlatformFiles(const ProductPlaces& places)
    : gate_(productGate(places)), files_(gate_, platformExecutor(), platformRemovalFiles()) {}

}  // namespace kelvane::app
