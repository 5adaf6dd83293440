/*
 * Decides whether a path, registry key or registry value belongs to a group's product and may be
 * changed by a removal. Places are registered first, each a root folder with a kind and perhaps a
 * list of names; a path is then checked for its spelling, brought to its long form and tried
 * against the places in turn. The first place that allows it yields a GatedPath carrying that
 * place's root and kind, which the executor needs for its link checks. Registry keys are compared
 * with two lists built once in the constructor, one per registry root. What nothing allows is
 * refused.
 */
#include "app/removal/removal_gate.h"

#include <algorithm>

#include "app/registration/names.h"
#include "app/registration/registration.h"
#include "app/registration/registry_script.h"
#include "app/removal/logon_cleanup.h"
#include "app/removal/registration_removal.h"
#include "app/removal/removal_rules.h"
#include "core/log.h"
#include "core/log_groups.h"
#include "support/strings.h"

namespace kelvane::app {

namespace {

using platform::FilePath;

constexpr char16_t kMozillaPlugins[] = u"Software\\MozillaPlugins";

class PlainSpelling : public PathSpelling {
public:
    Text longForm(const Text& path) override { return path; }
};

bool isSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

// A path of the \\ forms: UNC (\\server\share), device (\\.\), or one that Windows
// passes on unparsed (\\?\).
bool isDoubleSeparatorForm(TextView path) {
    return path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]);
}

// Why a component would not name what it looks like; none when it is plain.
std::optional<Text> componentProblem(TextView component) {
    // Empty, "." and ".." components pass here, as in "C:\a\\b"; whether the path stays inside a
    // place is tested later on the FilePath built from it.
    if (component.empty() || component == u"." || component == u"..") return std::nullopt;
    const char16_t last = component.back();
    // Win32 drops trailing dots and spaces, so "a.dll." would act on "a.dll" while a comparison of
    // names sees two different ones.
    if (last == u'.' || last == u' ') return Text(u"a name that ends in a dot or a space");
    for (char16_t c : component) {
        if (c < 0x20 || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' || c == u'>' || c == u'|') {
            return Text(u"a name with a stream or wildcard character");
        }
    }
    return std::nullopt;
}

// Expects the text after the drive or the place's root. The "<=" lets an empty last component be
// looked at and still ends: for "a\b" start goes 0, 2, 4, and 4 is past the size of 3.
std::optional<Text> componentsProblem(TextView rest) {
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = start;
        while (end < rest.size() && !isSeparator(rest[end])) ++end;
        if (std::optional<Text> problem = componentProblem(rest.substr(start, end - start))) return problem;
        start = end + 1;
    }
    return std::nullopt;
}

// A plain prefix test: "\\srv\app" also starts "\\srv\apple", so the caller must check that a
// separator or the end follows.
bool startsWithIgnoringCase(TextView text, TextView start) {
    return text.size() >= start.size() && toLowerCase(Text(text.substr(0, start.size()))) == toLowerCase(Text(start));
}

// The one form in which keys are compared: "\Software\Abc\" becomes "software\abc". Doubled
// backslashes inside the key are kept, and keyAllowed refuses them.
Text lowerKey(TextView path) {
    Text key = toLowerCase(Text(path));
    while (!key.empty() && key.back() == u'\\') key.pop_back();
    while (!key.empty() && key.front() == u'\\') key.erase(0, 1);
    return key;
}

// The keys that the script deletes whole (ENTERed and LEAVEn), below `base`; only the
// topmost of each tree, since everything below a product's own key is the product's.
std::vector<Text> scriptTrees(const RegistryScript& script) {
    // The full paths of the keys open at this point. Leave closes the top one and marks it as
    // deleted, End closes it and leaves it in place. Enter A, Enter B, Leave, End therefore gives
    // only "a\b", whereas Enter A, Enter B, Leave, Leave gives only "a".
    std::vector<Text> stack;
    std::vector<Text> deleted;
    for (const ScriptToken& token : script) {
        switch (token.kind) {
            case ScriptToken::Kind::Enter:
                stack.push_back(stack.empty() ? token.name : stack.back() + u"\\" + token.name);
                break;
            case ScriptToken::Kind::Leave:
                if (!stack.empty()) {
                    deleted.push_back(stack.back());
                    stack.pop_back();
                }
                break;
            case ScriptToken::Kind::End:
                if (!stack.empty()) stack.pop_back();
                break;
            case ScriptToken::Kind::Set:
                break;
        }
    }
    std::vector<Text> tops;
    for (const Text& key : deleted) {
        const size_t slash = key.rfind(u'\\');
        const Text parent = slash == Text::npos ? Text() : key.substr(0, slash);
        // Only the direct parent is looked up. A key kept although a higher ancestor is deleted
        // too does no harm, since that ancestor's tree already covers it.
        if (std::find(deleted.begin(), deleted.end(), parent) == deleted.end()) tops.push_back(lowerKey(key));
    }
    return tops;
}

