// The reference client's "-uninstall": which installation it may remove, the order of
// its steps, what it says and what it returns. Portable over ClientUninstallSystem;
// client/uninstall_win.cpp gives it the system (the removal itself is the installer's,
// app/removal/installation_removal_win.h).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/registration/registry.h"
#include "app/removal/removal.h"
#include "core/text.h"
#include "data/installer_context.h"
#include "data/texttable.h"
#include "data/xml/xml_node.h"
#include "platform/path.h"

namespace kelvane::app {

// Exit codes of `QuenbrookClient.exe -uninstall`. A retired value stays as a comment.
enum class UninstallExitCode : int {
    // Nothing of the installation is left: its folder, shortcuts and registrations are
    // gone. (The uninstaller's own running exe, moved into the temporary folder, goes
    // at the next restart or logon; it is no part of the installation any more.)
    Removed = 0,
    // Nothing was removed: another installer or uninstaller of the group is at work.
    Refused = 1,
    // Nothing was removed, or the removal stopped half-way: this client is not part of
    // its group's installation (a bad or missing settings file, another folder than the
    // installation's), the text table cannot be read, or a failure ended the run.
    Failed = 2,
    // 3 is never used: it is the code of a process that the C runtime aborts.
    // Removed, but some files could not be deleted now: they are deleted at the next
    // restart of Windows or, where Windows refuses that to the user, at the user's next
    // logon. The box says which.
    RemovedLater = 4,
    // Removed, but a folder of the installation stays: it holds files that are not the
    // product's (the user's own), and a folder that is not empty is never deleted, now
    // or at the restart. The box names it. Files may also wait as for RemovedLater.
    RemovedFolderKept = 5,
};

// --- which installation --------------------------------------------------------------

// The launcher settings file beside the client, as the client found it.
struct LauncherSettingsFile {
    enum class State { Missing, Unreadable, Read };
    State state = State::Missing;
    Text text;  // the file's text when Read
};

// The group of the client, or why it has none.
struct ClientGroup {
    std::optional<Text> group;  // none: the settings file is bad
    Text problem;               // for the log, when there is no group
};

// Missing file: the plain product (""); the folder check decides whether that is right.
// A file that cannot be read, names no group, or names one that is not letters and
// digits gives no group.
ClientGroup clientGroup(const LauncherSettingsFile& file);

// The spelling that `group` collides with, none when it collides with none. Mutex
// names compare case-sensitively, registry keys and file names ignoring case: a group
// in other letter case ("test" for "TEST") finds the TEST installation's record,
// folder and next-logon list, but takes a mutex that TEST's installer does not hold
// and gets the plain product's component identifiers. So a group collides with each of
// the build's groups that have identifiers of their own (groupsWithOwnIds) and with
// each product name in `registered` (the keys the registry holds: the product keys,
// the uninstall entries, the next-logon lists) that is its product name in other
// letter case only. Such a group is refused, never taken as the other one.
std::optional<Text> collidingGroupSpelling(TextView group, const std::vector<Text>& registered);

// --- what happened to the files ------------------------------------------------------

// What the removal could not delete at once.
struct UninstallLeftovers {
    size_t atRestart = 0;  // deletions the system carries out at the next restart
    size_t atLogon = 0;    // deletions the user's next logon carries out
    // Paths that could neither be deleted nor left for later: they stay.
    std::vector<Text> staying;
    // Folders of the installation that stay because they hold files that are not the
    // product's (foldersThatStay): neither deleted nor promised.
    std::vector<Text> keptFolders = {};
};

// The folder entries ("d" + path) of `pending` (what a removal could not delete now)
// that never become empty: a folder is deleted at the restart or the next logon only
// when it is empty by then, so one that holds anything (as `contents` lists it now:
// the absolute paths of its files and folders) that is neither a file entry of
// `pending` nor a folder that goes itself stays. In the order of `pending`.
std::vector<Text> foldersThatStay(const std::vector<Text>& pending,
                                  const std::function<std::vector<Text>(TextView folder)>& contents);

// The exit code that tells what the removal left: Failed when some paths stay for good,
// RemovedFolderKept when a folder stays for the user's files, RemovedLater when files
// wait for the restart or the next logon, else Removed.
UninstallExitCode uninstallExitCode(const UninstallLeftovers& leftovers);

// A program that deletes at the next logon: its file, as the list names it (long
// form), and the spelling that its RunOnce command names (runOnceCleanerSpelling).
struct LogonCleaner {
    Text path;
    Text spelling;
};

// Runs `remove` (the removal of the installation the client runs from) with the
// client's own running exe moved out of the installation first: `moveAside` moves it and
// returns where to (none: it stays where it is). When `remove` raises, the exe is moved
// back with `putBack`(moved path) before the failure passes on, so that the installation
// the failed removal leaves still has its client. Returns what `remove` returned and the
// moved path.
template <typename Remove, typename MoveAside, typename PutBack>
auto removeWithOwnExeAside(Remove&& remove, MoveAside&& moveAside, PutBack&& putBack)
    -> std::pair<decltype(remove()), std::optional<Text>> {
    const std::optional<Text> moved = moveAside();
    try {
        return {remove(), moved};
    } catch (...) {
        if (moved) putBack(*moved);
        throw;
    }
}

// What the client's removal leaves, for its box and its exit code. `removal` is the
// outcome after scheduleLeftovers; `ownEntry` ("f" + path) the client's own exe, moved
// out of the installation before the removal (none when it could not be moved), which
// is not counted. What the system refused to defer goes to the user's next logon
// (logon_cleanup.h) with a cleaner outside the installation: the moved exe when it
// waits for the logon too and `ownSpelling` gives a spelling Windows starts from
// RunOnce, or else what `copyCleaner` makes (a copy of the exe, then listed too);
// without one it stays.
UninstallLeftovers handOverClientLeftovers(Registry& registry, RegistryKey& user, TextView group,
                                           RemovalOutcome& removal, const std::optional<Text>& ownEntry,
                                           const std::function<std::optional<Text>(TextView)>& ownSpelling,
                                           const std::function<std::optional<LogonCleaner>()>& copyCleaner);

// --- texts ---------------------------------------------------------------------------

// The result messages, whose texts are in every language of the table that the client
// embeds (resources/texttable/README.md, "The client's texts"): removed, with a
// sentence for what waits for the restart or the next logon (none when nothing waits)
// and one naming the folders that stay for files that are not the product's;
// could not be removed, with the failure's text; refused, because the settings file
// `file` is bad, or because `folder` is not the group's installation.
LocalizedText uninstalledMessage(TextView group, const UninstallLeftovers& outcome);
LocalizedText uninstallFailedMessage(TextView group, TextView failureText);
LocalizedText badSettingsMessage(TextView file);
LocalizedText notInstallationMessage(TextView group, TextView folder);

// --- the run -------------------------------------------------------------------------

// What the uninstall asks of the system.
class ClientUninstallSystem {
public:
    virtual ~ClientUninstallSystem() = default;

