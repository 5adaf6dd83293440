// What the install sequence asks of the system, as one interface, so that the sequence
// itself (its steps, their order, exit codes and rollback) is free of Win32 and runs
// against fakes in the portable tests. install_services_win.h implements it over the
// platform layer and the dialogs. Every operation raises as its Win32 counterpart does
// (IoFailure/SystemError for a failed file, registry or process call, OsFailure for a
// box that cannot be shown); what the sequence handles is said at each operation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/elevation/elevation.h"
#include "app/install/undo_journal.h"
#include "app/registration/registry.h"
#include "app/removal/deletion_ladder.h"
#include "core/text.h"
#include "data/browser_storage.h"
#include "data/buffer.h"
#include "data/installer_context.h"
#include "data/package.h"
#include "data/texttable.h"
#include "platform/system_handle.h"

namespace kelvane::app {

// One start-menu shortcut, each part only set when given.
struct ShortcutLink {
    platform::FilePath path;
    std::optional<Text> workingDirectory;
    std::optional<Text> target;
    std::optional<Text> arguments;
    std::optional<Text> iconPath;  // with iconIndex
    int iconIndex = 0;
};

// Writes shortcuts; one writer serves the links of one shortcuts step (under Win32 it
// holds the COM apartment they share).
class ShortcutWriter {
public:
    virtual ~ShortcutWriter() = default;
    // Takes the folder that the step's links go to, before the first is saved: under
    // Win32 the folder is held (while the links are written it can be neither renamed
    // nor replaced) and refused when it is a link (a junction or symbolic link leads to
    // a folder that is not the product's, which nothing is written through). Raises an
    // IoFailure when it is refused or cannot be opened.
    virtual void enterFolder(const platform::FilePath& folder) = 0;
    // Saves the link at link.path, in the folder entered; raises an IoFailure when it
    // cannot be made or saved (and when a link is at its name).
    virtual void save(const ShortcutLink& link) = 0;
};

class InstallServices {
public:
    virtual ~InstallServices() = default;

    // The embedded text table (resource 10800), viewed in place, and the embedded file
    // package, read in place: compressed (resource 10701) or stored (resource 10700).
    // Raise an IoFailure when the resource is missing (or the package there twice).
    virtual LumoBuffer textTableResource() = 0;
    virtual std::unique_ptr<PackageReader> packageResource() = 0;
    // The system facts the text table reader needs (language, application-data folders).
    virtual TextTableSystem& textTableSystem() = 0;

    // The browser storage of the user, searched for licences accepted on the vendor's
    // page (data/browser_storage.h).
    virtual StorageSystem& browserStorage() = 0;

    // The localized message box of `context` (silent runs return silentAnswer at once).
    virtual int32_t showMessage(const InstallerContext& context, const LocalizedText& message, uint32_t type,
                                int32_t silentAnswer) = 0;
    // The licence dialog: true when accepted.
    virtual bool showLicence(const EulaInfo& licence) = 0;
    // The Korean notice dialog with `caption`: true when the user asked for the page.
    virtual bool showKoreanNotice(const Text& caption) = 0;
    // Opens Microsoft's Silverlight download page in the browser.
    virtual void openSilverlightPage() = 0;

    // Takes the group's installer mutex: false when another installer of the group holds
    // it (logged, group "mp"). A taken mutex stays held until releaseInstallerMutex or the
    // end of the process, whichever comes first.
    virtual bool acquireInstallerMutex(TextView group) = 0;
    virtual void releaseInstallerMutex() = 0;

    // Stops the running clients of the group: the stop request to their main window, and
    // after the deadline the forced stop (client_shutdown.h).
    virtual void stopRunningClient(TextView group) = 0;
    // The long form of a folder as the system spells it (GetLongPathNameW: its 8.3
    // components expanded); the path itself where the system has no answer. A
    // record's installation folder is compared and used in this one spelling.
    virtual platform::FilePath longForm(const platform::FilePath& path) = 0;
    // Removes the installation of the context's group found in `directory` (none: no
    // file of it is touched): its files, shortcuts and registrations (app/removal/removal.h runs
    // it). Returns what cannot go now ("f"/"d" + absolute path), not yet handed to the
    // system. Raises no IoFailure.
    virtual DeferredDeletionList deleteInstallation(const InstallerContext& context,
                                                    const std::optional<platform::FilePath>& directory) = 0;
    // The same removal for a reinstall, setting aside what it would destroy: files,
    // folders and shortcuts are moved into a backup beside them (a rename on the same
    // volume), registry keys and values are read before they are deleted, and each part
    // is recorded in `journal`, whose rollback puts it back. Returns what was left (a
    // folder that holds something else), not yet handed to the system. Raises no
    // IoFailure; a part that cannot be set aside stops the removal with SetAsideFailure
    // (app/removal/set_aside_failure.h), what was set aside until then in the journal.
    virtual DeferredDeletionList setAsideInstallation(const InstallerContext& context,
                                                      const std::optional<platform::FilePath>& directory,
                                                      UndoJournal& journal) = 0;
    // Ends the backup of setAsideInstallation. putBack: the journal has put the previous
    // installation back, its emptied backup goes. Otherwise the backup is deleted; what
    // is locked is returned, to be deferred. Nothing happens without a backup.
    virtual DeferredDeletionList finishSetAside(bool putBack) = 0;
    // A backup that an earlier run of the group left (killed, or unable to put all
    // back) in one of `directories`: deleted when that run's installation completed or
    // when nothing is to be put back (an uninstall), else put back. Raises no IoFailure.
    virtual void recoverSetAside(const InstallerContext& context, const std::vector<platform::FilePath>& directories,
                                 bool putBack) = 0;
    // Asks the system to delete the entries' paths at its next start
    // (app/removal/deletion_ladder.h); reports which it took and which it refused.
    virtual DeferralResult scheduleDeletions(const DeferredDeletionList& list) = 0;

    // Where the packages are written, and what the undo journal creates and removes.
    virtual PackageFileSystem& packageFiles() = 0;
    virtual JournalFileSystem& journalFiles() = 0;

    // The registry and the user context's root key (HKEY_CURRENT_USER).
    virtual Registry& registry() = 0;
    virtual RegistryKey& userRoot() = 0;

    // The user's start-menu Programs folder; none when it cannot be determined.
    virtual std::optional<Text> programsFolder() = 0;
    // The user's local application data (CSIDL_LOCAL_APPDATA: medium integrity, not
    // LocalAppDataLow); none when the system has none.
    virtual std::optional<Text> localAppDataFolder() = 0;
    virtual std::unique_ptr<ShortcutWriter> shortcutWriter() = 0;

    // Starts the installed client with `commandLine` (no application name, inherited
    // environment and working directory, no handle inheritance). Raises SystemError when
    // it cannot be started. The result is the client's process handle.
    virtual platform::SystemHandle startClient(const Text& commandLine) = 0;
    // Waits without time limit until the started client ends; raises OsFailure when the
    // wait itself fails.
    virtual void waitForClient(const platform::SystemHandle& client) = 0;

    // The elevation check's token facts and the relaunch as the desktop user.
    virtual TokenFacts& tokenFacts() = 0;
    virtual RelaunchSystem& relaunchSystem() = 0;
};

}  // namespace kelvane::app
