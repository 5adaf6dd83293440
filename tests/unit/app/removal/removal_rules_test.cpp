// The portable rules of removing a previous installation: which names belong to what,
// what a module description and a content list name, and which names may be joined to
// the installation directory.
#include "app/removal/removal_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "capture_sender.h"
#include "data/xml/xml_parser.h"

namespace kelvane {
namespace {

using kelvane::testing::ScopedLogCapture;

std::vector<uint8_t> bytesOf(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

struct KeyCase {
    const char16_t* name;
    std::optional<ModuleKey> key;
};

TEST(ModuleKeys, AreReadFromNamesWithThreeDashesAndANumberAsThirdPart) {
    const KeyCase cases[] = {
        {u"tiv-1002012-0-module.xml", ModuleKey{u"tiv", u"1002012", 0}},
        {u"TIV-abc-12-x-y.dll", ModuleKey{u"tiv", u"ABC", 12}},
        {u"a-b-007-c", ModuleKey{u"a", u"B", 7}},
        {u"a-b-0-", ModuleKey{u"a", u"B", 0}},
        {u"tiv-1002012-0", std::nullopt},  // two dashes
        {u"a-b-x-c", std::nullopt},
        {u"a-b--c", std::nullopt},
        {u"a-b-+1-c", std::nullopt},
        {u"a-b--1-c", std::nullopt},
        {u"a-b-1k-c", std::nullopt},
        {u"a-b-2147483648-c", std::nullopt},
        {u"QuenbrookClient.exe", std::nullopt},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(narrow(c.name));
        EXPECT_EQ(moduleKeyOf(c.name), c.key);
    }
    EXPECT_EQ(ModuleKey({u"a", u"B", 7}).text(), u"a-B-7");
}

TEST(ModuleKeys, AreCollectedOnceEachInTheOrderTheyFirstAppear) {
    const std::vector<Text> names{u"tiv-1-0-a.dll", u"readme.txt", u"cor-2-1-module.xml", u"TIV-1-0-module.xml",
                                  u"tiv-1-1-b.dll"};
    EXPECT_EQ(moduleKeysOf(names), (std::vector<ModuleKey>{{u"tiv", u"1", 0}, {u"cor", u"2", 1}, {u"tiv", u"1", 1}}));
}

TEST(ModuleDescription, NamesTheFilesThatAreNotTheClientsOwn) {
    ScopedLogCapture capture;
    XmlNodePtr description = parseXmlString(
        u"<module name='tiv'>"
        u"<file name='a.dll' launcher3only='false'/>"
        u"<file name='client-only.dll' launcher3only='true'/>"
        u"<file name='b.txt' size='12' exec='false'><signature/></file>"
        u"<file name='c.bin' launcher3only='yes'/>"
        u"<file size='3'/>"
        u"<other name='not-a-file.txt'/>"
        u"</module>");
    EXPECT_EQ(moduleFileNames(*description), (std::vector<Text>{u"a.dll", u"b.txt", u"c.bin"}));
    // The value that is neither true nor false counts as false and is reported.
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].group, u"ParseMisc");
    EXPECT_NE(capture.entries()[0].message.textForm().find(u"not yes"), Text::npos);
}

struct ContentCase {
    const char* label;
    std::string bytes;
    std::vector<Text> names;
};

TEST(ContentList, NamesTheFirstFieldOfEveryLineAfterTheHeader) {
    const ContentCase cases[] = {
        {"windows line ends and blank lines",
         "name,size\r\na.dll,12,x\r\n\r\nsub\\b.txt\r\n",
         {u"a.dll", u"sub\\b.txt"}},
        {"a blank first line is not the header", "\n\nheader\nc.dat", {u"c.dat"}},
        {"an empty first field", "h\n,3\nd\n", {u"", u"d"}},
        {"header only", "header\n", {}},
        {"nothing", "", {}},
        {"utf-8 name", "h\n\xc3\xa4.txt,1\n", {u"\u00e4.txt"}},
    };
    for (const ContentCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(contentFileNames(bytesOf(c.bytes)), c.names);
    }
}

TEST(ContentList, IgnoresWhatLiesBeyondItsSizeLimit) {
    std::string bytes = "h\nfirst.dll\n";
    bytes += std::string(kMaxContentBytes - bytes.size() - 3, '\n');
    bytes += "cut-here.dll\nlate.dll\n";
    EXPECT_EQ(contentFileNames(bytesOf(bytes)), (std::vector<Text>{u"first.dll", u"cut"}));
}

struct NameCase {
    const char16_t* name;
    bool matches;
};

TEST(WorkingFiles, FollowTheirCaseRules) {
    const NameCase cases[] = {
        {u"tmp-lrt.err", true},
        {u"TMP-x", true},
        {u"tmp.txt", false},
        {u"eula.rtf", true},
        {u"EULA-de.rtf", true},
        {u"EULA.RTF", false},
        {u"eula.txt", false},
        {u"hs_err_pid12.log", true},
        {u"HS_ERR_1.LOG", true},
        {u"hs_err.txt", false},
        {u"lum1A2B.tmp", true},
        {u"LUM3.TMP", true},
        {u"lumolauncher-global.txt", false},
        {u"readme.txt", false},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(narrow(c.name));
        EXPECT_EQ(isWorkingFileName(c.name), c.matches);
    }
}

TEST(ProgramDirectories, AreNamedLumoprogramInAnyCase) {
    const NameCase cases[] = {
        {u"LUMOPROGRAM-L03-N00", true}, {u"lumoProgram-x", true}, {u"LUMOPROGRAM", false}, {u"x-LUMOPROGRAM-1", false}};
    for (const NameCase& c : cases) {
        SCOPED_TRACE(narrow(c.name));
        EXPECT_EQ(isProgramDirectoryName(c.name), c.matches);
    }
}

TEST(FixedNames, NameTheGroupsClient) {
    const std::vector<Text> names = fixedFileNames(u"TEST");
    EXPECT_EQ(names.size(), 9u);
    EXPECT_EQ(names[7], u"QuenbrookClientTEST.exe");
    EXPECT_EQ(fixedFileNames(u"")[7], u"QuenbrookClient.exe");
}

// Only the folder the installer makes for the group's product is its own; protected
// mode's LocalAppDataLow, another group's folder and anything else an installation
// record names is shared.
TEST(ProductFolder, IsTheGroupsNamedFolderInsideTheVendorsFolder) {
    struct Case {
        const char16_t* directory;
        const char16_t* group;
        bool product;
    };
    const Case cases[] = {
        {u"C:\\Users\\ann\\AppData\\Roaming\\Quenbrook\\Quenbrook Streaming Services", u"", true},
        {u"C:\\Users\\ann\\AppData\\Roaming\\Quenbrook\\Quenbrook Streaming ServicesTEST", u"TEST", true},
        {u"c:\\users\\ann\\appdata\\roaming\\QUENBROOK\\quenbrook streaming services", u"", true},
        {u"c:\\users\\ann\\appdata\\roaming\\quenbrook\\quenbrook streaming servicestest", u"TEST", true},
        {u"\\\\srv\\share\\Quenbrook\\Quenbrook Streaming Services", u"", true},
        // Another group's folder, and names that only start with the product's.
        {u"C:\\Users\\ann\\AppData\\Roaming\\Quenbrook\\Quenbrook Streaming ServicesTEST", u"", false},
        {u"C:\\Users\\ann\\AppData\\Roaming\\Quenbrook\\Quenbrook Streaming Services", u"TEST", false},
        {u"C:\\Users\\ann\\AppData\\Roaming\\Quenbrook\\Quenbrook Streaming Services Photos", u"", false},
        {u"C:\\Users\\ann\\AppData\\LocalLow", u"", false},
        {u"C:\\Users\\ann\\AppData\\Roaming\\Quenbrook Streaming Services", u"", false},
        {u"C:\\Users\\ann\\AppData\\Roaming\\Quenbrook", u"", false},
        {u"C:\\Users\\ann\\Documents\\Quenbrook Streaming Services", u"", false},
        {u"C:\\Quenbrook Streaming Services\\Quenbrook", u"", false},
        {u"C:\\", u"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.directory) + " group " + narrow(c.group));
        EXPECT_EQ(isProductFolder(platform::FilePath(Text(c.directory)), c.group), c.product);
    }
}

struct InsideCase {
    const char16_t* name;
    const char16_t* path;  // null: refused
};

TEST(NamesFromOutside, AreJoinedOnlyWhenTheyStayInsideTheDirectory) {
    const platform::FilePath directory(u"C:\\Users\\u\\AppData\\Local\\Quenbrook");
    const InsideCase cases[] = {
        {u"a.dll", u"C:\\Users\\u\\AppData\\Local\\Quenbrook\\a.dll"},
        {u"sub\\b.dll", u"C:\\Users\\u\\AppData\\Local\\Quenbrook\\sub\\b.dll"},
        {u"sub/c.dll", u"C:\\Users\\u\\AppData\\Local\\Quenbrook\\sub\\c.dll"},
        {u".\\d.dll", u"C:\\Users\\u\\AppData\\Local\\Quenbrook\\d.dll"},
        {u"e.", u"C:\\Users\\u\\AppData\\Local\\Quenbrook\\e."},
        {u"..\\Other\\x.dll", nullptr},
        {u"sub\\..\\..\\x.dll", nullptr},
        {u"a..b", nullptr},
        {u"C:\\Windows\\system32\\x.dll", nullptr},
        {u"D:x.dll", nullptr},
        {u"\\Windows\\x.dll", nullptr},
        {u"/Windows/x.dll", nullptr},
        {u"\\\\server\\share\\x.dll", nullptr},
        {u"", nullptr},
        {u".", nullptr},
        {u"sub\\ .\\x", nullptr},
        {u" . ", nullptr},
    };
    for (const InsideCase& c : cases) {
        SCOPED_TRACE(narrow(c.name));
        std::optional<platform::FilePath> path = pathInside(directory, c.name);
        if (c.path == nullptr) {
            EXPECT_FALSE(path) << narrow(path->text());
        } else {
            ASSERT_TRUE(path);
            EXPECT_EQ(path->text(), c.path);
        }
    }
}

}  // namespace
}  // namespace kelvane
