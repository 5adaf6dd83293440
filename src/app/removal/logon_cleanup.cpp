#include "app/removal/logon_cleanup.h"

#include <algorithm>
#include <chrono>

#include "app/registration/names.h"
#include "app/removal/next_logon_list.h"
#include "app/removal/removal_plan.h"
#include "core/failure.h"
#include "core/log.h"
#include "core/log_groups.h"
#include "platform/path.h"
#include "support/strings.h"

namespace kelvane::app {

namespace {

constexpr char16_t kVendorKey[] = u"Software\\Quenbrook";
constexpr char16_t kCleanupKey[] = u"Software\\Quenbrook\\Cleanup";
// ERROR_FILE_NOT_FOUND: the system's answer for a key that is not there.
constexpr int32_t kNotFound = 2;
constexpr uint32_t kListAccess = KeyAccess::QueryValue | KeyAccess::SetValue;
// The value of a list that names the installation folder its entries were left in.
constexpr char16_t kInstallationValue[] = u"InstallDir";

void info(const Text& text) {
    log(text, Level::Info, LogGroup::Uninstall);
}

void info(const Failure& failure, const Text& description) {
    log(failure, description, Level::Info, LogGroup::Uninstall);
}

// The values of a list are named by their position; any other name is not an entry.
bool isPositionName(TextView name) {
    return isNextLogonPositionName(name);
}

// The list's entries (next_logon_list.h); none, logged, when the list is beyond its
// bounds: then nothing of it is carried out.
std::vector<Text> readEntries(Registry& registry, RegistryKey& list) {
    std::vector<NextLogonValue> values;
    size_t positions = 0;
    for (const Text& name : registry.valueNames(list)) {
        if (!isNextLogonPositionName(name)) continue;
        // One more than a list holds is enough to refuse it.
        if (++positions > kMaxNextLogonEntries + 1) break;
        const StoredValue value = registry.queryValue(list, name);
        values.push_back({name, value.type == kStringValueType, value.text});
    }
    std::optional<std::vector<Text>> entries = nextLogonEntries(values);
    if (!entries) {
        log(Text(u"Leaves the list of the deletions for the next logon: it is larger than such a list is"),
            Level::Warning, LogGroup::Uninstall);
        return {};
    }
    return std::move(*entries);
}

// The time kept with the list (next_logon_list.h); none for a list without one.
std::optional<int64_t> listTime(Registry& registry, RegistryKey& list) {
    try {
        const StoredValue value = registry.queryValue(list, kNextLogonTimeName);
        return nextLogonListTime({Text(kNextLogonTimeName), value.type == kStringValueType, value.text});
    } catch (const IoFailure&) {
        return std::nullopt;
    }
}

// The system clock as file times count: milliseconds since 1970-01-01 UTC.
int64_t now() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Deletes parent \ name when it has neither values nor subkeys.
void deleteKeyIfEmpty(Registry& registry, RegistryKey& user, TextView path) {
    try {
        {
            std::unique_ptr<RegistryKey> key =
                registry.openKey(&user, path, KeyAccess::QueryValue | KeyAccess::EnumerateSubKeys);
            if (!registry.valueNames(*key).empty() || !registry.subkeyNames(*key).empty()) return;
        }
        const size_t slash = path.rfind(u'\\');
        std::unique_ptr<RegistryKey> parent = registry.openKey(&user, path.substr(0, slash), KeyAccess::Delete);
        registry.deleteKey(*parent, path.substr(slash + 1));
    } catch (const IoFailure&) {
        // Gone already, or still in use by someone: either way it stays as it is.
    }
}

// The RunOnce value, the list, and the keys above the list when they are left empty.
void removeLogonCleanup(Registry& registry, RegistryKey& user, TextView group) {
    try {
        std::unique_ptr<RegistryKey> runOnce = registry.openKey(&user, runOnceKeyPath(), KeyAccess::SetValue);
        registry.deleteValue(*runOnce, logonCleanupValueName(group));
    } catch (const IoFailure&) {
        // Windows deletes a RunOnce value before it runs its command.
    }
    try {
        std::unique_ptr<RegistryKey> cleanup = registry.openKey(&user, kCleanupKey, KeyAccess::Delete);
        registry.deleteKey(*cleanup, productName(group));
    } catch (const SystemError& failure) {
        // A list that is not there (nor the key above it) is gone already.
        if (failure.code() != kNotFound)
            info(failure, Text(u"When deleting the list of the deletions for the next logon: "));
    } catch (const IoFailure& failure) {
        info(failure, Text(u"When deleting the list of the deletions for the next logon: "));
    }
    deleteKeyIfEmpty(registry, user, kCleanupKey);
    deleteKeyIfEmpty(registry, user, kVendorKey);
}

}  // namespace

Text runOnceKeyPath() {
    return Text(u"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce");
}

Text logonCleanupValueName(TextView group) {
    return productName(group) + u" cleanup";
}

Text logonCleanupListPath(TextView group) {
    return Text(kCleanupKey) + u"\\" + productName(group);
}

Text logonCleanupCommand(TextView cleanerExe, TextView group) {
    return quoteArgument(cleanerExe) + u" -cleanup:" + Text(group);
}

bool runOnceStarts(TextView cleanerExe, TextView group) {
    return toLowerCase(cleanerExe).ends_with(u".exe") &&
           logonCleanupCommand(cleanerExe, group).size() <= kMaxRunOnceCommand;
}

std::optional<Text> runOnceCleanerSpelling(TextView group, TextView longPath, const std::optional<Text>& shortPath) {
    if (runOnceStarts(longPath, group)) return Text(longPath);
    if (shortPath && runOnceStarts(*shortPath, group)) return *shortPath;
    return std::nullopt;
}

Text selfDeletionCommand(TextView systemFolder, TextView variable) {
    const platform::FilePath folder(systemFolder);
    const Text interpreter = folder.withName(u"cmd.exe").text();
    const Text ping = folder.withName(u"ping.exe").text();
    const Text step = u"\"" + ping + u"\" -n 3 127.0.0.1 >nul & del /f /q /a \"%" + Text(variable) + u"%\" 2>nul";
    Text steps;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt > 0) steps += u" & ";
        steps += step;
    }
    // With /s the interpreter takes off the first and the last quote of what follows /c
    // and keeps every other one.
    return u"\"" + interpreter + u"\" /d /s /v:off /c \"" + steps + u"\"";
}

