#include "app/removal/removal.h"

#include <algorithm>

#include "app/registration/install_record.h"
#include "core/log.h"
#include "core/log_groups.h"

namespace kelvane::app {

namespace {

void info(const Text& text) {
    log(text, Level::Info, LogGroup::Uninstall);
}

}  // namespace

RemovalOutcome runRemoval(InstallServices& services, const InstallerContext& context, RemovalPurpose purpose,
                          UndoJournal* setAsideInto) {
    RemovalOutcome outcome;
    services.stopRunningClient(context.groupName);
    // A backup that an earlier reinstall left goes first: put back before a reinstall's
    // own removal, deleted before an uninstall's (which takes everything anyway). It lies
    // in the installation directory that the record names or in the context's; when a
    // killed run had already set the record aside, the record is read again after it,
    // since putting back may bring it back.
    const XmlNodePtr record = readPreviousRecord(services.registry(), services.userRoot(), context.groupName);
    // One spelling, the long form: a record may name the folder in its 8.3 form, which
    // the name rules would not know as the product's own folder.
    const auto directoryOf = [&](const XmlNodePtr& found) -> std::optional<platform::FilePath> {
        const std::optional<platform::FilePath> directory = previousDirectory(found, context.installDirectory);
        if (!directory) return std::nullopt;
        return services.longForm(*directory);
    };
    std::vector<platform::FilePath> directories;
    if (record) {
        outcome.directory = directoryOf(record);
        if (outcome.directory) directories.push_back(*outcome.directory);
    }
    if (context.installDirectory) directories.push_back(*context.installDirectory);
    services.recoverSetAside(context, directories, setAsideInto != nullptr);
    if (!record) {
        outcome.directory =
            directoryOf(readPreviousRecord(services.registry(), services.userRoot(), context.groupName));
    }
    const Text shown = outcome.directory ? outcome.directory->text() : Text(u"(null)");
    if (purpose == RemovalPurpose::Reinstall) {
        info(u"We will uninstall everything before reinstalling. Installation directory is " + shown);
        info(Text(u"Uninstalls for user"));
    } else {
        info(u"We will uninstall everything. Installation directory is " + shown);
    }
    if (setAsideInto) {
        outcome.pending = services.setAsideInstallation(context, outcome.directory, *setAsideInto);
        outcome.setAside = true;
    } else {
        outcome.pending = services.deleteInstallation(context, outcome.directory);
    }
    return outcome;
}

void scheduleLeftovers(InstallServices& services, RemovalOutcome& outcome,
                       const std::vector<platform::FilePath>& written) {
    if (outcome.pending.entries.empty()) return;
    DeferredDeletionList toSchedule;
    for (const Text& entry : outcome.pending.entries) {
        const platform::FilePath path(entry.substr(1));
        const bool rewritten = std::any_of(written.begin(), written.end(), [&](const platform::FilePath& w) {
            return entry[0] == u'd' ? w.isAtOrBelow(path) : w == path;
        });
        if (rewritten) {
            info(u"Does not delete " + path.text() + u" at the next start: the new installation has written it");
            outcome.kept.push_back(entry);
        } else {
            toSchedule.entries.push_back(entry);
        }
    }
    outcome.pending.entries.clear();
    if (toSchedule.entries.empty()) return;
    const DeferralResult result = services.scheduleDeletions(toSchedule);
    outcome.scheduled.insert(outcome.scheduled.end(), result.scheduled.begin(), result.scheduled.end());
    outcome.notDeferred.insert(outcome.notDeferred.end(), result.refused.begin(), result.refused.end());
}

}  // namespace kelvane::app
