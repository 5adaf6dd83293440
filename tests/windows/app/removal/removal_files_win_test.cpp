// Removing a previous installation's files against the real file system under Wine: a
// private folder per test holds the installation directory, a temporary folder and
// files outside the installation that must survive.
#include "app/removal/removal_files_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "capture_sender.h"
#include "platform/files_win.h"
#include "platform/process_win.h"
#include "win_files.h"

namespace kelvane {
namespace {

using kelvane::testing::pendingFileRenameOperations;
using kelvane::testing::readBytes;
using kelvane::testing::removeTree;
using kelvane::testing::restorePendingFileRenameOperations;
using kelvane::testing::ScopedLogCapture;
using kelvane::testing::wideText;
using kelvane::testing::writeBytes;

bool exists(const Text& path) {
    return GetFileAttributesW(wideText(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void makeDirectory(const Text& path) {
    ASSERT_TRUE(CreateDirectoryW(wideText(path).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
}

void makeReadOnly(const Text& path) {
    ASSERT_TRUE(SetFileAttributesW(wideText(path).c_str(), FILE_ATTRIBUTE_READONLY));
}

// The entry names of a directory, sorted.
std::vector<Text> namesIn(const Text& dir) {
    std::vector<Text> names = platform::list(platform::FilePath(dir));
    std::sort(names.begin(), names.end());
    return names;
}

int countStartingWith(const ScopedLogCapture& capture, TextView part) {
    return static_cast<int>(std::count_if(capture.entries().begin(), capture.entries().end(), [&](const LogEntry& e) {
        return (e.description + e.message.textForm()).rfind(part, 0) == 0;
    }));
}

class FileRemoval : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH + 1];
        ASSERT_NE(GetTempPathW(MAX_PATH + 1, temp), 0u);
        root = Text(reinterpret_cast<const char16_t*>(temp)) + u"kelvane-uninst-" +
               ascii(std::to_string(GetCurrentProcessId()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        removeTree(root);
        makeDirectory(root);
        install = root + u"\\Quenbrook\\Quenbrook Streaming Services";
        temporary = root + u"\\temp";
        outside = root + u"\\outside";
        for (const Text& dir : {root + u"\\Quenbrook", install, temporary, outside}) makeDirectory(dir);
        list.temporaryFolder = temporary + u"\\";
    }
    void TearDown() override { removeTree(root); }

    Text in(const Text& name) const { return install + u"\\" + name; }
    void file(const Text& name, const std::string& bytes = "x") { writeBytes(in(name), bytes); }
    // The one lum*.tmp file in a folder, or "" when there is none or several.
    static Text onlyTemporaryName(const Text& dir) {
        std::vector<Text> found;
        for (const Text& name : namesIn(dir))
            if (name.rfind(u"lum", 0) == 0 && name.ends_with(u".tmp")) found.push_back(dir + u"\\" + name);
        return found.size() == 1 ? found[0] : Text();
    }

    Text root, install, temporary, outside;
    DeferredDeletionList list;
};

TEST_F(FileRemoval, ModuleFilesGoAsTheirDescriptionSaysExceptTheClientsOwnAndNamesOutside) {
    writeBytes(outside + u"\\victim.txt", "keep");
    file(u"tiv-1002012-0-module.xml",
         "<?xml version='1.0' encoding='UTF-8'?><module name='tiv'>"
         "<file name='a.dll'/><file name='b.txt' launcher3only='false'/>"
         "<file name='client.dll' launcher3only='true'/>"
         "<file name='..\\..\\outside\\victim.txt'/>"
         "<file name='x\\..\\..\\outside\\victim.txt'/>"
         "</module>");
    for (const char16_t* name : {u"tiv-1002012-0-a.dll", u"tiv-1002012-0-b.txt", u"tiv-1002012-0-client.dll"})
        file(name);
    // A module without its description, and one whose description does not parse.
    file(u"cor-7-1-data.bin");
    file(u"bad-1-0-module.xml", "<module><file name='x.bin'");
    file(u"bad-1-0-x.bin");
    ScopedLogCapture capture;

    cleanInstallDirectory(platform::FilePath(install), list, u"", {});

    EXPECT_EQ(namesIn(install), (std::vector<Text>{u"bad-1-0-module.xml", u"bad-1-0-x.bin", u"cor-7-1-data.bin",
                                                   u"tiv-1002012-0-client.dll"}));
    EXPECT_EQ(readBytes(outside + u"\\victim.txt"), "keep");
    EXPECT_EQ(countStartingWith(capture, u"Skips the name "), 2);
    EXPECT_EQ(countStartingWith(capture, u"When reading module.xml for module cor-7-1: "), 1);
    EXPECT_EQ(countStartingWith(capture, u"When parsing module.xml for module bad-1-0: "), 1);
    // The directory still holds files: its removal waits for the next start.
    EXPECT_EQ(list.entries, std::vector<Text>{u"d" + install});
}

TEST_F(FileRemoval, ProgramDirectoriesGoWithTheFilesTheirContentListNames) {
    writeBytes(outside + u"\\victim.txt", "keep");
    const Text program = in(u"LUMOPROGRAM-L03-N00");
    makeDirectory(program);
    writeBytes(program + u"\\content.txt",
               "name,size\r\nclient.dll,10\r\ndata.bin,3\r\n..\\..\\outside\\victim.txt,4\r\n" +
                   kelvane::narrow(outside) + "\\victim.txt,4\r\n");
    writeBytes(program + u"\\client.dll", "c");
    writeBytes(program + u"\\data.bin", "d");
    makeDirectory(in(u"lumoprogram-empty"));  // without a content list
    ScopedLogCapture capture;

    cleanInstallDirectory(platform::FilePath(install), list, u"", {});

    EXPECT_FALSE(exists(install));
    EXPECT_EQ(readBytes(outside + u"\\victim.txt"), "keep");
    EXPECT_EQ(countStartingWith(capture, u"Skips the name "), 2);
    EXPECT_EQ(countStartingWith(capture, u"Could not read " + in(u"lumoprogram-empty") + u"\\content.txt: "), 1);
    EXPECT_EQ(countStartingWith(capture, u"Tries to delete program in "), 2);
    EXPECT_TRUE(list.entries.empty());
}

// A folder other programs share (protected mode installs into LocalAppDataLow itself):
// their files of every name the product's working-file patterns and generic fixed names
// match stay, and so does the folder, now and at the next start; what is the product's
// beyond doubt goes. A program folder there stays with what its content list names: it
// may be another program's or the user's.
TEST_F(FileRemoval, ASharedFolderLosesOnlyTheProductsOwnFiles) {
    const Text shared = root + u"\\LocalLow";
    makeDirectory(shared);
    const std::vector<Text> others{u"tmp-1.txt",   u"eula-de.rtf",      u"install.xml", u"cache.xml",
                                   u"lum1A2B.tmp", u"hs_err_pid1.log",  u"uninst.exe",  u"clientinfo.dat",
                                   u"custom.ico",  u"custom-error.ico", u"readme.txt"};
    for (const Text& name : others) writeBytes(shared + u"\\" + name, "other");
    writeBytes(shared + u"\\tiv-1002012-0-module.xml", "<module><file name='a.dll'/></module>");
    writeBytes(shared + u"\\tiv-1002012-0-a.dll", "a");
    makeDirectory(shared + u"\\LUMOPROGRAM-L03-N00");
    writeBytes(shared + u"\\LUMOPROGRAM-L03-N00\\content.txt", "name\nx.dll\n");
    writeBytes(shared + u"\\LUMOPROGRAM-L03-N00\\x.dll", "x");
    for (const char16_t* name : {u"eula.rtf", u"lumolauncher-global.txt", u"lumolauncher-local.txt",
                                 u"QuenbrookClientTEST.exe", u"PLWstreaming.exe"}) {
        writeBytes(shared + u"\\" + name, "product");
    }
    ScopedLogCapture capture;

    cleanInstallDirectory(platform::FilePath(shared), list, u"TEST", {u"PLWstreaming.exe"});

    std::vector<Text> expected = others;
    expected.push_back(u"LUMOPROGRAM-L03-N00");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(shared), expected);
    for (const Text& name : others) EXPECT_EQ(readBytes(shared + u"\\" + name), "other") << narrow(name);
    EXPECT_EQ(readBytes(shared + u"\\LUMOPROGRAM-L03-N00\\x.dll"), "x");
    EXPECT_EQ(readBytes(shared + u"\\LUMOPROGRAM-L03-N00\\content.txt"), "name\nx.dll\n");
    EXPECT_EQ(countStartingWith(capture, u"Leaves the program folder " + shared + u"\\LUMOPROGRAM-L03-N00"), 1);
    EXPECT_TRUE(list.entries.empty());
    EXPECT_EQ(countStartingWith(capture, u"Removes only the product's own files from the shared folder " + shared), 1);
}

struct FileAsDirectoryCase {
    const char* what;
    std::function<void(DeferredDeletionList&, const Text&)> remove;
    Text leaves;  // the log line: leaves + path + ": " + why
    Text why;
};

// A directory to remove that turns out to be a file (Windows: "not a directory", 267)
// is nothing to remove: the file is neither deleted nor deferred.
TEST_F(FileRemoval, AFileWhereADirectoryIsExpectedIsLeftAndNotDeferred) {
    const FileAsDirectoryCase cases[] = {
        {"installation directory",
         [](DeferredDeletionList& l, const Text& p) { cleanInstallDirectory(platform::FilePath(p), l, u"", {}); },
         u"Leaves ", u"it is not a directory"},
        {"directory", [](DeferredDeletionList& l, const Text& p) { EXPECT_TRUE(deleteDirectoryOrDefer(l, p)); },
         u"Leaves ", u"it is not a directory"},
        // A folder that is not the product's: its program folders stay whatever they are.
        {"program directory",
         [](DeferredDeletionList& l, const Text& p) {
             cleanInstallDirectory(platform::FilePath(p).parent().value(), l, u"", {});
         },
         u"Leaves the program folder ", u"it lies in a shared folder"},
    };
    for (const FileAsDirectoryCase& c : cases) {
        SCOPED_TRACE(c.what);
        DeferredDeletionList fresh;
        fresh.temporaryFolder = temporary + u"\\";
        const Text victim = outside + u"\\LUMOPROGRAM-victim.txt";
        writeBytes(victim, "keep");
        ScopedLogCapture capture;

        c.remove(fresh, victim);

        EXPECT_EQ(readBytes(victim), "keep");
        EXPECT_TRUE(fresh.entries.empty());
        EXPECT_EQ(namesIn(temporary), std::vector<Text>{});
        EXPECT_EQ(countStartingWith(capture, c.leaves + victim + u": " + c.why), 1);
    }
}

// A huge module description (a sparse file of 300 MiB) is a description that cannot be
// read: its module stays. A huge content list is read no further than its first 100000
// bytes (zeros here, so it names nothing) and its program directory goes. Neither is
// loaded into memory.
TEST_F(FileRemoval, HugeDescriptionsAndContentListsAreNotLoaded) {
    constexpr int64_t kHuge = 300LL << 20;
    testing::writeSparseFile(in(u"tiv-1002012-0-module.xml"), kHuge);
    file(u"tiv-1002012-0-a.dll");
    const Text program = in(u"LUMOPROGRAM-L03-N00");
    makeDirectory(program);
    testing::writeSparseFile(program + u"\\content.txt", kHuge);
    const uint64_t peakBefore = platform::memoryInfo(GetCurrentProcess()).peakPagefileUsage;
    ScopedLogCapture capture;

    cleanInstallDirectory(platform::FilePath(install), list, u"", {});

    const uint64_t peakAfter = platform::memoryInfo(GetCurrentProcess()).peakPagefileUsage;
    EXPECT_LT(peakAfter - peakBefore, 16u << 20) << "peak before " << peakBefore << ", after " << peakAfter;
    EXPECT_EQ(namesIn(install), (std::vector<Text>{u"tiv-1002012-0-a.dll", u"tiv-1002012-0-module.xml"}));
    EXPECT_EQ(countStartingWith(capture, u"When reading module.xml for module tiv-1002012-0: "), 1);
    EXPECT_FALSE(exists(program));
}

TEST_F(FileRemoval, WorkingFilesFixedNamesAndExtraNamesFollowTheirRules) {
    writeBytes(outside + u"\\victim.txt", "keep");
    for (const char16_t* name :
         {u"tmp-lrt.err", u"EULA.RTF", u"eula-de.rtf", u"HS_ERR_1.LOG", u"lum1A2B.tmp", u"readme.txt", u"custom.ico",
          u"cache.xml", u"QuenbrookClientTEST.exe", u"QuenbrookClient.exe", u"PLWstreaming.exe"}) {
        file(name);
    }
    ScopedLogCapture capture;

    // The plain product's folder: its own client goes, the TEST group's stays.
    cleanInstallDirectory(platform::FilePath(install), list, u"",
                          {u"PLWstreaming.exe", u"..\\outside\\victim.txt", outside + u"\\victim.txt"});

    EXPECT_EQ(namesIn(install), (std::vector<Text>{u"EULA.RTF", u"QuenbrookClientTEST.exe", u"readme.txt"}));
    EXPECT_EQ(readBytes(outside + u"\\victim.txt"), "keep");
    EXPECT_EQ(countStartingWith(capture, u"Skips the name "), 2);
    // A fixed name that is not there counts as deleted.
    EXPECT_EQ(
        countStartingWith(capture, u"File " + in(u"install.xml") + u" did not exists and can thus not be deleted"), 1);
}

// Folders that carry a working-file, fixed or extra name stay as they are; the locked
// client listed after them still goes into the temporary folder.
TEST_F(FileRemoval, FoldersNamedLikeWorkingFilesStayAndDoNotStopTheMoveIntoTheTemporaryFolder) {
    for (const char16_t* folder : {u"tmp-x", u"eula-old.rtf", u"cache.xml", u"extra"}) makeDirectory(in(folder));
    file(u"tmp-x\\inside.txt", "kept");
    file(u"QuenbrookClient.exe", "client");
    makeReadOnly(in(u"QuenbrookClient.exe"));
    ScopedLogCapture capture;

    cleanInstallDirectory(platform::FilePath(install), list, u"", {u"extra"});

    EXPECT_EQ(namesIn(install), (std::vector<Text>{u"cache.xml", u"eula-old.rtf", u"extra", u"tmp-x"}));
    EXPECT_EQ(readBytes(in(u"tmp-x\\inside.txt")), "kept");
    EXPECT_FALSE(list.temporaryMoveFailed);
    const Text moved = onlyTemporaryName(temporary);
    ASSERT_FALSE(moved.empty());
    EXPECT_EQ(namesIn(temporary).size(), 1u);
    EXPECT_EQ(readBytes(moved), "client");
    EXPECT_EQ(list.entries, (std::vector<Text>{u"f" + moved, u"d" + install}));
    EXPECT_EQ(countStartingWith(capture, u"Leaves the folder " + in(u"tmp-x")), 1);
}

TEST_F(FileRemoval, AFileThatCannotBeDeletedIsMovedIntoTheTemporaryFolderAndDeferred) {
    file(u"locked.dll", "old bytes");
    makeReadOnly(in(u"locked.dll"));

    EXPECT_TRUE(deleteFileOrDefer(list, in(u"locked.dll")));

    EXPECT_FALSE(exists(in(u"locked.dll")));
    const Text moved = onlyTemporaryName(temporary);
    ASSERT_FALSE(moved.empty());
    EXPECT_EQ(readBytes(moved), "old bytes");
    EXPECT_EQ(list.entries, std::vector<Text>{u"f" + moved});
}

TEST_F(FileRemoval, AfterTheTemporaryFolderFailedOnceFilesAreRenamedInTheirOwnFolder) {
    list.temporaryFolder = root + u"\\missing\\";
    makeDirectory(in(u"a"));
    makeDirectory(in(u"b"));
    writeBytes(in(u"a\\first.dll"), "first");
    writeBytes(in(u"b\\second.dll"), "second");
    makeReadOnly(in(u"a\\first.dll"));
    makeReadOnly(in(u"b\\second.dll"));
    ScopedLogCapture capture;

    EXPECT_FALSE(deleteFileOrDefer(list, in(u"a\\first.dll")));
    EXPECT_FALSE(deleteFileOrDefer(list, in(u"b\\second.dll")));

    EXPECT_TRUE(list.temporaryMoveFailed);
    EXPECT_EQ(countStartingWith(capture, u"When trying to move file into temporary folder"), 1);
    const Text first = onlyTemporaryName(in(u"a"));
    const Text second = onlyTemporaryName(in(u"b"));
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(readBytes(first), "first");
    EXPECT_EQ(readBytes(second), "second");
    EXPECT_EQ(list.entries, (std::vector<Text>{u"f" + first, u"f" + second}));
    // The leftover name is a working file: the next removal deletes it.
    EXPECT_FALSE(exists(in(u"a\\first.dll")));
}

TEST_F(FileRemoval, AFileThatCannotBeMovedEitherIsDeferredItselfAndNoTemporaryNameStays) {
    file(u"held.dll", "held");
    HANDLE holder = CreateFileW(wideText(in(u"held.dll")).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);

    const bool gone = deleteFileOrDefer(list, in(u"held.dll"));
    CloseHandle(holder);

    EXPECT_FALSE(gone);
    EXPECT_EQ(readBytes(in(u"held.dll")), "held");
    EXPECT_EQ(list.entries, std::vector<Text>{u"f" + in(u"held.dll")});
    EXPECT_EQ(namesIn(temporary), std::vector<Text>{});
    EXPECT_EQ(namesIn(install), std::vector<Text>{u"held.dll"});
}

TEST_F(FileRemoval, DirectoriesAreRemovedWhenEmptyAndDeferredOtherwise) {
    ScopedLogCapture capture;
    EXPECT_TRUE(deleteDirectoryOrDefer(list, in(u"never-there")));
    EXPECT_EQ(countStartingWith(capture, u"Directory " + in(u"never-there") + u" did not exists"), 1);

    makeDirectory(in(u"empty"));
    EXPECT_TRUE(deleteDirectoryOrDefer(list, in(u"empty")));
    EXPECT_FALSE(exists(in(u"empty")));

    makeDirectory(in(u"full"));
    file(u"full\\x.txt");
    EXPECT_FALSE(deleteDirectoryOrDefer(list, in(u"full")));
    EXPECT_EQ(list.entries, std::vector<Text>{u"d" + in(u"full")});
}

TEST_F(FileRemoval, DeferredEntriesAreHandedToTheSystemForTheNextStart) {
    file(u"later.dll");
    makeDirectory(in(u"later"));
    list.deferFile(in(u"later.dll"));
    list.deferDirectory(in(u"later"));
    kelvane::testing::PendingRenamesLock lock;
    const std::optional<std::wstring> before = pendingFileRenameOperations();

    scheduleDeferredDeletions(list);
    const std::optional<std::wstring> after = pendingFileRenameOperations();
    restorePendingFileRenameOperations(before);

    ASSERT_TRUE(after);
    // Each deletion is the path and an empty target.
    for (const Text& path : {in(u"later.dll"), in(u"later")}) {
        const std::wstring entry = L"\\??\\" + wideText(path) + std::wstring(2, L'\0');
        EXPECT_NE(after->find(entry), std::wstring::npos) << narrow(path);
    }
    EXPECT_TRUE(exists(in(u"later.dll")));  // nothing is deleted before the next start
}

}  // namespace
}  // namespace kelvane
