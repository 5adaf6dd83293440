#include "app/removal/removal_executor.h"

#include <vector>

#include "core/failure.h"
#include "core/log.h"
#include "core/log_groups.h"

namespace kelvane::app {

using platform::FilePath;

class RemovalExecutor::Holds {
public:
    std::vector<std::unique_ptr<ExecutorSystem::Hold>> held;
};

namespace {

void logLink(const GatedPath& path, const FilePath& link) {
    log(u"Leaves " + path.text() + u": it lies through the link " + link.text(), Level::Warning, LogGroup::Uninstall);
}

[[noreturn]] void refuseLink(const GatedPath& path, const FilePath& link) {
    logLink(path, link);
    throw IoFailure(u"Leaves " + path.text() + u": it lies through the link " + link.text());
}

}  // namespace

void RemovalExecutor::secure(const GatedPath& path, Holds& holds) {
    const std::vector<Text>& components = path.path().components();
    const size_t rootSize = path.root().components().size();
    FilePath folder = path.root();
    // The root, then each folder below it down to the path's parent.
    for (size_t i = rootSize; i < components.size(); ++i) {
        holds.held.push_back(system_.hold(folder));
        if ((i > rootSize || !path.rootMayBeLink()) && system_.isLink(folder)) refuseLink(path, folder);
        folder = folder.withName(components[i]);
    }
    // The name itself (the root, when the path is the root).
    if ((components.size() > rootSize || !path.rootMayBeLink()) && system_.isLink(path.path())) {
        refuseLink(path, path.path());
    }
}

bool RemovalExecutor::throughLink(const GatedPath& path) {
    const std::vector<Text>& components = path.path().components();
    const size_t rootSize = path.root().components().size();
    FilePath folder = path.root();
    for (size_t i = rootSize; i <= components.size(); ++i) {
        if ((i > rootSize || !path.rootMayBeLink()) && system_.isLink(folder)) {
            logLink(path, folder);
            return true;
        }
        if (i < components.size()) folder = folder.withName(components[i]);
    }
    return false;
}

void RemovalExecutor::deleteFile(const GatedPath& path) {
    Holds holds;
    secure(path, holds);
    system_.deleteFile(path.path());
}

void RemovalExecutor::removeDirectory(const GatedPath& path) {
    Holds holds;
    secure(path, holds);
    system_.removeDirectory(path.path());
}

void RemovalExecutor::move(const GatedPath& from, const GatedPath& to, bool replace) {
    Holds holds;
    secure(from, holds);
    secure(to, holds);
    system_.move(from.path(), to.path(), replace);
}

void RemovalExecutor::makeDirectory(const GatedPath& path) {
    Holds holds;
    secure(path, holds);
    system_.makeDirectory(path.path());
}

void RemovalExecutor::makeDirectories(const GatedPath& path) {
    // The root first (a place of its own, such as a backup folder, may not exist yet),
    // then each folder below it.
    std::vector<GatedPath> missing{GatedPath(path.root(), path.root(), path.kind())};
    const std::vector<Text>& components = path.path().components();
    FilePath folder = path.root();
    for (size_t i = path.root().components().size(); i < components.size(); ++i) {
        folder = folder.withName(components[i]);
        missing.push_back(GatedPath(folder, path.root(), path.kind()));
    }
    for (const GatedPath& level : missing) {
        const bool root = level.path() == path.root();
        if (system_.isDirectory(level.path()) && (root || !system_.isLink(level.path()))) continue;
        makeDirectory(level);
    }
}

void RemovalExecutor::deleteAtRestart(const GatedPath& path) {
    Holds holds;
    secure(path, holds);
    system_.deleteAtRestart(path.path());
}

GatedPath GatedRemovalFiles::gated(const Text& path) const {
    std::optional<GatedPath> gated = gate_.check(path);
    if (!gated) throw IoFailure(u"Leaves " + path + u": it is not the product's own");
    return *gated;
}

bool GatedRemovalFiles::mayChange(const Text& path) {
    std::optional<GatedPath> gated = gate_.check(path);
    return gated && !executor_.throughLink(*gated);
}

void GatedRemovalFiles::deleteFile(const Text& path) {
    executor_.deleteFile(gated(path));
}

void GatedRemovalFiles::removeDirectory(const Text& path) {
    executor_.removeDirectory(gated(path));
}

void GatedRemovalFiles::moveReplacing(const Text& from, const Text& to) {
    executor_.move(gated(from), gated(to), true);
}

void GatedRemovalFiles::deleteAtRestart(const Text& path) {
    executor_.deleteAtRestart(gated(path));
}

}  // namespace kelvane::app
