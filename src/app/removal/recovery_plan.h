// What a run does with a backup that an earlier run left, planned from its manifest
// alone (outside input) through the gate, before anything is changed: each part is put
// back, its copy deleted, or left as it is. The backup carries the plan out through the
// executor (backup_win.h), which checks each change again when it makes it. Portable.
#pragma once

#include <cstddef>
#include <vector>

#include "app/removal/backup_manifest.h"
#include "app/removal/removal_gate.h"

namespace kelvane::app {

enum class RecoveryAction {
    PutBack,     // the part goes back where it was
    DeleteCopy,  // its copy in the backup goes (the earlier run completed, or an uninstall)
    Leave,       // the gate refuses the part: nothing of it is touched (logged)
};

struct RecoveryStep {
    RecoveryAction action;
    size_t record;  // its index in the manifest's records
};

// For a put-back (putBack, and no completion mark among the records): every part newest
// first, PutBack when the gate allows it (a file's or folder's original and backup
// paths; a key's or value's root, path and name), else Leave. Otherwise every file and
// folder part in manifest order, DeleteCopy when the gate allows its backup path, else
// Leave (keys and values have no copy). The completion mark is no step.
std::vector<RecoveryStep> planRecovery(const std::vector<ManifestRecord>& records, bool putBack,
                                       const RemovalGate& gate);

}  // namespace kelvane::app
