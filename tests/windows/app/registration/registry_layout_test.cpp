// The registry layout code against the real registry: a private key below
// HKEY_CURRENT_USER serves as the root of each test and is removed afterwards.
#include <windows.h>

#include <gtest/gtest.h>

#include "app/registration/install_record.h"
#include "app/registration/names.h"
#include "app/registration/registration.h"
#include "app/registration/registry_script.h"
#include "app/registration/registry_win.h"
#include "capture_sender.h"
#include "platform/registry_value.h"
#include "platform/registry_win.h"
#include "platform/wide_win.h"
#include "win_registry_links.h"

namespace kelvane::app {
namespace {

// Each test works below its own key, named with the process id so that two runs at the same time
// do not share a tree. The code under test gets root() where it would otherwise get a hive, while
// exists, make, dword and text call the Win32 API on the same handle, so the expectations do not
// rest on the code they check.
class RealRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = L"Software\\KelvaneAppTest-" + std::to_wstring(GetCurrentProcessId());
        HKEY key = nullptr;
        // A failed ASSERT leaves SetUp with root_ still null; GoogleTest then skips the test body
        // but still runs TearDown.
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        root_ = std::make_unique<WinRegistryKey>(platform::KeyHandle(key));
    }
    void TearDown() override {
        // The wrapper goes before the tree, because Windows keeps a deleted key alive until its
        // last handle is closed.
        root_.reset();
        RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    }
    RegistryKey& root() { return *root_; }
    Registry& registry() { return systemRegistry(); }
    HKEY rootHandle() { return handleOf(*root_); }
    // HKEY_CURRENT_USER \ the test's root \ sub.
    std::wstring full(const wchar_t* sub) const { return path_ + L"\\" + sub; }

