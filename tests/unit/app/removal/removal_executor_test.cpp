// The executor of a removal's changes: it acts only on gated paths and never through a
// link, checked when the change is made.
#include "app/removal/removal_executor.h"

#include <gtest/gtest.h>

#include "capture_sender.h"
#include "core/failure.h"
#include "memory_removal_files.h"

namespace kelvane::app {
namespace {

using kelvane::testing::MemoryRemovalFiles;
using kelvane::testing::ScopedLogCapture;
using platform::FilePath;

const Text kDir = u"C:\\L\\Quenbrook\\Quenbrook Streaming Services";
const Text kProgram = kDir + u"\\LUMOPROGRAM-A";
const Text kUser = u"C:\\Users\\u\\Documents";

class RemovalExecutorTest : public ::testing::Test {
protected:
    RemovalExecutorTest() : gate(u"", plainSpelling()), executor(files), gatedFiles(gate, executor, files) {
        files.folders = {u"C:\\L", u"C:\\L\\Quenbrook", kDir,    kProgram, kProgram + u"\\bin",
                         kUser,    kUser + u"\\bin",    u"C:\\T"};
        files.files = {{kProgram + u"\\bin\\a.dll", "product"},
                       {kUser + u"\\bin\\a.dll", "user"},
                       {kUser + u"\\a.dll", "user"},
                       {kDir + u"\\QuenbrookClient.exe", "client"}};
    }
    void addInstallation(bool isLink) {
        gate.addInstallationFolder(FilePath(kDir), isLink, {});
        gate.addTemporaryFolder(FilePath(u"C:\\T"));
    }
    GatedPath gated(const Text& path) { return *gate.allows(path); }

    MemoryRemovalFiles files;
    RemovalGate gate;
    RemovalExecutor executor;
    GatedRemovalFiles gatedFiles;
};

struct LinkCase {
    const char* what;
    Text link;  // made a link to the user's folder
};

TEST_F(RemovalExecutorTest, ActsThroughNoLinkAtAnyLevelBelowThePlacesRoot) {
    const LinkCase cases[] = {
        {"the program folder", kProgram},
        {"a folder inside it", kProgram + u"\\bin"},
        {"the name itself", kProgram + u"\\bin\\a.dll"},
        {"the installation folder itself", kDir},
    };
    addInstallation(false);
    const MemoryRemovalFiles before = files;
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.what);
        files.folders = before.folders;
        files.files = before.files;
        files.links.clear();
        const GatedPath path = gated(kProgram + u"\\bin\\a.dll");
        // The gate said yes before the link was made: the executor checks again at the change.
        const bool atName = c.link == kProgram + u"\\bin\\a.dll";
        files.links[c.link] = atName ? kUser + u"\\a.dll" : (c.link == kDir ? Text(u"C:\\Users\\u") : kUser);
        ScopedLogCapture capture;
        EXPECT_THROW(executor.deleteFile(path), IoFailure);
        EXPECT_EQ(files.files.count(kUser + u"\\bin\\a.dll"), 1u);
        EXPECT_EQ(files.files.count(kUser + u"\\a.dll"), 1u);
        EXPECT_TRUE(capture.sender().contains(u"it lies through the link " + c.link));
        EXPECT_TRUE(files.heldFolders.empty());
    }
}

TEST_F(RemovalExecutorTest, DeletesAndMovesWhenNothingOnTheWayIsALink) {
    addInstallation(false);
    executor.deleteFile(gated(kProgram + u"\\bin\\a.dll"));
    EXPECT_EQ(files.files.count(kProgram + u"\\bin\\a.dll"), 0u);
    executor.move(gated(kDir + u"\\QuenbrookClient.exe"), gated(u"C:\\T\\lum1.tmp"), true);
    EXPECT_EQ(files.files.at(u"C:\\T\\lum1.tmp"), "client");
    executor.removeDirectory(gated(kProgram + u"\\bin"));
    EXPECT_EQ(files.folders.count(kProgram + u"\\bin"), 0u);
}

TEST_F(RemovalExecutorTest, HoldsEveryFolderOnTheWaySoThatNoneCanBeSwappedDuringTheChange) {
    addInstallation(false);
    bool refused = false;
    files.beforeChange = [&] {
        // Another program tries to put a link in place of the program folder now.
        try {
            files.renameFolder(kProgram, kProgram + u"-old");
        } catch (const IoFailure&) {
            refused = true;
        }
    };
    executor.deleteFile(gated(kProgram + u"\\bin\\a.dll"));
    EXPECT_TRUE(refused);
    EXPECT_EQ(files.folders.count(kProgram), 1u);
    EXPECT_TRUE(files.heldFolders.empty());
}

