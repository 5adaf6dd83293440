// The one check of what a removal may change: a path only when it lies inside one of
// the product's own places, a registry key or value only when it is one of the
// product's own. Every source of a removal's changes (the installation directory's
// names, module descriptions and content lists, the shortcuts, the plug-in files, a
// backup's manifest, the next-logon list) passes it, and the operations that change
// files take a GatedPath, which only the gate makes: a path that was not checked cannot
// be handed to them. Portable; what the gate cannot see (whether a component is a link
// at the moment of the change) the Win32 side checks when it acts
// (removal_executor_win.h).
//
//   place                   what of it is the product's
//   installation folder     the folder and everything below it, when it is the
//                           product's own folder (isProductFolder) and not a link
//   shared folder           (any other installation folder, or one that is a link)
//                           only the product's names directly in it: the fixed product
//                           names, the extra names, module files (a module key's
//                           names), and the group's backup folder (its exact name) with
//                           everything below it; never a program folder (LUMOPROGRAM-*:
//                           the folder and what its content list names may be another's)
//   start-menu folder       the folder and the named shortcuts in it
//   desktop                 the named shortcuts
//   plug-in folder          the two plug-in files
//   backup folder           the folder and everything below it
//   temporary folder        the removal's own "lum" + hexadecimal + ".tmp" names in it,
//                           and the client's "lum" + hexadecimal + ".exe" (the moved
//                           uninstaller and its cleaner copies)
//
// The removal's own temporary names ("lum" + hexadecimal + ".tmp", made when a locked
// file is renamed beside itself) count in the start-menu folder too; in a shared folder
// they may be another program's, so a locked file there is deferred, not renamed.
//
// Paths are compared as Windows compares them: letter case ignored, "." and ".."
// resolved (FilePath), 8.3 components turned into their long form first (PathSpelling:
// the system's answer; its roots are spelled the same way). A text that Windows would
// read otherwise than it looks is refused outright: a relative path, a component that
// ends in a dot or a space (Windows drops them), one with a stream (':') or wildcard
// character, and a path of the \\?\, \\.\ (device), \??\ or \\server\share (UNC) forms
// unless it starts with a place's root exactly as that root itself is spelled.
//
// What fails the gate is logged (WARNING, group "uninst"): "Leaves " + path + ": it is
// not the product's own" (notTheProductsOwn) and never acted on.
#pragma once

#include <optional>
#include <vector>

#include "core/text.h"
#include "platform/path.h"

namespace kelvane::app {

enum class PlaceKind {
    InstallationFolder,
    SharedFolder,
    StartMenuFolder,
    Desktop,
    PluginFolder,
    BackupFolder,
    TemporaryFolder,
};

// A path that the gate allows, with the place it lies in. Only RemovalGate makes one.
class GatedPath {
public:
    const platform::FilePath& path() const { return path_; }
    const Text& text() const { return path_.text(); }
    // The place's root: from it down to the path no component may be a link when the
    // path is acted on.
    const platform::FilePath& root() const { return root_; }
    PlaceKind kind() const { return kind_; }
    // The root itself may be a link (a place of names: only names directly in it are
    // the product's, so nothing below a link is reached).
    bool rootMayBeLink() const;

private:
    friend class RemovalGate;
    friend class RemovalExecutor;  // the folders above a gated path, within its place
    GatedPath(platform::FilePath path, platform::FilePath root, PlaceKind kind)
        : path_(std::move(path)), root_(std::move(root)), kind_(kind) {}

    platform::FilePath path_;
    platform::FilePath root_;
    PlaceKind kind_;
};

// The long form of a path as the system spells it (8.3 components resolved where they
// exist); the text itself where the system has no answer.
class PathSpelling {
public:
    virtual ~PathSpelling() = default;
    virtual Text longForm(const Text& path) = 0;
};

// A spelling that leaves every path as it is (for paths known to be long already).
PathSpelling& plainSpelling();

enum class RegistryRootKind { CurrentUser, LocalMachine };

class RemovalGate {
public:
    RemovalGate(TextView group, PathSpelling& spelling);

    // The installation folder: the product's own folder when `isLink` is false and
    // isProductFolder holds, else a shared folder. `extraNames` are the text table's
    // extra names and the launcher (named files of a shared folder).
    void addInstallationFolder(const platform::FilePath& folder, bool isLink, const std::vector<Text>& extraNames);
    // The start-menu folder of one language and the names of its shortcuts (file names).
    void addStartMenuFolder(const platform::FilePath& folder, const std::vector<Text>& shortcutFiles);
    void addDesktop(const platform::FilePath& desktop, const std::vector<Text>& shortcutFiles);
    // The folder of the browser plug-ins (appData\Mozilla\Plugins): the group's two files.
    void addPluginFolder(const platform::FilePath& plugins);
    void addBackupFolder(const platform::FilePath& folder);
    // The user's temporary folder: the removal's own temporary names in it, and the
    // group's backup folder there.
    void addTemporaryFolder(const platform::FilePath& temporary);

    // The gated path, or none (logged) when `path` is not the product's.
    std::optional<GatedPath> check(TextView path) const;
    // The same without the log line, for a question.
    std::optional<GatedPath> allows(TextView path) const;

    // A key (its path below the root) that is one of the product's own or lies below
    // one of them; a value of such a key, or one of the product's own values of shared
    // keys (the start-up entry, the next-logon command). Refusals are logged as for
    // paths ("Leaves the registry key ..." / "Leaves the registry value ...").
    bool checkKey(RegistryRootKind root, TextView path) const;
    // The same without the log line, for a question.
    bool allowsKey(RegistryRootKind root, TextView path) const { return keyAllowed(root, path); }
    bool checkValue(RegistryRootKind root, TextView keyPath, TextView name) const;

    TextView group() const { return group_; }

private:
    struct Place {
        platform::FilePath root;
        Text rootText;  // the root as spelled (a \\ form must match it exactly)
        PlaceKind kind;
        std::vector<Text> names;  // lower case; places of names only
    };
    void add(const platform::FilePath& root, PlaceKind kind, std::vector<Text> names);
    std::optional<GatedPath> allowedIn(const Place& place, const platform::FilePath& path) const;
    bool keyAllowed(RegistryRootKind root, TextView path) const;

    Text group_;
    PathSpelling& spelling_;
    std::vector<Place> places_;
    std::vector<Text> userKeys_;     // lower case, below HKEY_CURRENT_USER
    std::vector<Text> machineKeys_;  // lower case, below HKEY_LOCAL_MACHINE
};

// "Leaves " + path + ": it is not the product's own": the gate's line for a refusal.
Text notTheProductsOwn(TextView path);

// Why the text is refused before any place is looked at (see above); none when it is
// spelled plainly.
std::optional<Text> spellingProblem(TextView path);

// "lum" + hexadecimal digits + ".tmp", letter case ignored: a name the removal made.
bool isRemovalTemporaryName(TextView name);
// "lum" + hexadecimal digits + ".exe", letter case ignored: the client's uninstaller
// moved out of its installation, or its copy that cleans at the next logon (an .exe
// name, which the shell starts from RunOnce); the product's in the temporary folder only.
bool isCleanerCopyName(TextView name);

}  // namespace kelvane::app
