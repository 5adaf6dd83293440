/*
 * Runs the folder, shortcut, mutex and wait wrappers against the real operating system. Shortcuts
 * are written through ShellLink and read back through the shell's own COM object, so a setter that
 * stores the wrong thing shows up as a wrong field. Mutex names are unique to each use, and the
 * ownership test needs a second process that can exit while it owns the mutex. Two events keep
 * that process in step: the test waits for ready before it touches the mutex, and sets release
 * once it has seen the mutex held.
 */
#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include "core/failure.h"
#include "platform/files_win.h"
#include "platform/mutex_win.h"
#include "platform/shell_win.h"
#include "platform_fixture.h"

namespace kelvane::platform {
namespace {

using testing::NamedEvent;
using testing::TempDir;

TEST(ShellFolders, PrefixFoldersExistAndUnknownOnesAreAbsent) {
    struct Case {
        int csidl;
        const char16_t* ending;
    };
    // Only the endings are compared, because the part before them depends on the user's profile.
    const Case cases[] = {
        {CSIDL_APPDATA, u"\\AppData\\Roaming"},
        {CSIDL_LOCAL_APPDATA, u"\\AppData\\Local"},
        {CSIDL_PROGRAMS, u"\\Start Menu\\Programs"},
        {CSIDL_DESKTOPDIRECTORY, u"\\Desktop"},
    };
    for (const auto& c : cases) {
        auto path = shellFolderPath(c.csidl);
        ASSERT_TRUE(path.has_value()) << c.csidl;
        EXPECT_TRUE(path->ends_with(c.ending)) << narrow(*path);
        EXPECT_TRUE(isDirectory(FilePath(*path))) << narrow(*path);
    }
    // An id without a folder gives nullopt here, while knownFolderPath below throws for an unknown
    // GUID.
    EXPECT_EQ(shellFolderPath(0x7f), std::nullopt);
}

TEST(ShellFolders, KnownFolderIsFoundAndCreated) {
    // KF_FLAG_CREATE makes the folder when the profile lacks it, so the directory check below
    // holds on a fresh profile too.
    auto low = knownFolderPath(FOLDERID_LocalAppDataLow, KF_FLAG_CREATE);
    ASSERT_TRUE(low.has_value());
    EXPECT_TRUE(low->ends_with(u"\\AppData\\LocalLow")) << narrow(*low);
    EXPECT_TRUE(isDirectory(FilePath(*low)));
    const GUID unknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_THROW(knownFolderPath(unknown, 0), SystemError);
}

struct LinkContents {
    Text path, directory, arguments, icon;
    // Starts at -1 so that a link that was never loaded cannot pass for one with icon 0.
    int iconIndex = -1;
};

// Reads a .lnk back with the shell's own link object.
LinkContents readLink(const Text& file) {
    LinkContents out;
    CoInitialize(nullptr);
    IShellLinkW* link = nullptr;
    IPersistFile* persist = nullptr;
    // Each step needs the pointer from the one before, so the chain stops at the first failure and
    // the fields keep their initial values.
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link))) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))) &&
        SUCCEEDED(persist->Load(wide(file).c_str(), STGM_READ))) {
        wchar_t buf[MAX_PATH * 2] = {};
        // The raw path is the stored one, which need not name an existing file.
        link->GetPath(buf, MAX_PATH, nullptr, SLGP_RAWPATH);
        out.path = fromWide(buf);
        link->GetWorkingDirectory(buf, MAX_PATH);
        out.directory = fromWide(buf);
        link->GetArguments(buf, MAX_PATH);
        out.arguments = fromWide(buf);
        link->GetIconLocation(buf, MAX_PATH, &out.iconIndex);
        out.icon = fromWide(buf);
    }
    // Both interfaces must go before CoUninitialize; either may still be null after a failed step.
    if (persist) persist->Release();
    if (link) link->Release();
    CoUninitialize();
    return out;
}

TEST(ShellLinks, SavedLinkReadsBackAsSet) {
    TempDir dir;
    Text file = dir.file(u"Quenbrook.lnk");
    {
        ShellLink link;
        link.setWorkingDirectory(Text(u"C:\\Quen"));
        link.setPath(Text(u"C:\\Quen\\launcher.exe"));
        link.setIconLocation(Text(u"C:\\Quen\\launcher.exe"), 2);
        link.setArguments(Text(u"-inv:shortcut \"quoted arg\""));
        link.save(file);
        link.release();
        EXPECT_TRUE(link.released());
        // After release the object refuses further changes with IoFailure instead of using the
        // freed link.
        EXPECT_THROW(link.setPath(Text(u"x")), IoFailure);
    }
    ASSERT_TRUE(exists(FilePath(file)));
    LinkContents c = readLink(file);
    EXPECT_EQ(c.path, u"C:\\Quen\\launcher.exe");
    EXPECT_EQ(c.directory, u"C:\\Quen");
    EXPECT_EQ(c.arguments, u"-inv:shortcut \"quoted arg\"");
    EXPECT_EQ(c.icon, u"C:\\Quen\\launcher.exe");
    EXPECT_EQ(c.iconIndex, 2);
}

TEST(ShellLinks, AbsentValuesAreNotSet) {
    TempDir dir;
    Text file = dir.file(u"bare.lnk");
    ShellLink link;
    link.setPath(Text(u"C:\\Quen\\launcher.exe"));
    link.setWorkingDirectory(std::nullopt);
    link.setArguments(std::nullopt);
    link.setIconLocation(std::nullopt, 5);
    link.save(file);
    link.release();
    LinkContents c = readLink(file);
    // This also proves that the link was loaded: after a failed load the two empty fields below
    // would match as well.
    EXPECT_EQ(c.path, u"C:\\Quen\\launcher.exe");
    EXPECT_EQ(c.arguments, u"");
    EXPECT_EQ(c.directory, u"");
}

