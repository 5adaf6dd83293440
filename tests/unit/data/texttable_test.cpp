// Reading the text table, choosing the language and the licence, and filling the
// installer context.
#include "data/texttable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "capture_sender.h"
#include "core/failure.h"
#include "data/buffer.h"
#include "data/installer_context.h"
#include "data/xml/xml_node.h"

namespace kelvane {
namespace {

using Bytes = std::vector<uint8_t>;

// Meant for texts in ASCII. The attribute with other letters in ReadsEveryPartInOrder is compared
// as Text instead.
std::string str(TextView t) {
    return narrow(t);
}

// --- A table written by hand, field by field --------------------------------------

struct Licence {
    // A language points to its licence by this name, not by the id. Names and ids need not pair up
    // one to one: two licences may share an id.
    Text name;
    Text id;
    Text text;
};

// The content of a table in a form that a test can change before encode turns it into bytes. The
// defaults give a table without languages or licences, which buildTable adds.
struct TableSource {
    // Filled by position: group name, launcher, action after installing, default language, three
    // flags and the install attributes.
    TextTableSettings settings{u"",   u"QuenbrookClient.exe", Text(u"dialog"), u"en", false, false,
                               false, {{u"Variant", u"RMZ"}}};
    std::vector<TextTableLanguage> languages;
    std::vector<Licence> licences;
    // When absent, encode writes a flag byte of 0 and no document.
    std::optional<Text> storage;
    std::vector<ShortcutNames> shortcuts{
        {u"Quenbrook Streaming Services%1", u"License", u"Uninstall Quenbrook Streaming Services%1"}};
    std::vector<Text> extras{u"PLWstreaming.exe"};
    Bytes settingsPadding;  // bytes after the known settings fields
};

// The count comes first because nothing marks the end of the pairs.
void writeMap(LumoBuffer& out, const TextMap& map) {
    out.writeInt(static_cast<int32_t>(map.size()));
    for (const auto& [key, value] : map) {
        out.writeString(key);
        out.writeString(value);
    }
}

// Writes by hand the layout that readTextTable expects, field by field. A change to the layout has
// to be made here as well, in the same order.
Bytes encode(const TableSource& source) {
    // The settings go into a buffer of their own because their length in bytes is written in front
    // of them and has to be known first.
    LumoBuffer block;
    block.writeString(source.settings.groupName);
    block.writeString(source.settings.launcherExe);
    // An optional text is a flag byte, followed by the text if the flag is 1. An absent action is
    // therefore different from an empty one.
    block.writeByte(source.settings.afterInstallAction ? 1 : 0);
    if (source.settings.afterInstallAction) block.writeString(*source.settings.afterInstallAction);
    block.writeString(source.settings.defaultLanguage);
    block.writeByte(source.settings.customIcons ? 1 : 0);
    block.writeByte(source.settings.uninstallNotice ? 1 : 0);
    block.writeByte(source.settings.koreanNotice ? 1 : 0);
    writeMap(block, source.settings.installAttributes);
    // Inside the counted block, so the declared length covers the padding too.
    block.write(source.settingsPadding);
    const Bytes settings = block.takeAll();

    LumoBuffer out;
    out.writeInt(static_cast<int32_t>(settings.size()));
    out.write(settings);
    out.writeInt(static_cast<int32_t>(source.languages.size()));
    for (const auto& language : source.languages) {
        out.writeString(language.name);
        out.writeString(language.licenceName);
        // The number of identifiers and the identifiers themselves take two bytes each, unlike the
        // four-byte counts elsewhere in the table.
        out.writeShort(static_cast<int32_t>(language.languageIds.size()));
        for (const uint16_t id : language.languageIds) out.writeShort(id);
        writeMap(out, language.texts);
    }
    out.writeInt(static_cast<int32_t>(source.licences.size()));
    for (const auto& licence : source.licences) {
        out.writeString(licence.name);
        out.writeString(licence.id);
        out.writeString(licence.text);  // the same layout: length, then UTF-8 bytes
    }
    out.writeByte(source.storage ? 1 : 0);
    if (source.storage) {
        LumoBuffer xml;
        xml.writeString(*source.storage);
        // The document is stored without a length and ends with a zero byte. writeString produces
        // length and bytes, and reading the int drops the length again. "<a/>" thus becomes 3C 61
        // 2F 3E 00.
        xml.readInt();
        out.write(xml.takeAll());
        out.writeByte(0);
    }
    out.writeInt(static_cast<int32_t>(source.shortcuts.size()));
    for (const auto& names : source.shortcuts) {
        out.writeString(names.programName);
        out.writeString(names.licenceName);
        out.writeString(names.uninstallName);
    }
    out.writeInt(static_cast<int32_t>(source.extras.size()));
    for (const auto& name : source.extras) out.writeString(name);
    return out.takeAll();
}

// Just enough texts to fill the licence page and the install directory. "%1" is where the group
// name goes.
TextMap englishTexts() {
    return {{u"EulaTitle", u"Quenbrook End User License Agreement%1"},
            {u"EulaDescp", u"Please review and accept the End User License Agreement."},
            {u"EulaAcceptButton", u"&Accept"},
            {u"EulaRejectButton", u"&Decline"},
            {u"ProductName", u"Quenbrook Streaming Services%1"}};
}

// The languages, identifiers and licences of this build's table (texts shortened).
TableSource buildTable() {
    TableSource t;
    // Each language gets a description with its own name in it, so a test can see whose texts
    // ended up in the context.
    const auto lang = [](const char* name, const char* licence, std::vector<uint16_t> ids) {
        TextMap texts = englishTexts();
        texts[u"EulaDescp"] = u"description " + ascii(name);
        return TextTableLanguage{ascii(name), ascii(licence), std::move(ids), texts};
    };
    // An identifier holds the primary language in its low ten bits and the sublanguage in the high
    // six: 0x0C04 is primary 4, sublanguage 3. The default language, en, comes ninth, so a search
    // that stopped at the first usable entry would show.
    t.languages = {lang("zht", "zht", {0x0404, 0x0C04, 0x1404}),
                   lang("sl", "en", {0x0424}),
                   lang("pt", "en", {0x0816}),
                   lang("da", "en", {0x0406}),
                   lang("de", "de", {0x0407}),
                   lang("nb", "en", {0x0414}),
                   lang("pl", "en", {0x0415}),
                   lang("ko", "ko", {0x0412}),
                   lang("en", "en", {0x0409, 0x0804, 0x1004}),
                   lang("nl", "en", {0x0413}),
                   lang("es", "en", {0x040A})};
    // zht and en share an id but not a text, which the licence tests depend on.
    t.licences = {{u"zht", u"0905190.en", u"{\\rtf1 zht}"},
                  {u"de", u"0810240.de", u"{\\rtf1 de}"},
                  {u"ko", u"0810240.ko", u"{\\rtf1 ko}"},
                  {u"en", u"0905190.en", u"{\\rtf1 en}"}};
    return t;
}

// The buffer ends with this call and the bytes are often a temporary, so the table has to hold its
// own copies of the texts.
TextTable read(const Bytes& bytes) {
    LumoBuffer buffer = LumoBuffer::wrap(bytes);
    return readTextTable(buffer);
}

// Answers the questions about the system with fixed values, so the results do not depend on the
// machine that runs the tests. An absent folder means that the system does not know it, while
// `lowFails` makes the query itself fail.
struct FixedSystem : TextTableSystem {
    explicit FixedSystem(uint16_t language = 0x0409) : language(language) {}

