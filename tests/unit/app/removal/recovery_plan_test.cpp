// The plan for a backup an earlier run left: what its manifest names outside the
// product's places is left, whatever the manifest says; the product's own parts are
// put back newest first, or their copies deleted when that run completed.
#include "app/removal/recovery_plan.h"

#include <gtest/gtest.h>

#include "capture_sender.h"

namespace kelvane::app {
namespace {

using platform::FilePath;

const Text kDir = u"C:\\Users\\u\\AppData\\Roaming\\Quenbrook\\Quenbrook Streaming Services";
const Text kBackup = kDir + u"\\Quenbrook Streaming Services previous installation";

class RecoveryPlan : public ::testing::Test {
protected:
    RecoveryPlan() : gate(u"", plainSpelling()) { gate.addInstallationFolder(FilePath(kDir), false, {}); }
    RemovalGate gate;
    kelvane::testing::ScopedLogCapture capture;
};

std::vector<ManifestRecord> planted() {
    return {
        {ManifestRecord::File, kDir + u"\\a.dll", kBackup + u"\\1-a.dll", {}, 0},                      // 0: own
        {ManifestRecord::File, u"C:\\Users\\u\\Documents\\letter.doc", kBackup + u"\\2-x", {}, 0},     // 1
        {ManifestRecord::File, u"C:\\Windows\\System32\\evil.dll", kBackup + u"\\3-evil.dll", {}, 0},  // 2
        {ManifestRecord::File, kDir + u"\\stolen", u"C:\\Users\\u\\Pictures", {}, 0},                  // 3
        {ManifestRecord::Folder, kDir + u"\\LUMOPROGRAM-X", kBackup + u"\\4-LUMOPROGRAM-X", {}, 0},    // 4: own
        {ManifestRecord::Key, u"HKCU", u"Software\\Quenbrook\\Quenbrook Streaming Services", {}, 0},   // 5: own
        {ManifestRecord::Key, u"HKCU", u"Software\\UserApp", {}, 0},                                   // 6
        {ManifestRecord::Key, u"HKLM", u"Software\\Microsoft\\Windows\\CurrentVersion", {}, 0},        // 7
        {ManifestRecord::Value,
         u"HKCU",
         u"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
         {{u"Planted", {1, {}}}},
         0},  // 8
        {ManifestRecord::Value,
         u"HKCU",
         u"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
         {{u"Quenbrook Streaming Services", {1, {}}}},
         0},  // 9: own
    };
}

TEST_F(RecoveryPlan, PutsBackOnlyTheProductsOwnPartsNewestFirst) {
    const std::vector<RecoveryStep> steps = planRecovery(planted(), true, gate);
    std::vector<size_t> order;
    std::vector<size_t> putBack;
    for (const RecoveryStep& step : steps) {
        order.push_back(step.record);
        if (step.action == RecoveryAction::PutBack) putBack.push_back(step.record);
    }
    EXPECT_EQ(order, (std::vector<size_t>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    EXPECT_EQ(putBack, (std::vector<size_t>{9, 5, 4, 0}));
    EXPECT_TRUE(capture.sender().contains(u"Leaves C:\\Users\\u\\Documents\\letter.doc: it is not the product's own"));
    EXPECT_TRUE(capture.sender().contains(u"Leaves the registry key HKCU\\Software\\UserApp"));
}

TEST_F(RecoveryPlan, ACompletedRunOrAnUninstallDeletesOnlyCopiesInTheProductsPlaces) {
    std::vector<ManifestRecord> records = planted();
    records.push_back({ManifestRecord::Complete, u"", u"", {}, 0});
    for (bool putBack : {true, false}) {
        const std::vector<ManifestRecord>& used = putBack ? records : planted();
        std::vector<size_t> deleted;
        std::vector<size_t> left;
        for (const RecoveryStep& step : planRecovery(used, putBack, gate)) {
            (step.action == RecoveryAction::DeleteCopy ? deleted : left).push_back(step.record);
            EXPECT_NE(step.action, RecoveryAction::PutBack);
        }
        EXPECT_EQ(deleted, (std::vector<size_t>{0, 1, 2, 4})) << putBack;
        EXPECT_EQ(left, std::vector<size_t>{3}) << putBack;  // the user's Pictures is no copy of the product's
    }
}

}  // namespace
}  // namespace kelvane::app
