#include "app/install/install_services_win.h"

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>

#include "app/client/client_shutdown_win.h"
#include "app/client/installer_mutex_win.h"
#include "app/removal/installation_removal_win.h"
#include "app/removal/removal_executor_win.h"
#include "app/removal/removal_files_win.h"
#include "core/assertions.h"
#include "core/failure.h"
#include "core/log.h"
#include "core/log_groups.h"
#include "platform/files_win.h"
#include "platform/handle_win.h"
#include "platform/mutex_win.h"
#include "platform/process_win.h"
#include "platform/resources_win.h"
#include "platform/shell_win.h"
#include "ui/messages_win.h"

namespace kelvane::app {

namespace {

constexpr int kTextTableResource = 10800;
// Microsoft's link-redirection page for the Silverlight download.
constexpr char16_t kSilverlightPage[] = u"http://go.microsoft.com/fwlink/?LinkID=124807";
// The user context's token: none, the current user.
constexpr HANDLE kUserToken = nullptr;

LumoBuffer resourceBuffer(int id) {
    std::span<const uint8_t> bytes = platform::loadResource(id);
    return LumoBuffer::view(bytes.data(), static_cast<int32_t>(bytes.size()));
}

class WinJournalFileSystem : public JournalFileSystem {
public:
    bool exists(const platform::FilePath& path) override { return platform::exists(path); }
    bool isDirectory(const platform::FilePath& path) override { return platform::isDirectory(path); }
    bool makeDirectory(const platform::FilePath& path) override { return platform::tryMakeDirectory(path); }
    bool remove(const platform::FilePath& path) override { return platform::tryRemove(path); }
    bool copyFile(const platform::FilePath& from, const platform::FilePath& to) override {
        const std::wstring source(from.text().begin(), from.text().end());
        const std::wstring target(to.text().begin(), to.text().end());
        return CopyFileW(source.c_str(), target.c_str(), FALSE) != FALSE;
    }
};

// COM initialised on this thread for the object's life (when it was not already).
class ComApartment {
public:
    ComApartment() : initialised_(SUCCEEDED(CoInitialize(nullptr))) {}
    ~ComApartment() {
        if (initialised_) CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    bool initialised_;
};

// One COM apartment for the links of one step: each link joins it instead of setting
// COM up and tearing it down again (under Wine that costs about 0.1 s a link).
class ShellLinkWriter : public ShortcutWriter {
public:
    // The folder is opened as itself (a link is not followed) without delete sharing,
    // and held until the writer goes: on Windows no other program can then rename or
    // replace it, so that the check of its attributes below holds for every link saved
    // in it. A link at the folder's name (a junction or symbolic link a program put
    // there) leads to a folder that is not the product's: it is refused and stays.
    void enterFolder(const platform::FilePath& folder) override {
        folder_ = platformExecutorSystem().hold(folder);
        if (platform::isLink(folder)) {
            folder_.reset();
            log(u"Writes no shortcut through " + folder.text() + u": it is a link", Level::Warning,
                LogGroup::Installer);
            throw IoFailure(Text(u"It is a link to another folder"));
        }
    }
    void save(const ShortcutLink& link) override {
        // A link at the shortcut's own name would have the save write through it.
        if (platform::isLink(link.path)) throw IoFailure(Text(u"It is a link to another file"));
        platform::ShellLink shell;
        shell.setWorkingDirectory(link.workingDirectory);
        shell.setPath(link.target);
        if (link.iconPath) shell.setIconLocation(link.iconPath, link.iconIndex);
        shell.setArguments(link.arguments);
        shell.save(link.path.text());
        shell.release();
    }

private:
    ComApartment apartment_;
    std::unique_ptr<ExecutorSystem::Hold> folder_;
};

}  // namespace

JournalFileSystem& winJournalFileSystem() {
    static WinJournalFileSystem files;
    return files;
}

WinInstallServices::WinInstallServices()
    : userRoot_(HKEY_CURRENT_USER), textTableSystem_(kUserToken), browserStorage_(kUserToken) {}

LumoBuffer WinInstallServices::textTableResource() {
    return resourceBuffer(kTextTableResource);
}

std::unique_ptr<PackageReader> WinInstallServices::packageResource() {
    return embeddedPackage();
}

StorageSystem& WinInstallServices::browserStorage() {
    return browserStorage_;
}

TextTableSystem& WinInstallServices::textTableSystem() {
    return textTableSystem_;
}

int32_t WinInstallServices::showMessage(const InstallerContext& context, const LocalizedText& message, uint32_t type,
                                        int32_t silentAnswer) {
    return ui::showMessage(context, message, type, silentAnswer);
}

bool WinInstallServices::showLicence(const EulaInfo&) {
    failAssertion(u"This program shows no licence dialog");
}

bool WinInstallServices::showKoreanNotice(const Text&) {
    failAssertion(u"This program shows no Korean notice");
}

void WinInstallServices::openSilverlightPage() {
    platform::tryShellOpen(nullptr, u"open", kSilverlightPage, std::nullopt, std::nullopt, 1);
}

bool WinInstallServices::acquireInstallerMutex(TextView group) {
    installerMutex_ = app::acquireInstallerMutex(group);
    return installerMutex_.has_value();
}

void WinInstallServices::releaseInstallerMutex() {
    installerMutex_.reset();
}

void WinInstallServices::stopRunningClient(TextView group) {
    app::stopRunningClient(group);
}

platform::FilePath WinInstallServices::longForm(const platform::FilePath& path) {
    const std::wstring wide(path.text().begin(), path.text().end());
    DWORD size = GetLongPathNameW(wide.c_str(), nullptr, 0);
    if (size == 0) return path;
    std::wstring buffer(size, L'\0');
    size = GetLongPathNameW(wide.c_str(), buffer.data(), size);
    if (size == 0 || size >= buffer.size()) return path;
    buffer.resize(size);
    return platform::FilePath(Text(buffer.begin(), buffer.end()));
}

PackageFileSystem& WinInstallServices::packageFiles() {
    return winPackageFileSystem();
}

JournalFileSystem& WinInstallServices::journalFiles() {
    return winJournalFileSystem();
}

Registry& WinInstallServices::registry() {
    return systemRegistry();
}

RegistryKey& WinInstallServices::userRoot() {
    return userRoot_;
}

std::optional<Text> WinInstallServices::programsFolder() {
    return platform::shellFolderPath(CSIDL_PROGRAMS, kUserToken, 0);
}

std::optional<Text> WinInstallServices::localAppDataFolder() {
    return platform::shellFolderPath(CSIDL_LOCAL_APPDATA, kUserToken, 0);
}

std::unique_ptr<ShortcutWriter> WinInstallServices::shortcutWriter() {
    return std::make_unique<ShellLinkWriter>();
}

DeferredDeletionList WinInstallServices::deleteInstallation(const InstallerContext& context,
                                                            const std::optional<platform::FilePath>& directory) {
    return app::deletePreviousInstallation(previousInstallation(context, directory));
}

DeferredDeletionList WinInstallServices::setAsideInstallation(const InstallerContext& context,
                                                              const std::optional<platform::FilePath>& directory,
                                                              UndoJournal& journal) {
    const PreviousInstallation installation = previousInstallation(context, directory);
    // The gate knows the new installation's directory too, where the manifest may go.
    RemovalGate gate = productGate(placesOf(installation));
    if (context.installDirectory && context.installDirectory != directory) {
        gate.addInstallationFolder(*context.installDirectory, platform::isLink(*context.installDirectory),
                                   installation.extraFileNames);
    }
    backup_ = std::make_unique<SetAsideBackup>(context.groupName, directory, journal, gate, context.installDirectory);
    DeferredDeletionList list = app::setAsidePreviousInstallation(installation, *backup_);
    backup_->carryOut();  // what the removal planned to set aside and has not yet
    return list;
}

DeferredDeletionList WinInstallServices::finishSetAside(bool putBack) {
    if (!backup_) return DeferredDeletionList();
    DeferredDeletionList left = backup_->finish(putBack);
    backup_.reset();
    return left;
}

void WinInstallServices::recoverSetAside(const InstallerContext& context,
                                         const std::vector<platform::FilePath>& directories, bool putBack) {
    // What the manifest names is put back only inside the places of the group's
    // installation in one of these directories.
    const PreviousInstallation installation = previousInstallation(context, std::nullopt);
    RemovalGate gate = productGate(placesOf(installation));
    for (const platform::FilePath& directory : directories) {
        gate.addInstallationFolder(directory, platform::isLink(directory), installation.extraFileNames);
    }
    // A protected-mode installation's backup lies in LocalAppDataLow: its manifest's
    // registry parts are not carried out.
    std::optional<platform::FilePath> lowIntegrityFolder;
    try {
        if (std::optional<Text> low = platform::knownFolderPath(platform::kLocalAppDataLow, 0, kUserToken)) {
            lowIntegrityFolder = platform::FilePath(*low);
        }
    } catch (const IoFailure& failure) {
        log(LogMessage(failure), Text(u"When asking for the LocalAppDataLow folder"), Level::Info, LogGroup::Uninstall);
    }
    app::recoverSetAside(context.groupName, directories, putBack, gate, lowIntegrityFolder);
}

DeferralResult WinInstallServices::scheduleDeletions(const DeferredDeletionList& list) {
    return scheduleDeferredDeletions(list);
}

platform::SystemHandle WinInstallServices::startClient(const Text& commandLine) {
    // The client's thread handle is not needed: it closes here.
    platform::StartedProcess started =
        platform::startProcess(std::nullopt, commandLine, std::nullopt, std::nullopt, false, true, kUserToken);
    return platform::systemHandle(std::move(started.process));
}

void WinInstallServices::waitForClient(const platform::SystemHandle& client) {
    platform::waitOne(client.get(), INFINITE);
}

}  // namespace kelvane::app