    uint16_t language;
    std::optional<Text> appData = Text(u"C:\\Users\\u\\AppData\\Roaming");
    std::optional<Text> lowAppData = Text(u"C:\\Users\\u\\AppData\\LocalLow");
    bool lowFails = false;

    uint16_t userDefaultLanguage() override { return language; }
    std::optional<Text> appDataFolder() override { return appData; }
    std::optional<Text> lowAppDataFolder() override {
        // The last text is the part that shows up again in the message expected by
        // ProtectedModeWithoutTheLowFolderFails.
        if (lowFails) throw SystemError(u"", 2, Text(u"Not found"), Text(u"[2] Not found"));
        return lowAppData;
    }
};

// Goes through the encoded form instead of filling a TextTable directly, so these tests cover
// reading as well. `system` is taken by value so that a temporary can be passed although its
// methods are not const.
InstallerContext load(const TableSource& source, FixedSystem system, bool protectedMode = false, bool silent = false) {
    const Bytes bytes = encode(source);
    LumoBuffer buffer = LumoBuffer::wrap(bytes);
    InstallerContext context;
    loadTextTable(context, buffer, protectedMode, silent, system);
    return context;
}

// --- Language choice --------------------------------------------------------------

struct ChoiceCase {
    // The identifier that the system reports, followed by the language and the match level
    // expected for it.
    uint16_t system;
    const char* language;
    int32_t level;
};

class LanguageChoiceOfThisBuild : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(LanguageChoiceOfThisBuild, ChoosesTheBestMatchingLanguage) {
    const ChoiceCase& c = GetParam();
    const TextTable table = read(encode(buildTable()));
    // The choice gives an index into the table's languages, which is valid for this table alone.
    const LanguageChoice choice = chooseLanguage(table, c.system);
    EXPECT_EQ(str(table.languages[choice.languageIndex].name), c.language);
    EXPECT_EQ(choice.level, c.level);
}

// 0x0804 shows that the listed identifiers decide and not the kinship of languages. It is listed
// under en and matches there exactly, at level 3, while zht shares just the primary language 4 and
// reaches level 1.
INSTANTIATE_TEST_SUITE_P(Examples, LanguageChoiceOfThisBuild,
                         ::testing::Values(ChoiceCase{0x0407, "de", 3},   // German
                                           ChoiceCase{0x0807, "de", 1},   // German, Switzerland
                                           ChoiceCase{0x0C07, "de", 1},   // German, Austria
                                           ChoiceCase{0x0007, "de", 1},   // neutral on the system side
                                           ChoiceCase{0x0C04, "zht", 3},  // Chinese, Hong Kong
                                           ChoiceCase{0x0804, "en", 3},   // Chinese, PRC
                                           ChoiceCase{0x040C, "en", 0},   // French: the default
                                           ChoiceCase{0x0412, "ko", 3}, ChoiceCase{0x0409, "en", 3}));

TEST(MatchLevel, GradesPrimaryAndSublanguage) {
    struct Case {
        uint16_t system, candidate;
        bool isDefault;
        int32_t level;
    };
    // 3 is the same identifier, 2 a candidate without a sublanguage, 1 the same primary language,
    // 0 the default language and -1 no match. Being the default counts when nothing else matches:
    // 0x0807 against 0x0407 stays at 1. In the last case 0xFC07 splits into primary 7 and
    // sublanguage 63.
    const Case cases[] =
        {
            {0x0407, 0x0407, false, 3}, {0x0407, 0x0007, false, 2}, {0x0007, 0x0407, false, 1},
            {0x0807, 0x0407, true, 1},  {0x040C, 0x0409, true, 0},  {0x040C, 0x0409, false, -1},
            {0xFC07, 0x0407, false, 1},  // the sublanguage is the whole high six bits
        };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.system);
        EXPECT_EQ(matchLevel(c.system, c.candidate, c.isDefault), c.level);
    }
}

