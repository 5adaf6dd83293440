// The removal executor's system under Wine: a held folder cannot be renamed or removed
// by anyone while a change is made below it, a short (8.3) spelling reaches the gate in
// its long form, and a change goes through only for a path the gate allows.
#include "app/removal/removal_executor_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "core/failure.h"
#include "win_files.h"

namespace kelvane::app {
namespace {

using kelvane::testing::readBytes;
using kelvane::testing::TestDirectory;
using kelvane::testing::wideText;
using kelvane::testing::writeBytes;

class WinExecutor : public ::testing::Test {
protected:
    void SetUp() override {
        root = Text(scratch.path().u16string());
        ASSERT_TRUE(CreateDirectoryW(wideText(root + u"\\Quenbrook").c_str(), nullptr));
        directory = root + u"\\Quenbrook\\Quenbrook Streaming Services";
        ASSERT_TRUE(CreateDirectoryW(wideText(directory).c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW(wideText(directory + u"\\LUMOPROGRAM-A").c_str(), nullptr));
        writeBytes(directory + u"\\LUMOPROGRAM-A\\a.dll", "product");
        writeBytes(root + u"\\letter.doc", "the user's");
    }
    TestDirectory scratch{"kelvane-executor"};
    Text root, directory;
};

TEST_F(WinExecutor, AHeldFolderCannotBeRenamedOrRemovedWhileTheChangeBelowItGoesThrough) {
    const platform::FilePath program(directory + u"\\LUMOPROGRAM-A");
    {
        std::unique_ptr<ExecutorSystem::Hold> hold = platformExecutorSystem().hold(program);
        EXPECT_FALSE(MoveFileExW(wideText(program.text()).c_str(), wideText(directory + u"\\moved").c_str(), 0));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        std::unique_ptr<ExecutorSystem::Hold> parent = platformExecutorSystem().hold(platform::FilePath(directory));
        EXPECT_FALSE(MoveFileExW(wideText(directory).c_str(), wideText(root + u"\\Quenbrook\\other").c_str(), 0));
        // The change itself below the held folders is not hindered.
        platformExecutorSystem().deleteFile(program.withName(u"a.dll"));
        EXPECT_FALSE(RemoveDirectoryW(wideText(program.text()).c_str()));
    }
    EXPECT_TRUE(RemoveDirectoryW(wideText(program.text()).c_str()));
}

TEST_F(WinExecutor, ABatchKeepsTheFoldersHeldBetweenChangesUntilTheExecutorRemovesThem) {
    const Text program = directory + u"\\LUMOPROGRAM-A";
    writeBytes(program + u"\\b.dll", "product");
    RemovalGate gate(u"", systemSpelling());
    gate.addInstallationFolder(platform::FilePath(directory), false, {});
    RemovalExecutor executor(platformExecutorSystem());
    {
        RemovalExecutor::Batch batch(executor);
        executor.deleteFile(*gate.allows(program + u"\\a.dll"));
        // Held between the changes: no program can rename the folder.
        EXPECT_FALSE(MoveFileExW(wideText(program).c_str(), wideText(directory + u"\\moved").c_str(), 0));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        executor.deleteFile(*gate.allows(program + u"\\b.dll"));
        // The executor lets go of the folder before it removes it.
        executor.removeDirectory(*gate.allows(program));
        EXPECT_EQ(GetFileAttributesW(wideText(program).c_str()), INVALID_FILE_ATTRIBUTES);
        executor.makeDirectory(*gate.allows(program));
        writeBytes(program + u"\\c.dll", "product");
        executor.deleteFile(*gate.allows(program + u"\\c.dll"));
    }
    // Released when the batch ends.
    EXPECT_TRUE(MoveFileExW(wideText(program).c_str(), wideText(directory + u"\\moved").c_str(), 0));
}

TEST_F(WinExecutor, AShortSpellingReachesTheGateInItsLongForm) {
    wchar_t shortPath[MAX_PATH + 1] = {};
    const DWORD length =
        GetShortPathNameW(wideText(directory + u"\\LUMOPROGRAM-A\\a.dll").c_str(), shortPath, MAX_PATH + 1);
    ASSERT_GT(length, 0u);
    const Text spelled(shortPath, shortPath + length);
    ASSERT_NE(platform::FilePath(spelled), platform::FilePath(directory + u"\\LUMOPROGRAM-A\\a.dll"));
    RemovalGate gate(u"", systemSpelling());
    gate.addInstallationFolder(platform::FilePath(directory), false, {});
    const std::optional<GatedPath> gated = gate.allows(spelled);
    ASSERT_TRUE(gated) << narrow(spelled);
    EXPECT_EQ(gated->path(), platform::FilePath(directory + u"\\LUMOPROGRAM-A\\a.dll"));
    // A name that does not exist yet keeps its own spelling after the long part.
    EXPECT_TRUE(gate.allows(Text(shortPath, shortPath + length - 5) + u"new-file.dll"));
}

TEST_F(WinExecutor, ChangesOnlyWhatTheGateAllows) {
    GatedPlatformFiles gated(ProductPlaces{u"", platform::FilePath(directory), {}, {}, nullptr});
    EXPECT_THROW(gated.files().deleteFile(root + u"\\letter.doc"), IoFailure);
    EXPECT_EQ(readBytes(root + u"\\letter.doc"), "the user's");
    gated.files().deleteFile(directory + u"\\LUMOPROGRAM-A\\a.dll");
    EXPECT_EQ(GetFileAttributesW(wideText(directory + u"\\LUMOPROGRAM-A\\a.dll").c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace kelvane::app