bool isSamePath(TextView a, TextView b, const LongFormOf& longForm) {
    // Normalised first, so that the system sees one separator and no trailing one.
    return platform::FilePath(longForm(platform::FilePath(a).text())) ==
           platform::FilePath(longForm(platform::FilePath(b).text()));
}

bool scheduleAtNextLogon(Registry& registry, RegistryKey& user, TextView group, TextView cleanerExe,
                         const std::vector<Text>& entries, const std::optional<platform::FilePath>& installation) {
    if (!runOnceStarts(cleanerExe, group)) {
        info(u"Cannot leave deletions for the next logon: Windows does not start the command " +
             logonCleanupCommand(cleanerExe, group) + u" from RunOnce (not an .exe, or longer than 259 characters)");
        return false;
    }
    try {
        std::unique_ptr<RegistryKey> list = registry.createKey(user, logonCleanupListPath(group), kListAccess);
        std::vector<Text> waiting = readEntries(registry, *list);
        // Rewritten from 0, so that the positions stay dense whatever was there.
        for (const Text& name : registry.valueNames(*list)) {
            if (isPositionName(name)) registry.deleteValue(*list, name);
        }
        bool added = false;
        for (const Text& entry : entries) {
            if (std::find(waiting.begin(), waiting.end(), entry) != waiting.end()) continue;
            waiting.push_back(entry);
            added = true;
            info(u"Deletes " + entry.substr(1) + u" at the next logon of the user instead");
        }
        for (size_t i = 0; i < waiting.size(); ++i) {
            registry.setString(*list, decimalText(static_cast<int64_t>(i)), waiting[i]);
        }
        if (installation) registry.setString(*list, kInstallationValue, installation->text());
        // Taken once every entry was left: what is made or written at an entry's path
        // after it is not what the removal left. Only added entries move it, so that a
        // list written again as it was keeps its time.
        if (added) registry.setString(*list, kNextLogonTimeName, decimalText(now()));
        std::unique_ptr<RegistryKey> runOnce = registry.createKey(user, runOnceKeyPath(), KeyAccess::SetValue);
        registry.setString(*runOnce, logonCleanupValueName(group), logonCleanupCommand(cleanerExe, group));
        return true;
    } catch (const IoFailure& failure) {
        info(failure, Text(u"When writing the deletions for the next logon: "));
        return false;
    }
}