TEST(LanguageChoice, NeutralCandidateBeatsOtherSublanguage) {
    TableSource t = buildTable();
    // Added after de, which already matches 0x0807 at level 1 through 0x0407. The neutral 0x0007
    // has to replace it with level 2.
    t.languages.push_back({u"deneutral", u"de", {0x0007}, englishTexts()});
    const TextTable table = read(encode(t));
    const LanguageChoice choice = chooseLanguage(table, 0x0807);
    EXPECT_EQ(str(table.languages[choice.languageIndex].name), "deneutral");
    EXPECT_EQ(choice.level, 2);
    // The identifier reported is the one from the table that matched, not the one of the system.
    EXPECT_EQ(choice.languageId, 0x0007);
}

TEST(LanguageChoice, ExactMatchAfterTheDefaultLanguageWins) {
    TableSource t = buildTable();
    // The default comes first and matches at level 0. The search has to go on from there to find
    // the exact match.
    t.languages = {{u"en", u"en", {0x0409}, englishTexts()}, {u"fr", u"en", {0x040C}, englishTexts()}};
    const TextTable table = read(encode(t));
    EXPECT_EQ(str(table.languages[chooseLanguage(table, 0x040C).languageIndex].name), "fr");
}

TEST(LanguageChoice, TieKeepsTheEarlierLanguage) {
    TableSource t = buildTable();
    // Both match at level 3, so a later language has to be strictly better to replace an earlier
    // one.
    t.languages = {{u"first", u"en", {0x0409}, englishTexts()}, {u"second", u"en", {0x0409}, englishTexts()}};
    const TextTable table = read(encode(t));
    EXPECT_EQ(str(table.languages[chooseLanguage(table, 0x0409).languageIndex].name), "first");
}

TEST(LanguageChoice, WithoutAnyIdentifierFails) {
    TableSource t = buildTable();
    // Grades are given to identifiers. Without one, even the default language has nothing to be
    // graded by, and the choice fails instead of falling back to it.
    t.languages = {{u"en", u"en", {}, englishTexts()}};
    const TextTable table = read(encode(t));
    try {
        chooseLanguage(table, 0x0407);
        FAIL() << "no failure";
    } catch (const FormatError& e) {
        // 1031 is 0x0407 in decimal.
        EXPECT_EQ(str(e.messageOrEmpty()), "Found no language for language num 1031");
    }
}

TEST(LanguageChoice, LogsTheSystemLanguageAndTheMatch) {
    // Set up before the call, as the line to check is logged while the language is chosen.
    testing::ScopedLogCapture capture;
    const TextTable table = read(encode(buildTable()));
    // 0x0807 is 2055, with primary 7 and sublanguage 2. The match, 0x0407, is 1031 with
    // sublanguage 1.
    chooseLanguage(table, 0x0807);
    ASSERT_TRUE(capture.sender().contains(
        u"System has language 2055 (major: 7, minor: 2). Best language match was 1031 (major: 7, minor: 1) "
        u"with internal name de and eula internal name de. Match level was 1."));
}

TEST(LanguageChoice, PrintsIdentifiersAsSignedNumbers) {
    testing::ScopedLogCapture capture;
    TableSource t = buildTable();
    t.languages = {{u"xx", u"en", {0xFC07}, englishTexts()}};
    const TextTable table = read(encode(t));
    // As a signed 16-bit number 0x8407 is 33799 - 65536 = -31737, and 0xFC07 is 64519 - 65536 =
    // -1017. The two parts are still taken from the unsigned bits, which gives sublanguages 33 and
    // 63 and not negative ones.
    chooseLanguage(table, 0x8407);
    EXPECT_TRUE(capture.sender().contains(u"System has language -31737 (major: 7, minor: 33)"));
    EXPECT_TRUE(capture.sender().contains(u"Best language match was -1017 (major: 7, minor: 63)"));
}

