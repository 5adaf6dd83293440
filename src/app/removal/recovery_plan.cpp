#include "app/removal/recovery_plan.h"

#include <algorithm>

namespace kelvane::app {

namespace {

RegistryRootKind rootOf(const ManifestRecord& record) {
    return record.first == u"HKLM" ? RegistryRootKind::LocalMachine : RegistryRootKind::CurrentUser;
}

bool mayPutBack(const ManifestRecord& record, const RemovalGate& gate) {
    switch (record.kind) {
        case ManifestRecord::File:
        case ManifestRecord::Folder:
            // Both checks run, so that each refusal is logged.
            return static_cast<int>(gate.check(record.first).has_value()) +
                       static_cast<int>(gate.check(record.second).has_value()) ==
                   2;
        case ManifestRecord::Key:
            return gate.checkKey(rootOf(record), record.second);
        case ManifestRecord::Value:
            return !record.values.empty() && gate.checkValue(rootOf(record), record.second, record.values[0].name);
        default:
            return false;
    }
}

}  // namespace

std::vector<RecoveryStep> planRecovery(const std::vector<ManifestRecord>& records, bool putBack,
                                       const RemovalGate& gate) {
    const bool complete = std::any_of(records.begin(), records.end(),
                                      [](const ManifestRecord& r) { return r.kind == ManifestRecord::Complete; });
    std::vector<RecoveryStep> steps;
    if (putBack && !complete) {
        for (size_t i = records.size(); i-- > 0;) {
            if (records[i].kind == ManifestRecord::Complete) continue;
            steps.push_back({mayPutBack(records[i], gate) ? RecoveryAction::PutBack : RecoveryAction::Leave, i});
        }
        return steps;
    }
    for (size_t i = 0; i < records.size(); ++i) {
        const ManifestRecord& record = records[i];
        if (record.kind != ManifestRecord::File && record.kind != ManifestRecord::Folder) continue;
        steps.push_back({gate.check(record.second) ? RecoveryAction::DeleteCopy : RecoveryAction::Leave, i});
    }
    return steps;
}

}  // namespace kelvane::app