TEST_F(RemovalExecutorTest, ABatchHoldsTheFoldersOnceAcrossChangesAndStillChecksEachName) {
    addInstallation(false);
    for (int i = 0; i < 3; ++i) files.files[kProgram + u"\\bin\\f" + decimalText(i)] = "product";
    {
        RemovalExecutor::Batch batch(executor);
        executor.deleteFile(gated(kProgram + u"\\bin\\f0"));
        // Between the changes the folders stay held: no other program can swap one.
        EXPECT_EQ(files.heldFolders.count(kProgram + u"\\bin"), 1u);
        EXPECT_THROW(files.renameFolder(kProgram, kProgram + u"-old"), IoFailure);
        executor.deleteFile(gated(kProgram + u"\\bin\\f1"));
        EXPECT_EQ(files.heldFolders.count(kProgram + u"\\bin"), 1u);  // held once, not again
        // The name itself is checked at each change.
        const GatedPath name = gated(kProgram + u"\\bin\\f2");
        files.links[kProgram + u"\\bin\\f2"] = kUser + u"\\a.dll";
        ScopedLogCapture capture;
        EXPECT_THROW(executor.deleteFile(name), IoFailure);
        EXPECT_EQ(files.files.count(kUser + u"\\a.dll"), 1u);
        EXPECT_TRUE(files.heldFolders.empty());  // a refused change keeps nothing held
        files.links.clear();
        executor.deleteFile(gated(kProgram + u"\\bin\\a.dll"));
        EXPECT_FALSE(files.heldFolders.empty());
    }
    EXPECT_TRUE(files.heldFolders.empty());
    EXPECT_EQ(files.files.count(kProgram + u"\\bin\\f0") + files.files.count(kProgram + u"\\bin\\f1") +
                  files.files.count(kProgram + u"\\bin\\a.dll"),
              0u);
}

TEST_F(RemovalExecutorTest, ABatchReleasesAHeldFolderBeforeTheExecutorRemovesOrRenamesIt) {
    addInstallation(false);
    files.folders.insert(kProgram + u"\\lib");
    files.files[kProgram + u"\\lib\\b.dll"] = "product";
    RemovalExecutor::Batch batch(executor);
    executor.deleteFile(gated(kProgram + u"\\bin\\a.dll"));
    ASSERT_EQ(files.heldFolders.count(kProgram + u"\\bin"), 1u);
    // The held folder itself goes (the fake, like Windows, refuses a held folder's removal).
    executor.removeDirectory(gated(kProgram + u"\\bin"));
    EXPECT_EQ(files.folders.count(kProgram + u"\\bin"), 0u);
    executor.deleteFile(gated(kProgram + u"\\lib\\b.dll"));
    ASSERT_EQ(files.heldFolders.count(kProgram + u"\\lib"), 1u);
    // A held folder renamed by the executor (with what lies below it).
    executor.move(gated(kProgram), gated(u"C:\\T\\lum1.tmp"), false);
    EXPECT_EQ(files.folders.count(u"C:\\T\\lum1.tmp\\lib"), 1u);
    EXPECT_EQ(files.heldFolders.count(kProgram), 0u);
    EXPECT_EQ(files.heldFolders.count(kProgram + u"\\lib"), 0u);
}

TEST_F(RemovalExecutorTest, ASharedFolderThatIsALinkKeepsOnlyItsNamedFilesWithinReach) {
    files.links[kDir] = kUser;
    files.files[kUser + u"\\QuenbrookClient.exe"] = "client";
    files.files[kUser + u"\\tmp-notes.txt"] = "user";
    addInstallation(true);
    EXPECT_FALSE(gate.allows(kDir + u"\\tmp-notes.txt"));
    executor.deleteFile(gated(kDir + u"\\QuenbrookClient.exe"));
    EXPECT_EQ(files.files.count(kUser + u"\\QuenbrookClient.exe"), 0u);
    // A program folder there may be the user's: out of reach.
    EXPECT_FALSE(gate.allows(kDir + u"\\LUMOPROGRAM-B\\a.dll"));
    // The backup folder below the linked root is still checked for links of its own.
    const Text backup = u"\\Quenbrook Streaming Services previous installation";
    files.folders.insert(kUser + backup);
    files.links[kUser + backup] = u"C:\\Users\\u";
    EXPECT_THROW(executor.deleteFile(gated(kDir + backup + u"\\a.dll")), IoFailure);
}

TEST_F(RemovalExecutorTest, TheLaddersOperationsPassTheGate) {
    addInstallation(false);
    ScopedLogCapture capture;
    EXPECT_THROW(gatedFiles.deleteFile(kUser + u"\\a.dll"), IoFailure);
    EXPECT_THROW(gatedFiles.moveReplacing(kDir + u"\\QuenbrookClient.exe", kUser + u"\\a.dll"), IoFailure);
    EXPECT_THROW(gatedFiles.deleteAtRestart(kUser + u"\\a.dll"), IoFailure);
    EXPECT_EQ(files.files.at(kUser + u"\\a.dll"), "user");
    EXPECT_EQ(files.files.at(kDir + u"\\QuenbrookClient.exe"), "client");
    EXPECT_TRUE(files.deferred.empty());
    EXPECT_TRUE(capture.sender().contains(u"Leaves " + kUser + u"\\a.dll: it is not the product's own"));
    gatedFiles.deleteFile(kDir + u"\\QuenbrookClient.exe");
    EXPECT_EQ(files.files.count(kDir + u"\\QuenbrookClient.exe"), 0u);
}

TEST_F(RemovalExecutorTest, AMoveBetweenVolumesIsRefusedBySystem) {
    files.folders.insert(u"D:\\T");
    gate.addInstallationFolder(FilePath(kDir), false, {});
    gate.addTemporaryFolder(FilePath(u"D:\\T"));
    EXPECT_THROW(executor.move(gated(kDir + u"\\QuenbrookClient.exe"), gated(u"D:\\T\\lum2.tmp"), true), IoFailure);
    EXPECT_EQ(files.files.count(kDir + u"\\QuenbrookClient.exe"), 1u);
}

}  // namespace
}  // namespace kelvane::app