// --- Licence choice -----------------------------------------------------------------

TEST(LicenceChoice, LanguageWithoutItsLicenceFails) {
    TableSource t = buildTable();
    // The language de stays in the table and is still chosen for 0x0407. Loading then fails,
    // rather than showing the licence of another language.
    t.licences.erase(t.licences.begin() + 1);  // de
    try {
        load(t, FixedSystem{0x0407});
        FAIL() << "no failure";
    } catch (const FormatError& e) {
        EXPECT_EQ(str(e.messageOrEmpty()), "No eula found");
    }
}

TEST(LicenceChoice, SharedIdKeepsTheLaterTextButTheLicenceMatchedByName) {
    // zht and en share 0905190.en: the map holds en's text, a zht user still gets zht's.
    const InstallerContext context = load(buildTable(), FixedSystem{0x0404});
    EXPECT_EQ(str(context.licence.id), "0905190.en");
    EXPECT_EQ(str(context.licence.text), "{\\rtf1 zht}");
    EXPECT_EQ(str(context.licenceTexts.at(u"0905190.en")), "{\\rtf1 en}");
    // Four licences but three ids, because zht and en share one.
    EXPECT_EQ(context.licenceTexts.size(), 3u);
}

TEST(LicenceChoice, LastLicenceOfTheSameNameCounts) {
    TableSource t = buildTable();
    // Now two licences are called de. The later one is shown, while the text of the earlier one
    // stays available under its own id.
    t.licences.push_back({u"de", u"0911110.de", u"{\\rtf1 de new}"});
    const InstallerContext context = load(t, FixedSystem{0x0407});
    EXPECT_EQ(str(context.licence.id), "0911110.de");
    EXPECT_EQ(str(context.licence.text), "{\\rtf1 de new}");
    EXPECT_EQ(str(context.licenceTexts.at(u"0810240.de")), "{\\rtf1 de}");
}

// --- Filling the context ------------------------------------------------------------

TEST(LoadTextTable, FillsTheContextFromTheTable) {
    TableSource t = buildTable();
    // A group name that is not empty shows where it is put in: "Agreement%1" becomes
    // "AgreementTEST", and the install directory ends in "ServicesTEST".
    t.settings.groupName = u"TEST";
    t.settings.customIcons = true;
    t.settings.koreanNotice = true;
    t.storage = u"<storagecheck><flash dir=\"x\"/></storagecheck>";
    t.extras = {u"PLWstreaming.exe", u"other.dat"};
    // The last two arguments are protected mode, off, and silent, on.
    const InstallerContext context = load(t, FixedSystem{0x0407}, false, true);

    EXPECT_TRUE(context.silent);
    EXPECT_EQ(str(context.groupName), "TEST");
    EXPECT_EQ(str(context.launcherExe), "QuenbrookClient.exe");
    ASSERT_TRUE(context.afterInstallAction.has_value());
    EXPECT_EQ(str(*context.afterInstallAction), "dialog");
    EXPECT_TRUE(context.customIcons);
    EXPECT_FALSE(context.uninstallNotice);
    EXPECT_TRUE(context.koreanNotice);
    EXPECT_EQ(context.installAttributes, (std::map<Text, Text>{{u"Variant", u"RMZ"}}));
    EXPECT_EQ(str(context.languageName), "de");
    EXPECT_EQ(str(context.texts.at(u"EulaDescp")), "description de");
    EXPECT_EQ(str(context.licence.title), "Quenbrook End User License AgreementTEST");
    EXPECT_EQ(str(context.licence.description), "description de");
    EXPECT_EQ(str(context.licence.acceptLabel), "&Accept");
    EXPECT_EQ(str(context.licence.rejectLabel), "&Decline");
    // The widths do not come from the table, which has no field for them.
    EXPECT_EQ(context.licence.acceptButtonWidth, 40);
    EXPECT_EQ(context.licence.rejectButtonWidth, 40);
    ASSERT_EQ(context.shortcutNames.size(), 1u);
    // Shortcut names keep their "%1" in the context, unlike the licence title, in which it has
    // been replaced by now.
    EXPECT_EQ(str(context.shortcutNames[0].uninstallName), "Uninstall Quenbrook Streaming Services%1");
    EXPECT_EQ(context.extraFileNames, (std::vector<Text>{u"PLWstreaming.exe", u"other.dat"}));
    // The document has been parsed by this point: the context holds the root node, not the text.
    ASSERT_NE(context.storageCheckConfig, nullptr);
    EXPECT_EQ(str(context.storageCheckConfig->name()), "storagecheck");
    ASSERT_EQ(context.storageCheckConfig->children().size(), 1u);
    ASSERT_TRUE(context.installDirectory.has_value());
    EXPECT_EQ(str(context.installDirectory->text()),
              "C:\\Users\\u\\AppData\\Roaming\\Quenbrook\\Quenbrook Streaming ServicesTEST");
}

