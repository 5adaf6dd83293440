// The undo journal against the real file system under Wine: folders made parents first,
// and a rollback after extraction that takes back this run's files and folders, newest
// first, and leaves everything else alone.
#include "app/install/undo_journal.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/install/install_services_win.h"
#include "data/buffer.h"
#include "data/package.h"
#include "win_files.h"

namespace kelvane::app {
namespace {

using platform::FilePath;
namespace fs = std::filesystem;

class WindowsJournal : public ::testing::Test {
protected:
    void SetUp() override { directory = FilePath(Text(root.u16string())); }

    // Extracts one entry named `name` into `target`, recording it in the journal.
    void extractOne(const FilePath& target, TextView name) {
        LumoBuffer package;
        writePackageEntry(name, package, std::vector<uint8_t>{'x'}, 5);
        ExtractionEvents events;
        events.created = [this](const FilePath& path) { journal.recordCreated(path); };
        events.writeFailed = [](const Text&, const IoFailure&) { return FailedWrite::Stop; };
        ASSERT_TRUE(extractPackage(target, package, events, winPackageFileSystem()));
    }

    testing::TestDirectory scratch{"kelvane-journal"};
    const fs::path& root = scratch.path();
    FilePath directory;
    UndoJournal journal{winJournalFileSystem()};
};

TEST_F(WindowsJournal, EnsureDirectoryRecordsParentsFirstAndRollbackUndoesNewestFirst) {
    std::ofstream(root / "kept.txt") << "not ours";
    const FilePath deep = directory.withName(u"a").withName(u"b").withName(u"c");
    ASSERT_TRUE(journal.ensureDirectory(deep));
    ASSERT_EQ(journal.entries().size(), 3u);
    EXPECT_EQ(journal.entries()[0].path, directory.withName(u"a"));
    EXPECT_EQ(journal.entries()[2].path, deep);
    EXPECT_TRUE(fs::is_directory(root / "a" / "b" / "c"));

    EXPECT_TRUE(journal.ensureDirectory(deep));  // exists: nothing more recorded
    EXPECT_EQ(journal.entries().size(), 3u);
    EXPECT_FALSE(journal.ensureDirectory(directory.withName(u"kept.txt")));  // a file, not a directory

    extractOne(directory, u"x.txt");
    std::ofstream(root / "a" / "foreign.txt") << "someone else's";
    extractOne(deep, u"y.txt");
    ASSERT_TRUE(fs::exists(root / "a" / "b" / "c" / "y.txt"));

    journal.rollback();
    EXPECT_FALSE(fs::exists(root / "a" / "b" / "c" / "y.txt"));
    EXPECT_FALSE(fs::exists(root / "a" / "b"));  // c emptied first, then b
    EXPECT_FALSE(fs::exists(root / "x.txt"));
    EXPECT_TRUE(fs::exists(root / "a" / "foreign.txt"));  // a holds another file: it stays
    EXPECT_TRUE(fs::exists(root / "kept.txt"));
    EXPECT_EQ(journal.entries().size(), 5u);  // the journal keeps its entries
}

TEST_F(WindowsJournal, RollbackIgnoresWhatIsAlreadyGone) {
    journal.recordCreated(directory.withName(u"never-written.txt"));
    journal.recordCreated(directory.withName(u"missing-dir"));
    journal.rollback();
    EXPECT_TRUE(fs::exists(root));
}

}  // namespace
}  // namespace kelvane::app
