/*
 * Starts real child processes and loads real libraries to check the process, module and library
 * functions. The process tests mostly pass a helperCommand line to startProcess, wait on the
 * returned handle and then read the exit code, so the helper reports its findings through that
 * code. The library tests copy the test executable beside itself under a .dll name and ask for it
 * by bare name. The last of them changes how later LoadLibraryW calls search, so its control load
 * has to come before restrictLibrarySearch.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "core/failure.h"
#include "platform/mutex_win.h"
#include "platform/process_win.h"
#include "platform_fixture.h"
#include "support/strings.h"

namespace kelvane::platform {
namespace {

using testing::handleCount;
using testing::helperCommand;
using testing::helperPath;

TEST(Processes, StartedProcessIsWaitedForAndGivesItsExitCode) {
    StartedProcess p = startProcess(std::nullopt, helperCommand(u"exit 7"), std::nullopt, std::nullopt, false, true);
    ASSERT_TRUE(p.process.valid());
    ASSERT_TRUE(p.thread.valid());
    EXPECT_NE(p.processId, 0u);
    // The wait has to come first: until the child ends, its exit code reads as STILL_ACTIVE, not
    // 7.
    EXPECT_EQ(waitOne(p.process.get(), 20000), WAIT_OBJECT_0);
    EXPECT_EQ(exitCode(p.process.get()), 7u);
}

TEST(Processes, RunningProcessIsStillActiveUntilTerminated) {
    StartedProcess p =
        startProcess(std::nullopt, helperCommand(u"sleep 60000"), std::nullopt, std::nullopt, false, true);
    EXPECT_EQ(exitCode(p.process.get()), STILL_ACTIVE);
    auto ids = processIds();
    EXPECT_NE(std::find(ids.begin(), ids.end(), p.processId), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), GetCurrentProcessId()), ids.end());
    // Termination is only requested here, so the wait must precede the exit code. The helper
    // returns 0 after a full sleep, so 1234 shows that this call ended it.
    terminateProcess(p.process.get(), 1234);
    EXPECT_EQ(waitOne(p.process.get(), 20000), WAIT_OBJECT_0);
    EXPECT_EQ(exitCode(p.process.get()), 1234u);
}

TEST(Processes, WithoutHandlesOutNothingStaysOpen) {
    // Warm up whatever the first start opens once per process.
    startProcess(std::nullopt, helperCommand(u"exit 0"), std::nullopt, std::nullopt, false, false);
    DWORD before = handleCount();
    ASSERT_GT(before, 0u);  // the count is real on this system
    // The child lives long enough to be opened by its id afterwards, however loaded
    // the machine is; it is ended by the test.
    StartedProcess p =
        startProcess(std::nullopt, helperCommand(u"sleep 60000"), std::nullopt, std::nullopt, false, false);
    EXPECT_FALSE(p.process.valid());
    EXPECT_FALSE(p.thread.valid());
    // Counted before openProcess below, which adds a handle of the test's own.
    EXPECT_EQ(handleCount(), before);
    // The process can still be found by its id.
    OsHandle opened = openProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, false, p.processId);
    EXPECT_EQ(waitOne(opened.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    terminateProcess(opened.get(), 5);
    EXPECT_EQ(waitOne(opened.get(), 20000), WAIT_OBJECT_0);
}

TEST(Processes, EnvironmentBlockAndDirectoryReachTheChild) {
    testing::TempDir dir;
    // Each NUL is added as a single character, because a literal converted to Text would end at a
    // NUL written inside it.
    Text block = Text(u"KELVANE_PROBE=forty two") + u'\0' + u"SystemRoot=C:\\windows" + u'\0';
    StartedProcess p =
        startProcess(std::nullopt, helperCommand(u"env KELVANE_PROBE \"forty two\" \"" + dir.text() + u"\""), block,
                     dir.text(), false, true);
    EXPECT_EQ(waitOne(p.process.get(), 20000), WAIT_OBJECT_0);
    // 0 covers both checks: the helper returns 1 for a wrong variable and 4 for a wrong directory.
    // The quotes keep the value a single argument; without them argc would be 6 and the helper
    // would answer 3.
    EXPECT_EQ(exitCode(p.process.get()), 0u);
    // Without a block the child inherits ours, which lacks the variable.
    StartedProcess q =
        startProcess(std::nullopt, helperCommand(u"env KELVANE_PROBE x"), std::nullopt, std::nullopt, false, true);
    EXPECT_EQ(waitOne(q.process.get(), 20000), WAIT_OBJECT_0);
    // GetEnvironmentVariableW finds nothing and returns 0, which the helper turns into 1 before it
    // compares anything with x.
    EXPECT_EQ(exitCode(q.process.get()), 1u);
}

TEST(Processes, StartWithOwnTokenRunsTheChild) {
    // Wine runs the child whatever the token says; this shows the token path works.
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token));
    OsHandle owned(token);
    // The program is named on its own here, yet the command line still begins with its quoted
    // path, so the helper finds the mode in argv[1] and the 3 in argv[2].
    StartedProcess p =
        startProcess(helperPath(), helperCommand(u"exit 3"), std::nullopt, std::nullopt, false, true, token);
    EXPECT_EQ(waitOne(p.process.get(), 20000), WAIT_OBJECT_0);
    EXPECT_EQ(exitCode(p.process.get()), 3u);
}

TEST(Processes, MissingProgramRaisesSystemError) {
    try {
        startProcess(std::nullopt, u"\"C:\\no\\such\\program.exe\"", std::nullopt, std::nullopt, false, false);
        FAIL() << "started a missing program";
    } catch (const SystemError& f) {
        // The folder is missing as well as the program, so either code is a fitting answer.
        EXPECT_TRUE(f.code() == ERROR_FILE_NOT_FOUND || f.code() == ERROR_PATH_NOT_FOUND) << f.code();
    }
    EXPECT_THROW(exitCode(nullptr), SystemError);
    EXPECT_THROW(openProcess(PROCESS_QUERY_INFORMATION, false, 0x7ffffff0), SystemError);
}

TEST(Modules, FileNamesAndMemoryOfThisProcess) {
    Text self = moduleFileName();
    EXPECT_TRUE(self.ends_with(u"win_platform.exe"));
    EXPECT_EQ(self[1], u':');
    Text kernel = moduleFileName(GetModuleHandleW(L"kernel32.dll"));
    EXPECT_NE(toLowerCase(kernel).find(u"kernel32.dll"), Text::npos);
    MemoryInfo m = memoryInfo(currentProcess());
    EXPECT_GT(m.workingSetSize, 0u);
    EXPECT_GE(m.peakWorkingSetSize, m.workingSetSize);
    EXPECT_GT(workingSetSize(), 0u);
}

TEST(Libraries, SystemLibraryLoadsMissingOneRaises) {
    HMODULE riched = loadLibrary(u"Riched20.dll");
    EXPECT_NE(riched, nullptr);
    try {
        loadLibrary(u"kelvane-no-such-library.dll");
        FAIL() << "loaded a missing library";
    } catch (const SystemError& f) {
        EXPECT_EQ(f.code(), ERROR_MOD_NOT_FOUND);
        EXPECT_EQ(f.subject(), u"kelvane-no-such-library.dll");
    }
}

TEST(Libraries, BareNameIsNotTakenFromTheProgramDirectory) {
    // A file named like a library beside the program must not be loaded by a bare name.
    Text self = moduleFileName();
    Text planted = self.substr(0, self.rfind(u'\\') + 1) + u"kelvane-planted.dll";
    CopyFileW(wide(self).c_str(), wide(planted).c_str(), FALSE);
    // Without the planted file loadLibrary would raise anyway, and the check below would pass
    // without showing anything.
    ASSERT_NE(GetFileAttributesW(wide(planted).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_THROW(loadLibrary(u"kelvane-planted.dll"), SystemError);
    DeleteFileW(wide(planted).c_str());
}

TEST(Libraries, RestrictedSearchNoLongerFindsALibraryBesideTheProgram) {
    Text self = moduleFileName();
    const std::wstring planted = wide(self.substr(0, self.rfind(u'\\') + 1) + u"kelvane-planted2.dll");
    ASSERT_TRUE(CopyFileW(wide(self).c_str(), planted.c_str(), FALSE));
    // Control: before the restriction the system's own search takes it from there.
    HMODULE found = LoadLibraryW(L"kelvane-planted2.dll");
    ASSERT_NE(found, nullptr) << "the planted file is not found at all";
    // The module must be unloaded: while it stays in the process, LoadLibraryW answers the bare
    // name with the loaded copy and does no search, and its file cannot be deleted.
    FreeLibrary(found);
    EXPECT_EQ(restrictLibrarySearch(), LibrarySearch::SystemFolderOnly);
    EXPECT_EQ(LoadLibraryW(L"kelvane-planted2.dll"), nullptr);
    // System libraries still load by bare name.
    EXPECT_NE(LoadLibraryW(L"riched20.dll"), nullptr);
    DeleteFileW(planted.c_str());
}

}  // namespace
}  // namespace kelvane::platform
