// How a removal takes away one file or folder that may be in use: delete it; else move
// it into the temporary folder under a fresh "lum....tmp" name; else rename it onto
// such a name beside itself; else leave it and defer its deletion to the next system
// start. The steps are portable over RemovalFiles, the few file operations they need:
// removal_files_win.h gives the Win32 form, the tests a fake, so that every step is tested
// on the host too (a deferral that the system refuses among them).
// Log lines: INFO, group "uninst", unless said otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/removal/removal_action.h"
#include "app/removal/removal_rules.h"
#include "core/text.h"

namespace kelvane {

// When a file or folder was made and last written.
struct FileTimes {
    int64_t created = 0;
    int64_t written = 0;
};

// The file operations of the ladder. Each operation that changes something raises an
// IoFailure (a SystemError carrying the Win32 code) when the system refuses it.
class RemovalFiles {
public:
    virtual ~RemovalFiles() = default;
    virtual void deleteFile(const Text& path) = 0;
    // Removes an empty folder.
    virtual void removeDirectory(const Text& path) = 0;
    virtual bool exists(const Text& path) = 0;
    virtual bool isDirectory(const Text& path) = 0;
    // The user's temporary folder, with its trailing backslash.
    virtual Text temporaryFolder() = 0;
    // Creates an empty file of a new unique name "lum" + hexadecimal digits + ".tmp" in
    // `folder` and returns its path.
    virtual Text newTemporaryName(const Text& folder) = 0;
    // Moves `from` onto `to`, replacing the file there (MOVEFILE_REPLACE_EXISTING).
    virtual void moveReplacing(const Text& from, const Text& to) = 0;
    // Asks the system to delete `path` at the next start (MOVEFILE_DELAY_UNTIL_REBOOT);
    // only an administrator may, so a standard account is refused.
    virtual void deleteAtRestart(const Text& path) = 0;
    // The full path text of `path`.
    virtual Text absolute(const Text& path) = 0;
    // False when the path is not the removal's to change (removal_gate.h; logged there):
    // the ladder then leaves it, neither moved nor deferred.
    virtual bool mayChange(const Text& path) {
        (void)path;
        return true;
    }
    // When `path` was made and last written (milliseconds since 1970-01-01 UTC, as the
    // system clock counts); none when the system does not say.
    virtual std::optional<FileTimes> times(const Text& path) {
        (void)path;
        return std::nullopt;
    }
};

// Deletes the file. When that fails and the file still exists: moves it onto a fresh
// temporary name in the temporary folder (deferring that name), or, when that fails
// (then never again for this list), onto such a name in the file's own folder
// (deferring that name), or else defers the file itself. True when the file is gone or
// in the temporary folder; false when something is left in its folder (a file the
// removal may not change is left as it is: false, nothing deferred). Failures other
// than IoFailure pass.
bool deleteFileOrDefer(RemovalFiles& files, DeferredDeletionList& list, const Text& file);

// Removes the (empty) directory. True when it is gone or never existed, and when the
// path names a file (nothing to remove: the file is neither deleted nor deferred);
// otherwise its removal is deferred and the result is false.
bool deleteDirectoryOrDefer(RemovalFiles& files, DeferredDeletionList& list, const Text& directory);

// How the executor step handles a deletion that fails.
enum class FailedDeletion {
    // The ladder: a file is moved aside or deferred (deleteFileOrDefer), a folder
    // deferred (deleteDirectoryOrDefer), into the list.
    Ladder,
    // The next-logon cleaner's: it is left, logged ("When deleting " + path + " at the
    // logon: " + failure); a deletion logs "Deleted " + path + " at the logon". A path
    // that is gone when its deletion fails counts as deleted.
    Leave,
};

// Carries out a plan (app/removal/removal_plan.h) in order: Delete and RemoveFolder
// through `files` (which checks each change again: the gate, and no link on the way),
// a failed one handled as `onFailure` says; DeleteAtRestart through
// files.deleteAtRestart (a refusal logged, "When scheduling deletion of " + path + ":
// "); Leave logs its reason. SetAside, PutBack and HandToNextLogon are not this step's
// (the backup and the next-logon list carry them out): an assertion failure. Returns,
// per action, whether what it names is gone now (or moved into the temporary folder, or
// handed to the system); a Leave is false. Failures other than IoFailure pass.
std::vector<bool> carryOut(const app::RemovalPlan& plan, RemovalFiles& files, DeferredDeletionList& list,
                           FailedDeletion onFailure = FailedDeletion::Ladder);

// What scheduleDeferredDeletions did with the entries, each in list order.
struct DeferralResult {
    std::vector<Text> scheduled;  // the system deletes them at its next start
    std::vector<Text> refused;    // the system refused: left for a mechanism that needs no administrator
};

// Asks the system to delete every entry's path at the next start, in order; an entry
// whose path is gone by now, or that the removal may not change, is skipped. A refusal is logged per entry ("When
// scheduling deletion of " + entry + ": " + failure).
DeferralResult scheduleDeferredDeletions(RemovalFiles& files, const DeferredDeletionList& list);

}  // namespace kelvane