LaterDeletions handOverToNextLogon(Registry& registry, RegistryKey& user, TextView group, const RemovalOutcome& outcome,
                                   const std::optional<Text>& cleaner) {
    LaterDeletions later;
    later.atRestart = outcome.scheduled;
    if (outcome.notDeferred.empty()) return later;
    if (!cleaner) {
        log(Text(u"No program is left to delete at the next logon what the system refused to delete at its next "
                 u"start"),
            Level::Warning, LogGroup::Uninstall);
    } else if (scheduleAtNextLogon(registry, user, group, *cleaner, outcome.notDeferred, outcome.directory)) {
        later.atLogon = outcome.notDeferred;
        return later;
    }
    later.staying = outcome.notDeferred;
    return later;
}

void forgetRewrittenForNextLogon(Registry& registry, RegistryKey& user, TextView group,
                                 const std::vector<platform::FilePath>& written) {
    const std::vector<Text> waiting = entriesForNextLogon(registry, user, group);
    if (waiting.empty()) return;
    std::vector<Text> keep;
    for (const Text& entry : waiting) {
        const platform::FilePath path(entry.substr(1));
        const bool rewritten = std::any_of(written.begin(), written.end(), [&](const platform::FilePath& w) {
            return entry[0] == u'f' ? w == path : w.isAtOrBelow(path);
        });
        if (rewritten) {
            info(u"Does not delete " + path.text() + u" at the next logon: the new installation has written it");
        } else {
            keep.push_back(entry);
        }
    }
    if (keep.size() == waiting.size()) return;
    try {
        std::unique_ptr<RegistryKey> list = registry.openKey(&user, logonCleanupListPath(group), kListAccess);
        for (const Text& name : registry.valueNames(*list)) {
            if (isPositionName(name)) registry.deleteValue(*list, name);
        }
        for (size_t i = 0; i < keep.size(); ++i) {
            registry.setString(*list, decimalText(static_cast<int64_t>(i)), keep[i]);
        }
    } catch (const IoFailure& failure) {
        info(failure, Text(u"When writing the deletions for the next logon: "));
        return;
    }
    if (keep.empty()) removeLogonCleanup(registry, user, group);
}

std::optional<platform::FilePath> installationForNextLogon(Registry& registry, RegistryKey& user, TextView group) {
    try {
        std::unique_ptr<RegistryKey> list = registry.openKey(&user, logonCleanupListPath(group), kListAccess);
        const StoredValue value = registry.queryValue(*list, kInstallationValue);
        // Outside input: no longer than a path Windows can name.
        if (value.type != kStringValueType || value.text.empty() || value.text.size() > kMaxNextLogonEntryUnits) {
            return std::nullopt;
        }
        return platform::FilePath(value.text);
    } catch (const IoFailure&) {
        return std::nullopt;
    }
}

std::vector<Text> entriesForNextLogon(Registry& registry, RegistryKey& user, TextView group) {
    try {
        std::unique_ptr<RegistryKey> list = registry.openKey(&user, logonCleanupListPath(group), kListAccess);
        return readEntries(registry, *list);
    } catch (const IoFailure&) {
        return {};
    }
}

bool writtenSinceListed(const FileTimes& times, int64_t listed) {
    return times.created > listed || times.written > listed;
}

