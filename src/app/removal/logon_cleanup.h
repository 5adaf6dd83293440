// Deleting at the user's next logon what a removal left and the system refused to
// delete at its next start (only administrators may defer a deletion to the restart; a
// standard account is refused). It needs no administrator:
//
//   HKCU\Software\Microsoft\Windows\CurrentVersion\RunOnce
//       productName(g) + " cleanup" = quoted cleaner exe + " -cleanup:" + g
//   HKCU\Software\Quenbrook\Cleanup\<productName(g)>
//       "0", "1", ... = the entries ("f"/"d" + absolute path), in order
//       "InstallDir" = the installation folder they were left in
//       "Written" = when entries were last added (what is made or written at an
//                   entry's path after it is not what the removal left)
//
// Windows runs a RunOnce command at the user's next logon and deletes the value before
// it does. The cleaner is a reference client (`QuenbrookClient.exe -cleanup:g`): it
// deletes the entries, then its list, its RunOnce value (so that a run before the logon
// removes it too) and the keys left empty; a cleaner that is itself an entry (a copy in
// the temporary folder) is deleted after it has ended. Portable over the Registry and
// RemovalFiles interfaces; log lines INFO, group "uninst".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/registration/registry.h"
#include "app/removal/deletion_ladder.h"
#include "app/removal/removal.h"
#include "app/removal/removal_action.h"
#include "app/removal/removal_gate.h"
#include "core/text.h"
#include "platform/path.h"

