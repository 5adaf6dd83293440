// The install sequence's services over Win32: resources of this executable, the
// localized message boxes and dialogs, the installer mutex, the file system, the
// registry under HKEY_CURRENT_USER, the start menu and the client start, all for the
// current user (no user token).
#pragma once

#include <optional>

#include "app/elevation/elevation_win.h"
#include "app/install/install_services.h"
#include "app/registration/registry_win.h"
#include "app/removal/backup_win.h"
#include "data/browser_storage_win.h"
#include "data/texttable_win.h"
#include "platform/handle_win.h"

namespace kelvane::app {

// The undo journal's file system over the platform layer (exists, isDirectory,
// tryMakeDirectory, tryRemove).
JournalFileSystem& winJournalFileSystem();

class WinInstallServices : public InstallServices {
public:
    WinInstallServices();

    LumoBuffer textTableResource() override;
    std::unique_ptr<PackageReader> packageResource() override;
    TextTableSystem& textTableSystem() override;
    StorageSystem& browserStorage() override;
    int32_t showMessage(const InstallerContext& context, const LocalizedText& message, uint32_t type,
                        int32_t silentAnswer) override;
    // The installer's dialogs come with WinInstallerServices (below); here they fail an
    // assertion, so that a program that only removes, the client, links none of them.
    bool showLicence(const EulaInfo& licence) override;
    bool showKoreanNotice(const Text& caption) override;
    void openSilverlightPage() override;
    // The handle stays with this object: it is closed by releaseInstallerMutex or when
    // the object goes, so an object that lives until the process ends keeps the mutex
    // held through whatever the top-level handler still shows.
    bool acquireInstallerMutex(TextView group) override;
    void releaseInstallerMutex() override;
    void stopRunningClient(TextView group) override;
    DeferredDeletionList deleteInstallation(const InstallerContext& context,
                                            const std::optional<platform::FilePath>& directory) override;
    DeferredDeletionList setAsideInstallation(const InstallerContext& context,
                                              const std::optional<platform::FilePath>& directory,
                                              UndoJournal& journal) override;
    DeferredDeletionList finishSetAside(bool putBack) override;
    void recoverSetAside(const InstallerContext& context, const std::vector<platform::FilePath>& directories,
                         bool putBack) override;
    platform::FilePath longForm(const platform::FilePath& path) override;
    DeferralResult scheduleDeletions(const DeferredDeletionList& list) override;
    PackageFileSystem& packageFiles() override;
    JournalFileSystem& journalFiles() override;
    Registry& registry() override;
    RegistryKey& userRoot() override;
    std::optional<Text> programsFolder() override;
    std::optional<Text> localAppDataFolder() override;
    std::unique_ptr<ShortcutWriter> shortcutWriter() override;
    platform::SystemHandle startClient(const Text& commandLine) override;
    void waitForClient(const platform::SystemHandle& client) override;
    TokenFacts& tokenFacts() override { return tokens_; }
    RelaunchSystem& relaunchSystem() override { return relaunch_; }

private:
    WinRegistryKey userRoot_;
    WinTextTableSystem textTableSystem_;
    WinStorageSystem browserStorage_;
    std::optional<platform::OsHandle> installerMutex_;
    WinTokenFacts tokens_;
    WinRelaunchSystem relaunch_;
    std::unique_ptr<SetAsideBackup> backup_;
};

// The installer's services: the above with the licence dialog and the Korean notice.
class WinInstallerServices : public WinInstallServices {
public:
    bool showLicence(const EulaInfo& licence) override;
    bool showKoreanNotice(const Text& caption) override;
};

}  // namespace kelvane::app
