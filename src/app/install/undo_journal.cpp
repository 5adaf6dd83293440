#include "app/install/undo_journal.h"

namespace kelvane::app {

bool UndoJournal::ensureDirectory(const platform::FilePath& directory) {
    if (files_.exists(directory)) {
        return files_.isDirectory(directory);
    }
    const std::optional<platform::FilePath> parent = directory.parent();
    if (!parent || !ensureDirectory(*parent)) {
        return false;
    }
    recordCreated(directory);
    return files_.makeDirectory(directory);
}

void UndoJournal::rollback(Scope scope) {
    for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
        switch (entry->kind) {
            case Kind::CreatedPath:
                if (scope != Scope::PreviousOnly)
                    files_.remove(entry->path);  // a folder that still holds other files stays
                break;
            case Kind::SetAside:
                if (scope != Scope::NewInstallationOnly) entry->part->putBack();
                break;
        }
    }
}

bool UndoJournal::holdsSetAside() const {
    for (const Entry& entry : entries_) {
        if (entry.kind == Kind::SetAside) return true;
    }
    return false;
}

}  // namespace kelvane::app