namespace kelvane::app {

// "Software\Microsoft\Windows\CurrentVersion\RunOnce", below HKEY_CURRENT_USER.
Text runOnceKeyPath();
// productName(g) + " cleanup": the RunOnce value of group g.
Text logonCleanupValueName(TextView group);
// "Software\Quenbrook\Cleanup\" + productName(g): where the entries wait.
Text logonCleanupListPath(TextView group);
// The RunOnce command: the cleaner quoted as one argument, then " -cleanup:" + g.
Text logonCleanupCommand(TextView cleanerExe, TextView group);

// The longest command Windows starts from a RunOnce value: 260 characters with the
// terminating NUL.
inline constexpr size_t kMaxRunOnceCommand = 259;
// Whether Windows starts the cleaner from its RunOnce command. Windows NT starts Run
// and RunOnce commands through the shell (ShellExecuteEx), which picks the program by
// its file type, so the cleaner's name must end with ".exe" (case ignored); and the
// whole command must hold at most kMaxRunOnceCommand characters.
bool runOnceStarts(TextView cleanerExe, TextView group);
// The spelling of the cleaner that its RunOnce command names: `longPath` when Windows
// starts that, else `shortPath` (its 8.3 form, none when the volume has none) when
// Windows starts that; none when neither fits.
std::optional<Text> runOnceCleanerSpelling(TextView group, TextView longPath, const std::optional<Text>& shortPath);

// The command line that deletes `file` once the cleaner has ended: the system's command
// interpreter waits a few seconds (the system's ping) and deletes it, five times at
// most. Every program is named by its full path in `systemFolder`, so that nothing in
// the working folder or on the PATH is run instead; the file's path is not in the
// command but in the environment variable `variable`, which the interpreter expands
// once and uses quoted, so that no character of it (%, &, ^, !, ...) can change what
// the command does. /d leaves out the interpreter's AutoRun commands, /v:off delayed
// expansion, /s keeps the quotes inside the command as they are. Run it with the
// system folder as the working folder.
Text selfDeletionCommand(TextView systemFolder, TextView variable);

// The long form of a path as the system gives it (GetLongPathNameW: every 8.3
// component expanded), the path itself when the system gives none (it does not exist).
using LongFormOf = std::function<Text(TextView path)>;
// Whether two spellings of a path name the same file: their long forms, compared as
// paths are (case ignored, "/" as a backslash, no trailing separator), are equal.
bool isSamePath(TextView a, TextView b, const LongFormOf& longForm);

// Adds the entries to group g's list (after the ones already waiting, each entry once)
// and writes the RunOnce value with the cleaner's command. Logs for each new entry
// "Deletes " + path + " at the next logon of the user instead". Returns false when the
// registry refused (logged as "When writing the deletions for the next logon: " +
// failure); raises no IoFailure.
// `installation`, the folder the entries were left in, is kept with them ("InstallDir"):
// the installation record that names it may be gone by the logon.
bool scheduleAtNextLogon(Registry& registry, RegistryKey& user, TextView group, TextView cleanerExe,
                         const std::vector<Text>& entries,
                         const std::optional<platform::FilePath>& installation = std::nullopt);

// What a removal leaves for later, once scheduleLeftovers has handed it to the system.
struct LaterDeletions {
    std::vector<Text> atRestart;  // the system deletes them at its next start
    std::vector<Text> atLogon;    // the system refused; the user's next logon deletes them
    std::vector<Text> staying;    // refused, and no cleaner or no list could be written
};

// Hands what the system refused to delete at its next start (outcome.notDeferred) to
// the next logon of the user, with `cleaner` as the program that deletes them (none:
// there is none, and they stay; logged). Raises no IoFailure.
LaterDeletions handOverToNextLogon(Registry& registry, RegistryKey& user, TextView group, const RemovalOutcome& outcome,
                                   const std::optional<Text>& cleaner);

// Drops from group g's list every entry that the new installation has written again: a
// file entry that is one of `written`, a folder entry at or above one of them (the
// cleaner would take away the new installation). The mechanism goes when nothing is
// left in the list. Each drop is logged ("Does not delete " + path + " at the next
// logon: the new installation has written it"). Raises no IoFailure.
void forgetRewrittenForNextLogon(Registry& registry, RegistryKey& user, TextView group,
                                 const std::vector<platform::FilePath>& written);

// The installation folder kept with group g's list; none when there is none. Outside
// input like the record's InstallDir: it only names a place for the gate, in which
// the rules of an installation folder hold (a folder that is not the product's own
// keeps everything but the product's names).
std::optional<platform::FilePath> installationForNextLogon(Registry& registry, RegistryKey& user, TextView group);

// The entries waiting in group g's list, in order (none when there is no list).
std::vector<Text> entriesForNextLogon(Registry& registry, RegistryKey& user, TextView group);

// Whether a file or folder with these times was made (a new creation time: deleted and
// made again) or written (a new last-write time) after `listed`, the list's time.
bool writtenSinceListed(const FileTimes& times, int64_t listed);

struct LogonCleanupResult {
    std::vector<Text> deleted;  // entries that are gone now (or were gone already)
    std::vector<Text> left;     // entries that could not be deleted, or are no longer the removal's
    // Entries whose file or folder was made or written after the list: not what the
    // removal left, so they stay, and no deletion is missing.
    std::vector<Text> rewritten;
    // The entry of `self`, the running cleaner: it can go only once the process has ended.
    std::optional<Text> self;
};

// What the cleaner does with each entry of the list, planned before the first deletion
// (removal_plan.h): a Delete (a "f" entry) or RemoveFolder (a "d" entry) for each
// entry that is to go, a Leave with its line for each that stays, each with the
// entry's index as its source; the entries that are gone already and the one of the
// running cleaner have no action.
struct LogonCleanupPlan {
    enum class Fate { Delete, Gone, Self, Rewritten, Left };
    RemovalPlan actions;
    std::vector<Fate> fates;  // per entry
};
// The plan for `entries` as runLogonCleanup makes it (below), with each entry's times
// read before (none: not known) and the list's time `listed`.
LogonCleanupPlan planLogonCleanup(const std::vector<Text>& entries, const std::vector<std::optional<FileTimes>>& times,
                                  const std::optional<int64_t>& listed, RemovalFiles& files,
                                  const std::optional<Text>& self, const LongFormOf& longForm, const RemovalGate& gate);

// Deletes group g's waiting entries that `gate` allows (the list is outside input:
// any other entry is logged by the gate and left): a "f" entry when it is a file, a "d"
// entry when it is an empty folder (a "d" entry that names a file, or a folder that
// holds anything, is left), unless it was made or written after the list's time
// ("Written": writtenSinceListed over RemovalFiles::times, every entry's read before
// the first deletion, which writes its folder; a list without a time as before); a "f" entry that is a folder now is
// left (it is not what the removal left behind). The entry naming `self` (in any spelling: isSamePath over `longForm`)
// is not tried but reported. Afterwards the list, the RunOnce value and the keys "Software\Quenbrook\Cleanup" and
// "Software\Quenbrook" when they are left empty are deleted, whatever was left: the mechanism runs once. Planned
// first (planLogonCleanup), then carried out by the executor step (carryOut, FailedDeletion::Leave: a deletion that
// fails is left, never moved aside). Raises no IoFailure.
LogonCleanupResult runLogonCleanup(Registry& registry, RegistryKey& user, RemovalFiles& files, TextView group,
                                   const std::optional<Text>& self, const LongFormOf& longForm,
                                   const RemovalGate& gate);

}  // namespace kelvane::app
