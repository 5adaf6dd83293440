// Removing a previous installation's registrations: everything the group's layouts
// name goes, in the uninstall's order; the shared containers, the other groups' entries
// and every foreign key and value stay.
#include "app/removal/registration_removal.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/registration/install_record.h"
#include "app/registration/names.h"
#include "app/registration/registration.h"
#include "app/registration/registry_script.h"
#include "capture_sender.h"
#include "memory_registry.h"

namespace kelvane::app {
namespace {

using kelvane::testing::MemoryRegistry;
using kelvane::testing::registerScript;
using kelvane::testing::ScopedLogCapture;

const Text kUser = u"HKCU";
const Text kMachine = u"HKLM";

// Every key and value of the tree, one line each, for comparing whole trees.
std::vector<Text> dump(MemoryRegistry& registry) {
    std::vector<Text> lines;
    for (const Text& key : registry.allKeys()) {
        lines.push_back(key);
        for (const Text& name : registry.valueNamesAt(key)) {
            lines.push_back(key + u" [" + name + u"] = " + registry.stringAt(key, name).value_or(u"?"));
        }
    }
    return lines;
}

// Everything the client of a group registers, and what the installer writes.
void registerGroup(MemoryRegistry& registry, TextView group) {
    registerScript(registry, comScript(group, Text(u"C:\\q\\control.dll"), true), kUser);
    registerScript(registry, comScript(group, Text(u"C:\\q\\control.dll"), true), kMachine);
    registerScript(registry, pluginScript(group, Text(u"C:\\q\\np.dll")), kUser);
    registerScript(registry, protocolScript(group, Text(u"\"C:\\q\\c.exe\" %1")), kUser);
    registry.make(kMachine + u"\\" + preApprovalKeyPath(group));
    registry.putValue(kUser + u"\\" + installRecordKeyPath(group), u"InstallDir", {kStringValueType, u"C:\\q"});
    registry.make(kUser + u"\\" + installRecordKeyPath(group) + u"\\00 child");
    registry.putValue(kUser + u"\\" + runKeyPath(), productName(group), {kStringValueType, u"C:\\q\\c.exe"});
    registry.putValue(kUser + u"\\" + uninstallKeyPath() + u"\\" + productName(group), u"DisplayName",
                      {kStringValueType, u"Q"});
}

// Entries of other programs beside and inside the shared containers.
void registerForeign(MemoryRegistry& registry) {
    const Text classes = kUser + u"\\Software\\Classes";
    registry.putValue(classes, u"Foreign", {kStringValueType, u"kept"});
    registry.putValue(classes + u"\\.txt", u"", {kStringValueType, u"txtfile"});
    registry.make(classes + u"\\CLSID\\{00000000-1111-2222-3333-444444444444}\\InprocServer32");
    registry.make(classes + u"\\Interface\\{00000000-1111-2222-3333-555555555555}");
    registry.make(kMachine + u"\\Software\\Classes\\TypeLib\\{00000000-1111-2222-3333-666666666666}");
    registry.make(kUser + u"\\Software\\MozillaPlugins\\@other.example/Other,version=2");
    registry.putValue(kUser + u"\\Software\\Quenbrook\\Other Product", u"x", {kStringValueType, u"kept"});
    registry.putValue(kUser + u"\\" + runKeyPath(), u"Other", {kStringValueType, u"other.exe"});
    registry.putValue(kUser + u"\\" + uninstallKeyPath() + u"\\Other", u"DisplayName", {kStringValueType, u"O"});
    registry.make(kUser + u"\\" + elevationPolicyKeyPath() + u"-not-ours");
    registry.make(kMachine + u"\\Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\PreApproved\\{other}");
}

struct Roots {
    explicit Roots(MemoryRegistry& registry)
        : user(registry.openKey(&registry.root(), kUser, 0)),
          machine(registry.openKey(&registry.root(), kMachine, 0)) {}
    RegistrationRoots get() { return RegistrationRoots{*user, *machine, *user}; }
    std::unique_ptr<RegistryKey> user;
    std::unique_ptr<RegistryKey> machine;
};

TEST(RemovingRegistrations, LeavesExactlyWhatOtherProgramsAndTheOtherGroupRegistered) {
    for (const Text& group : {Text(u"TEST"), Text(u"")}) {
        SCOPED_TRACE(narrow(group));
        const Text other = group.empty() ? u"TEST" : u"";
        // The expected result: foreign entries and the other group, which registered
        // last and so owns the application entry that all groups share.
        MemoryRegistry expected;
        registerForeign(expected);
        registerGroup(expected, other);
        MemoryRegistry registry;
        registerGroup(registry, group);
        registry.putValue(kUser + u"\\" + elevationPolicyKeyPath(), u"AppName", {kStringValueType, u"c.exe"});
        registerForeign(registry);
        registerGroup(registry, other);
        std::vector<Text> before = dump(expected);
        std::sort(before.begin(), before.end());

        ScopedLogCapture capture;
        std::vector<Text> deleted;
        Roots roots(registry);
        removeRegistration(registry, roots.get(), group, Text(u"C:\\AppData"),
                           [&](const Text& path) { deleted.push_back(path); });

        std::vector<Text> after = dump(registry);
        std::sort(after.begin(), after.end());
        std::vector<Text> lost, left;
        for (const Text& line : before)
            if (std::find(after.begin(), after.end(), line) == after.end()) lost.push_back(line);
        for (const Text& line : after)
            if (std::find(before.begin(), before.end(), line) == before.end()) left.push_back(line);
        EXPECT_EQ(lost, std::vector<Text>{});
        EXPECT_EQ(left, std::vector<Text>{});
        std::vector<Text> lines;
        int kept = 0;
        for (const LogEntry& entry : capture.entries()) {
            if (entry.group == u"uninst") lines.push_back(entry.message.textForm());
            if (entry.message.textForm() == u"Keeps activex.DLL of " + braced(typeLibId(other))) ++kept;
        }
        EXPECT_EQ(kept, 2);  // below the user's root and below the machine's
        EXPECT_EQ(lines, (std::vector<Text>{u"Uninstalls activex component.", u"Uninstalls netscape component.",
                                            u"Uninstalls protocol.", u"Uninstalls elevation keys.",
                                            u"Uninstalls program from registration database."}));
        EXPECT_EQ(deleted, (std::vector<Text>{u"C:\\AppData\\Mozilla\\Plugins\\" + pluginDllName(group),
                                              u"C:\\AppData\\Mozilla\\Plugins\\" + pluginXptName(group)}));
    }
}

// Registry links that a program of the user put at the group's own key names, below
// its product key and in its script layouts: each link goes, never what it leads to.
TEST(RemovingRegistrations, DeletesEachLinkAtTheGroupsKeysItselfAndNothingItLeadsTo) {
    const Text group = u"TEST";
    MemoryRegistry registry;
    registerGroup(registry, group);
    registerForeign(registry);
    const Text user = kUser + u"\\Software\\UserApp";
    registry.putValue(user, u"keep", {kStringValueType, u"the user's"});
    registry.putValue(user + u"\\shell\\open\\command", u"", {kStringValueType, u"user.exe"});
    registry.make(user + u"\\DefaultIcon");
    registry.make(user + u"\\MimeTypes\\" + mimeType(group));
    registry.make(user + u"\\Settings\\Inner");
    const std::vector<Text> links = {
        kUser + u"\\Software\\Classes\\" + protocolName(group),                             // a whole script tree
        kUser + u"\\Software\\MozillaPlugins\\" + pluginKeyName(group),                     // another
        kUser + u"\\" + productKeyPath(group) + u"\\Settings",                              // below the product key
        kMachine + u"\\Software\\Classes\\CLSID\\" + braced(classId(group)) + u"\\ProgID",  // inside one
    };
    MemoryRegistry expected;
    registerForeign(expected);
    for (MemoryRegistry* tree : {&registry, &expected}) {
        tree->putValue(user, u"keep", {kStringValueType, u"the user's"});
        tree->putValue(user + u"\\shell\\open\\command", u"", {kStringValueType, u"user.exe"});
        tree->make(user + u"\\DefaultIcon");
        tree->make(user + u"\\MimeTypes\\" + mimeType(group));
        tree->make(user + u"\\Settings\\Inner");
    }
    for (const Text& link : links) {
        registry.erase(link);  // a key of the layout that is there is taken over by the link
        registry.makeLink(link, user);
        ASSERT_TRUE(registry.isLinkAt(link));
    }

    ScopedLogCapture capture;
    Roots roots(registry);
    removeRegistration(registry, roots.get(), group, std::nullopt, [](const Text&) {});

    // Nothing foreign is lost (the emptied shared containers may stay), and the user's
    // key is whole.
    const std::vector<Text> after = dump(registry);
    std::vector<Text> lost;
    for (const Text& line : dump(expected))
        if (std::find(after.begin(), after.end(), line) == after.end()) lost.push_back(line);
    EXPECT_EQ(lost, std::vector<Text>{});
    auto below = [&](const std::vector<Text>& lines) {
        std::vector<Text> out;
        for (const Text& line : lines)
            if (line.rfind(user, 0) == 0) out.push_back(line);
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(below(after), below(dump(expected)));
    for (const Text& link : links) EXPECT_FALSE(registry.exists(link)) << narrow(link);
}

TEST(RemovingRegistrations, GoesOnPastEveryMissingEntry) {
    MemoryRegistry registry;
    registry.make(kUser);
    registry.make(kMachine);
    ScopedLogCapture capture;
    Roots roots(registry);
    removeRegistration(registry, roots.get(), u"TEST", std::nullopt, [](const Text&) { FAIL(); });

    const char16_t* expected[] = {u"When deleting key ", u"When deleting elevation key: ",
                                  u"When deleting our registration keys: ", u"Could not delete startup entry: ",
                                  u"When uninstalling uninstaller:"};
    for (const char16_t* part : expected) {
        SCOPED_TRACE(narrow(part));
        EXPECT_EQ(std::count_if(capture.entries().begin(), capture.entries().end(),
                                [&](const LogEntry& e) { return e.message.textForm().rfind(part, 0) == 0; }),
                  1);
    }
    EXPECT_EQ(registry.allKeys(), (std::vector<Text>{kUser, kMachine}));
}

}  // namespace
}  // namespace kelvane::app