    // A failure of any kind, denied access included, counts as absent. The open follows registry
    // links, so for a link the answer is about the target.
    bool exists(const wchar_t* sub) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(rootHandle(), sub, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        RegCloseKey(key);
        return true;
    }
    // RegCreateKeyExW also makes the missing keys along the path, so one call builds a whole
    // branch, and a key that is already there is simply opened.
    void make(const wchar_t* sub) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(rootHandle(), sub, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    std::optional<DWORD> dword(const wchar_t* sub, const wchar_t* name) {
        DWORD value = 0;
        DWORD size = sizeof(value);
        // The type filter makes a value of another type fail like a missing one, so a matching
        // number also proves that the value is a REG_DWORD.
        if (RegGetValueW(rootHandle(), sub, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        return value;
    }
    std::optional<std::wstring> text(const wchar_t* sub, const wchar_t* name) {
        // A string that does not fit into 512 characters with its terminator comes back as
        // nullopt, just as a missing one does.
        wchar_t buffer[512];
        DWORD size = sizeof(buffer);
        DWORD type = 0;
        if (RegGetValueW(rootHandle(), sub, name, RRF_RT_ANY, &type, buffer, &size) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        return std::wstring(buffer);
    }

private:
    std::wstring path_;
    std::unique_ptr<RegistryKey> root_;
};

TEST_F(RealRegistry, TheInstallationRecordRoundTripsAndLeavesForeignEntries) {
    // The first name has a two-digit number in front, the form the writer gives its own child
    // below ("00 a"); the second has one digit. Only the first is expected to go.
    make(L"R\\01 stale");
    make(L"R\\5 x");
    auto key = registry().createKey(root(), u"R", 15);
    // Neither value is an attribute of the element written below. "Old" is expected to go as a
    // leftover, "my value", with a space in its name, to stay.
    registry().setString(*key, u"Old", u"stale");
    registry().setString(*key, u"my value", u"foreign");
    auto e = std::make_shared<XmlNode>(Text(u"e"));
    e->setAttribute(u"InstallDir", u"C:\\Q \u00fc");
    auto child = std::make_shared<XmlNode>(Text(u"a"));
    child->setAttribute(u"k", u"v");
    e->addChild(child);

    writeElementToKey(registry(), *key, *e);

    EXPECT_EQ(text(L"R", L"InstallDir"), std::wstring(L"C:\\Q \u00fc"));
    EXPECT_EQ(text(L"R", L"Old"), std::nullopt);
    EXPECT_EQ(text(L"R", L"my value"), std::wstring(L"foreign"));
    EXPECT_EQ(text(L"R\\00 a", L"k"), std::wstring(L"v"));
    EXPECT_FALSE(exists(L"R\\01 stale"));
    EXPECT_TRUE(exists(L"R\\5 x"));
    XmlNodePtr back = readElementFromKey(registry(), u"e", *key);
    EXPECT_EQ(back->getAttribute(u"InstallDir"), Text(u"C:\\Q \u00fc"));
    // The key still holds two subkeys, "00 a" and "5 x", so a count of one shows that reading
    // skips the foreign key as well.
    ASSERT_EQ(back->children().size(), 1u);
    EXPECT_EQ(back->children()[0]->getAttribute(u"k"), Text(u"v"));
}

TEST_F(RealRegistry, ANonStringValueMakesTheRecordUnreadable) {
    auto key = registry().createKey(root(), u"R", 15);
    // A single DWORD must make the whole read throw, rather than be skipped or turned into text.
    platform::setValue(handleOf(*key), u"Count", platform::dwordValue(3));
    EXPECT_THROW(readElementFromKey(registry(), u"e", *key), FormatError);
}

TEST_F(RealRegistry, AMissingRecordIsASystemErrorWithCodeTwo) {
    try {
        readInstallRecord(registry(), root(), u"TEST");
        // Without this line a call that returns normally would pass the test, since the check of
        // the code sits in the handler. Code 2 is ERROR_FILE_NOT_FOUND.
        ADD_FAILURE() << "no failure";
    } catch (const SystemError& failure) {
        EXPECT_EQ(failure.code(), 2);
    }
}

TEST_F(RealRegistry, TheUninstallEntryQuotesTheLauncherAndIsRemovedAgain) {
    // The writer takes the full entry name, the remover below only the group "TEST", and both must
    // arrive at the same key. The paths contain a space so that missing quotes would show.
    writeUninstallEntry(registry(), root(), u"Quenbrook Streaming ServicesTEST", u"Display", u"C:\\a b\\c.exe",
                        Text(u"C:\\a b\\custom.ico"), {u"C:\\a b", 2417});
    const wchar_t* sub = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quenbrook Streaming ServicesTEST";
    EXPECT_EQ(text(sub, L"DisplayName"), std::wstring(L"Display"));
    EXPECT_EQ(text(sub, L"UninstallString"), std::wstring(L"\"C:\\a b\\c.exe\" -uninstall -launchrunonce:false"));
    EXPECT_EQ(text(sub, L"DisplayIcon"), std::wstring(L"C:\\a b\\custom.ico"));
    // The values the installed-programs list reads, with the types it expects.
    EXPECT_EQ(dword(sub, L"EstimatedSize"), 2417u);
    EXPECT_EQ(dword(sub, L"NoModify"), 1u);
    EXPECT_EQ(dword(sub, L"NoRepair"), 1u);
    EXPECT_EQ(text(sub, L"InstallLocation"), std::wstring(L"C:\\a b"));

    removeUninstallEntry(registry(), root(), u"TEST");
    EXPECT_FALSE(exists(sub));
    // Capturing starts after the first removal, so the message can only come from the second.
    testing::ScopedLogCapture capture;
    removeUninstallEntry(registry(), root(), u"TEST");  // already gone: logged, not raised
    EXPECT_TRUE(capture.sender().contains(u"When uninstalling uninstaller:"));
}

TEST_F(RealRegistry, TheComScriptRemovesARegistrationAndKeepsTheContainers) {
    // What the control's own registration writes, in the script's layout.
    const RegistryScript script = comScript(u"TEST", Text(u"C:\\x\\control.dll"), true);
    std::vector<Text> path;
    // Replays the script as keys: Enter pushes a name and makes the joined path, Set is passed
    // over, any other token closes the innermost key. Entering A and then B makes "A" and "A\B";
    // the next closing token leaves "A" as the current path.
    for (const ScriptToken& token : script) {
        if (token.kind == ScriptToken::Kind::Enter) {
            path.push_back(token.name);
            Text joined;
            for (const Text& part : path) joined += (joined.empty() ? u"" : u"\\") + part;
            make(platform::wide(joined).c_str());
        } else if (token.kind != ScriptToken::Kind::Set) {
            path.pop_back();
        }
    }
    const std::wstring clsid = L"Software\\Classes\\CLSID\\" + platform::wide(braced(classId(u"TEST")));
    // Shows that the replay really built the branch; otherwise the checks for its absence below
    // would pass on an empty registry.
    ASSERT_TRUE(exists((clsid + L"\\InprocServer32").c_str()));

    testing::ScopedLogCapture capture;
    removeComRegistration(registry(), u"TEST", root());

    EXPECT_FALSE(exists(clsid.c_str()));
    EXPECT_FALSE(exists(L"Software\\Classes\\quenbrookpluginTEST.client"));
    // The script enters these containers too, but other programs register below them, so they must
    // outlive the removal.
    EXPECT_TRUE(exists(L"Software\\Classes\\CLSID"));
    EXPECT_TRUE(exists(L"Software\\Classes\\Interface"));
    // Has to come before the second removal, which adds such messages to the same capture.
    EXPECT_FALSE(capture.sender().contains(u"When "));

    // Again, with nothing left: every ENTER below a missing key is logged, nothing fails.
    removeComRegistration(registry(), u"TEST", root());
    EXPECT_TRUE(capture.sender().contains(u"When opening "));
    EXPECT_TRUE(exists(L"Software\\Classes\\CLSID"));
}

TEST_F(RealRegistry, TheProductKeyIsRemovedWithEverythingBelowIt) {
    make(L"Software\\Quenbrook\\Quenbrook Streaming ServicesTEST\\Demo Version\\00 a\\00 b");
    make(L"Software\\Quenbrook\\Quenbrook Streaming ServicesTEST\\Client");
    // This name is the beginning of the TEST key's name, so a removal that matched by prefix would
    // take it too.
    make(L"Software\\Quenbrook\\Quenbrook Streaming Services");
    removeProductKey(registry(), root(), u"TEST");
    EXPECT_FALSE(exists(L"Software\\Quenbrook\\Quenbrook Streaming ServicesTEST"));
    EXPECT_TRUE(exists(L"Software\\Quenbrook\\Quenbrook Streaming Services"));
    // A missing product key is raised, unlike a missing uninstall entry, which is only logged.
    EXPECT_THROW(removeProductKey(registry(), root(), u"TEST"), SystemError);
}

// Registry links that a program of the user put below the product key, at a key of the
// protocol's layout and at the uninstall entry's name: each link goes, not what it
// leads to.
TEST_F(RealRegistry, ARegistryLinkAtTheProductsKeysIsDeletedItselfAndNotFollowed) {
    // Stands for a key the user owns. Inner is there because a removal that followed a link would
    // delete it along with its parents.
    make(L"User\\Sub\\Inner");
    make(L"Software\\Quenbrook\\Quenbrook Streaming ServicesTEST\\Demo Version");
    auto user = registry().openKey(&root(), u"User", 15);
    registry().setString(*user, u"keep", u"the user's");
    const std::wstring product = L"Software\\Quenbrook\\Quenbrook Streaming ServicesTEST";
    const std::wstring protocol = L"Software\\Classes\\" + platform::wide(protocolName(u"TEST"));
    // One link lies below a key that is deleted as a tree, the other takes the place of the
    // protocol's top key, so both ways of meeting a link are covered.
    for (const std::wstring& at : {product + L"\\Linked", protocol}) {
        ASSERT_TRUE(testing::makeRegistryLink(full(at.c_str()), full(L"User")));
    }
    make(L"User\\shell\\open\\command");  // what the protocol's layout names, in the user's key
    testing::ScopedLogCapture capture;

    removeProductKey(registry(), root(), u"TEST");
    removeUrlProtocol(registry(), root(), u"TEST");

    // A key cannot be deleted while it has subkeys, so its absence also shows that the link below
    // it is gone.
    EXPECT_FALSE(exists(product.c_str()));
    EXPECT_FALSE(testing::isRegistryLink(full(protocol.c_str())));
    EXPECT_TRUE(exists(L"User\\Sub\\Inner"));
    EXPECT_TRUE(exists(L"User\\shell\\open\\command"));
    EXPECT_EQ(text(L"User", L"keep"), std::wstring(L"the user's"));
    EXPECT_TRUE(capture.sender().contains(u"Deletes the registry link Linked itself"));
}

// Runs without the fixture on HKEY_LOCAL_MACHINE itself, so it needs the right to write there.
TEST(MachinePreApproval, IsAddedAndRemovedForTheGroupsControl) {
    WinRegistryKey machine(HKEY_LOCAL_MACHINE);
    const Text path = preApprovalKeyPath(u"HEAD");
    ASSERT_EQ(path, u"Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\PreApproved\\{" + classId(u"HEAD") + u"}");
    testing::ScopedLogCapture capture;
    addPreApproval(systemRegistry(), machine, u"HEAD");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, platform::wide(path).c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    removePreApproval(systemRegistry(), machine, u"HEAD");
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, platform::wide(path).c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    // Covers both the adding and the first removal, and must precede the second removal, which
    // logs the missing key instead of raising it.
    EXPECT_FALSE(capture.sender().contains(u"When "));
    removePreApproval(systemRegistry(), machine, u"HEAD");
    EXPECT_TRUE(capture.sender().contains(u"When deleting key " + path + u": "));
}

}  // namespace
}  // namespace kelvane::app
