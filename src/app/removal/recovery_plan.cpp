#include "app/removal/recovery_plan.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace kelvane::app {

namespace {

RegistryRootKind rootOf(const ManifestRecord& record) {
    return record.first == u"HKLM" ? RegistryRootKind::LocalMachine : RegistryRootKind::CurrentUser;
}

bool isPath(const ManifestRecord& record) {
    return record.kind == ManifestRecord::File || record.kind == ManifestRecord::Folder;
}

Text neverSetAside(const ManifestRecord& record) {
    return u"Nothing to put back for " + record.first + u": it was never set aside";
}

RemovalAction putBackStep(const ManifestRecord& record, size_t index, const RemovalGate& gate, RecoveryFacts& facts) {
    if (isPath(record)) {
        // Both checks run, so that each refusal is logged.
        std::optional<GatedPath> original = gate.check(record.first);
        std::optional<GatedPath> backup = gate.check(record.second);
        if (!original || !backup) return RemovalAction::leave(record.first, Text(), Level::Info, index);
        if (!facts.exists(*backup))
            return RemovalAction::leave(record.first, neverSetAside(record), Level::Info, index);
        return RemovalAction::move(RemovalActionKind::PutBack, std::move(*original), std::move(*backup), index);
    }
    const RegistryRootKind root = rootOf(record);
    if (record.kind == ManifestRecord::Key && gate.checkKey(root, record.second)) {
        return RemovalAction::registry(RemovalActionKind::PutBack, RegistryPart{root, record.second, std::nullopt},
                                       index);
    }
    if (record.kind == ManifestRecord::Value && !record.values.empty() &&
        gate.checkValue(root, record.second, record.values[0].name)) {
        return RemovalAction::registry(RemovalActionKind::PutBack,
                                       RegistryPart{root, record.second, record.values[0].name}, index);
    }
    return RemovalAction::leave(record.first + u"\\" + record.second, Text(), Level::Info, index);
}

RemovalAction deleteCopyStep(const ManifestRecord& record, size_t index, const RemovalGate& gate,
                             RecoveryFacts& facts) {
    std::optional<GatedPath> backup = gate.check(record.second);
    if (!backup || !facts.exists(*backup)) return RemovalAction::leave(record.second, Text(), Level::Info, index);
    return RemovalAction::change(
        record.kind == ManifestRecord::Folder ? RemovalActionKind::RemoveFolder : RemovalActionKind::Delete,
        std::move(*backup), index);
}

}  // namespace

RemovalPlan planRecovery(const std::vector<ManifestRecord>& records, bool putBack, const RemovalGate& gate,
                         RecoveryFacts& facts) {
    const bool complete = std::any_of(records.begin(), records.end(),
                                      [](const ManifestRecord& r) { return r.kind == ManifestRecord::Complete; });
    RemovalPlan plan;
    if (putBack && !complete) {
        for (size_t i = records.size(); i-- > 0;) {
            if (records[i].kind != ManifestRecord::Complete) plan.push_back(putBackStep(records[i], i, gate, facts));
        }
        return plan;
    }
    for (size_t i = 0; i < records.size(); ++i) {
        if (isPath(records[i])) plan.push_back(deleteCopyStep(records[i], i, gate, facts));
    }
    return plan;
}

}  // namespace kelvane::app
