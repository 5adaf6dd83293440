// What a run does with a backup that an earlier run left, planned from its manifest
// (outside input) through the gate and from what is on the disk now, before anything is
// changed. The set-aside writes the records of a group of parts first and only then
// renames them, so a run that was killed may have left records whose renames never
// happened (the part is still at its place and its backup name is absent) beside
// records whose renames did: only the latter have anything to put back or delete. The
// backup carries the plan out through the executor (backup_win.h), which checks each
// change again when it makes it. Portable.
//
//   record                  put back (no completion mark)   completed, or an uninstall
//   file or folder, gate    PutBack (original, backup)      Delete / RemoveFolder
//   allows both paths,                                      (the backup name)
//   backup name there
//   the same, backup name   Leave: it was never set aside   Leave: nothing to delete
//   absent
//   key or value the gate   PutBack (its registry part)     no action (no copy)
//   allows
//   anything the gate       Leave (the gate logs why)       Leave
//   refuses
//
// The completion mark is no action. The gate is asked before the disk: nothing is
// looked at outside the product's places.
#pragma once

#include <vector>

#include "app/removal/backup_manifest.h"
#include "app/removal/removal_action.h"
#include "app/removal/removal_gate.h"

namespace kelvane::app {

// What the plan asks of the file system.
class RecoveryFacts {
public:
    virtual ~RecoveryFacts() = default;
    // True when a file or folder is at the path now.
    virtual bool exists(const GatedPath& path) = 0;
};

// For a put-back (putBack, and no completion mark among the records): one action per
// record but the mark, newest first. Otherwise one per file and folder record, in
// manifest order. Each action's `source` is its record's index.
RemovalPlan planRecovery(const std::vector<ManifestRecord>& records, bool putBack, const RemovalGate& gate,
                         RecoveryFacts& facts);

}  // namespace kelvane::app
