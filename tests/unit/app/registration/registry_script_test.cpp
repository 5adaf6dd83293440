/*
 * Checks registry scripts, token lists that enter and leave keys and set their data, and
 * removeScript, which walks such a list to undo a registration. A test helper applies the script
 * first, then the walk deletes the keys it entered, except containers shared with other software
 * and keys that still hold foreign subkeys. Keys that cannot be opened or deleted are logged and
 * the walk goes on, whereas a script with unmatched enter and leave tokens throws. The tests
 * compare the keys left over and count the log lines.
 */
#include "app/registration/registry_script.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "app/registration/names.h"
#include "capture_sender.h"
#include "memory_registry.h"

namespace kelvane::app {
namespace {

using kelvane::testing::MemoryRegistry;
using kelvane::testing::registerScript;
using kelvane::testing::ScopedLogCapture;

// An entry counts once, wherever in its text the part occurs and however often.
int countContaining(const ScopedLogCapture& capture, TextView part) {
    return static_cast<int>(std::count_if(capture.entries().begin(), capture.entries().end(), [&](const LogEntry& e) {
        return e.message.textForm().find(part) != Text::npos;
    }));
}

struct ScriptCase {
    const char* name;
    // A function rather than a finished script, so the script is built inside the running test,
    // under its log capture, and not while the static table is initialised.
    RegistryScript (*make)();
    // Keys the script passes through that must outlive the removal, since other programs register
    // below them too.
    std::vector<Text> containersKept;
};

const ScriptCase kScripts[] = {
    {"com",
     [] { return comScript(u"TEST", Text(u"C:\\x\\control.dll"), true); },
     {u"Software\\Classes", u"Software\\Classes\\Interface", u"Software\\Classes\\TypeLib", u"Software\\Classes\\CLSID",
      u"Software\\Classes\\AppID"}},
    {"plugin", [] { return pluginScript(u"TEST", Text(u"C:\\x\\np.dll")); }, {u"Software\\MozillaPlugins"}},
    {"protocol", [] { return protocolScript(u"", Text(u"\"C:\\x\\c.exe\" %1")); }, {u"Software\\Classes"}},
};

class RemovingARegistration : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(RemovingARegistration, DeletesEveryKeyButTheSharedContainersAndLeavesForeignKeys) {
    ScopedLogCapture capture;
    MemoryRegistry registry;
    // Foreign keys are placed in the containers before registering. They are there for every
    // script, so the MozillaPlugins keys are expected to remain even after the COM script.
    registry.make(u"Software\\Classes\\.txt");
    registry.make(u"Software\\Classes\\CLSID\\{OTHER}");
    registry.make(u"Software\\MozillaPlugins\\@other/plugin");
    const RegistryScript script = GetParam().make();
    registerScript(registry, script);

    removeScript(registry, script, registry.root());

