// The plan for a backup an earlier run left: what its manifest names outside the
// product's places is left, whatever the manifest says; the product's own parts are
// put back newest first when their renames happened, left when they never did (the
// set-aside writes a group's records before its renames), or their copies deleted when
// that run completed.
#include "app/removal/recovery_plan.h"

#include <gtest/gtest.h>

#include <set>

#include "capture_sender.h"

namespace kelvane::app {
namespace {

using platform::FilePath;

const Text kDir = u"C:\\Users\\u\\AppData\\Roaming\\Quenbrook\\Quenbrook Streaming Services";
const Text kBackup = kDir + u"\\Quenbrook Streaming Services previous installation";

// The disk as the plan sees it: the paths that exist, and every path it asked about.
class Disk : public RecoveryFacts {
public:
    explicit Disk(std::set<Text> present) : present_(std::move(present)) {}
    bool exists(const GatedPath& path) override {
        asked.insert(path.text());
        return present_.count(path.text()) != 0;
    }
    std::set<Text> asked;

private:
    std::set<Text> present_;
};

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

// Every backup name of the planted records is there: every rename happened.
std::set<Text> allRenamed() {
    std::set<Text> present;
    for (const ManifestRecord& record : planted()) present.insert(record.second);
    return present;
}

TEST_F(RecoveryPlan, PutsBackOnlyTheProductsOwnPartsNewestFirst) {
    Disk disk(allRenamed());
    std::vector<size_t> order;
    std::vector<size_t> putBack;
    for (const RemovalAction& action : planRecovery(planted(), true, gate, disk)) {
        order.push_back(action.source);
        if (action.kind == RemovalActionKind::PutBack) putBack.push_back(action.source);
    }
    EXPECT_EQ(order, (std::vector<size_t>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    EXPECT_EQ(putBack, (std::vector<size_t>{9, 5, 4, 0}));
    EXPECT_TRUE(capture.sender().contains(u"Leaves C:\\Users\\u\\Documents\\letter.doc: it is not the product's own"));
    EXPECT_TRUE(capture.sender().contains(u"Leaves the registry key HKCU\\Software\\UserApp"));
    // Nothing outside the product's places is looked at.
    EXPECT_EQ(disk.asked, (std::set<Text>{kBackup + u"\\1-a.dll", kBackup + u"\\4-LUMOPROGRAM-X"}));
}

// A group's records are on the disk before its renames: a run killed between them, or
// between two renames of a group, leaves records whose renames never happened (the
// part still at its place, its backup name absent) beside ones that did.
TEST_F(RecoveryPlan, ARecordWhoseRenameNeverHappenedHasNothingToPutBack) {
    const Text file = kDir + u"\\a.dll";
    const Text folder = kDir + u"\\LUMOPROGRAM-X";
    const std::vector<ManifestRecord> records = {
        {ManifestRecord::File, file, kBackup + u"\\1-a.dll", {}, 0},
        {ManifestRecord::File, folder + u"\\b.txt", kBackup + u"\\2-b.txt", {}, 0},
        {ManifestRecord::Folder, folder, kBackup + u"\\3-LUMOPROGRAM-X", {}, 0},
    };
    struct Case {
        const char* state;
        std::set<Text> present;                  // what is on the disk
        std::vector<RemovalActionKind> actions;  // newest record first
    };
    using K = RemovalActionKind;
    const std::vector<Case> cases = {
        {"killed after the flush, before any rename",
         {file, folder, folder + u"\\b.txt"},
         {K::Leave, K::Leave, K::Leave}},
        {"killed after the first rename",
         {kBackup + u"\\1-a.dll", folder, folder + u"\\b.txt"},
         {K::Leave, K::Leave, K::PutBack}},
        {"killed before the folder's rename",
         {kBackup + u"\\1-a.dll", kBackup + u"\\2-b.txt", folder},
         {K::Leave, K::PutBack, K::PutBack}},
        {"every rename made, the new installation half written",
         {file, kBackup + u"\\1-a.dll", kBackup + u"\\2-b.txt", kBackup + u"\\3-LUMOPROGRAM-X"},
         {K::PutBack, K::PutBack, K::PutBack}},
    };
    for (const Case& c : cases) {
        Disk disk(c.present);
        std::vector<RemovalActionKind> actions;
        for (const RemovalAction& action : planRecovery(records, true, gate, disk)) {
            actions.push_back(action.kind);
            if (action.kind == K::PutBack) {
                ASSERT_TRUE(action.gated && action.backup) << c.state;
                EXPECT_EQ(action.gated->text(), records[action.source].first) << c.state;
                EXPECT_EQ(action.backup->text(), records[action.source].second) << c.state;
            } else {
                EXPECT_EQ(action.reason,
                          u"Nothing to put back for " + records[action.source].first + u": it was never set aside")
                    << c.state;
            }
        }
        EXPECT_EQ(actions, c.actions) << c.state;
    }
}

TEST_F(RecoveryPlan, ACompletedRunOrAnUninstallDeletesOnlyCopiesInTheProductsPlaces) {
    std::vector<ManifestRecord> records = planted();
    records.push_back({ManifestRecord::Complete, u"", u"", {}, 0});
    for (bool putBack : {true, false}) {
        const std::vector<ManifestRecord>& used = putBack ? records : planted();
        // The first file's copy never came (its rename did not happen): nothing to delete.
        std::set<Text> present = allRenamed();
        present.erase(kBackup + u"\\1-a.dll");
        Disk disk(present);
        std::vector<size_t> deleted;
        std::vector<size_t> left;
        for (const RemovalAction& action : planRecovery(used, putBack, gate, disk)) {
            EXPECT_NE(action.kind, RemovalActionKind::PutBack);
            if (action.kind == RemovalActionKind::Leave) {
                left.push_back(action.source);
                continue;
            }
            deleted.push_back(action.source);
            ASSERT_TRUE(action.gated.has_value());
            EXPECT_EQ(action.gated->text(), used[action.source].second);  // the copy, never the original
            EXPECT_EQ(action.kind, used[action.source].kind == ManifestRecord::Folder ? RemovalActionKind::RemoveFolder
                                                                                      : RemovalActionKind::Delete);
        }
        EXPECT_EQ(deleted, (std::vector<size_t>{1, 2, 4})) << putBack;
        EXPECT_EQ(left, (std::vector<size_t>{0, 3})) << putBack;  // the user's Pictures is no copy of the product's
    }
}

}  // namespace
}  // namespace kelvane::app
