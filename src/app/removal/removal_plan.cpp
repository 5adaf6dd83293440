#include "app/removal/removal_plan.h"

#include <map>
#include <set>

#include "app/removal/removal_rules.h"
#include "core/failure.h"
#include "core/log.h"
#include "core/log_groups.h"
#include "data/xml/xml_parser.h"
#include "support/strings.h"

namespace kelvane::app {

namespace {

using platform::FilePath;

void info(const Text& text) {
    log(text, Level::Info, LogGroup::Uninstall);
}

RemovalAction skipOutside(const Text& name, const Text& folder) {
    return RemovalAction::leave(name, u"Skips the name " + name + u": it does not stay inside " + folder,
                                Level::Warning);
}

// The first junction or symbolic link on the way from `directory` down to `path`, the
// path itself not included: what lies below a link is not the installation's, however
// it is named.
std::optional<FilePath> linkOnTheWay(RemovalReader& reader, const FilePath& directory, const FilePath& path) {
    FilePath step = directory;
    const std::vector<Text>& components = path.components();
    for (size_t i = directory.components().size(); i + 1 < components.size(); ++i) {
        step = step.withName(components[i]);
        if (reader.isLink(step)) return step;
    }
    return std::nullopt;
}

class DirectoryPlanner {
public:
    DirectoryPlanner(RemovalReader& reader, const RemovalGate& gate, const FilePath& directory)
        : reader_(reader), gate_(gate), directory_(directory) {}

    RemovalPlan plan(TextView group, const std::vector<Text>& extraNames) {
        info(u"Tries to uninstall from directory " + directory_.text());
        if (reader_.exists(directory_) && !reader_.isDirectory(directory_)) {
            leave(directory_.text(), u"Leaves " + directory_.text() + u": it is not a directory");
            return std::move(plan_);
        }
        // A folder that is a link leads to someone else's folder: it is shared too.
        const bool shared = !isProductFolder(directory_, group) || reader_.isLink(directory_);
        if (shared) info(u"Removes only the product's own files from the shared folder " + directory_.text());
        const std::vector<Text> names = listed(directory_);
        for (const ModuleKey& key : moduleKeysOf(names)) module(key);
        for (const Text& name : names) {
            if (!isProgramDirectoryName(name)) continue;
            if (shared) {
                // What its content list names may be another program's or the user's.
                const Text folder = directory_.withName(name).text();
                leave(folder, u"Leaves the program folder " + folder + u": it lies in a shared folder");
            } else {
                program(name);
            }
        }
        if (!shared) {
            for (const Text& name : names) {
                if (isWorkingFileName(name)) fileUnlessFolder(directory_.withName(name));
            }
        }
        for (const Text& name : shared ? productFileNames(group) : fixedFileNames(group)) {
            fileUnlessFolder(directory_.withName(name));
        }
        for (const Text& name : extraNames) inside(directory_, name);
        if (!shared) add(RemovalActionKind::RemoveFolder, directory_.text());
        return std::move(plan_);
    }

private:
    void add(RemovalActionKind kind, const Text& path) { plan_.push_back(gatedAction(gate_, kind, path)); }
    void leave(const Text& path, const Text& reason) { plan_.push_back(RemovalAction::leave(path, reason)); }

    // The names in `folder`; what the listing says of each is kept, so that a name in
    // it needs no query of its own (a folder of many files costs one listing).
    std::vector<Text> listed(const FilePath& folder) {
        std::vector<Text> names;
        const Text prefix = toLowerCase(folder.text()) + u"\\";
        for (ListedName& entry : reader_.list(folder)) {
            listed_[prefix + toLowerCase(entry.name)] = entry.folder;
            names.push_back(std::move(entry.name));
        }
        // A listing that found nothing (or failed) says nothing of names not in it.
        if (!names.empty()) listedFolders_.insert(toLowerCase(folder.text()));
        return names;
    }

    bool isDirectory(const FilePath& path) {
        // A short (8.3) name is not what the listing names.
        const Text& text = path.text();
        if (text.find(u'~') == Text::npos) {
            const Text lower = toLowerCase(text);
            const auto found = listed_.find(lower);
            if (found != listed_.end() && found->second) return *found->second;
            // Not in the listing of its folder: it was not there when the folder was read.
            const size_t slash = lower.rfind(u'\\');
            if (found == listed_.end() && slash != Text::npos && listedFolders_.count(lower.substr(0, slash)) > 0) {
                return false;
            }
        }
        return reader_.isDirectory(path);
    }

    // The working-file rule, the fixed and extra names and the names of a module
    // description or a content list mean files. A folder of such a name is not one: it
    // cannot be deleted as a file, and moving it aside would put a folder (or a link to
    // one) into the temporary folder or wrongly mark that folder as unusable.
    void fileUnlessFolder(const FilePath& path) {
        if (isDirectory(path)) {
            leave(path.text(), u"Leaves the folder " + path.text() + u": it is not a file");
            return;
        }
        add(RemovalActionKind::Delete, path.text());
    }

    // A name read from outside, joined to `folder` when it stays inside and does not
    // lead through a link.
    void inside(const FilePath& folder, const Text& name) {
        std::optional<FilePath> path = pathInside(folder, name);
        if (!path) {
            plan_.push_back(skipOutside(name, folder.text()));
            return;
        }
        if (std::optional<FilePath> link = linkOnTheWay(reader_, folder, *path)) {
            plan_.push_back(RemovalAction::leave(
                name, u"Skips the name " + name + u": it leads through the link " + link->text(), Level::Warning));
            return;
        }
        fileUnlessFolder(*path);
    }