LogonCleanupPlan planLogonCleanup(const std::vector<Text>& entries, const std::vector<std::optional<FileTimes>>& times,
                                  const std::optional<int64_t>& listed, RemovalFiles& files,
                                  const std::optional<Text>& self, const LongFormOf& longForm,
                                  const RemovalGate& gate) {
    LogonCleanupPlan plan;
    plan.fates.resize(entries.size(), LogonCleanupPlan::Fate::Left);
    const auto leave = [&](size_t i, const Text& path, const Text& reason) {
        plan.actions.push_back(RemovalAction::leave(path, reason, Level::Info, i));
    };
    for (size_t i = 0; i < entries.size(); ++i) {
        const Text& entry = entries[i];
        const Text path = entry.substr(1);
        const bool folderEntry = entry[0] == u'd';
        // The list is outside input: only what is the product's own is acted on.
        RemovalAction gated =
            gatedAction(gate, folderEntry ? RemovalActionKind::RemoveFolder : RemovalActionKind::Delete, path, i);
        if (gated.kind == RemovalActionKind::Leave) {
            plan.actions.push_back(std::move(gated));
            continue;
        }
        if (self && isSamePath(files.absolute(path), files.absolute(*self), longForm)) {
            plan.fates[i] = LogonCleanupPlan::Fate::Self;
            continue;
        }
        if (!files.exists(path)) {
            plan.fates[i] = LogonCleanupPlan::Fate::Gone;
            continue;
        }
        // Made or written again since it was listed (a new installation's client wrote
        // it): it is not what the removal left, and the entry goes unused.
        if (listed && i < times.size() && times[i] && writtenSinceListed(*times[i], *listed)) {
            plan.fates[i] = LogonCleanupPlan::Fate::Rewritten;
            leave(i, path, u"Leaves " + path + u": it was made or written again after the removal listed it");
            continue;
        }
        const bool folder = files.isDirectory(path);
        if (!folderEntry && folder) {
            leave(i, path, u"Leaves " + path + u": it is a folder now");
            continue;
        }
        // A folder entry stands for a folder the removal emptied: never a file.
        if (folderEntry && !folder) {
            leave(i, path, u"Leaves " + path + u": it is a file, not the folder the removal left");
            continue;
        }
        plan.fates[i] = LogonCleanupPlan::Fate::Delete;
        plan.actions.push_back(std::move(gated));
    }
    return plan;
}

LogonCleanupResult runLogonCleanup(Registry& registry, RegistryKey& user, RemovalFiles& files, TextView group,
                                   const std::optional<Text>& self, const LongFormOf& longForm,
                                   const RemovalGate& gate) {
    LogonCleanupResult result;
    std::vector<Text> entries;
    std::optional<int64_t> listed;
    try {
        std::unique_ptr<RegistryKey> list = registry.openKey(&user, logonCleanupListPath(group), kListAccess);
        entries = readEntries(registry, *list);
        listed = listTime(registry, *list);
    } catch (const IoFailure&) {
        // No list: nothing waits.
    }
    // Every entry's times before anything is deleted: deleting a file writes its folder.
    std::vector<std::optional<FileTimes>> times;
    times.reserve(entries.size());
    for (const Text& entry : entries) {
        times.push_back(listed ? files.times(entry.substr(1)) : std::nullopt);
    }
    const LogonCleanupPlan plan = planLogonCleanup(entries, times, listed, files, self, longForm, gate);
    DeferredDeletionList unused;
    const std::vector<bool> gone = carryOut(plan.actions, files, unused, FailedDeletion::Leave);
    std::vector<bool> deleted(entries.size(), false);
    for (size_t a = 0; a < plan.actions.size(); ++a) {
        if (gone[a]) deleted[plan.actions[a].source] = true;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        switch (plan.fates[i]) {
            case LogonCleanupPlan::Fate::Gone:
                result.deleted.push_back(entries[i]);
                break;
            case LogonCleanupPlan::Fate::Self:
                result.self = entries[i];
                break;
            case LogonCleanupPlan::Fate::Rewritten:
                result.rewritten.push_back(entries[i]);
                break;
            case LogonCleanupPlan::Fate::Delete:
                (deleted[i] ? result.deleted : result.left).push_back(entries[i]);
                break;
            case LogonCleanupPlan::Fate::Left:
                result.left.push_back(entries[i]);
                break;
        }
    }
    // The mechanism removes itself, whatever it could not delete.
    removeLogonCleanup(registry, user, group);
    return result;
}

}  // namespace kelvane::app
