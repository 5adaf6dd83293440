/*
 * Checks three functions that turn what a run has decided into data: the generated package with
 * the licence text and the group's settings, the attributes of the installation record, and the
 * command line that starts the client. Each test feeds literal input to one function and compares
 * the result with literals. The tests share no state and need no order, and nothing is installed.
 */
#include "app/install/install_contents.h"

#include <gtest/gtest.h>

#include "data/package.h"

namespace kelvane::app {
namespace {

// The package is read back with readPackage, so the test checks what a reader of it gets and not
// its byte layout. An empty group leaves the settings entry out altogether.
TEST(GeneratedPackage, HoldsTheLicenceAndForAGroupTheLauncherSettings) {
    const LicenceDecision decision{u"0810240.de", u"installercmdline", u"{\\rtf1 Lizenz \u00fc}"};
    struct Case {
        const char16_t* group;
        std::vector<std::string> names;
    };
    const Case cases[] = {{u"", {"eula.rtf"}}, {u"TEST", {"eula.rtf", "lumolauncher-global.txt"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.group));
        LumoBuffer package = generatedPackage(decision, c.group);
        std::vector<PackageEntry> entries = readPackage(package);
        ASSERT_EQ(entries.size(), c.names.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(narrow(entries[i].name), c.names[i]);
            EXPECT_EQ(entries[i].time, -1);
        }
        // The text goes in as UTF-16 and comes out as UTF-8 without a byte order mark: U+00FC
        // becomes the bytes C3 BC. The settings entry below does begin with a mark, EF BB BF.
        std::string eula(reinterpret_cast<const char*>(entries[0].data), entries[0].size);
        EXPECT_EQ(eula, "{\\rtf1 Lizenz \xc3\xbc}");
        if (entries.size() > 1) {
            std::string settings(reinterpret_cast<const char*>(entries[1].data), entries[1].size);
            EXPECT_EQ(settings, "\xef\xbb\xbfgroup:TEST\r\n");
        }
    }
}

TEST(InstallationRecord, FixedAttributesOverrideInstallAttributes) {
    InstallerContext context;
    // Language and EulaMethod are also set by the context and the decision. Those win: xx becomes
    // de, and forged becomes installerapplet. Variant has no such rival and passes through.
    context.installAttributes = {{u"Variant", u"RMZ"}, {u"Language", u"xx"}, {u"EulaMethod", u"forged"}};
    context.languageName = u"de";
    context.launcherExe = u"QuenbrookClient.exe";
    const LicenceDecision decision{u"0905190.en", u"installerapplet", u"text"};

    XmlNodePtr record =
        installationRecord(context, decision, platform::FilePath(u"C:\\q\\Quenbrook Streaming Services"));

    EXPECT_EQ(record->name(), u"e");
    const XmlAttributes expected = {
        {u"EulaAccepted", u"true"},
        {u"EulaId", u"0905190.en"},
        {u"EulaMethod", u"installerapplet"},
        {u"InstallDir", u"C:\\q\\Quenbrook Streaming Services"},
        {u"Language", u"de"},
        {u"LauncherExe", u"QuenbrookClient.exe"},
        {u"Variant", u"RMZ"},
    };
    EXPECT_EQ(record->attributes(), expected);
    EXPECT_TRUE(record->children().empty());
}

TEST(ClientCommandLine, TellsTheClientHowItWasInstalled) {
    struct Case {
        const char16_t* launcher;
        bool installOnly;
        std::optional<Text> action;
        const char16_t* line;
    };
    // A launcher path is quoted when it contains a blank, as C:\a b\c.exe is and C:\ab\c.exe is
    // not. The install-only switches come before the after-install action.
    const Case cases[] = {
        {u"C:\\a b\\QuenbrookClient.exe", false, std::nullopt, u"\"C:\\a b\\QuenbrookClient.exe\" -inv:installer"},
        {u"C:\\ab\\c.exe", false, Text(u"dialog"), u"C:\\ab\\c.exe -inv:installer -afterinstall:dialog"},
        {u"C:\\a b\\c.exe", true, Text(u"dialog"),
         u"\"C:\\a b\\c.exe\" -inv:installer -launcherwait -installonly -afterinstall:dialog"},
        {u"C:\\ab\\c.exe", true, std::nullopt, u"C:\\ab\\c.exe -inv:installer -launcherwait -installonly"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.line));
        EXPECT_EQ(clientCommandLine(c.launcher, c.installOnly, c.action), c.line);
    }
}

}  // namespace
}  // namespace kelvane::app
