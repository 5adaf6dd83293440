// The undo journal of one installation: every change this run made to the system, in
// the order it was made, so that a failed installation can take back exactly those
// changes, newest first. It holds the files and folders this run created (files of the
// packages, the folders made for them, the shortcuts) and what the removal of the
// previous installation set aside instead of destroying it (files, folders, shortcuts,
// registry keys and values: each put back by its own entry). Another kind of change
// that must be taken back on failure becomes a new Kind here, recorded where the change
// is made and undone in rollback(), and nowhere else.
#pragma once

#include <memory>
#include <vector>

#include "core/text.h"
#include "platform/path.h"

namespace kelvane::app {

// What the journal asks of the file system. install_services_win.cpp implements it over
// the platform layer; tests give a fake.
class JournalFileSystem {
public:
    virtual ~JournalFileSystem() = default;
    virtual bool exists(const platform::FilePath& path) = 0;
    virtual bool isDirectory(const platform::FilePath& path) = 0;
    // Creates one directory (its parent exists); false when that fails.
    virtual bool makeDirectory(const platform::FilePath& path) = 0;
    // Removes an (empty) directory or deletes a file; false when that fails.
    virtual bool remove(const platform::FilePath& path) = 0;
    // Copies the file `from` onto `to` (replacing a file there); false when that fails.
    virtual bool copyFile(const platform::FilePath& from, const platform::FilePath& to) = 0;
};

// One part of the previous installation that was set aside (moved into the backup,
// or read before it was deleted), and how it is put back.
class SetAsidePart {
public:
    virtual ~SetAsidePart() = default;
    // Puts the part back where and as it was. A part that cannot be put back is logged
    // and stays in the backup; nothing is raised.
    virtual void putBack() = 0;
};

class UndoJournal {
public:
    enum class Kind {
        CreatedPath,  // a file, folder or shortcut that did not exist before this run
        SetAside,     // a part of the previous installation, set aside by its removal
    };
    struct Entry {
        Kind kind;
        platform::FilePath path;             // CreatedPath
        std::shared_ptr<SetAsidePart> part;  // SetAside
    };
    // What a rollback takes back.
    enum class Scope {
        Everything,          // this run's own changes, then the previous installation put back
        PreviousOnly,        // only the previous installation put back (nothing of this run was made)
        NewInstallationOnly  // only this run's own changes; what was set aside stays set aside
    };

    explicit UndoJournal(JournalFileSystem& files) : files_(files) {}

    // Records a file or shortcut this run is about to write or has written (recorded
    // before the first write, a file that fails half-way is still removed).
    void recordCreated(const platform::FilePath& path) { entries_.push_back({Kind::CreatedPath, path, nullptr}); }
    // Records a part of the previous installation once it has been set aside.
    void recordSetAside(std::shared_ptr<SetAsidePart> part) {
        entries_.push_back({Kind::SetAside, platform::FilePath(), std::move(part)});
    }

    // True when `directory` exists afterwards. An existing path answers whether it is a
    // directory; otherwise the parent is ensured first (a path without a parent fails),
    // then the directory is recorded and created. Parents are recorded before children.
    bool ensureDirectory(const platform::FilePath& directory);

    // Takes back the recorded changes of `scope`, newest first: a created path that is a
    // directory is removed as an (empty) directory, anything else as a file; a set-aside
    // part is put back. A change that cannot be taken back is left as it is; the journal
    // keeps its entries.
    void rollback(Scope scope = Scope::Everything);
    // True when the removal set any part of the previous installation aside.
    bool holdsSetAside() const;

    const std::vector<Entry>& entries() const { return entries_; }

private:
    JournalFileSystem& files_;
    std::vector<Entry> entries_;
};

}  // namespace kelvane::app