TEST(LoadTextTable, WithoutTheFlagThereIsNoAfterInstallActionNorStorageCheck) {
    TableSource t = buildTable();
    // The table then has a flag byte of 0 in place of the text, and buildTable leaves the storage
    // check out by default.
    t.settings.afterInstallAction.reset();
    const InstallerContext context = load(t, FixedSystem{});
    EXPECT_FALSE(context.afterInstallAction.has_value());
    EXPECT_EQ(context.storageCheckConfig, nullptr);
    EXPECT_FALSE(context.silent);
    EXPECT_EQ(str(context.languageName), "en");
}

TEST(LoadTextTable, PlainProductInstallsIntoTheProductFolder) {
    // The group name is empty here, so "%1" in the product name vanishes and the folder has no
    // suffix.
    const InstallerContext context = load(buildTable(), FixedSystem{});
    ASSERT_TRUE(context.installDirectory.has_value());
    EXPECT_EQ(str(context.installDirectory->text()),
              "C:\\Users\\u\\AppData\\Roaming\\Quenbrook\\Quenbrook Streaming Services");
}

TEST(LoadTextTable, UnknownApplicationDataFolderLeavesTheDirectoryAbsent) {
    FixedSystem system;
    // Not a failure at this stage. The rest of the context is filled as usual, and whoever uses
    // the directory has to handle its absence. In protected mode a missing folder throws instead.
    system.appData.reset();
    const InstallerContext context = load(buildTable(), system);
    EXPECT_FALSE(context.installDirectory.has_value());
    EXPECT_EQ(str(context.languageName), "en");
}

TEST(LoadTextTable, ProtectedModeInstallsIntoTheLowFolderItself) {
    // The folder is used as it is, without the two folders for vendor and product that are added
    // below the normal one.
    const InstallerContext context = load(buildTable(), FixedSystem{}, true);
    ASSERT_TRUE(context.installDirectory.has_value());
    EXPECT_EQ(str(context.installDirectory->text()), "C:\\Users\\u\\AppData\\LocalLow");
}

TEST(LoadTextTable, ProtectedModeWithoutTheLowFolderFails) {
    struct Case {
        bool missing, fails;
        const char* message;
    };
    // An unknown folder and a query that throws are told apart by their messages. In the second
    // case the SystemError reaches the caller as a RuntimeFailure, whose message carries the
    // original text at its end.
    const Case cases[] = {
        {true, false, "SHGetKnownFolder path returns null"},
        {false, true, "When getting install path: quenbrook.LRT1011: [2] Not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        FixedSystem system;
        if (c.missing) system.lowAppData.reset();
        system.lowFails = c.fails;
        try {
            load(buildTable(), system, true);
            // Not FAIL, which would leave the test and skip the remaining case.
            ADD_FAILURE() << "no failure";
        } catch (const RuntimeFailure& e) {
            EXPECT_EQ(str(e.messageOrEmpty()), c.message);
        }
    }
}

TEST(LoadTextTable, BadStorageCheckDocumentIsAFormatError) {
    TableSource t = buildTable();
    // A table can be read without trouble and still fail here, since the document is not parsed
    // until the context is filled.
    t.storage = u"<storagecheck><unclosed></storagecheck>";
    EXPECT_THROW(load(t, FixedSystem{}), FormatError);
}

// --- Reading the layout -------------------------------------------------------------

TEST(ReadTextTable, ReadsEveryPartInOrder) {
    TableSource t = buildTable();
    // The second attribute has letters outside ASCII in its value, so it goes through UTF-8 and
    // back. It is compared as Text, because narrow would hide a difference.
    t.settings.installAttributes = {{u"Variant", u"RMZ"}, {u"Shop", u"Grüße 中文"}};
    t.storage = u"<a/>";
    t.shortcuts.push_back({u"P", u"L", u"U"});
    const TextTable table = read(encode(t));
    EXPECT_EQ(table.settings.installAttributes, t.settings.installAttributes);
    ASSERT_EQ(table.languages.size(), 11u);
    EXPECT_EQ(str(table.languages[0].name), "zht");
    EXPECT_EQ(table.languages[0].languageIds, (std::vector<uint16_t>{0x0404, 0x0C04, 0x1404}));
    EXPECT_EQ(str(table.languages[10].name), "es");
    ASSERT_EQ(table.licences.size(), 4u);
    EXPECT_EQ(str(table.licences[3].id), "0905190.en");
    EXPECT_EQ(table.storageCheckConfig, std::optional<Text>(u"<a/>"));
    ASSERT_EQ(table.shortcutNames.size(), 2u);
    EXPECT_EQ(str(table.shortcutNames[1].licenceName), "L");
    EXPECT_EQ(table.extraFileNames, std::vector<Text>{u"PLWstreaming.exe"});
}

TEST(ReadTextTable, IgnoresBytesLeftInTheSettingsBlock) {
    TableSource t = buildTable();
    // Seven bytes that the reader does not know. It has to go on at the end given by the declared
    // length, not where the last known field ended. Finding 11 languages shows that it did.
    t.settingsPadding = {1, 2, 3, 0, 0, 0, 9};
    const TextTable table = read(encode(t));
    EXPECT_EQ(str(table.settings.defaultLanguage), "en");
    EXPECT_EQ(table.languages.size(), 11u);
}

TEST(ReadTextTable, SettingsFieldCannotRunIntoTheLanguages) {
    Bytes bytes = encode(buildTable());
    // Shorten the declared block by one byte: the last field of the block is cut, even
    // though the languages follow.
    bytes[3] = static_cast<uint8_t>(bytes[3] - 1);
    // The block is 69 bytes long and now claims 68, which leaves two of the three bytes of "RMZ".
    // The length is big-endian, so index 3 is its lowest byte. Reading has to stop at the end of
    // the block rather than borrow a byte from the count of languages.
    EXPECT_THROW(read(bytes), BufferUnderflow);
}

TEST(ReadTextTable, EveryTruncationIsABufferUnderflow) {
    TableSource t = buildTable();
    // Without a document there would be no cuts inside it or just before its closing zero byte.
    t.storage = u"<a/>";
    const Bytes whole = encode(t);
    // Starts at 0, as an empty table is not valid, in contrast to an empty package.
    for (size_t length = 0; length < whole.size(); ++length) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_THROW(read(cut), BufferUnderflow) << "cut at " << length;
    }
    // Shows that the cuts were the cause of the failures and not the table itself.
    EXPECT_NO_THROW(read(whole));
}

