// Removing a previous installation's files: every file is deleted, or moved aside, or
// its deletion is deferred to the next system start, so that removal never stops at a
// file that is in use. Log lines: INFO, group "uninst", unless said otherwise. No
// function here raises an IoFailure; other failures pass.
#pragma once

#include <vector>

#include "app/removal/deletion_ladder.h"
#include "app/removal/removal_plan.h"
#include "app/removal/removal_rules.h"
#include "core/text.h"
#include "platform/path.h"

namespace kelvane {

// The ladder's file operations over the platform layer (MoveFileEx, GetTempFileName).
RemovalFiles& platformRemovalFiles();

// The ladder of deletion_ladder.h over the list's file operations (platformRemovalFiles()
// when it names none).
bool deleteFileOrDefer(DeferredDeletionList& list, const Text& file);

// Removes the (empty) directory. True when it is gone or never existed, and when the
// path names a file (nothing to remove: the file is neither deleted nor deferred);
// otherwise its removal is deferred and the result is false.
bool deleteDirectoryOrDefer(DeferredDeletionList& list, const Text& directory);
DeferralResult scheduleDeferredDeletions(const DeferredDeletionList& list);

// What the removal's planners read (app/removal/removal_plan.h), over the platform layer.
app::RemovalReader& platformRemovalReader();

// Plans the installation directory's removal (app::planDirectoryRemoval, through
// `gate`) and carries the plan out over the list's file operations
// (platformRemovalFiles() when it names none) with the deletion ladder: what cannot be
// deleted now is moved aside or deferred into `list`.
void cleanInstallDirectory(const platform::FilePath& directory, DeferredDeletionList& list, TextView groupName,
                           const std::vector<Text>& extraNames, const app::RemovalGate& gate);
// The same through the directory's own gate: the installation folder (a shared folder
// when it is a link or not the product's own folder) and the temporary folder (the
// list's, else the user's).
void cleanInstallDirectory(const platform::FilePath& directory, DeferredDeletionList& list, TextView groupName,
                           const std::vector<Text>& extraNames);

}  // namespace kelvane
