// The planners of a removal: from what they read (the installation directory's names,
// its module descriptions and content lists, the fixed and pattern names, the
// shortcuts, the next-logon list) each writes the list of actions (removal_action.h)
// that removes it, before anything is changed; the executor step carries the list out
// (carryOut in deletion_ladder.h). Every path of a change is the gate's (removal_gate.h):
// one the gate refuses is planned as Leave with the gate's line. Portable over
// RemovalReader, what a planner reads; removal_files_win.h gives the Win32 form, the
// tests an in-memory file system with links.
//
// What is read is a snapshot: between planning and carrying out, another program may
// change it. The executor checks every change again when it makes it (the gate, and
// that nothing on the way is a link, with the folders on the way held), and the ladder
// leaves a file that has become a folder. Log lines of the planners: group "uninst",
// INFO unless said otherwise; a Leave's line is logged when the plan is carried out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/removal/deletion_ladder.h"
#include "app/removal/removal_action.h"
#include "app/removal/removal_gate.h"
#include "core/text.h"
#include "platform/path.h"

namespace kelvane::app {

// A name in a folder, with what the listing said of it.
struct ListedName {
    Text name;
    // Whether it is a folder; none when the listing does not say for sure (a link, or
    // a reader that does not know), so that the planner asks by path.
    std::optional<bool> folder;
};

// What the planners read. Queries answer false (or empty) where nothing is there.
class RemovalReader {
public:
    virtual ~RemovalReader() = default;
    virtual bool exists(const platform::FilePath& path) = 0;
    virtual bool isDirectory(const platform::FilePath& path) = 0;
    // A junction, symbolic link or other reparse point.
    virtual bool isLink(const platform::FilePath& path) = 0;
    // The names in the folder; empty when it cannot be listed.
    virtual std::vector<ListedName> list(const platform::FilePath& folder) = 0;
    // The whole file when it holds at most `bound` bytes; an IoFailure when it cannot
    // be read or is larger.
    virtual std::vector<uint8_t> readBounded(const platform::FilePath& file, size_t bound) = 0;
    // The file's first `count` bytes at most; an IoFailure when it cannot be read.
    virtual std::vector<uint8_t> readStart(const platform::FilePath& file, size_t count) = 0;
};

// The installation directory's removal: the files of each module (as its module.xml
// lists them) and the description itself, each program directory with the files of
// its content.txt and then the program directory, the working files, the fixed names,
// the extra names, and finally the directory itself, in that order. Every name read
// from a file or given as an extra name is joined to the directory only when it stays
// inside it (pathInside); any other is left ("Skips the name " + name + ": it does not
// stay inside " + directory, WARNING). A folder other programs share (not
// isProductFolder, or one that is itself a link) keeps everything but the product's
// own names: the modules, productFileNames and the extra names go; the program
// directories ("Leaves the program folder ...: it lies in a shared folder"), the
// working files, the generic fixed names and the folder itself stay. Links are not
// followed: a program directory that is one is left ("Leaves the link ...: what it
// leads to is not the installation's"), a name that leads through one is left ("Skips
// the name ...: it leads through the link ...", WARNING). A name of a file that is a
// folder is left ("Leaves the folder ...: it is not a file"); a directory that is a
// file is left whole. Logs what it reads as it reads it ("Tries to uninstall from
// directory ...", "Tries to delete program in ...", the failures to read a description
// or a content list).
RemovalPlan planDirectoryRemoval(RemovalReader& reader, const RemovalGate& gate, const platform::FilePath& directory,
                                 TextView group, const std::vector<Text>& extraNames);

// One language's start-menu folder name and its three shortcut file names ("... .lnk"),
// formatted with the group name.
struct StartMenuNames {
    Text folder;
    std::vector<Text> shortcuts;  // the program's first: its name is the desktop shortcut's
};

// The shortcuts of every language: in the start-menu folder (`programs`) the three
// shortcuts and then the folder, and the desktop shortcut (in `desktop`). A folder
// name or shortcut name that does not stay inside its folder is left ("Skips the name
// ...", WARNING); a start-menu folder that is a link is left with everything in it
// ("Leaves the link ..."). A folder the system cannot name (none) has no actions.
RemovalPlan planShortcutRemoval(RemovalReader& reader, const RemovalGate& gate,
                                const std::optional<platform::FilePath>& programs,
                                const std::optional<platform::FilePath>& desktop,
                                const std::vector<StartMenuNames>& languages);

// A folder of the product's named files only (a protected-mode installation's
// uninstaller: the client's copy and its settings file): each name in it, then the
// folder.
RemovalPlan planNamedFilesRemoval(const RemovalGate& gate, const platform::FilePath& folder,
                                  const std::vector<Text>& names);

// The gate's answer as an action: `kind` on the gated path, or Leave with the gate's
// line ("Leaves " + path + ": it is not the product's own", WARNING).
RemovalAction gatedAction(const RemovalGate& gate, RemovalActionKind kind, const Text& path, size_t source = 0);

}  // namespace kelvane::app
