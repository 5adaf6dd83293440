// The one executor of a removal's changes to files: every deletion, move, folder
// removal, folder creation and deferral of the removal, the backup and the next-logon
// cleaner is made here, on a GatedPath (removal_gate.h), never on a raw path.
//
// Links are never followed. At the moment of each change, every folder from the
// place's root down to the parent of the name is opened and held (ExecutorSystem::hold:
// under Win32 a handle opened with FILE_FLAG_OPEN_REPARSE_POINT and
// FILE_FLAG_BACKUP_SEMANTICS, for listing, shared for reading and writing but not for
// deleting), and only then checked: none of them may be a junction or symbolic link,
// nor the name itself (the root may be one only in a place of names, where nothing
// below it is reached). While the folders are held, no other program can rename, move
// or replace them, so the checked path is the path the change acts on; the holds go
// when the change returns, or, inside a Batch, when a later change no longer needs them
// (another folder, or the folder itself removed or renamed by the executor) or the
// batch ends: a folder of many files then costs one chain of opens and checks, since a
// folder that stayed held cannot have been swapped meanwhile (the name itself is still
// checked at each change). The attributes are read by path (not from the held handle):
// that is what Wine reports a host's symbolic link in, and a held folder cannot change
// under its name meanwhile. A change that fails the check is logged and refused with an
// IoFailure, so that a caller's usual failure handling leaves the path as it is.
//
// Portable over ExecutorSystem: removal_executor_win.h gives the Win32 form, the tests
// an in-memory file system with links and volumes.
#pragma once

#include <memory>
#include <vector>

#include "app/removal/deletion_ladder.h"
#include "app/removal/removal_gate.h"
#include "core/text.h"
#include "platform/path.h"

namespace kelvane::app {

// What the executor asks of the system. Each change raises an IoFailure (a SystemError
// with the Win32 code) when the system refuses it.
class ExecutorSystem {
public:
    // A folder held against being renamed, moved or replaced, until it is destroyed.
    class Hold {
    public:
        virtual ~Hold() = default;
    };

    virtual ~ExecutorSystem() = default;
    // Raises an IoFailure when the folder cannot be opened (it is gone, or not a folder).
    virtual std::unique_ptr<Hold> hold(const platform::FilePath& folder) = 0;
    // A junction, symbolic link or other reparse point; false when nothing is there.
    virtual bool isLink(const platform::FilePath& path) = 0;
    virtual bool isDirectory(const platform::FilePath& path) = 0;
    virtual void deleteFile(const platform::FilePath& path) = 0;
    virtual void removeDirectory(const platform::FilePath& path) = 0;
    // A rename (never a copy); replace: over a file of that name (MOVEFILE_REPLACE_EXISTING).
    virtual void move(const platform::FilePath& from, const platform::FilePath& to, bool replace) = 0;
    // Makes the folder (and, for a place's root, the folders above it that are missing).
    virtual void makeDirectory(const platform::FilePath& path) = 0;
    virtual void deleteAtRestart(const platform::FilePath& path) = 0;
};

// The changes a removal makes to files, each on a gated path. The executor makes them;
// the backup of a reinstall makes its deletions by setting aside, through the
// executor.
class GatedChanges {
public:
    virtual ~GatedChanges() = default;
    virtual void deleteFile(const GatedPath& path) = 0;
    virtual void removeDirectory(const GatedPath& path) = 0;
    virtual void move(const GatedPath& from, const GatedPath& to, bool replace) = 0;
    virtual void deleteAtRestart(const GatedPath& path) = 0;
    // True (logged) when the path or a folder on the way to it from the place's root is
    // a link now: a question, so that a caller does not go on to other means; each
    // change checks again when it is made.
    virtual bool throughLink(const GatedPath& path) = 0;
};

class RemovalExecutor : public GatedChanges {
public:
    explicit RemovalExecutor(ExecutorSystem& system) : system_(system) {}
    RemovalExecutor(const RemovalExecutor&) = delete;
    RemovalExecutor& operator=(const RemovalExecutor&) = delete;

    // While one lives, the folders held for a change stay held for the next changes
    // that need them (consecutive changes in the same folder); all go when the
    // outermost batch ends. Other programs cannot rename those folders meanwhile, so a
    // batch spans a run of changes, not a whole install.
    class Batch {
    public:
        explicit Batch(RemovalExecutor& executor) : executor_(executor) { ++executor_.batches_; }
        ~Batch() {
            if (--executor_.batches_ == 0) executor_.held_.clear();
        }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        RemovalExecutor& executor_;
    };

    void deleteFile(const GatedPath& path) override;
    void removeDirectory(const GatedPath& path) override;
    void move(const GatedPath& from, const GatedPath& to, bool replace) override;
    void deleteAtRestart(const GatedPath& path) override;
    bool throughLink(const GatedPath& path) override;
    // Creates the folder; its parent must exist.
    void makeDirectory(const GatedPath& path);
    // Creates the folder and every missing folder above it up to the place's root, the
    // root included (its parent must exist).
    void makeDirectories(const GatedPath& path);

private:
    // A folder the executor holds, and whether it was found to be no link (a place's
    // root that may be one is held unchecked).
    struct Held {
        platform::FilePath folder;
        std::unique_ptr<ExecutorSystem::Hold> hold;
        bool checked = false;
    };
    class Change;
    // Holds the folders from the root down to the path's parent and checks them and
    // the path; raises (logged) when one is a link.
    void secure(const GatedPath& path);
    // Releases the held folders that the change on `paths` does not pass through
    // (among them any folder it removes or renames).
    void keepOnly(const std::vector<const GatedPath*>& paths);
    Held* findHeld(const platform::FilePath& folder);

    ExecutorSystem& system_;
    std::vector<Held> held_;
    int batches_ = 0;
};

// The deletion ladder's file operations (deletion_ladder.h) through the gate: the
// ladder leaves a path the gate refuses (mayChange), and a change of one is refused as
// the system would refuse it (an IoFailure). `base` answers the questions (exists, the
// temporary folder, new temporary names, absolute paths); every change goes to
// `changes` (the executor, or a backup that sets aside).
class GatedRemovalFiles : public RemovalFiles {
public:
    GatedRemovalFiles(const RemovalGate& gate, GatedChanges& changes, RemovalFiles& base)
        : gate_(gate), executor_(changes), base_(base) {}

    bool mayChange(const Text& path) override;

    void deleteFile(const Text& path) override;
    void removeDirectory(const Text& path) override;
    bool exists(const Text& path) override { return base_.exists(path); }
    bool isDirectory(const Text& path) override { return base_.isDirectory(path); }
    Text temporaryFolder() override { return base_.temporaryFolder(); }
    Text newTemporaryName(const Text& folder) override { return base_.newTemporaryName(folder); }
    void moveReplacing(const Text& from, const Text& to) override;
    void deleteAtRestart(const Text& path) override;
    Text absolute(const Text& path) override { return base_.absolute(path); }
    std::optional<FileTimes> times(const Text& path) override { return base_.times(path); }

    // The gated path, or an IoFailure naming the refusal (logged by the gate).
    GatedPath gated(const Text& path) const;

private:
    const RemovalGate& gate_;
    GatedChanges& executor_;
    RemovalFiles& base_;
};

}  // namespace kelvane::app