    std::vector<Text> expected = {u"Software",
                                  u"Software\\Classes",
                                  u"Software\\Classes\\.txt",
                                  u"Software\\Classes\\CLSID",
                                  u"Software\\Classes\\CLSID\\{OTHER}",
                                  u"Software\\MozillaPlugins",
                                  u"Software\\MozillaPlugins\\@other/plugin"};
    for (const Text& kept : GetParam().containersKept) expected.push_back(kept);
    std::sort(expected.begin(), expected.end());
    // The two lists overlap, and unique drops only neighbouring duplicates, hence the sort before
    // it. For "com", 7 seeded keys and 5 containers share Classes and CLSID, which leaves 10.
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    std::vector<Text> remaining = registry.allKeys();
    std::sort(remaining.begin(), remaining.end());
    EXPECT_EQ(remaining, expected);
    // Keeping a shared container is no failure, so a complete removal must log no line of this
    // kind.
    EXPECT_EQ(countContaining(capture, u"When "), 0);
}

// The label becomes part of the test name, so it must be unique and made of letters, digits or
// underscores. The prefix "Scripts/" keeps these runs apart from the plain tests below that use
// the same suite name.
INSTANTIATE_TEST_SUITE_P(Scripts, RemovingARegistration, ::testing::ValuesIn(kScripts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RemovingARegistration, OnAnEmptyMachineLogsEachEnterBelowTheMissingKeyAndDeletesNothing) {
    ScopedLogCapture capture;
    MemoryRegistry registry;
    registry.make(u"Software\\Classes");
    const RegistryScript script = comScript(u"", std::nullopt, true);

    removeScript(registry, script, registry.root());

    // Trying to open missing keys must not create them.
    EXPECT_EQ(registry.allKeys(), (std::vector<Text>{u"Software", u"Software\\Classes"}));
    // Every ENTER whose current key is missing tries to open it: below "Software\Classes"
    // that is 4 in Interface, 6 in TypeLib, 2 + 1 in the two ProgIDs, 6 in CLSID, 2 in AppID.
    const int opensBelowMissing = 21;
    EXPECT_EQ(countContaining(capture, u"When opening "), opensBelowMissing);
    for (const LogEntry& entry : capture.entries()) {
        if (entry.message.textForm().find(u"When opening ") == 0) {
            EXPECT_EQ(entry.group, u"regmisc");
            EXPECT_EQ(entry.level, Level::Info);
        }
    }
}

TEST(RemovingARegistration, KeepsAKeyWithForeignSubkeysAndLogsItsDeletion) {
    ScopedLogCapture capture;
    MemoryRegistry registry;
    const RegistryScript script = protocolScript(u"TEST", std::nullopt);
    registerScript(registry, script);
    // Added after registering, so the script knows nothing of it and cannot delete it.
    registry.make(u"Software\\Classes\\QUENBROOKTEST\\shell\\print");

    removeScript(registry, script, registry.root());

    EXPECT_TRUE(registry.exists(u"Software\\Classes\\QUENBROOKTEST\\shell\\print"));
    EXPECT_FALSE(registry.exists(u"Software\\Classes\\QUENBROOKTEST\\shell\\open"));
    EXPECT_FALSE(registry.exists(u"Software\\Classes\\QUENBROOKTEST\\DefaultIcon"));
    // One foreign key causes two lines: print keeps shell from being deleted, and the remaining
    // shell then keeps QUENBROOKTEST. Their siblings open and DefaultIcon still go.
    EXPECT_EQ(countContaining(capture, u"When deleting shell: "), 1);
    EXPECT_EQ(countContaining(capture, u"When deleting QUENBROOKTEST: "), 1);
}

TEST(RegistryScripts, NameTheGroupsComponents) {
    const RegistryScript script = comScript(u"HEAD", std::nullopt, true);
    // Only tokens that enter a key count, so a name that merely appears in a value's data does not
    // satisfy the check.
    auto has = [&](TextView name) {
        return std::any_of(script.begin(), script.end(),
                           [&](const ScriptToken& t) { return t.kind == ScriptToken::Kind::Enter && t.name == name; });
    };
    EXPECT_TRUE(has(braced(classId(u"HEAD"))));
    EXPECT_TRUE(has(braced(interfaceId(u"HEAD"))));
    EXPECT_TRUE(has(braced(typeLibId(u"HEAD"))));
    EXPECT_TRUE(has(u"quenbrookpluginHEAD.client.1"));
    EXPECT_TRUE(has(u"activex.DLL"));
    EXPECT_FALSE(has(braced(classId(u""))));

    const RegistryScript without = comScript(u"HEAD", std::nullopt, false);
    EXPECT_FALSE(
        std::any_of(without.begin(), without.end(), [](const ScriptToken& t) { return t.name == u"activex.DLL"; }));
    // The last argument of comScript controls the application entry, and the size shows that it
    // adds exactly three tokens.
    EXPECT_EQ(script.size() - without.size(), 3u);

    const RegistryScript protocol = protocolScript(u"INT", Text(u"cmd"));
    // Stops the test before the fixed indices below could run past the end of a shorter script.
    ASSERT_GE(protocol.size(), 3u);
    EXPECT_EQ(protocol[1].name, u"QUENBROOKINT");
    EXPECT_EQ(protocol[2].data, Text(u"URL:QUENBROOKINT Protocol"));

    const RegistryScript plugin = pluginScript(u"", std::nullopt);
    ASSERT_GE(plugin.size(), 2u);
    EXPECT_EQ(plugin[1].name, u"@" + vendorWebHost() + u"/Quenbrook Streaming Services,version=1.0");
}

TEST(RegistryScripts, UnknownGroupIsLoggedForEachIdentifierAndUsesTheDefaults) {
    ScopedLogCapture capture;
    const RegistryScript beta = comScript(u"BETA", std::nullopt, true);
    // The class, interface and type library identifiers give one line each, so a script must look
    // each up once, however often it uses it.
    EXPECT_EQ(countContaining(capture, u"Unknown group: BETA"), 3);
    for (const LogEntry& entry : capture.entries()) {
        EXPECT_EQ(entry.level, Level::Error);
        EXPECT_TRUE(entry.group.empty());
    }
    capture.sender().entries.clear();
    const Text defaultClass = braced(classId(u""));
    const Text defaultLibrary = braced(typeLibId(u""));
    EXPECT_TRUE(std::any_of(beta.begin(), beta.end(), [&](const ScriptToken& t) { return t.name == defaultClass; }));
    EXPECT_TRUE(std::any_of(beta.begin(), beta.end(), [&](const ScriptToken& t) { return t.name == defaultLibrary; }));
    // Only the identifiers fall back to the default group; the ProgID still carries the unknown
    // group's own text.
    EXPECT_TRUE(std::any_of(beta.begin(), beta.end(),
                            [](const ScriptToken& t) { return t.name == u"quenbrookpluginBETA.client"; }));
}

TEST(RemovingARegistration, UnbalancedScriptIsRejected) {
    MemoryRegistry registry;
    // The first script ends while still inside a key, the second leaves a key it never entered.
    // The registry is empty, so the exception can come only from the script's shape.
    RegistryScript script = {{ScriptToken::Kind::Enter, u"a", std::nullopt}};
    EXPECT_THROW(removeScript(registry, script, registry.root()), AssertionFailure);
    script = {{ScriptToken::Kind::Leave, u"", std::nullopt}};
    EXPECT_THROW(removeScript(registry, script, registry.root()), AssertionFailure);
}

}  // namespace
}  // namespace kelvane::app