    void module(const ModuleKey& key) {
        const Text keyText = key.text();
        const std::optional<FilePath> description = pathInside(directory_, keyText + u"-module.xml");
        if (!description) {
            plan_.push_back(skipOutside(keyText + u"-module.xml", directory_.text()));
            return;
        }
        std::vector<Text> names;
        try {
            names = moduleFileNames(*parseXmlBytes(reader_.readBounded(*description, kMaxModuleDescriptionBytes)));
        } catch (const FormatError& failure) {
            log(failure, u"When parsing module.xml for module " + keyText + u": ", Level::Warning, LogGroup::Uninstall);
            return;
        } catch (const BufferUnderflow& failure) {
            log(failure, u"When parsing module.xml for module " + keyText + u": ", Level::Warning, LogGroup::Uninstall);
            return;
        } catch (const IoFailure& failure) {
            log(failure, u"When reading module.xml for module " + keyText + u": ", Level::Warning, LogGroup::Uninstall);
            return;
        }
        for (const Text& name : names) inside(directory_, keyText + u"-" + name);
        add(RemovalActionKind::Delete, description->text());
    }

    void program(const Text& name) {
        info(u"Tries to delete program in " + name);
        const FilePath folder = directory_.withName(name);
        if (reader_.isLink(folder)) {
            leave(folder.text(), u"Leaves the link " + folder.text() + u": what it leads to is not the installation's");
            return;
        }
        listed(folder);
        const FilePath content = folder.withName(u"content.txt");
        std::vector<Text> files;
        try {
            files = contentFileNames(reader_.readStart(content, kMaxContentBytes));
        } catch (const IoFailure& failure) {
            log(failure, u"Could not read " + content.text() + u": ", Level::Info, LogGroup::Uninstall);
        }
        for (const Text& file : files) inside(folder, file);
        add(RemovalActionKind::Delete, content.text());
        add(RemovalActionKind::RemoveFolder, folder.text());
    }

    RemovalReader& reader_;
    const RemovalGate& gate_;
    const FilePath& directory_;
    RemovalPlan plan_;
    std::map<Text, std::optional<bool>> listed_;  // lower-case path: whether a folder (none: not sure)
    std::set<Text> listedFolders_;                // lower case
};

}  // namespace

RemovalAction gatedAction(const RemovalGate& gate, RemovalActionKind kind, const Text& path, size_t source) {
    if (std::optional<GatedPath> gated = gate.allows(path))
        return RemovalAction::change(kind, std::move(*gated), source);
    return RemovalAction::leave(path, notTheProductsOwn(path), Level::Warning, source);
}

RemovalPlan planDirectoryRemoval(RemovalReader& reader, const RemovalGate& gate, const FilePath& directory,
                                 TextView group, const std::vector<Text>& extraNames) {
    return DirectoryPlanner(reader, gate, directory).plan(group, extraNames);
}

RemovalPlan planShortcutRemoval(RemovalReader& reader, const RemovalGate& gate, const std::optional<FilePath>& programs,
                                const std::optional<FilePath>& desktop, const std::vector<StartMenuNames>& languages) {
    info(Text(u"Deletes from startmenu and from desktop"));
    RemovalPlan plan;
    // folder \ name when the name stays inside the folder; left otherwise.
    const auto inside = [&](const FilePath& folder, const Text& name) -> std::optional<FilePath> {
        if (std::optional<FilePath> path = pathInside(folder, name)) return path;
        plan.push_back(skipOutside(name, folder.text()));
        return std::nullopt;
    };
    for (const StartMenuNames& names : languages) {
        if (programs) {
            const std::optional<FilePath> folder = inside(*programs, names.folder);
            if (folder && reader.isLink(*folder)) {
                // A start-menu folder that is a link leads elsewhere: it stays as it is.
                plan.push_back(RemovalAction::leave(
                    folder->text(),
                    u"Leaves the link " + folder->text() + u": what it leads to is not the installation's"));
            } else if (folder) {
                for (const Text& shortcut : names.shortcuts) {
                    if (const std::optional<FilePath> file = inside(*folder, shortcut)) {
                        plan.push_back(gatedAction(gate, RemovalActionKind::Delete, file->text()));
                    }
                }
                plan.push_back(gatedAction(gate, RemovalActionKind::RemoveFolder, folder->text()));
            }
        }
        if (desktop) {
            if (const std::optional<FilePath> file = inside(*desktop, names.folder + u".lnk")) {
                plan.push_back(gatedAction(gate, RemovalActionKind::Delete, file->text()));
            }
        }
    }
    return plan;
}

RemovalPlan planNamedFilesRemoval(const RemovalGate& gate, const FilePath& folder, const std::vector<Text>& names) {
    RemovalPlan plan;
    for (const Text& name : names) {
        if (!name.empty()) plan.push_back(gatedAction(gate, RemovalActionKind::Delete, folder.withName(name).text()));
    }
    plan.push_back(gatedAction(gate, RemovalActionKind::RemoveFolder, folder.text()));
    return plan;
}

}  // namespace kelvane::app
