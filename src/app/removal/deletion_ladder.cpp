#include "app/removal/deletion_ladder.h"

#include "core/assertions.h"
#include "core/failure.h"
#include "core/log.h"
#include "core/log_groups.h"
#include "platform/path.h"

namespace kelvane {

namespace {

void info(const Text& text) {
    log(text, Level::Info, LogGroup::Uninstall);
}

void info(const Failure& failure, const Text& description) {
    log(failure, description, Level::Info, LogGroup::Uninstall);
}

// Moves the file onto a new temporary name in `folder` and returns that name; `target`
// keeps it for the log. On an IoFailure the name's placeholder file (which the system
// made when it chose the name) is removed again, since it would be litter.
Text moveOntoTemporaryName(RemovalFiles& files, const Text& file, const Text& folder, std::optional<Text>& target) {
    target = files.newTemporaryName(folder);
    try {
        files.moveReplacing(file, *target);
    } catch (const IoFailure&) {
        try {
            files.deleteFile(*target);
        } catch (const IoFailure&) {
            // An empty placeholder that stays is harmless.
        }
        throw;
    }
    return *target;
}

Text nameOrNull(const std::optional<Text>& name) {
    return name ? *name : Text(u"(null)");
}

}  // namespace

bool deleteFileOrDefer(RemovalFiles& files, DeferredDeletionList& list, const Text& file) {
    if (!files.mayChange(file)) return false;
    if (files.isDirectory(file)) {
        // A folder where a file was expected is not the product's file: it is neither
        // deleted, moved nor deferred (a reinstall does not stop at it either).
        info(u"Leaves " + file + u": it is not a file");
        return true;
    }
    try {
        files.deleteFile(file);
        log(u"Successfully deleted file " + file, Level::Info, std::nullopt);
        return true;
    } catch (const IoFailure& failure) {
        if (!files.exists(file)) {
            info(u"File " + file + u" did not exists and can thus not be deleted");
            return true;
        }
        info(failure, u"When deleting file " + file + u": ");
    }
    if (!list.temporaryMoveFailed) {
        std::optional<Text> target;
        try {
            if (!list.temporaryFolder) list.temporaryFolder = files.temporaryFolder();
            moveOntoTemporaryName(files, file, *list.temporaryFolder, target);
            info(u"Successfully moved " + file + u" into temporary folder in " + *target +
                 u"; will try to delete it when we exit");
            list.deferFile(files.absolute(*target));
            return true;
        } catch (const IoFailure& failure) {
            info(failure, u"When trying to move file into temporary folder " + nameOrNull(target) +
                              u"; we will not try it again");
            list.temporaryMoveFailed = true;
        }
    }
    std::optional<Text> target;
    try {
        const std::optional<Text> folder = platform::FilePath(file).parentText();
        if (!folder) throw IoFailure(u"No folder for a temporary name of " + file);
        moveOntoTemporaryName(files, file, *folder, target);
        info(u"Successfully moved " + file + u" into temporary file " + *target +
             u" in current directory; will try to delete it when we exit");
        list.deferFile(files.absolute(*target));
    } catch (const IoFailure& failure) {
        info(failure, Text(u"When trying to rename file; we will try to delete it when we exit"));
        list.deferFile(files.absolute(file));
    }
    return false;
}

bool deleteDirectoryOrDefer(RemovalFiles& files, DeferredDeletionList& list, const Text& directory) {
    if (!files.mayChange(directory)) return false;
    try {
        files.removeDirectory(directory);
        info(u"Successfully deleted directory " + directory);
        return true;
    } catch (const IoFailure& failure) {
        if (!files.exists(directory)) {
            info(u"Directory " + directory + u" did not exists and can thus not be deleted");
            return true;
        }
        if (!files.isDirectory(directory)) {
            // A file where a directory was expected is not the product's directory.
            info(u"Leaves " + directory + u": it is not a directory");
            return true;
        }
        info(u"When trying to delete directory " + directory + u": " + failure.text() +
             u"; we will try to delete it when we exit");
    }
    list.deferDirectory(files.absolute(directory));
    return false;
}

namespace {

// The next-logon cleaner's deletion: no fall-back.
bool deleteOrLeave(RemovalFiles& files, const Text& path, bool folder) {
    try {
        if (folder) {
            // Only an empty folder goes: the system refuses one that holds anything.
            files.removeDirectory(path);
        } else {
            files.deleteFile(path);
        }
        info(u"Deleted " + path + u" at the logon");
        return true;
    } catch (const IoFailure& failure) {
        if (!files.exists(path)) return true;
        info(failure, u"When deleting " + path + u" at the logon: ");
        return false;
    }
}

}  // namespace

std::vector<bool> carryOut(const app::RemovalPlan& plan, RemovalFiles& files, DeferredDeletionList& list,
                           FailedDeletion onFailure) {
    using app::RemovalActionKind;
    std::vector<bool> gone;
    gone.reserve(plan.size());
    for (const app::RemovalAction& action : plan) {
        switch (action.kind) {
            case RemovalActionKind::Delete:
                gone.push_back(onFailure == FailedDeletion::Ladder ? deleteFileOrDefer(files, list, action.path)
                                                                   : deleteOrLeave(files, action.path, false));
                break;
            case RemovalActionKind::RemoveFolder:
                gone.push_back(onFailure == FailedDeletion::Ladder ? deleteDirectoryOrDefer(files, list, action.path)
                                                                   : deleteOrLeave(files, action.path, true));
                break;
            case RemovalActionKind::DeleteAtRestart:
                try {
                    files.deleteAtRestart(action.path);
                    gone.push_back(true);
                } catch (const IoFailure& failure) {
                    info(failure, u"When scheduling deletion of " + action.path + u": ");
                    gone.push_back(false);
                }
                break;
            case RemovalActionKind::Leave:
                if (!action.reason.empty()) log(action.reason, action.level, LogGroup::Uninstall);
                gone.push_back(false);
                break;
            case RemovalActionKind::SetAside:
            case RemovalActionKind::PutBack:
            case RemovalActionKind::HandToNextLogon:
                failAssertion(Text(u"Not a change of the removal's executor step"));
        }
    }
    return gone;
}

DeferralResult scheduleDeferredDeletions(RemovalFiles& files, const DeferredDeletionList& list) {
    DeferralResult result;
    for (const Text& entry : list.entries) {
        const Text path = entry.substr(1);
        // An entry deferred early may be gone by now (a start-menu folder that the next
        // language's pass emptied and removed): only what is still there is scheduled.
        if (!files.exists(path) || !files.mayChange(path)) continue;
        try {
            files.deleteAtRestart(path);
            result.scheduled.push_back(entry);
        } catch (const IoFailure& failure) {
            info(failure, u"When scheduling deletion of " + entry + u": ");
            result.refused.push_back(entry);
        }
    }
    return result;
}

}  // namespace kelvane
