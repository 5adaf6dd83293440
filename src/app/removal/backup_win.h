// The backup of a previous installation during a reinstall: what the removal takes
// away is set aside instead of destroyed, so that a failed installation can put the
// previous one back exactly.
//
//   files and folders   files, and the folders the removal has emptied, are moved
//                       (renamed, same volume) into a backup folder: those of the
//                       installation directory into a folder inside it, all others
//                       (shortcuts, start-menu folders, plug-in files) into the group's
//                       backup folder in the user's temporary folder
//   registry            every key and value is read (type and bytes) before it is
//                       deleted
//
// Each part becomes an entry of the undo journal. Every part is also written, before it
// is set aside, to a manifest in the group's backup folder, so that a run that is
// killed leaves a backup that the next run finds (recoverSetAside):
//
//   record   byte kind, then fields; strings as in every format of the system (32-bit
//            big-endian byte length, UTF-8); numbers 32-bit big-endian unless said
//   'F'      original path, backup path              a file set aside
//   'D'      original path, backup path, last-write time (64-bit, FILETIME units)
//                                                    an emptied folder set aside
//   'K'      root ("HKCU"/"HKLM"), key path, count, then count times (name, type,
//            byte count, bytes)                      a key with its values, deleted
//   'V'      root, key path, name, type, byte count, bytes   a value, deleted
//   'C'      (no fields)                             the new installation is complete
//
// A record cut short by a kill ends the manifest.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <vector>

#include "app/registry_win.h"
#include "app/removal/deletion_ladder.h"
#include "app/removal/removal_rules.h"
#include "app/undo_journal.h"
#include "core/text.h"
#include "platform/path.h"

namespace kelvane::app {

// The group's backup folder in the user's temporary folder (the manifest, and what lies
// outside the installation directory), and the name of the backup folder inside the
// installation directory.
Text backupHomeFolder(TextView group);
Text backupFolderName(TextView group);

class SetAsideBackup {
public:
    // `directory` is the installation directory being removed (none: unknown).
    SetAsideBackup(TextView group, const std::optional<platform::FilePath>& directory, UndoJournal& journal);
    ~SetAsideBackup();
    SetAsideBackup(const SetAsideBackup&) = delete;
    SetAsideBackup& operator=(const SetAsideBackup&) = delete;

    // The removal ladder's file operations, whose deletions set files aside and whose
    // folder removals are noted (a failure is raised as the system's, and the ladder
    // goes on as it always does).
    RemovalFiles& files();
    // The registry, whose deletions of keys and values read them first, and the roots to
    // remove below (HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE).
    Registry& registry();
    RegistryKey& root(HKEY key);

    // Ends the backup. putBack: the journal has put the parts back; the emptied backup
    // folders go (all of it stays when something could not be put back, for the next
    // run). Otherwise the new installation stands: the manifest is marked complete and
    // the backup deleted; what is locked comes back in the list, to be deferred.
    DeferredDeletionList finish(bool putBack);

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Looks for a backup that an earlier run of the group left (it was killed or could not
// put everything back). When that run completed its installation, or when `putBack` is
// false (an uninstall, which removes everything anyway), the backup is deleted (what is
// locked is deferred to the next start); otherwise the previous installation is put
// back from it, newest part first, and the backup removed. Logs what it does (INFO,
// group "uninst"); raises no IoFailure.
void recoverSetAside(TextView group, bool putBack);

}  // namespace kelvane::app