    // The launcher settings file beside the client's exe.
    virtual LauncherSettingsFile launcherSettings() = 0;
    // The product names that the user's registry holds as keys (collidingGroupSpelling).
    virtual std::vector<Text> registeredProductNames() = 0;
    // The folder the client's exe runs from, in long form.
    virtual platform::FilePath runFolder() = 0;
    // `folder` in the form runFolder gives (long names where the folder exists).
    virtual platform::FilePath longForm(const platform::FilePath& folder) = 0;
    // The context of `group`: the embedded text table in the user's language with the
    // client's texts. Raises an IoFailure or a DataFailure when the table is unusable.
    virtual std::shared_ptr<InstallerContext> groupContext(TextView group) = 0;
    // The group's installation record; none when there is none or it cannot be read.
    virtual XmlNodePtr installRecord(TextView group) = 0;
    // Takes the group's installer mutex, held until the process ends: false when
    // another installer or uninstaller of the group holds it.
    virtual bool acquireInstallerMutex(TextView group) = 0;
    // Stops the group's other clients, removes the installation in `directory` and, of a
    // protected-mode installation, its uninstaller (the client's copy and settings file
    // in `uninstaller`), and deals with what cannot go at once. Raises no IoFailure.
    virtual UninstallLeftovers uninstallFrom(const InstallerContext& context, const platform::FilePath& directory,
                                             const std::optional<platform::FilePath>& uninstaller) = 0;
    // The localized box of `context` (a silent run returns silentAnswer at once).
    virtual int32_t showMessage(const InstallerContext& context, const LocalizedText& message, uint32_t type,
                                int32_t silentAnswer) = 0;
    // A plain box, for what happens before any text table could be read (not called in
    // a silent run).
    virtual void showPlain(const Text& text, const Text& caption) = 0;
};

// The uninstall: the group from the settings file (refused when it collides with
// another spelling: collidingGroupSpelling), the group's context, the check that
// the client runs from the group's installation (the record's directory or, without a
// record, the group's installation directory), the installer mutex, the removal, the
// box with the result (Failed, naming the paths, when some stay for good). Never raises: a failure that escapes a step
// is logged ("Caught on toplevel", ERROR), shown (unless silent) and gives Failed. Log lines: INFO, group "uninst".
UninstallExitCode runClientUninstall(ClientUninstallSystem& system, bool silent);

}  // namespace kelvane::app
