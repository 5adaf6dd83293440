/*
 * Checks the functions that turn an installation group into names and identifiers, and the
 * settings text that carries the group to the client. The empty group is the default one. Names
 * contain the group's text, whereas component identifiers are distinct for each known group, and
 * an unknown group gets the default ones along with a logged error.
 */
#include "app/registration/names.h"

#include <gtest/gtest.h>

#include "capture_sender.h"

namespace kelvane::app {
namespace {

struct GroupNames {
    const char16_t* group;
    const char16_t* product;
    const char16_t* recordKey;
    const char16_t* protocol;
    const char16_t* mime;
    const char16_t* dll;
    const char16_t* runningMutex;
    const char16_t* windowClass;
};

// The group does not always come last: it stands before "-client" in the MIME type, before ".dll"
// in the file name and before "\\Demo Version" in the record key.
const GroupNames kGroups[] = {
    {u"", u"Quenbrook Streaming Services", u"Software\\Quenbrook\\Quenbrook Streaming Services\\Demo Version",
     u"QUENBROOK", u"application/x-quenbrookplugin-client", u"npquenbrook.dll", u"QuenbrookClientRunning",
     u"QuenbrookClientMainWindow"},
    {u"TEST", u"Quenbrook Streaming ServicesTEST",
     u"Software\\Quenbrook\\Quenbrook Streaming ServicesTEST\\Demo Version", u"QUENBROOKTEST",
     u"application/x-quenbrookpluginTEST-client", u"npquenbrookTEST.dll", u"QuenbrookClientRunningTEST",
     u"QuenbrookClientMainWindowTEST"},
};

TEST(GroupNames, AppendTheGroupWithoutSeparator) {
    for (const GroupNames& c : kGroups) {
        SCOPED_TRACE(narrow(c.group));
        EXPECT_EQ(productName(c.group), c.product);
        EXPECT_EQ(installRecordKeyPath(c.group), c.recordKey);
        EXPECT_EQ(protocolName(c.group), c.protocol);
        EXPECT_EQ(mimeType(c.group), c.mime);
        EXPECT_EQ(pluginDllName(c.group), c.dll);
        EXPECT_EQ(client::runningMutexName(c.group), c.runningMutex);
        EXPECT_EQ(client::mainWindowClass(c.group), c.windowClass);
    }
}

TEST(ComponentIdentifiers, DifferPerGroupAndHaveTheRegistryForm) {
    const char16_t* groups[] = {u"", u"INT", u"TEST", u"HEAD"};
    // Collects across groups and kinds alike, so all 12 identifiers (4 groups, 3 kinds) must
    // differ from one another, even a class from an interface.
    std::vector<Text> seen;
    for (const char16_t* g : groups) {
        for (const Text& id : {classId(g), interfaceId(g), typeLibId(g)}) {
            SCOPED_TRACE(narrow(id));
            // That is 32 upper-case hex digits and 4 hyphens, without braces.
            ASSERT_EQ(id.size(), 36u);
            for (size_t i = 0; i < id.size(); ++i) {
                if (i == 8 || i == 13 || i == 18 || i == 23) {
                    EXPECT_EQ(id[i], u'-');
                } else {
                    EXPECT_TRUE((id[i] >= u'0' && id[i] <= u'9') || (id[i] >= u'A' && id[i] <= u'F'));
                }
            }
            for (const Text& other : seen) EXPECT_NE(id, other);
            seen.push_back(id);
        }
    }
}

TEST(ComponentIdentifiers, UnknownGroupLogsAndFallsBackToTheDefault) {
    testing::ScopedLogCapture capture;
    EXPECT_EQ(classId(u"BETA"), classId(u""));
    EXPECT_TRUE(capture.sender().contains(u"Unknown group: BETA"));
    // One entry for two calls: looking up the empty group logs nothing.
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].level, Level::Error);
    // The known groups are not case-folded: "test" is unknown too.
    EXPECT_EQ(typeLibId(u"test"), typeLibId(u""));
    EXPECT_EQ(capture.entries().size(), 2u);
}

TEST(LauncherSettings, CarryTheGroupBetweenInstallerAndClient) {
    struct Case {
        Text text;
        Text group;
    };
    // A line counts only if it starts with "group:", so "groups:X" yields the empty group. In the
    // HEAD case the parser has to get past the BOM and an unrelated first line, and drop the CR at
    // the end.
    const Case cases[] = {
        {client::launcherSettingsText(u"TEST"), u"TEST"},
        {client::launcherSettingsText(u""), u""},
        {u"group:INT", u"INT"},  // no BOM, no line end
        {u"\uFEFFother:x\r\ngroup:HEAD\r\n", u"HEAD"},
        {u"", u""},
        {u"groups:X\n", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.text));
        EXPECT_EQ(client::groupFromLauncherSettings(c.text), c.group);
    }
    EXPECT_EQ(client::launcherSettingsText(u"TEST"), u"\uFEFFgroup:TEST\r\n");
}

}  // namespace
}  // namespace kelvane::app