TEST(ReadTextTable, LicenceLengthBeyondTheDataIsABufferUnderflow) {
    TableSource t = buildTable();
    // With one licence the text searched for below occurs once. The one language left is zht,
    // whose licence is then missing, but reading does not check that.
    t.licences = {{u"en", u"0905190.en", u"{\\rtf1 en}"}};
    t.languages.resize(1);
    Bytes bytes = encode(t);
    // Find the licence text's length (just before "{\rtf1 en}") and make it huge.
    const std::string rtf = "{\\rtf1 en}";
    // The length in front is 00 00 00 0A. With 7F as its first byte it becomes 2130706442, which
    // is still a positive number, so it is the missing data that has to be noticed and not a
    // negative length.
    const auto at = std::search(bytes.begin(), bytes.end(), rtf.begin(), rtf.end());
    ASSERT_NE(at, bytes.end());
    *(at - 4) = 0x7F;
    EXPECT_THROW(read(bytes), BufferUnderflow);
}

// --- Localized texts ----------------------------------------------------------------

TEST(LocalizedText, SubstitutesParametersInTheChosenLanguage) {
    // The caller hands over the map of the chosen language, and "%1" and "%2" are filled by
    // position.
    const TextMap texts{{u"ErrorWritingFile", u"Datei %1 nicht schreibbar: %2"},
                        {u"ProductName", u"Quenbrook Streaming Services%1"}};
    EXPECT_EQ(str(LocalizedText::errorWritingFile(u"C:\\a.dll", u"[5] Denied").format(texts)),
              "Datei C:\\a.dll nicht schreibbar: [5] Denied");
    EXPECT_EQ(str(LocalizedText::productName(u"").format(texts)), "Quenbrook Streaming Services");
    EXPECT_EQ(str(LocalizedText::productName(u"TEST").format(texts)), "Quenbrook Streaming ServicesTEST");
}

TEST(LocalizedText, MissingTranslationShowsTheKeyAndLogsAnError) {
    testing::ScopedLogCapture capture;
    const TextMap texts;
    // Even without a translation the parameters are shown, in braces after the key. A text without
    // parameters shows the bare key.
    EXPECT_EQ(str(LocalizedText::couldNotExecuteProgram(u"x.exe", u"[2] gone").format(texts)),
              "CouldNotExecute_program_errormsg {x.exe,[2] gone}");
    EXPECT_EQ(str(LocalizedText::startMenuLicense().format(texts)), "StartMenuLicense");
    // Both lookups above may log. The first entry belongs to the first of them.
    ASSERT_FALSE(capture.entries().empty());
    EXPECT_EQ(str(capture.entries().front().message.textForm()),
              "Missing translation for CouldNotExecute_program_errormsg");
    EXPECT_EQ(capture.entries().front().level, Level::Error);
}

TEST(LocalizedText, AbsentParameterPrintsNull) {
    // An absent parameter still takes its position, so it has to be printed as something in both
    // forms.
    const LocalizedText text(u"ErrorWritingFile", {Text(u"a"), std::nullopt});
    EXPECT_EQ(str(text.textForm()), "ErrorWritingFile {a,null}");
    EXPECT_EQ(str(text.format({{u"ErrorWritingFile", u"%1: %2"}})), "a: null");
}

