// The rules of removing a previous installation that need no file system: which names
// in the installation directory belong to a module, a program directory or the working
// files, what a module's description and a program's content list name, and which
// names may be joined to the directory at all. The file operations that apply them are
// in removal_files_win.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/text.h"
#include "data/xml/xml_node.h"
#include "platform/path.h"

namespace kelvane {

class RemovalFiles;

// Paths to delete at the next system start, and what the removal learnt about the
// temporary folder on the way.
struct DeferredDeletionList {
    // "f" + absolute path of a file, or "d" + absolute path of a directory, in order.
    std::vector<Text> entries;
    // The user's temporary folder (with its trailing backslash), looked up the first
    // time a locked file is moved aside; a test may set it beforehand.
    std::optional<Text> temporaryFolder;
    // Set once moving a file into the temporary folder failed: later files skip that.
    bool temporaryMoveFailed = false;
    // The file operations of this removal (app/removal/deletion_ladder.h); none: the system's.
    // A reinstall gives ones that set files aside instead of deleting them.
    RemovalFiles* files = nullptr;

    void deferFile(const Text& absolutePath) { entries.push_back(u"f" + absolutePath); }
    void deferDirectory(const Text& absolutePath) { entries.push_back(u"d" + absolutePath); }
};

// A module's files are named key text + "-" + file name, for example
// "tiv-1002012-0-module.xml".
struct ModuleKey {
    Text module;   // lower case
    Text version;  // upper case
    int32_t index = 0;

    // module + "-" + version + "-" + index.
    Text text() const;
    bool operator==(const ModuleKey&) const = default;
};

// The key of a name of the form module "-" version "-" index "-" rest, where index is a
// plain decimal number >= 0 (digits only); none for any other name.
std::optional<ModuleKey> moduleKeyOf(TextView fileName);
// The distinct keys of the names, in the order of their first appearance.
std::vector<ModuleKey> moduleKeysOf(const std::vector<Text>& names);

// The names of the "file" children of a module description's top element that are
// removed with the module: those with a "name" attribute and without launcher3only =
// "true" (a value other than "true" or "false" is logged and counts as false).
std::vector<Text> moduleFileNames(const XmlNode& description);
// A module description lists the module's files, a line or two each: a larger one is
// not a description and is handled as an unreadable one.
inline constexpr int32_t kMaxModuleDescriptionBytes = 1048576;

// The file names of a program directory's content list: UTF-8, carriage returns
// removed, lines split at LF, empty lines ignored, the first line a header; the first
// comma-separated field of every other line. Only the first kMaxContentBytes count.
inline constexpr size_t kMaxContentBytes = 100000;
std::vector<Text> contentFileNames(const std::vector<uint8_t>& bytes);

// A subdirectory whose upper-cased name starts with "LUMOPROGRAM-".
bool isProgramDirectoryName(TextView name);

// A file the client or an earlier installer leaves behind while it works: lower case
// starts with "tmp-"; or starts with "eula" and the name itself ends with ".rtf" (case
// matters there); or "hs_err" ... ".log"; or "lum" ... ".tmp".
bool isWorkingFileName(TextView name);

// The fixed names of the installation directory, in the order they are removed.
std::vector<Text> fixedFileNames(TextView groupName);

// The folder the installer makes for the group's product: named "Quenbrook Streaming
// Services" + the group name, inside a folder named "Quenbrook" (case ignored). Any
// other folder (protected mode installs into LocalAppDataLow itself, another group's
// folder, a name that only starts with the product's) is shared with other programs.
bool isProductFolder(const platform::FilePath& directory, TextView groupName);

// The fixed names that are the product's beyond doubt, removed also from a shared
// folder: the licence file, the group's settings files and the group's client exe. The
// generic names of fixedFileNames and the working-file patterns are not among them.
std::vector<Text> productFileNames(TextView groupName);

// directory joined with a relative name read from outside (a module description, a
// content list, the text table). None, so that nothing is deleted, when the name is
// empty, rooted or absolute, has a drive, contains ".." anywhere, or does not name
// something strictly below the directory.
std::optional<platform::FilePath> pathInside(const platform::FilePath& directory, TextView name);

}  // namespace kelvane
