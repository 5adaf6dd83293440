// Removing a previous installation under Wine: the registration removers against the
// real registry (private keys stand in for the roots), and the whole removal of an
// installation whose client is running, with its shortcuts in two languages.
#include "app/removal/installation_removal_win.h"

#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/registration/install_record.h"
#include "app/registration/names.h"
#include "app/registration/registration.h"
#include "app/registration/registry_script.h"
#include "app/registration/registry_win.h"
#include "app/removal/registration_removal.h"
#include "app/removal/removal_files_win.h"
#include "capture_sender.h"
#include "platform/files_win.h"
#include "platform/shell_win.h"
#include "platform/wide_win.h"
#include "win_files.h"

#ifndef KELVANE_CLIENT_EXE
#error "the build passes the client's path"
#endif

namespace kelvane::app {
namespace {

using kelvane::testing::pendingFileRenameOperations;
using kelvane::testing::removeTree;
using kelvane::testing::restorePendingFileRenameOperations;
using kelvane::testing::ScopedLogCapture;
using kelvane::testing::wideText;
using kelvane::testing::writeBytes;

// A key that exists but cannot be opened for reading also counts as absent, since every result
// other than ERROR_SUCCESS gives false. The path is relative to root, so the same check works
// below a private key and below HKEY_CURRENT_USER.
bool keyExists(HKEY root, const Text& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, wideText(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// RRF_RT_ANY accepts a value of whatever type, and without a buffer only its presence is tested. A
// missing key and a missing value both give false.
bool valueExists(HKEY root, const Text& path, const Text& name) {
    return RegGetValueW(root, wideText(path).c_str(), wideText(name).c_str(), RRF_RT_ANY, nullptr, nullptr, nullptr) ==
           ERROR_SUCCESS;
}

// RegCreateKeyExW opens the key if it is there and otherwise creates it with the missing keys on
// its way, so callers need not build the parents first. A failed ASSERT leaves only this helper;
// the calling test goes on.
void setString(HKEY root, const Text& path, const Text& name, const Text& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, wideText(path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::wstring data = wideText(value);
    // The size is in bytes and includes the terminating null: "Q" is stored as (1 + 1) * 2 = 4
    // bytes, an empty text as 2.
    RegSetValueExW(key, wideText(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

// Succeeds for an existing key too, so scripts that enter the same container one after another can
// share it.
void makeKey(HKEY root, const Text& path) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, wideText(path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// Writes what a script describes, with its values, as the component's registration does.
void registerScript(HKEY root, const RegistryScript& script) {
    // The stack of the keys entered so far. Enter pushes a name, Set writes into the key the whole
    // stack spells, and the remaining kind goes back up one level.
    std::vector<Text> path;
    auto joined = [&] {
        Text out;
        // The separator goes only between parts: "Software" and "Classes" give Software\Classes
        // without a leading backslash. An empty stack gives an empty path, which means the root
        // itself.
        for (const Text& part : path) out += (out.empty() ? u"" : u"\\") + part;
        return out;
    };
    for (const ScriptToken& token : script) {
        if (token.kind == ScriptToken::Kind::Enter) {
            path.push_back(token.name);
            makeKey(root, joined());
        } else if (token.kind == ScriptToken::Kind::Set) {
            // A token without data gets a made-up component path. The tests ask only whether keys
            // and values are present, so the text does not matter to them.
            setString(root, joined(), token.name, token.data.value_or(u"C:\\q\\component"));
        } else {
            // Needs a balanced script: popping an empty stack is undefined behaviour.
            path.pop_back();
        }
    }
}

// Everything a group's client and installer register below a user and a machine root.
void registerGroup(HKEY user, HKEY machine, TextView group) {
    // The COM classes go below both roots, because the test expects the removal to clean both. The
    // plugin, protocol, record, run, uninstall and elevation entries exist only for the user, the
    // pre-approval key only for the machine.
    for (HKEY root : {user, machine}) registerScript(root, comScript(group, Text(u"C:\\q\\control.dll"), true));
    registerScript(user, pluginScript(group, Text(u"C:\\q\\np.dll")));
    registerScript(user, protocolScript(group, Text(u"\"C:\\q\\c.exe\" %1")));
    makeKey(machine, preApprovalKeyPath(group));
    setString(user, installRecordKeyPath(group), u"InstallDir", u"C:\\q");
    setString(user, runKeyPath(), productName(group), u"C:\\q\\c.exe");
    setString(user, uninstallKeyPath() + u"\\" + productName(group), u"DisplayName", u"Q");
    setString(user, elevationPolicyKeyPath(), u"AppName", u"c.exe");
}

// Gives each test two empty keys below HKEY_CURRENT_USER that play the user and the machine root,
// so nothing touches the real registrations. The process id in the name keeps test processes
// running at the same time apart.
class PrivateRoots : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = u"Software\\KelvaneRemovalTest-" + ascii(std::to_string(GetCurrentProcessId()));
        // Each pair joins a key name with the handle member it fills. A failed ASSERT leaves SetUp
        // at once, and the handles not yet opened stay null.
        for (auto [name, key] : {std::pair{u"\\user", &user_}, std::pair{u"\\machine", &machine_}}) {
            ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, wideText(base_ + name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                      nullptr, key, nullptr),
                      ERROR_SUCCESS);
        }
    }
    // The handles are closed first, because Windows keeps a deleted key alive until its last
    // handle is closed. RegDeleteTreeW then takes base_ with both roots below it.
    void TearDown() override {
        RegCloseKey(user_);
        RegCloseKey(machine_);
        RegDeleteTreeW(HKEY_CURRENT_USER, wideText(base_).c_str());
    }

    Text base_;
    HKEY user_ = nullptr;
    HKEY machine_ = nullptr;
};

// Registers group TEST, puts a foreign neighbour beside its entries at several levels, runs the
// removal once and then checks both sides: the group's entries are gone, the neighbours and the
// shared containers are still there.
TEST_F(PrivateRoots, TheRemoversTakeOnlyWhatTheyKnowAndKeepContainersAndForeignEntries) {
    const Text classes = u"Software\\Classes";
    const Text foreignClass = classes + u"\\CLSID\\{00000000-1111-2222-3333-444444444444}";
    const Text foreignVerb = classes + u"\\" + protocolName(u"TEST") + u"\\shell\\edit";
    registerGroup(user_, machine_, u"TEST");
    setString(user_, classes, u"Foreign", u"kept");
    makeKey(user_, foreignClass);
    makeKey(user_, foreignVerb);  // another program's verb below the protocol key
    setString(user_, runKeyPath(), u"Other", u"other.exe");
    setString(user_, uninstallKeyPath() + u"\\Other", u"DisplayName", u"O");
    setString(user_, u"Software\\Quenbrook\\Other", u"x", u"kept");
    // The neighbour here is another group of the same product: removing TEST must not take the
    // pre-approval of HEAD.
    makeKey(machine_, preApprovalKeyPath(u"HEAD"));

    // Has to exist before the removal runs, or the log line checked below would not be recorded.
    ScopedLogCapture capture;
    WinRegistryKey user(user_), machine(machine_);
    // The private user key fills the first and the third root. No application-data folder is
    // passed, so the callback must not run; FAIL turns a call into a test failure.
    removeRegistration(systemRegistry(), RegistrationRoots{user, machine, user}, u"TEST", std::nullopt,
                       [](const Text&) { FAIL() << "no application-data folder was given"; });

    for (HKEY root : {user_, machine_}) {
        EXPECT_FALSE(keyExists(root, classes + u"\\CLSID\\" + braced(classId(u"TEST"))));
        EXPECT_FALSE(keyExists(root, classes + u"\\Interface\\" + braced(interfaceId(u"TEST"))));
        EXPECT_FALSE(keyExists(root, classes + u"\\TypeLib\\" + braced(typeLibId(u"TEST"))));
        EXPECT_FALSE(keyExists(root, classes + u"\\AppID\\activex.DLL"));
        EXPECT_FALSE(keyExists(root, classes + u"\\quenbrookpluginTEST.client"));
        // The user root's CLSID still holds the foreign class, but the test adds nothing foreign
        // to the machine root's containers. There the check shows that a container is kept for its
        // own sake, not for what is left in it.
        for (const char16_t* container : {u"\\CLSID", u"\\Interface", u"\\TypeLib", u"\\AppID"}) {
            EXPECT_TRUE(keyExists(root, classes + container)) << narrow(container);
        }
    }
    EXPECT_TRUE(valueExists(user_, classes, u"Foreign"));
    EXPECT_TRUE(keyExists(user_, foreignClass));
    // The protocol key keeps the foreign verb and with it the keys on its way.
    EXPECT_TRUE(keyExists(user_, foreignVerb));
    EXPECT_FALSE(keyExists(user_, classes + u"\\" + protocolName(u"TEST") + u"\\shell\\open"));
    EXPECT_FALSE(keyExists(user_, classes + u"\\" + protocolName(u"TEST") + u"\\DefaultIcon"));
    EXPECT_TRUE(capture.sender().contains(u"When deleting " + protocolName(u"TEST") + u": "));
    EXPECT_FALSE(keyExists(user_, u"Software\\MozillaPlugins\\" + pluginKeyName(u"TEST")));
    EXPECT_TRUE(keyExists(user_, u"Software\\MozillaPlugins"));
    EXPECT_FALSE(keyExists(user_, elevationPolicyKeyPath()));
    EXPECT_FALSE(keyExists(user_, productKeyPath(u"TEST")));
    EXPECT_TRUE(valueExists(user_, u"Software\\Quenbrook\\Other", u"x"));
    // Programs share the run key and own one value each, so only the value may go. Below the
    // uninstall key each program has a subkey, and there the whole subkey goes.
    EXPECT_FALSE(valueExists(user_, runKeyPath(), productName(u"TEST")));
    EXPECT_TRUE(valueExists(user_, runKeyPath(), u"Other"));
    EXPECT_FALSE(keyExists(user_, uninstallKeyPath() + u"\\" + productName(u"TEST")));
    EXPECT_TRUE(keyExists(user_, uninstallKeyPath() + u"\\Other"));
    EXPECT_FALSE(keyExists(machine_, preApprovalKeyPath(u"TEST")));
    EXPECT_TRUE(keyExists(machine_, preApprovalKeyPath(u"HEAD")));
}

// One row: the group and launcher put into the context, and the complete list of extra names
// expected back, in order.
struct LauncherCase {
    const char16_t* group;
    const char16_t* launcher;
    std::vector<Text> extraNames;
};

TEST(PreviousInstallationOfAContext, AlsoRemovesTheLauncherWhenNoOtherNameCoversIt) {
    // The launcher is appended only if nothing else covers it. For TEST, QuenbrookClient.exe is
    // added, while quenbrookclienttest.EXE is not, as it matches that group's own client name
    // regardless of case. An empty launcher adds nothing.
    const LauncherCase cases[] = {
        {u"TEST", u"QuenbrookClient.exe", {u"PLWstreaming.exe", u"QuenbrookClient.exe"}},
        {u"", u"QuenbrookClient.exe", {u"PLWstreaming.exe"}},  // a fixed name
        {u"TEST", u"quenbrookclienttest.EXE", {u"PLWstreaming.exe"}},
        {u"TEST", u"plwstreaming.exe", {u"PLWstreaming.exe"}},  // already an extra name
        {u"TEST", u"", {u"PLWstreaming.exe"}},
    };
    for (const LauncherCase& c : cases) {
        SCOPED_TRACE(narrow(c.launcher));
        InstallerContext context;
        context.groupName = c.group;
        context.launcherExe = c.launcher;
        context.extraFileNames = {u"PLWstreaming.exe"};
        context.shortcutNames = {{u"P%1", u"L", u"U%1"}};
        const PreviousInstallation installation = previousInstallation(context, platform::FilePath(u"C:\\q"));
        EXPECT_EQ(installation.extraFileNames, c.extraNames);
        EXPECT_EQ(installation.groupName, c.group);
        EXPECT_EQ(installation.directory->text(), u"C:\\q");
        EXPECT_EQ(installation.shortcutNames.size(), 1u);
    }
}

// A whole previous installation of group HEAD in a private folder, its shortcuts in the
// real start menu and on the real desktop of the test prefix, its record in HKCU, and its
// client running from the installation directory.
class PreviousInstallationRemoval : public ::testing::Test {
protected:
    static constexpr char16_t kGroup[] = u"HEAD";

    void SetUp() override {
        wchar_t temp[MAX_PATH + 1];
        ASSERT_NE(GetTempPathW(MAX_PATH + 1, temp), 0u);
        root_ = Text(reinterpret_cast<const char16_t*>(temp)) + u"kelvane-removal-" +
                ascii(std::to_string(GetCurrentProcessId()));
        // Clears what an aborted run with the same process id may have left; CreateDirectoryW
        // fails on a folder that already exists.
        removeTree(root_);
        ASSERT_TRUE(CreateDirectoryW(wideText(root_).c_str(), nullptr));
        // CreateDirectoryW makes one level only, so the parent has to come before the installation
        // directory.
        ASSERT_TRUE(CreateDirectoryW(wideText(root_ + u"\\Quenbrook").c_str(), nullptr));
        install_ = root_ + u"\\Quenbrook\\" + productName(kGroup);
        ASSERT_TRUE(CreateDirectoryW(wideText(install_).c_str(), nullptr));
        // A folder the shell cannot name becomes an empty text, which the asserts below catch
        // before a path such as "\Other program.lnk" is built from it.
        programs_ = platform::shellFolderPath(CSIDL_PROGRAMS).value_or(Text());
        desktop_ = platform::shellFolderPath(CSIDL_DESKTOPDIRECTORY).value_or(Text());
        ASSERT_FALSE(programs_.empty());
        ASSERT_FALSE(desktop_.empty());
        // Taken before the test schedules anything, so that tear-down can put the system-wide list
        // back as it was.
        pending_ = pendingFileRenameOperations();
    }
    void TearDown() override {
        // client_ starts zeroed, so the handle is null when the test stopped before the client was
        // started. The client has to end first: Windows does not delete the exe of a running
        // process.
        if (client_.hProcess != nullptr) {
            TerminateProcess(client_.hProcess, 1);
            WaitForSingleObject(client_.hProcess, 5000);
            CloseHandle(client_.hProcess);
            CloseHandle(client_.hThread);
        }
        // An entry is a kind letter followed by the path, so substr(1) gives the path. The moved
        // exe lies directly in the temporary folder, outside root_, and removeTree(root_) would
        // not reach it.
        for (const Text& entry : deferred_) platform::tryRemove(platform::FilePath(entry.substr(1)));
        removeTree(root_);
        removeTree(folder());
        DeleteFileW(wideText(desktop_ + u"\\Other program.lnk").c_str());
        DeleteFileW(wideText(programs_ + u"\\Other program.lnk").c_str());
        // Matters when the test stopped before or during the removal: these keys are in the real
        // HKEY_CURRENT_USER.
        RegDeleteTreeW(HKEY_CURRENT_USER, wideText(productKeyPath(kGroup)).c_str());
        RegDeleteTreeW(HKEY_CURRENT_USER, wideText(uninstallKeyPath() + u"\\" + productName(kGroup)).c_str());
        restorePendingFileRenameOperations(pending_);
    }

    Text folder() const { return programs_ + u"\\" + productName(kGroup); }
    Text in(const Text& name) const { return install_ + u"\\" + name; }
    // The path is quoted because it may contain spaces. CreateProcessW may write into its command
    // line, so it gets the string's own buffer and not a constant.
    void startClient() {
        std::wstring line = L"\"" + wideText(in(u"QuenbrookClientHEAD.exe")) + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        ASSERT_TRUE(
            CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &client_));
        WaitForInputIdle(client_.hProcess, 5000);
    }

    Text root_, install_, programs_, desktop_;
    // As a member it is constructed before SetUp and destroyed after TearDown, so saving, changing
    // and restoring the list all happen under one lock.
    kelvane::testing::PendingRenamesLock pendingLock_;  // from set-up to tear-down
    std::optional<std::wstring> pending_;
    PROCESS_INFORMATION client_{};
    // Kept in the fixture so that tear-down can delete the deferred files even if an assertion
    // ends the test early.
    std::vector<Text> deferred_;
};

TEST_F(PreviousInstallationRemoval, LeavesNothingButTheRunningClientDeferredInTheTemporaryFolder) {
    // Wine maps drive Z: to the root of the Unix file system: /build/client.exe becomes
    // Z:\build\client.exe. Each char is widened by itself, so the path has to be ASCII.
    std::wstring source = L"Z:";
    for (const char* p = KELVANE_CLIENT_EXE; *p != '\0'; ++p) source += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
    ASSERT_TRUE(CopyFileW(source.c_str(), wideText(in(u"QuenbrookClientHEAD.exe")).c_str(), FALSE));
    // The description names files without the module's prefix: a.dll stands for tiv-1-0-a.dll on
    // disk.
    writeBytes(in(u"tiv-1-0-module.xml"), "<module><file name='a.dll'/><file name='b.txt'/></module>");
    writeBytes(in(u"tiv-1-0-a.dll"), "a");
    writeBytes(in(u"tiv-1-0-b.txt"), "b");
    ASSERT_TRUE(CreateDirectoryW(wideText(in(u"LUMOPROGRAM-L03-N00")).c_str(), nullptr));
    writeBytes(in(u"LUMOPROGRAM-L03-N00\\content.txt"), "name\nx.dll\n");
    writeBytes(in(u"LUMOPROGRAM-L03-N00\\x.dll"), "x");
    writeBytes(in(u"eula.rtf"), "{\\rtf1}");
    writeBytes(in(u"lumolauncher-global.txt"), "g");
    startClient();

    // In both languages %1 becomes the group, so the first name yields "Quenbrook Streaming
    // ServicesHEAD" twice; only the licence and uninstall names differ.
    const std::vector<ShortcutNames> names{
        {u"Quenbrook Streaming Services%1", u"License agreement", u"Uninstall Quenbrook Streaming Services%1"},
        {u"Quenbrook Streaming Services%1", u"Lizenzvereinbarung", u"Quenbrook Streaming Services%1 deinstallieren"}};
    ASSERT_TRUE(CreateDirectoryW(wideText(folder()).c_str(), nullptr));
    // The folder holds the German set. The first language's names match just one of the three
    // links, so the folder can become empty only after the second language's pass.
    for (const char16_t* link : {u"Quenbrook Streaming ServicesHEAD", u"Lizenzvereinbarung",
                                 u"Quenbrook Streaming ServicesHEAD deinstallieren"}) {
        writeBytes(folder() + u"\\" + link + u".lnk", "lnk");
    }
    writeBytes(desktop_ + u"\\Quenbrook Streaming ServicesHEAD.lnk", "lnk");
    writeBytes(desktop_ + u"\\Other program.lnk", "lnk");
    writeBytes(programs_ + u"\\Other program.lnk", "lnk");
    setString(HKEY_CURRENT_USER, installRecordKeyPath(kGroup), u"InstallDir", install_);
    setString(HKEY_CURRENT_USER, uninstallKeyPath() + u"\\" + productName(kGroup), u"DisplayName", u"Q");

    PreviousInstallation installation;
    installation.groupName = kGroup;
    installation.directory = platform::FilePath(install_);
    installation.shortcutNames = names;
    const DeferredDeletionList list = deletePreviousInstallation(installation);
    // Stored before the first check, so a failing assertion still leaves tear-down the list.
    deferred_ = list.entries;
    const DeferralResult deferral = scheduleDeferredDeletions(list);
    EXPECT_TRUE(deferral.refused.empty());

    EXPECT_FALSE(platform::exists(platform::FilePath(install_)));
    EXPECT_FALSE(platform::exists(platform::FilePath(folder())));
    EXPECT_FALSE(platform::exists(platform::FilePath(desktop_ + u"\\Quenbrook Streaming ServicesHEAD.lnk")));
    EXPECT_TRUE(platform::exists(platform::FilePath(desktop_ + u"\\Other program.lnk")));
    EXPECT_TRUE(platform::exists(platform::FilePath(programs_ + u"\\Other program.lnk")));
    EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, productKeyPath(kGroup)));
    EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, uninstallKeyPath() + u"\\" + productName(kGroup)));
    // The running client's exe waits in the temporary folder for the next start (the
    // start-menu folder, deferred while its first language's pass left it full, is gone
    // by the time the deferrals are handed over).
    ASSERT_EQ(deferral.scheduled.size(), 1u);
    const Text moved = deferral.scheduled[0].substr(1);
    EXPECT_EQ(deferral.scheduled[0][0], u'f');
    EXPECT_EQ(platform::FilePath(moved).parentText(), platform::FilePath(platform::tempDirectory()).text());
    EXPECT_TRUE(platform::exists(platform::FilePath(moved)));
    const std::optional<std::wstring> scheduled = pendingFileRenameOperations();
    ASSERT_TRUE(scheduled);
    EXPECT_NE(scheduled->find(L"\\??\\" + wideText(moved) + std::wstring(2, L'\0')), std::wstring::npos);
    // A zero timeout only polls: WAIT_TIMEOUT means the process has not ended, so its exe was
    // moved away without stopping it.
    EXPECT_EQ(WaitForSingleObject(client_.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // still running
}

}  // namespace
}  // namespace kelvane::app
