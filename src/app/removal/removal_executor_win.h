// The removal executor's system over Win32, the system's spelling of paths, and the
// gate of a group's installation with the places the system knows (shell folders, the
// temporary folder).
#pragma once

#include <windows.h>

#include <optional>
#include <vector>

#include "app/removal/removal_executor.h"
#include "app/removal/removal_gate.h"
#include "core/text.h"
#include "data/texttable.h"
#include "platform/path.h"

namespace kelvane::app {

// The executor's system: a folder is held by a handle opened with
// FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS for listing, shared for
// reading and writing only (a rename or deletion of the folder then fails with a
// sharing violation); a link is a path whose attributes have
// FILE_ATTRIBUTE_REPARSE_POINT. Changes as platform/files_win.h makes them.
ExecutorSystem& platformExecutorSystem();
// The executor over that system.
RemovalExecutor& platformExecutor();

// The long form of a path (GetLongPathNameW) for the longest part of it that exists,
// the rest as it is; a path without a "~" as it is (no short name the system made).
PathSpelling& systemSpelling();

// A start-menu name with the group name as %1 (a name without a "%" is taken as it is).
Text shortcutName(const Text& name, TextView groupName);

// What identifies the places of a group's installation.
struct ProductPlaces {
    Text groupName;
    std::optional<platform::FilePath> directory;  // none: unknown
    std::vector<ShortcutNames> shortcutNames;     // every language's
    std::vector<Text> extraNames;                 // the text table's, and the launcher
    HANDLE token = nullptr;                       // for the shell folders
};

// The gate of the group's installation: the installation folder (shared when it is a
// link or not the product's own folder), every language's start-menu folder with its
// shortcuts, the desktop shortcuts, the plug-in files, the temporary folder and the
// backup folders (in the installation folder and beside the shortcuts and the plug-in
// files). A folder the system cannot name is left out.
RemovalGate productGate(const ProductPlaces& places);

// The ladder's file operations through `gate` and the platform's executor, with the
// platform's answers to its questions.
class GatedPlatformFiles {
public:
    explicit GatedPlatformFiles(const ProductPlaces& places);
    GatedPlatformFiles(const GatedPlatformFiles&) = delete;
    GatedPlatformFiles& operator=(const GatedPlatformFiles&) = delete;
    RemovalGate& gate() { return gate_; }
    RemovalFiles& files() { return files_; }

private:
    RemovalGate gate_;
    GatedRemovalFiles files_;
};

}  // namespace kelvane::app