// Both sides must have gone through lowerKey, as the comparison is exact. The backslash after the
// prefix matters: the tree "software\abc" covers "software\abc\x" but not "software\abcd".
bool keyIsAtOrBelow(const Text& key, const std::vector<Text>& trees) {
    return std::any_of(trees.begin(), trees.end(), [&](const Text& tree) {
        return key == tree ||
               (key.size() > tree.size() && key.compare(0, tree.size(), tree) == 0 && key[tree.size()] == u'\\');
    });
}

Text rootText(RegistryRootKind root) {
    return root == RegistryRootKind::LocalMachine ? Text(u"HKLM") : Text(u"HKCU");
}

}  // namespace

PathSpelling& plainSpelling() {
    static PlainSpelling spelling;
    return spelling;
}

// The kinds answered with false are those in which allowedIn lets the root itself be changed, so
// the root must be the real folder. In the others only something below the root can be changed.
bool GatedPath::rootMayBeLink() const {
    switch (kind_) {
        case PlaceKind::SharedFolder:
        case PlaceKind::Desktop:
        case PlaceKind::PluginFolder:
        case PlaceKind::TemporaryFolder:
            return true;
        case PlaceKind::InstallationFolder:
        case PlaceKind::StartMenuFolder:
        case PlaceKind::BackupFolder:
            return false;
    }
    // Reached only by a value without a case above, which gets the stricter answer.
    return false;
}

std::optional<Text> spellingProblem(TextView path) {
    if (path.empty()) return Text(u"an empty path");
    if (isDoubleSeparatorForm(path)) return Text(u"a network, device or unparsed path");
    // A drive letter alone is not enough: "C:file" depends on the drive's current folder. The
    // three characters tested here are cut off below, so the drive's colon is not taken for a
    // stream character.
    const bool absolute = path.size() >= 3 &&
                          ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z')) &&
                          path[1] == u':' && isSeparator(path[2]);
    if (!absolute) return Text(u"not an absolute path");
    return componentsProblem(path.substr(3));
}

