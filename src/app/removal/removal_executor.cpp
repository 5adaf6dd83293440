#include "app/removal/removal_executor.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "core/failure.h"
#include "core/log.h"
#include "core/log_groups.h"

namespace kelvane::app {

using platform::FilePath;

// One change: the folders it needs stay held while it runs; outside a batch (or when
// the change fails) every hold goes when it returns.
class RemovalExecutor::Change {
public:
    Change(RemovalExecutor& executor, const std::vector<const GatedPath*>& paths) : executor_(executor) {
        executor_.keepOnly(paths);
        try {
            for (const GatedPath* path : paths) executor_.secure(*path);
        } catch (...) {
            executor_.held_.clear();
            throw;
        }
    }
    ~Change() {
        if (executor_.batches_ == 0 || std::uncaught_exceptions() > 0) executor_.held_.clear();
    }
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;

private:
    RemovalExecutor& executor_;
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

RemovalExecutor::Held* RemovalExecutor::findHeld(const FilePath& folder) {
    for (Held& held : held_) {
        if (held.folder == folder) return &held;
    }
    return nullptr;
}

void RemovalExecutor::keepOnly(const std::vector<const GatedPath*>& paths) {
    // The folders from each path's root down to its parent (never the name itself).
    const auto needed = [&](const FilePath& folder) {
        for (const GatedPath* path : paths) {
            const std::vector<Text>& components = path->path().components();
            const std::vector<Text>& mine = folder.components();
            const size_t rootSize = path->root().components().size();
            if (mine.size() < rootSize || mine.size() >= components.size()) continue;
            if (std::equal(mine.begin(), mine.end(), components.begin())) return true;
        }
        return false;
    };
    // Deepest first, so that a folder is never released before one below it.
    for (size_t i = held_.size(); i-- > 0;) {
        if (!needed(held_[i].folder)) held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void RemovalExecutor::secure(const GatedPath& path) {
    const std::vector<Text>& components = path.path().components();
    const size_t rootSize = path.root().components().size();
    FilePath folder = path.root();
    // The root, then each folder below it down to the path's parent: held first, then
    // checked; one held (and checked) already cannot have changed meanwhile.
    for (size_t i = rootSize; i < components.size(); ++i) {
        Held* held = findHeld(folder);
        if (held == nullptr) {
            held_.push_back(Held{folder, system_.hold(folder), false});
            held = &held_.back();
        }
        if (!held->checked && (i > rootSize || !path.rootMayBeLink())) {
            if (system_.isLink(folder)) refuseLink(path, folder);
            held->checked = true;
        }
        folder = folder.withName(components[i]);
    }
    // The name itself (the root, when the path is the root), at every change.
    if ((components.size() > rootSize || !path.rootMayBeLink()) && system_.isLink(path.path())) {
        refuseLink(path, path.path());
    }
}

bool RemovalExecutor::throughLink(const GatedPath& path) {
    const std::vector<Text>& components = path.path().components();
    const size_t rootSize = path.root().components().size();
    FilePath folder = path.root();
    for (size_t i = rootSize; i <= components.size(); ++i) {
        // A folder the executor holds checked is no link, and cannot have become one.
        const Held* held = findHeld(folder);
        if ((i > rootSize || !path.rootMayBeLink()) && (held == nullptr || !held->checked) && system_.isLink(folder)) {
            logLink(path, folder);
            return true;
        }
        if (i < components.size()) folder = folder.withName(components[i]);
    }
    return false;
}

void RemovalExecutor::deleteFile(const GatedPath& path) {
    const Change change(*this, {&path});
    system_.deleteFile(path.path());
}

void RemovalExecutor::removeDirectory(const GatedPath& path) {
    const Change change(*this, {&path});
    system_.removeDirectory(path.path());
}

void RemovalExecutor::move(const GatedPath& from, const GatedPath& to, bool replace) {
    const Change change(*this, {&from, &to});
    system_.move(from.path(), to.path(), replace);
}

void RemovalExecutor::makeDirectory(const GatedPath& path) {
    const Change change(*this, {&path});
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
    const Change change(*this, {&path});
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