TEST(ShellLinks, FailedSaveStillReleasesTheLinkAndCom) {
    TempDir dir;
    {
        ShellLink link;
        link.setPath(Text(u"C:\\Quen\\launcher.exe"));
        try {
            link.save(dir.file(u"no\\such\\dir\\x.lnk"));
            FAIL() << "saved into a missing directory";
        } catch (const SystemError& f) {
            EXPECT_LT(f.code(), 0);  // an HRESULT
        }
    }
    // COM is no longer initialised on this thread: a fresh CoInitialize is the first.
    HRESULT hr = CoInitialize(nullptr);
    // S_OK means this call was the first on the thread. If the link had left COM initialised, the
    // answer would be S_FALSE.
    EXPECT_EQ(hr, S_OK);
    if (SUCCEEDED(hr)) CoUninitialize();
}

Text uniqueName(const char16_t* what) {
    static int counter = 0;
    // The process id separates parallel runs and the counter separates calls: the first call, with
    // "mutex" in process 1234, gives kelvane-test-mutex-1234-1.
    return u"kelvane-test-" + Text(what) + u"-" + decimalText(GetCurrentProcessId()) + u"-" + decimalText(++counter);
}

TEST(NamedMutexes, MissingNameIsZeroExistingNameIsReported) {
    Text name = uniqueName(u"mutex");
    EXPECT_FALSE(openMutexIfPresent(SYNCHRONIZE, false, name).valid());
    // Starts as the opposite of the expected answer, so the check fails if createMutex leaves it
    // unwritten.
    bool existed = true;
    OsHandle first = createMutex(false, name, false, nullptr, &existed);
    ASSERT_TRUE(first.valid());
    EXPECT_FALSE(existed);
    OsHandle second = createMutex(false, name, false, nullptr, &existed);
    EXPECT_TRUE(second.valid());
    EXPECT_TRUE(existed);
    EXPECT_TRUE(openMutexIfPresent(SYNCHRONIZE, false, name).valid());
    // A zero timeout succeeds only if nobody owns the mutex. The wait takes ownership, hence the
    // release after it.
    EXPECT_EQ(waitOne(first.get(), 0), WAIT_OBJECT_0);
    releaseMutex(first.get());
}

TEST(NamedMutexes, SecondProcessOwnershipIsSeenAndAbandoned) {
    Text name = uniqueName(u"held");
    NamedEvent ready(u"ready");
    NamedEvent release(u"release");
    StartedProcess helper = startProcess(
        std::nullopt, testing::helperCommand(u"mutex " + name + u" " + ready.name() + u" " + release.name()),
        std::nullopt, std::nullopt, false, true);
    // The helper signals ready after it has created the mutex as owner, so the open below finds it
    // already held.
    ASSERT_EQ(waitOne(ready.get(), 20000), WAIT_OBJECT_0);
    OsHandle mutex = openMutexIfPresent(SYNCHRONIZE, false, name);
    ASSERT_TRUE(mutex.valid());
    EXPECT_EQ(waitOne(mutex.get(), 100), static_cast<DWORD>(WAIT_TIMEOUT));
    // Waiting for either handle times out only if the mutex is still owned and the helper is still
    // running.
    EXPECT_EQ(waitMany({mutex.get(), helper.process.get()}, false, 100), static_cast<DWORD>(WAIT_TIMEOUT));
    release.set();
    EXPECT_EQ(waitMany({helper.process.get()}, true, 20000), WAIT_OBJECT_0);
    // The handle opened above keeps the mutex alive after the helper's exit. WAIT_ABANDONED still
    // grants ownership, so the first release works and the second, by a thread that no longer owns
    // it, throws.
    EXPECT_EQ(waitOne(mutex.get(), 20000), WAIT_ABANDONED);
    releaseMutex(mutex.get());
    EXPECT_THROW(releaseMutex(mutex.get()), OsFailure);
}

TEST(Waits, FailedWaitsRaiseOsFailure) {
    EXPECT_THROW(waitOne(nullptr, 0), OsFailure);
    EXPECT_THROW(waitMany({}, false, 0), OsFailure);
    EXPECT_FALSE(tryCloseHandle(nullptr));
    // Created signalled, so the infinite wait returns at once.
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(waitMany({event}, true, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(tryCloseHandle(event));
}

// Runs on the thread that queued it, during an alertable wait, so the plain int needs no
// synchronisation.
void CALLBACK countCall(ULONG_PTR counter) {
    ++*reinterpret_cast<int*>(counter);
}

// A queued APC ends an alertable wait early and leaves a wait that is not alertable alone.
TEST(Waits, OnlyAnAlertableWaitIsEndedByAQueuedCall) {
    struct Case {
        bool alertable;
        DWORD result;
        int ranDuringWait;
    };
    const Case cases[] = {{true, WAIT_IO_COMPLETION, 1}, {false, WAIT_TIMEOUT, 0}};
    // Never signalled: a wait on it can end only through the queued call or after the 200 ms.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alertable);
        int ran = 0;
        ASSERT_NE(QueueUserAPC(countCall, GetCurrentThread(), reinterpret_cast<ULONG_PTR>(&ran)), 0u);
        EXPECT_EQ(waitMany({event}, true, 200, c.alertable), c.result);
        EXPECT_EQ(ran, c.ranDuringWait);
        // In the second case the call is still pending here; left queued, it would later write to
        // a `ran` that has gone out of scope.
        SleepEx(0, TRUE);  // runs a call still queued
        EXPECT_EQ(ran, 1);
    }
    EXPECT_TRUE(tryCloseHandle(event));
}

}  // namespace
}  // namespace kelvane::platform
