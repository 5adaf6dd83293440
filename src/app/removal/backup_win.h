// The backup of a previous installation during a reinstall: what the removal takes
// away is set aside instead of destroyed, so that a failed installation can put the
// previous one back exactly.
//
//   files and folders   files, and the folders the removal has emptied, are renamed
//                       into a backup folder beside them (same volume: no copy, no free
//                       space needed): those of the installation directory into the
//                       backup folder inside it, those of the start-menu Programs
//                       folder (the product's folder and its shortcuts) into the backup
//                       folder in Programs, everything else (the desktop shortcut, the
//                       plug-in files) into a backup folder in their own folder. Backup
//                       folders are hidden. Nothing goes into the temporary folder.
//   registry            every key and value is read (type and bytes) before it is
//                       deleted
//
// A part that cannot be set aside stops the removal (SetAsideFailure); it is never
// deleted or moved elsewhere instead. Each part becomes an entry of the undo journal.
// The files and folders are planned first (the removal names them, the gate checks
// each) and then set aside in groups. Every part is also written, before it is set
// aside, to the manifest in the backup folder inside the installation directory, and
// the manifest is flushed to the disk (once per group: the group's records, then its
// renames), so that a run that is killed, or a power cut, leaves a backup that the next
// run finds (recoverSetAside; a record whose rename never happened has nothing to put
// back):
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
// A record cut short by a kill ends the manifest. A manifest holds at most
// kMaxManifestBytes bytes and kMaxManifestRecords records: the writer stops the removal
// before it would write more (room for 'C' stays), and the reader refuses a larger one
// (backup_manifest.h, portable, which reads and writes the records).
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/install/undo_journal.h"
#include "app/registration/registry_win.h"
#include "app/removal/backup_manifest.h"
#include "app/removal/deletion_ladder.h"
#include "app/removal/removal_gate.h"
#include "app/removal/removal_rules.h"
#include "core/text.h"
#include "platform/path.h"

namespace kelvane::app {

// The name of the group's backup folders (inside the installation directory, and beside
// what is set aside elsewhere), and of the manifest inside the installation directory's.
Text backupFolderName(TextView group);
inline constexpr char16_t kManifestName[] = u"set-aside.dat";

class SetAsideBackup {
public:
    // `directory` is the installation directory being removed; its backup folder holds
    // the manifest, or, when a file has the directory's name, the one in `fallback`
    // (the installation directory of the new installation). Without either, nothing
    // can be set aside and the first part stops the removal. Every move, folder and
    // deletion of the backup and every part it puts back passes `gate` (removal_gate.h)
    // and the executor: what is not the product's, or lies through a link, is neither
    // set aside nor put back.
    SetAsideBackup(TextView group, const std::optional<platform::FilePath>& directory, UndoJournal& journal,
                   const RemovalGate& gate, const std::optional<platform::FilePath>& fallback = std::nullopt);
    ~SetAsideBackup();
    SetAsideBackup(const SetAsideBackup&) = delete;
    SetAsideBackup& operator=(const SetAsideBackup&) = delete;

    // The removal ladder's file operations, whose deletions plan the set-aside of files
    // and whose folder removals that of the folders the plan empties; from then on the
    // part counts as gone for the ladder's questions. A part that cannot be planned
    // (its paths fail the gate, its backup folder cannot be made) raises
    // SetAsideFailure; a file or folder that is not there raises as a deletion would.
    RemovalFiles& files();
    // Carries out what is planned, in groups: the records of a group are written and
    // flushed at once, then its parts renamed, then the next group. A part that cannot
    // be renamed, or a group that the manifest cannot hold, raises SetAsideFailure
    // (what was renamed before is in the journal); what is not done by then is
    // dropped. A deletion of a registry key or value carries out what is planned
    // first, so the parts go in the order the removal named them.
    void carryOut();
    // The registry, whose deletions of keys and values read them first (SetAsideFailure
    // when one that exists cannot be read), and the roots to remove below
    // (HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE).
    Registry& registry();
    RegistryKey& root(HKEY key);

    // Ends the backup. putBack: the journal has put the parts back; the emptied backup
    // folders go (all of it stays when something could not be put back, for the next
    // run). Otherwise the new installation stands: the manifest is marked complete
    // (flushed before anything is deleted) and the backup deleted, the installation
    // directory's backup folder whole; what is locked comes back in the list, to be
    // deferred.
    DeferredDeletionList finish(bool putBack);

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Looks in each of `directories` (the installation directories a previous run may have
// used) for the backup folder that an earlier run of the group left (it was killed or
// could not put everything back). When its manifest says that run completed its
// installation, or when `putBack` is false (an uninstall, which removes everything
// anyway), the backup is deleted (what is locked is deferred to the next start);
// otherwise the previous installation is put back from it, newest part first, and the
// emptied backup removed. A backup folder without a manifest it can read (the manifest
// was deleted, or is larger or malformed) names nothing to put back: an uninstall
// deletes it whole (links in it are removed, never followed); a reinstall leaves it as
// it is until its own installation is complete, and then deletes it with its own
// backup. The manifest is outside input: each part it names is put back or deleted only
// when `gate` allows it (its file paths and its registry keys and values), never
// through a link; a backup folder that is not the product's or lies through a link is
// left. A backup folder at or below `lowIntegrityFolder` (LocalAppDataLow, where a
// protected-mode installation lives and any low-integrity program can write) has only
// its files and folders put back, never the registry keys and values its manifest
// names. Logs what it does (INFO, group "uninst"); raises no IoFailure.
void recoverSetAside(TextView group, const std::vector<platform::FilePath>& directories, bool putBack,
                     const RemovalGate& gate,
                     const std::optional<platform::FilePath>& lowIntegrityFolder = std::nullopt);

}  // namespace kelvane::app
