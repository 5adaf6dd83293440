// Every step of the removal ladder against the in-memory file operations: what is
// deleted, moved into the temporary folder, renamed beside itself or deferred, what the
// list then holds, and what becomes of the deferrals when the system refuses them (a
// standard account, which Wine never is).
#include "app/removal/deletion_ladder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "capture_sender.h"
#include "memory_removal_files.h"

namespace kelvane {
namespace {

using kelvane::testing::MemoryRemovalFiles;
using kelvane::testing::ScopedLogCapture;

const Text kDir = u"C:\\I";
const Text kFile = u"C:\\I\\a.dll";

bool logged(const ScopedLogCapture& capture, TextView start) {
    return std::any_of(capture.entries().begin(), capture.entries().end(),
                       [&](const LogEntry& e) { return (e.description + e.message.textForm()).rfind(start, 0) == 0; });
}

enum class Kind { Plain, Missing, Running, Held, Folder };

struct FileCase {
    const char* name;
    Kind kind;
    bool temporaryFolderMissing;
    bool temporaryMoveFailedBefore;
    bool result;
    // Where the bytes end up: "" gone, else the path; the list's one entry ("" none).
    Text bytesAt;
    Text entry;
    bool flagAfter;
    const char16_t* logStart;
};

TEST(DeletionLadder, EachStepOfAFileThatCannotBeDeletedLeavesTheListAsItShould) {
    const FileCase cases[] = {
        {"deleted", Kind::Plain, false, false, true, u"", u"", false, u"Successfully deleted file C:\\I\\a.dll"},
        {"never there", Kind::Missing, false, false, true, u"", u"", false,
         u"File C:\\I\\a.dll did not exists and can thus not be deleted"},
        {"running: into the temporary folder", Kind::Running, false, false, true, u"C:\\T\\lum1A2B.tmp",
         u"fC:\\T\\lum1A2B.tmp", false, u"Successfully moved C:\\I\\a.dll into temporary folder in C:\\T\\lum1A2B.tmp"},
        {"running, no temporary folder: renamed beside", Kind::Running, true, false, false, u"C:\\I\\lum1A2B.tmp",
         u"fC:\\I\\lum1A2B.tmp", true, u"Successfully moved C:\\I\\a.dll into temporary file C:\\I\\lum1A2B.tmp"},
        {"running, the temporary folder failed before: straight beside", Kind::Running, false, true, false,
         u"C:\\I\\lum1A2B.tmp", u"fC:\\I\\lum1A2B.tmp", true, u"Successfully moved C:\\I\\a.dll into temporary file"},
        {"held without delete sharing: deferred itself", Kind::Held, false, false, false, u"C:\\I\\a.dll",
         u"fC:\\I\\a.dll", true, u"When trying to rename file; we will try to delete it when we exit"},
        {"a folder at the file's name: left", Kind::Folder, false, false, true, u"", u"", false,
         u"Leaves C:\\I\\a.dll: it is not a file"},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture capture;
        MemoryRemovalFiles files;
        files.folders = {kDir};
        if (!c.temporaryFolderMissing) files.folders.insert(u"C:\\T");
        if (c.kind == Kind::Folder) files.folders.insert(kFile);
        if (c.kind != Kind::Missing && c.kind != Kind::Folder) files.files[kFile] = "old";
        if (c.kind == Kind::Running) files.running.insert(kFile);
        if (c.kind == Kind::Held) files.held.insert(kFile);
        DeferredDeletionList list;
        list.temporaryMoveFailed = c.temporaryMoveFailedBefore;

        EXPECT_EQ(deleteFileOrDefer(files, list, kFile), c.result);

        EXPECT_EQ(list.entries, c.entry.empty() ? std::vector<Text>{} : std::vector<Text>{c.entry});
        EXPECT_EQ(list.temporaryMoveFailed, c.flagAfter);
        EXPECT_EQ(files.folders.count(kFile), c.kind == Kind::Folder ? 1U : 0U);
        if (c.bytesAt.empty()) {
            EXPECT_TRUE(files.files.empty());
        } else {
            // The file's bytes are in one place only: no placeholder of a failed move stays.
            EXPECT_EQ(files.files, (std::map<Text, std::string>{{c.bytesAt, "old"}}));
        }
        EXPECT_TRUE(logged(capture, c.logStart));
    }
}

TEST(DeletionLadder, AfterOneFailedMoveIntoTheTemporaryFolderLaterFilesSkipIt) {
    ScopedLogCapture capture;
    MemoryRemovalFiles files;
    files.folders = {kDir, u"C:\\T"};
    files.files = {{u"C:\\I\\held.dll", "h"}, {u"C:\\I\\run.exe", "r"}};
    files.held = {u"C:\\I\\held.dll"};
    files.running = {u"C:\\I\\run.exe"};
    DeferredDeletionList list;

    EXPECT_FALSE(deleteFileOrDefer(files, list, u"C:\\I\\held.dll"));
    EXPECT_FALSE(deleteFileOrDefer(files, list, u"C:\\I\\run.exe"));

    // The running exe could have gone into the temporary folder, but the list gave it up.
    EXPECT_EQ(list.entries, (std::vector<Text>{u"fC:\\I\\held.dll", u"fC:\\I\\lum1A2D.tmp"}));
    EXPECT_TRUE(files.below(u"C:\\T").empty());
    EXPECT_EQ(std::count_if(capture.entries().begin(), capture.entries().end(),
                            [](const LogEntry& e) {
                                return e.description.rfind(u"When trying to move file into temporary folder", 0) == 0;
                            }),
              1);
}

TEST(DeletionLadder, FoldersAreRemovedWhenEmptyAndDeferredOtherwise) {
    struct Case {
        const char* name;
        bool exists;
        bool full;
        bool isFile;
        bool result;
        std::vector<Text> entries;
    };
    const Case cases[] = {
        {"never there", false, false, false, true, {}},
        {"empty", true, false, false, true, {}},
        {"still holds a file", true, true, false, false, {u"dC:\\I"}},
        // Nothing to remove: the file is neither deleted nor deferred.
        {"a file", false, false, true, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture capture;
        MemoryRemovalFiles files;
        if (c.exists) files.folders = {kDir};
        if (c.full) files.files[kFile] = "x";
        if (c.isFile) files.files[kDir] = "user's";
        DeferredDeletionList list;
        EXPECT_EQ(deleteDirectoryOrDefer(files, list, kDir), c.result);
        EXPECT_EQ(list.entries, c.entries);
        EXPECT_EQ(files.exists(kDir), c.full || c.isFile);
        if (c.isFile) {
            EXPECT_EQ(files.files.at(kDir), "user's");
        }
    }
}

TEST(DeletionLadder, DeferralsGoToTheSystemUnlessItRefusesThemOrThePathIsGone) {
    struct Case {
        const char* name;
        bool refuse;
        std::vector<Text> scheduled;
        std::vector<Text> refused;
    };
    const Case cases[] = {
        {"administrator", false, {u"fC:\\I\\a.dll", u"dC:\\I"}, {}},
        {"standard account", true, {}, {u"fC:\\I\\a.dll", u"dC:\\I"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture capture;
        MemoryRemovalFiles files;
        files.folders = {kDir};
        files.files[kFile] = "x";
        files.refuseDeferral = c.refuse;
        DeferredDeletionList list;
        list.entries = {u"fC:\\I\\a.dll", u"fC:\\I\\gone.dll", u"dC:\\I"};

        const DeferralResult result = scheduleDeferredDeletions(files, list);

        EXPECT_EQ(result.scheduled, c.scheduled);
        EXPECT_EQ(result.refused, c.refused);
        EXPECT_EQ(files.deferred.size(), c.scheduled.size());
        EXPECT_EQ(logged(capture, u"When scheduling deletion of fC:\\I\\a.dll: "), c.refuse);
        EXPECT_EQ(logged(capture, u"When scheduling deletion of dC:\\I: "), c.refuse);
        // Nothing is deleted now, refused or not.
        EXPECT_TRUE(files.exists(kFile));
    }
}

}  // namespace
}  // namespace kelvane