TEST(LocalizedText, ProgramThatCouldNotRunWithoutSystemTextPrintsNull) {
    const TextMap texts{{u"CouldNotExecute_program_errormsg", u"Could not run %1: %2"}};
    // An empty text and an absent one must stay different: the first leaves nothing after the
    // colon, the second prints "null".
    const struct {
        std::optional<Text> systemText;
        const char* shown;
    } cases[] = {
        {Text(u"The system cannot find the file specified."),
         "Could not run C:\\q\\QuenbrookClient.exe: The system cannot find the file specified."},
        {Text(), "Could not run C:\\q\\QuenbrookClient.exe: "},
        {std::nullopt, "Could not run C:\\q\\QuenbrookClient.exe: null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(str(LocalizedText::couldNotExecuteProgram(u"C:\\q\\QuenbrookClient.exe", c.systemText).format(texts)),
                  c.shown);
}

TEST(LocalizedText, PlaceholderWithoutParameterVanishes) {
    testing::ScopedLogCapture capture;
    const TextMap texts{{u"ErrorWritingRegistry", u"Registry %1 and %2 end"}};
    // "%2" is replaced by nothing, so the spaces on both sides of it remain and meet.
    EXPECT_EQ(str(LocalizedText::errorWritingRegistry(u"x").format(texts)), "Registry x and  end");
    EXPECT_TRUE(capture.sender().contains(u"refer to argument larger than given."));
}

TEST(LocalizedText, UninstalledNoticeIsAlwaysEnglish) {
    // The key is the English sentence itself. The map offers "no" as a translation to show that it
    // is not used.
    const TextMap texts{{u"Previous version is uninstalled. This is a debug message always in English.", u"no"}};
    const char* english = "Previous version is uninstalled. This is a debug message always in English.";
    EXPECT_EQ(str(LocalizedText::uninstalledNotice().format(texts)), english);
    EXPECT_EQ(str(LocalizedText::uninstalledNotice().format({})), english);
}

TEST(LocalizedText, EachMakerUsesItsKeyAndParameters) {
    struct Case {
        LocalizedText text;
        const char* form;
    };
    // The forms show the keys as the table spells them, including "ErrorLocatingAppDataDirectoy"
    // and "EulaDescp". Correcting one in the code alone would break the lookup.
    const Case cases[] = {
        {LocalizedText::alreadyInstalling(u"G"), "AlreadyInstalling {G}"},
        {LocalizedText::errorCreatingDirectory(u"D"), "ErrorCreatingDirectory {D}"},
        {LocalizedText::errorLocatingAppDataDirectory(), "ErrorLocatingAppDataDirectoy"},
        {LocalizedText::errorLocatingProgramsDirectory(), "ErrorLocatingProgramsDirectory"},
        {LocalizedText::installDialogCaption(u"G"), "InstallDialogCaption {G}"},
        {LocalizedText::installStandard(u"G"), "InstallStandard {G}"},
        {LocalizedText::errorDuringInstallation(u"F"), "ErrorDuringInstallation {F}"},
        {LocalizedText::eulaAcceptButton(), "EulaAcceptButton"},
        {LocalizedText::eulaDescription(), "EulaDescp"},
        {LocalizedText::eulaRejectButton(), "EulaRejectButton"},
        {LocalizedText::eulaTitle(u"G"), "EulaTitle {G}"},
        {LocalizedText::startMenuUninstall(u"G"), "StartMenuUninstall {G}"},
        {LocalizedText::reinstall(u"G"), "Reinstall {G}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(str(c.text.textForm()), c.form);
        bool known = false;
        // A key missing from allKeys would also escape the test that checks the built table for
        // completeness, so each one is looked up here.
        for (const Text& key : LocalizedText::allKeys()) known = known || key == c.text.key();
        EXPECT_TRUE(known) << c.form;
    }
}

// --- The table this build embeds ----------------------------------------------------

#ifdef KELVANE_TEXTTABLE_BIN
Bytes builtTable() {
    std::string path = KELVANE_TEXTTABLE_BIN;
#ifdef _WIN32
    // An absolute path such as "/out/table.bin" becomes "Z:/out/table.bin".
    if (!path.empty() && path[0] == '/') path = "Z:" + path;  // the Unix root under Wine
#endif
    std::FILE* file = std::fopen(path.c_str(), "rb");
    // The tests below check for this with an ASSERT before they read the table.
    if (file == nullptr) return {};
    Bytes bytes;
    uint8_t chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(file);
    return bytes;
}

TEST(BuiltTextTable, EveryLanguageHasEveryKeyTheInstallerUses) {
    const Bytes bytes = builtTable();
    ASSERT_FALSE(bytes.empty()) << KELVANE_TEXTTABLE_BIN;
    const TextTable table = read(bytes);
    ASSERT_FALSE(table.languages.empty());
    for (const auto& language : table.languages) {
        for (const Text& key : LocalizedText::allKeys()) {
            // Where a key is missing, the user would see the key itself instead of a text, as
            // MissingTranslationShowsTheKeyAndLogsAnError shows.
            EXPECT_TRUE(language.texts.count(key)) << str(language.name) << " lacks " << str(key);
        }
    }
}

TEST(BuiltTextTable, HoldsThisBuildsSettingsAndChoosesAsDocumented) {
    const Bytes bytes = builtTable();
    ASSERT_FALSE(bytes.empty());
    const TextTable table = read(bytes);
    EXPECT_EQ(str(table.settings.groupName), "");
    EXPECT_EQ(str(table.settings.launcherExe), "QuenbrookClient.exe");
    EXPECT_EQ(table.settings.afterInstallAction, std::optional<Text>(u"dialog"));
    EXPECT_EQ(str(table.settings.defaultLanguage), "en");
    EXPECT_EQ(table.settings.installAttributes, (std::map<Text, Text>{{u"Variant", u"RMZ"}}));
    EXPECT_FALSE(table.storageCheckConfig.has_value());
    EXPECT_EQ(table.shortcutNames.size(), 13u);
    EXPECT_EQ(table.extraFileNames, std::vector<Text>{u"PLWstreaming.exe"});
    // Taken from the examples that the table written by hand is tested with, so the two tables
    // have to agree on them.
    const std::pair<uint16_t, const char*> examples[] = {
        {0x0407, "de"}, {0x0807, "de"}, {0x0C04, "zht"}, {0x0804, "en"}, {0x0412, "ko"}};
    for (const auto& [system, name] : examples) {
        EXPECT_EQ(str(table.languages[chooseLanguage(table, system).languageIndex].name), name) << system;
    }
    // A language that the table does not have gets the default one.
    uint16_t unknown = 0;
    // Looks for the smallest primary language that no entry uses, so the test does not depend on
    // which languages the table holds. If 1 is free, the result is 0x0401. The value 0 can stand
    // for "none found", because 0x0400 is part of each result.
    for (uint16_t primary = 1; primary < 0x3FF && unknown == 0; ++primary) {
        bool listed = false;
        for (const auto& language : table.languages) {
            // Compares the low ten bits alone: an entry with the same primary language but another
            // sublanguage would still match at level 1 and not lead to the default.
            for (uint16_t id : language.languageIds) listed = listed || (id & 0x3FF) == primary;
        }
        if (!listed) unknown = static_cast<uint16_t>(0x0400 | primary);
    }
    ASSERT_NE(unknown, 0);
    EXPECT_EQ(str(table.languages[chooseLanguage(table, unknown).languageIndex].name), "en") << unknown;
    const TextTableLanguage& en = table.languages[chooseLanguage(table, 0x0409).languageIndex];
    EXPECT_EQ(str(en.texts.at(u"ErrorWritingFile")), "Could not write file %1: %2");
    EXPECT_EQ(str(chooseLicence(table, u"en").id), "0905190.en");
}

// The English texts are the product's own wording, misspellings included: other tools
// and the vendor's documentation quote them.
TEST(BuiltTextTable, EnglishTextsAreExactlyTheProductsWording) {
    const Bytes bytes = builtTable();
    ASSERT_FALSE(bytes.empty());
    const TextTable table = read(bytes);
    const TextTableLanguage& en = table.languages[chooseLanguage(table, 0x0409).languageIndex];
    ASSERT_EQ(str(en.name), "en");
    // The host name is set by the build, and the expected text is put together from the same
    // setting.
    const std::string webAddress = std::string("https://") + KELVANE_TEXTTABLE_WEB_HOST + "/";
    const std::pair<const char16_t*, std::string> expected[] = {
        {u"AlreadyInstalling", "Quenbrook Streaming Services%1 is beeing installed or uninstalled by another program"},
        {u"ErrorCreatingDirectory", "Could not create directory %1"},
        {u"ProductName", "Quenbrook Streaming Services%1"},
        {u"ErrorLocatingAppDataDirectoy", "Could not determine directory to install in."},
        {u"ErrorLocatingProgramsDirectory", "Could not determine directory to create shortcuts in."},
        {u"InstallDialogCaption", "Quenbrook Streaming Services%1"},
        {u"InstallStandard",
         "This installation method is not supported. Please use a standard installer from " + webAddress},
        {u"ErrorWritingRegistry", "When writing to the registry: %1"},
        {u"ErrorDuringInstallation", "An error occured during installation: %1"},
        {u"EulaAcceptButton", "&Accept"},
        {u"EulaDescp", "Please review and accept the End User License Agreement."},
        {u"EulaRejectButton", "&Decline"},
        {u"EulaTitle", "Quenbrook End User License Agreement%1"},
        {u"StartMenuLicense", "License"},
        {u"StartMenuUninstall", "Uninstall Quenbrook Streaming Services%1"},
        {u"Reinstall", "Quenbrook Streaming Services%1 is already installed. Reinstall?"},
        {u"CouldNotExecute_program_errormsg", "Could not execute program %1: %2"},
        {u"ErrorWritingFile", "Could not write file %1: %2"},
    };
    for (const auto& [key, text] : expected) {
        // Stops before at() below, which would throw for a missing key and hide which one it was.
        ASSERT_TRUE(en.texts.count(key)) << str(key);
        EXPECT_EQ(str(en.texts.at(key)), text) << str(key);
    }
    // Every expected key was found above, so an equal count means that the table has no further
    // ones. A new text has to be added to the list here as well.
    EXPECT_EQ(en.texts.size(), std::size(expected)) << "a text the table above does not know";
    EXPECT_EQ(LocalizedText::allKeys().size(), std::size(expected));
}
#endif

}  // namespace
}  // namespace kelvane
