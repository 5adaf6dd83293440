// Removing a previous installation's files: every file is deleted, or moved aside, or
// its deletion is deferred to the next system start, so that removal never stops at a
// file that is in use. Log lines: INFO, group "uninst", unless said otherwise. No
// function here raises an IoFailure; other failures pass.
#pragma once

#include <vector>

#include "app/removal/deletion_ladder.h"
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

// When the path is a junction or symbolic link (platform::isLink): leaves it, logged,
// and answers true; neither the link nor what it leads to is touched (removing even the
// link itself would act on a path through which the removal does not go). False, and
// nothing done, for anything else.
bool leaveIfLink(const platform::FilePath& path);

// Removes from the directory: the files of each module (as its module.xml lists them)
// and the description itself, each program directory with the files of its content.txt,
// the working files, the fixed names, the extra names, and finally the directory when it
// is empty. Every name read from a file or given as an extra name is joined to the
// directory only when it stays inside it (pathInside); any other is skipped with a
// WARNING. A folder other programs share (not isProductFolder, or one that is itself a
// link) keeps everything but the product's own names: the modules, productFileNames and
// the extra names go; the program directories (logged), the working files, the generic
// fixed names and the folder itself stay. A path that names a file is left as it is.
// Links are not followed: a program directory that is a junction or symbolic link is
// left (leaveIfLink), and a name that leads through a link is skipped with a WARNING. A
// name that turns out to be a folder is left.
void cleanInstallDirectory(const platform::FilePath& directory, DeferredDeletionList& list, TextView groupName,
                           const std::vector<Text>& extraNames);

}  // namespace kelvane