namespace {

// "lum" + hexadecimal digits + `type` (".tmp", ".exe"), letter case ignored.
bool isLumName(TextView name, TextView type) {
    const Text lower = toLowerCase(Text(name));
    // The length test comes first because it keeps size() - 4 from wrapping, and it demands at
    // least one digit: "lum.tmp" has 7 characters and fails, "lum1a2b.tmp" has 11 and leaves
    // "1a2b" to be tested. `type` must be four characters in lower case.
    if (lower.size() <= 7 || lower.compare(0, 3, u"lum") != 0 || lower.compare(lower.size() - 4, 4, type) != 0) {
        return false;
    }
    return std::all_of(lower.begin() + 3, lower.end() - 4,
                       [](char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

}  // namespace

bool isRemovalTemporaryName(TextView name) {
    return isLumName(name, u".tmp");
}

bool isCleanerCopyName(TextView name) {
    return isLumName(name, u".exe");
}

// Collects the keys a removal may touch, each in the form of lowerKey. The scripts' keys are read
// out of the scripts themselves, so a key that a script newly deletes is covered without a change
// here.
RemovalGate::RemovalGate(TextView group, PathSpelling& spelling) : group_(group), spelling_(spelling) {
    const Text product = productName(group);
    userKeys_ = {lowerKey(productKeyPath(group)), lowerKey(uninstallKeyPath() + u"\\" + product),
                 lowerKey(elevationPolicyKeyPath()), lowerKey(logonCleanupListPath(group)),
                 lowerKey(Text(kMozillaPlugins) + u"\\" + pluginKeyName(group))};
    for (const Text& tree : scriptTrees(protocolScript(group, std::nullopt))) userKeys_.push_back(tree);
    // These trees are allowed under both registry roots; those of the protocol script only under
    // the current user's.
    for (const Text& tree : scriptTrees(comScript(group, std::nullopt, true))) {
        userKeys_.push_back(tree);
        machineKeys_.push_back(tree);
    }
    machineKeys_.push_back(lowerKey(preApprovalKeyPath(group)));
}

void RemovalGate::add(const FilePath& root, PlaceKind kind, std::vector<Text> names) {
    for (Text& name : names) name = toLowerCase(name);
    const Text& spelled = root.text();
    places_.push_back(Place{FilePath(spelling_.longForm(spelled)), spelled, kind, std::move(names)});
}

void RemovalGate::addInstallationFolder(const FilePath& folder, bool isLink, const std::vector<Text>& extraNames) {
    // Only a real folder that counts as the product's own is opened up whole, and it needs no
    // names. Otherwise the names are the limit, since other files may live beside the product's.
    if (!isLink && isProductFolder(folder, group_)) {
        add(folder, PlaceKind::InstallationFolder, {});
        return;
    }
    std::vector<Text> names = productFileNames(group_);
    names.insert(names.end(), extraNames.begin(), extraNames.end());
    add(folder, PlaceKind::SharedFolder, std::move(names));
}

void RemovalGate::addStartMenuFolder(const FilePath& folder, const std::vector<Text>& shortcutFiles) {
    add(folder, PlaceKind::StartMenuFolder, shortcutFiles);
}

void RemovalGate::addDesktop(const FilePath& desktop, const std::vector<Text>& shortcutFiles) {
    add(desktop, PlaceKind::Desktop, shortcutFiles);
}

void RemovalGate::addPluginFolder(const FilePath& plugins) {
    add(plugins, PlaceKind::PluginFolder, {pluginDllName(group_), pluginXptName(group_)});
}

void RemovalGate::addBackupFolder(const FilePath& folder) {
    add(folder, PlaceKind::BackupFolder, {});
}

// Two places: everything in the product's backup folder is allowed, but directly in the temporary
// folder only names of the forms that allowedIn tests for.
void RemovalGate::addTemporaryFolder(const FilePath& temporary) {
    add(temporary.withName(productName(group_) + u" previous installation"), PlaceKind::BackupFolder, {});
    add(temporary, PlaceKind::TemporaryFolder, {});
}

std::optional<GatedPath> RemovalGate::allowedIn(const Place& place, const FilePath& path) const {
    if (!path.isAtOrBelow(place.root)) return std::nullopt;
    const std::vector<Text>& all = path.components();
    // The components under the root: for the root C:\P\Q and the path C:\P\Q\a\b.dll these are "a"
    // and "b.dll". Empty means the root itself. The test above guarantees that the path has at
    // least as many components as the root.
    const std::vector<Text> below(all.begin() + static_cast<std::ptrdiff_t>(place.root.components().size()), all.end());
    const auto named = [&](const Text& name) {
        return std::find(place.names.begin(), place.names.end(), toLowerCase(name)) != place.names.end();
    };
    bool allowed = false;
    switch (place.kind) {
        case PlaceKind::InstallationFolder:
        case PlaceKind::BackupFolder:
            allowed = true;
            break;
        case PlaceKind::SharedFolder:
            // The shared folder itself is refused, so a removal cannot take away a folder that
            // others use too.
            if (!below.empty()) {
                const Text& first = below[0];
                // Another program's or the user's folder: a program folder in it may be
                // theirs (its content list names their files), so none is the product's;
                // only the group's own backup folder, by its exact name, is.
                const bool ownFolder =
                    toLowerCase(first) == toLowerCase(productName(group_) + u" previous installation");
                allowed = ownFolder || (below.size() == 1 && (named(first) || moduleKeyOf(first).has_value()));
            }
            break;
        case PlaceKind::StartMenuFolder:
            // The folder itself is allowed too, so that it can be removed along with its
            // shortcuts; deeper levels are not.
            allowed = below.empty() || (below.size() == 1 && (named(below[0]) || isRemovalTemporaryName(below[0])));
            break;
        case PlaceKind::Desktop:
        case PlaceKind::PluginFolder:
            // Exactly one level and a listed name: neither the folder itself nor anything in a
            // subfolder passes.
            allowed = below.size() == 1 && named(below[0]);
            break;
        case PlaceKind::TemporaryFolder:
            allowed = below.size() == 1 && (isRemovalTemporaryName(below[0]) || isCleanerCopyName(below[0]));
            break;
    }
    if (!allowed) return std::nullopt;
    return GatedPath(path, place.root, place.kind);
}

std::optional<GatedPath> RemovalGate::allows(TextView path) const {
    // A \\ form only where a place is spelled so, and only from that place's root on.
    std::optional<Text> problem = spellingProblem(path);
    if (problem && isDoubleSeparatorForm(path)) {
        for (const Place& place : places_) {
            const TextView root = place.rootText;
            if (!isDoubleSeparatorForm(root) || !startsWithIgnoringCase(path, root)) continue;
            // The prefix must end at a component, or a place \\srv\share\app would take in
            // \\srv\share\apple.
            if (path.size() > root.size() && !isSeparator(path[root.size()])) continue;
            // spellingProblem stops at the leading separators for such a path, so its components
            // have not been looked at yet.
            if (componentsProblem(path.substr(root.size()))) continue;
            const FilePath spelled = FilePath::child(FilePath(root), path.substr(root.size()));
            // The rest may hold "..", which the component check lets pass, so the built path is
            // compared with the root once more.
            if (!spelled.isAtOrBelow(FilePath(root))) continue;
            const std::vector<Text>& all = spelled.components();
            FilePath inPlace = place.root;
            // Carries the components below the root as spelled over to the root's long form,
            // because allowedIn compares with the long form.
            for (size_t i = FilePath(root).components().size(); i < all.size(); ++i) inPlace = inPlace.withName(all[i]);
            if (std::optional<GatedPath> gated = allowedIn(place, inPlace)) return gated;
        }
        return std::nullopt;
    }
    if (problem) return std::nullopt;
    // A short name such as C:\PROGRA~1 has to be expanded before it can match a root, which add()
    // stored in its long form. The result is a new text, so its spelling is checked again.
    const Text longText = spelling_.longForm(Text(path));
    if (spellingProblem(longText)) return std::nullopt;
    const FilePath full(longText);
    // Places can lie inside one another, as the backup folder does in the temporary folder, so a
    // refusal by one place does not end the search.
    for (const Place& place : places_) {
        if (std::optional<GatedPath> gated = allowedIn(place, full)) return gated;
    }
    return std::nullopt;
}

Text notTheProductsOwn(TextView path) {
    return u"Leaves " + Text(path) + u": it is not the product's own";
}

// allows() with a warning for a refused path; a caller that merely asks can use allows() and
// leaves no trace in the log.
std::optional<GatedPath> RemovalGate::check(TextView path) const {
    std::optional<GatedPath> gated = allows(path);
    if (!gated) {
        log(notTheProductsOwn(path), Level::Warning, LogGroup::Uninstall);
    }
    return gated;
}

bool RemovalGate::keyAllowed(RegistryRootKind root, TextView path) const {
    const Text key = lowerKey(path);
    // An empty key would mean the registry root itself. A doubled backslash is refused because the
    // prefix comparison expects single ones.
    if (key.empty() || key.find(u"\\\\") != Text::npos) return false;
    return keyIsAtOrBelow(key, root == RegistryRootKind::LocalMachine ? machineKeys_ : userKeys_);
}

bool RemovalGate::checkKey(RegistryRootKind root, TextView path) const {
    if (keyAllowed(root, path)) return true;
    log(u"Leaves the registry key " + rootText(root) + u"\\" + Text(path) + u": it is not the product's own",
        Level::Warning, LogGroup::Uninstall);
    return false;
}

// Any value of a product's own key is allowed. The Run and RunOnce keys are shared with other
// programs, so there just the one value named for this group passes, only for the current user,
// and the keys themselves stay refused by keyAllowed.
bool RemovalGate::checkValue(RegistryRootKind root, TextView keyPath, TextView name) const {
    if (keyAllowed(root, keyPath)) return true;
    const Text key = lowerKey(keyPath);
    const Text lowerName = toLowerCase(Text(name));
    if (root == RegistryRootKind::CurrentUser) {
        if (key == lowerKey(runKeyPath()) && lowerName == toLowerCase(productName(group_))) return true;
        if (key == lowerKey(runOnceKeyPath()) && lowerName == toLowerCase(logonCleanupValueName(group_))) return true;
    }
    log(u"Leaves the registry value " + Text(name) + u" of " + rootText(root) + u"\\" + Text(keyPath) +
            u": it is not the product's own",
        Level::Warning, LogGroup::Uninstall);
    return false;
}

}  // namespace kelvane::app
