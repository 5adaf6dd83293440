// The undo journal of one installation: every change this run made to the system, in
// the order it was made, so that a failed installation can take back exactly those
// changes, newest first. Today it holds the files and folders this run created (files
// of the packages, the folders made for them, the shortcuts); another kind of change
// that must be taken back on failure becomes a new Kind here, recorded where the change
// is made and undone in rollback(), and nowhere else.
#pragma once

#include <vector>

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
};

class UndoJournal {
public:
    enum class Kind {
        CreatedPath,  // a file, folder or shortcut that did not exist before this run
    };
    struct Entry {
        Kind kind;
        platform::FilePath path;
    };

    explicit UndoJournal(JournalFileSystem& files) : files_(files) {}

    // Records a file or shortcut this run is about to write or has written (recorded
    // before the first write, a file that fails half-way is still removed).
    void recordCreated(const platform::FilePath& path) { entries_.push_back({Kind::CreatedPath, path}); }

    // True when `directory` exists afterwards. An existing path answers whether it is a
    // directory; otherwise the parent is ensured first (a path without a parent fails),
    // then the directory is recorded and created. Parents are recorded before children.
    bool ensureDirectory(const platform::FilePath& directory);

    // Takes back every recorded change, newest first: a created path that is a
    // directory is removed as an (empty) directory, anything else as a file. A change
    // that cannot be taken back is left as it is; the journal keeps its entries.
    void rollback();

    const std::vector<Entry>& entries() const { return entries_; }

private:
    JournalFileSystem& files_;
    std::vector<Entry> entries_;
};

}  // namespace kelvane::app
