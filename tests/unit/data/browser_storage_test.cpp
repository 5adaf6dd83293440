// Browser storage discovery over a small in-memory folder tree: which records count,
// the order in which they are found, and the log lines of each skipped record.
#include "data/browser_storage.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "capture_sender.h"
#include "core/failure.h"
#include "data/xml/xml_parser.h"
#include "memory_storage.h"
#include "support/strings.h"

namespace kelvane {
namespace {

using platform::FilePath;
using testing::MemoryStorage;
using testing::ScopedLogCapture;

// The fixed present that each MemoryStorage is given, in milliseconds. Record times are set
// relative to it, so the results do not depend on the real clock.
constexpr int64_t kNow = 1797500820123;
constexpr int64_t kHour = 3600000;
constexpr int64_t kDay = 24 * kHour;

const Text kRoaming = MemoryStorage::kRoaming;
const Text kLocal = MemoryStorage::kLocal;
// Flash records lie two steps below this: first a randomly named folder, then the site's address
// as a path.
const Text kShared = kRoaming + u"\\Macromedia\\Flash Player\\#SharedObjects";
const Text kStore = kLocal + u"\\Microsoft\\Silverlight\\is";

std::vector<uint8_t> bytes(std::string_view s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Widens char by char without decoding, which is right for the ASCII texts used here.
Text text(std::string_view s) {
    return Text(s.begin(), s.end());
}

// flashName(kNow - kHour, "0905190.en") gives lumoeula_1797497220123_0905190.en.sol: the time, an
// underscore, the version and the ending.
Text flashName(int64_t time, std::string_view version) {
    return u"lumoeula_" + decimalText(time) + u"_" + text(version) + u".sol";
}

// Both values are attributes of the root, whose name does not matter: other records here use r.
std::vector<uint8_t> silverlightRecord(std::string_view version, int64_t time) {
    std::string timestamp = std::to_string(time);
    return bytes("<lumoeula version=\"" + std::string(version) + "\" timestamp=\"" + timestamp + "\"/>");
}

// The captured entries as "group text" lines.
std::vector<Text> logLines(const ScopedLogCapture& capture) {
    std::vector<Text> lines;
    for (const LogEntry& entry : capture.entries()) {
        // Checks the level in passing, so a caller of logLines also proves that skipped records
        // are logged as Info, not as errors.
        EXPECT_EQ(entry.level, Level::Info);
        lines.push_back(entry.group + u" " + entry.message.textForm());
    }
    return lines;
}

// The text of the failure that `action` raises.
template <typename Action>
Text failureText(Action action) {
    try {
        action();
    } catch (const Failure& failure) {
        return failure.text();
    }
    // ADD_FAILURE marks the test as failed but does not leave the function, so a value still has
    // to be returned.
    ADD_FAILURE() << "no failure";
    return Text();
}

// Looks for a part of a message in whatever entry and ignores the group; logLines is for checking
// order, count and group.
bool logged(const ScopedLogCapture& capture, TextView part) {
    for (const LogEntry& entry : capture.entries()) {
        if (entry.message.textForm().find(part) != Text::npos) return true;
    }
    return false;
}

// ---- parsers --------------------------------------------------------------------------

TEST(FlashRecordNames, SplitAtTheFirstSeparatorAfterThePrefix) {
    struct Case {
        const char16_t* name;
        std::optional<std::pair<Text, Text>> parts;
    };
    // After the prefix the name is cut at the first underscore and the last four characters are
    // dropped: lumoeula_12_a_b.sol leaves 12_a_b.sol, hence 12 and a_b. There is no result without
    // a separator after the prefix, with too little left for the ending (lumoeula_1_v has three
    // characters after the prefix), or when the prefix differs, even in case. Empty parts are
    // accepted, so a caller has to cope with an empty time.
    const Case cases[] = {
        {u"lumoeula_1797500820123_0905190.en.sol", std::pair<Text, Text>{u"1797500820123", u"0905190.en"}},
        {u"lumoeula_12_a_b.sol", std::pair<Text, Text>{u"12", u"a_b"}},
        {u"lumoeula__v.sol", std::pair<Text, Text>{u"", u"v"}},
        {u"lumoeula_1_.sol", std::pair<Text, Text>{u"1", u""}},
        // The ending is any four characters, and it is never part of the version.
        {u"lumoeula_1_v.xyzw", std::pair<Text, Text>{u"1", u"v."}},
        {u"lumoeula_1_vsol!", std::pair<Text, Text>{u"1", u"v"}},
        {u"lumoeula_1_v", std::nullopt},
        {u"lumoeula_abc.sol", std::nullopt},
        {u"lumoeula_", std::nullopt},
        {u"lumoeula_ab", std::nullopt},
        {u"lumoeula_.sol", std::nullopt},
        {u"Lumoeula_1_v.sol", std::nullopt},
        {u"lumoeula1_v.sol", std::nullopt},
        {u"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(TextView(c.name).begin(), TextView(c.name).end()));
        std::optional<FlashRecordName> parts = splitFlashRecordName(c.name);
        // Fatal, because the parts below are read from both sides and may be read only if both are
        // present.
        ASSERT_EQ(parts.has_value(), c.parts.has_value());
        if (parts) {
            EXPECT_EQ(parts->timeText, c.parts->first);
            EXPECT_EQ(parts->version, c.parts->second);
        }
    }
}

TEST(SilverlightRecords, ReadVersionAndTimestamp) {
    // The order of the attributes, further attributes and child elements make no difference.
    SilverlightRecord record = parseSilverlightRecord(
        bytes("<?xml version=\"1.0\"?><r timestamp=\"1797500820123\" version=\"0905190.de\" other=\"x\"><c/></r>"));
    EXPECT_EQ(record.version, u"0905190.de");
    EXPECT_EQ(record.timestamp, 1797500820123);
}

TEST(SilverlightRecords, MalformedOnesRaiseTheParsingFailures) {
    struct Case {
        const char* name;
        std::string document;
        bool numberFailure;
    };
    // Two kinds of failure are kept apart: a document or attribute that is missing or broken gives
    // FormatError, a timestamp that is there but not a 64-bit decimal number gives
    // NumberFormatError. The long row of nines exceeds the largest int64_t, 9223372036854775807.
    const Case cases[] = {
        {"no timestamp", "<r version=\"0905190.en\"/>", false},
        {"no version", "<r timestamp=\"1\"/>", false},
        {"not XML", "lumoeula", false},
        {"empty", "", false},
        {"cut", "<r version=\"0905190.en\" timestamp=\"1\"", false},
        {"suffix in the time", "<r version=\"v\" timestamp=\"12k\"/>", true},
        {"empty time", "<r version=\"v\" timestamp=\"\"/>", true},
        {"time too large", "<r version=\"v\" timestamp=\"99999999999999999999\"/>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.numberFailure) {
            EXPECT_THROW(parseSilverlightRecord(bytes(c.document)), NumberFormatError);
        } else {
            EXPECT_THROW(parseSilverlightRecord(bytes(c.document)), FormatError);
        }
    }
}

TEST(SilverlightSiteAddresses, AreLowerCasedAndNotTrimmed) {
    EXPECT_EQ(siteAddressOf(bytes("HTTP://WWW.Quenbrook.EXAMPLE")), u"http://www.quenbrook.example");
    // The line break stays in the address, so an id.dat that ends in one gives another key than
    // the bare address.
    EXPECT_EQ(siteAddressOf(bytes("http://a.example\r\n")), u"http://a.example\r\n");
    EXPECT_EQ(siteAddressOf({}), u"");
}

// ---- Flash ----------------------------------------------------------------------------

const Text kSite = u"www.quenbrook.example/plugin/autoinstall/lumoeula.swf";
const Text kRandom = kShared + u"\\K7QX2P";
// kSite as a path: each slash becomes a folder level, and the last folder bears the name of the
// .swf file.
const Text kSiteFolder = kRandom + u"\\www.quenbrook.example\\plugin\\autoinstall\\lumoeula.swf";

TEST(FlashStorage, AFreshRecordIsFoundWithItsVersion) {
    MemoryStorage storage(kNow);
    storage.addFile(kSiteFolder + u"\\" + flashName(kNow - kHour, "0905190.en"));
    ScopedLogCapture capture;
    FlashStorageCheck check(storage);
    // 1797500820123 - 86400000 = 1797414420123; a record's time has to lie above this.
    EXPECT_EQ(check.freshnessLimit(), kNow - kDay);
    EXPECT_EQ(check.check(kSite), (PreacceptedEula{u"0905190.en", u"installerflashcookie"}));
    EXPECT_EQ(logLines(capture), (std::vector<Text>{
                                     u"flashcook Found random dir: " + kRandom,
                                     u"flashcook Trying domainAndPath: " + kSite,
                                     u"flashcook Found eula version (0905190.en) in " + kSiteFolder,
                                 }));
}

TEST(FlashStorage, OnlyRecordsYoungerThanOneDayCount) {
    struct Case {
        const char* name;
        int64_t time;
        bool found;
    };
    // The limit is exclusive: a record made exactly kDay ago is out and one a millisecond younger
    // is in. There is no upper limit, so a time after now counts too.
    const Case cases[] = {
        {"two days old", kNow - 2 * kDay, false},
        {"exactly one day old", kNow - kDay, false},
        {"just under a day old", kNow - kDay + 1, true},
        {"made later than now", kNow + kHour, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryStorage storage(kNow);
        storage.addFile(kSiteFolder + u"\\" + flashName(c.time, "0905190.en"));
        ScopedLogCapture capture;
        FlashStorageCheck check(storage);
        EXPECT_EQ(check.check(kSite).has_value(), c.found);
        // A record that is too old is skipped without a line of its own.
        EXPECT_EQ(capture.entries().size(), c.found ? 3u : 2u);
    }
}

TEST(FlashStorage, MalformedNamesAndTimesAreLoggedAndSkipped) {
    MemoryStorage storage(kNow);
    // The three bad names are added first, so the good one is found only if the search goes on
    // past them. unrelated.sol lacks the prefix and is passed over silently, which is why there
    // are five lines: two before the records, two errors and the hit.
    storage.addFile(kSiteFolder + u"\\lumoeula_abc.sol");
    storage.addFile(kSiteFolder + u"\\lumoeula_12x_0905190.en.sol");
    storage.addFile(kSiteFolder + u"\\unrelated.sol");
    storage.addFile(kSiteFolder + u"\\" + flashName(kNow - kHour, "0905190.de"));
    ScopedLogCapture capture;
    FlashStorageCheck check(storage);
    EXPECT_EQ(check.check(kSite), (PreacceptedEula{u"0905190.de", u"installerflashcookie"}));
    std::vector<Text> lines = logLines(capture);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2], u"flashcook Flash cookie file format error: lumoeula_abc.sol");
    // The failure of the time value, in its own group, with the failure's text.
    // The failure of the time value, in its own group, with the failure's text.
    EXPECT_EQ(lines[3], u"FlashCook Flash cookie file format error: " + failureText([] { parseLong(u"12x"); }));
    EXPECT_EQ(lines[4], u"flashcook Found eula version (0905190.de) in " + kSiteFolder);
}

TEST(FlashStorage, ANameSplitOverDirectoriesIsGluedBack) {
    MemoryStorage storage(kNow);
    // The time 1797497220123 is split into 1797 and 497220123, giving
    // lumoeula_1797#\497220123#\_0905190.en.sol. A folder whose name ends in # is one piece:
    // dropping each # and joining the names down to the file restores the record's name.
    const Text time = decimalText(kNow - kHour);
    const Text head = time.substr(0, 4);
    const Text tail = time.substr(4);
    storage.addFile(kSiteFolder + u"\\lumoeula_" + head + u"#\\" + tail + u"#\\_0905190.en.sol");
    ScopedLogCapture capture;
    FlashStorageCheck check(storage);
    EXPECT_EQ(check.check(kSite), (PreacceptedEula{u"0905190.en", u"installerflashcookie"}));
    std::vector<Text> lines = logLines(capture);
    // Each folder piece gets a line with the name so far and the piece added. The file at the end
    // of the chain gets none of its own and shows up in the finished line.
    const Text first = u"lumoeula_" + head;
    EXPECT_EQ(lines, (std::vector<Text>{
                         u"flashcook Found random dir: " + kRandom,
                         u"flashcook Trying domainAndPath: " + kSite,
                         u"flashcook Flash cookie glueing back string: '" + first + u"' (added " + first + u")",
                         u"flashcook Flash cookie glueing back string: '" + first + tail + u"' (added " + tail + u")",
                         u"flashcook Flash cookie glueing back string finished: '" +
                             flashName(kNow - kHour, "0905190.en") + u"' ",
                         u"flashcook Found eula version (0905190.en) in " + kSiteFolder,
                     }));
}

TEST(FlashStorage, GluingStopsAtAnEmptyDirectoryOrAPlainName) {
    struct Case {
        const char* name;
        std::vector<Text> files;  // below the site folder
        std::vector<Text> directories;
        Text glued;
    };
    // A chain goes from a # folder to its first entry and ends at an entry without #, or at an
    // empty folder. lumoeula_1#\2#, left empty, gives lumoeula_1 + 2 = lumoeula_12 with no ending.
    // A folder without # adds its name and is not entered, so x# is not reached. With a# and b
    // side by side, only a# is followed, giving 1 + a + z.
    const Case cases[] = {
        {"the example of one piece", {u"lumoeula_1#\\2_0905190.en.sol"}, {}, u"lumoeula_12_0905190.en.sol"},
        {"an empty piece directory", {}, {u"lumoeula_1#\\2#"}, u"lumoeula_12"},
        {"a directory ends the chain", {}, {u"lumoeula_1#\\2_v.sol\\x#"}, u"lumoeula_12_v.sol"},
        {"only the first entry is followed", {u"lumoeula_1#\\a#\\z", u"lumoeula_1#\\b"}, {}, u"lumoeula_1az"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryStorage storage(kNow);
        for (const Text& f : c.files) storage.addFile(kSiteFolder + u"\\" + f);
        for (const Text& d : c.directories) storage.addDirectory(kSiteFolder + u"\\" + d);
        ScopedLogCapture capture;
        EXPECT_EQ(glueName(storage, FilePath(kSiteFolder + u"\\lumoeula_1#")), c.glued);
        EXPECT_TRUE(logged(capture, u"Flash cookie glueing back string finished: '" + c.glued + u"' "));
    }
}

// A link among the pieces could lead back to an earlier one: the chain ends before it,
// and the link is never listed.
TEST(FlashStorage, GluingDoesNotFollowALink) {
    MemoryStorage storage(kNow);
    storage.addLink(kSiteFolder + u"\\lumoeula_1#\\2#");
    // If the link were followed, this file would make the name lumoeula_123_0905190.en.sol.
    storage.addFile(kSiteFolder + u"\\lumoeula_1#\\2#\\3_0905190.en.sol");
    ScopedLogCapture capture;

    EXPECT_EQ(glueName(storage, FilePath(kSiteFolder + u"\\lumoeula_1#")), u"lumoeula_1");

    EXPECT_EQ(storage.listed(kSiteFolder + u"\\lumoeula_1#\\2#"), 0);
    EXPECT_TRUE(logged(capture, u"Skips the link " + kSiteFolder + u"\\lumoeula_1#\\2#"));
}

TEST(FlashStorage, AFileEndingInAHashIsNotGluedButIsAFormatError) {
    MemoryStorage storage(kNow);
    // Gluing needs a folder; a plain file keeps its name as it is, which has no separator after
    // the prefix and so fails the split.
    storage.addFile(kSiteFolder + u"\\lumoeula_1#");
    ScopedLogCapture capture;
    FlashStorageCheck check(storage);
    EXPECT_FALSE(check.check(kSite));
    EXPECT_FALSE(logged(capture, u"glueing"));
    EXPECT_TRUE(logged(capture, u"Flash cookie file format error: lumoeula_1#"));
}

TEST(FlashStorage, RandomFoldersAndRecordsAreSearchedInListingOrder) {
    MemoryStorage storage(kNow);
    const Text other = kShared + u"\\AAAA";
    // A random folder without the site's path is listed but gives no record.
    storage.addDirectory(kShared + u"\\NoSite");
    storage.addFile(kSiteFolder + u"\\" + flashName(kNow - 3 * kDay, "old.en"));
    storage.addFile(kSiteFolder + u"\\" + flashName(kNow - kHour, "first.en"));
    storage.addFile(kSiteFolder + u"\\" + flashName(kNow - kHour, "second.en"));
    // AAAA is added after K7QX2P and stays behind it: entries keep the order of the listing and
    // are not sorted by name.
    storage.addFile(other + u"\\www.quenbrook.example\\plugin\\autoinstall\\lumoeula.swf\\" +
                    flashName(kNow - kHour, "third.en"));
    ScopedLogCapture capture;
    FlashStorageCheck check(storage);
    EXPECT_EQ(check.entries().size(), 3u);
    EXPECT_TRUE(logged(capture, u"Found random dir: " + kShared + u"\\NoSite," + kRandom + u"," + other));
    // old.en is past the limit, so first.en is the first fresh record and wins over second.en
    // beside it and third.en in the next folder.
    EXPECT_EQ(check.check(kSite)->id, u"first.en");
}

TEST(FlashStorage, WithoutFoldersOrAValueNothingIsFound) {
    {
        MemoryStorage storage(kNow);
        // Without a roaming folder there is nothing to list, yet check still logs its attempt and
        // returns empty.
        storage.roaming.reset();
        ScopedLogCapture capture;
        FlashStorageCheck check(storage);
        EXPECT_FALSE(check.check(kSite));
        EXPECT_EQ(logLines(capture), (std::vector<Text>{u"flashcook No random code dir found.",
                                                        u"flashcook Trying domainAndPath: " + kSite}));
    }
    {
        MemoryStorage storage(kNow);
        storage.addFile(kSiteFolder + u"\\" + flashName(kNow - kHour, "0905190.en"));
        ScopedLogCapture capture;
        FlashStorageCheck check(storage);
        // A missing address is no error: it is logged as null and finds nothing, though a fresh
        // record is in the store.
        EXPECT_FALSE(check.check(std::nullopt));
        EXPECT_TRUE(logged(capture, u"Trying domainAndPath: null"));
        // Another site's folder holds nothing for this one.
        EXPECT_FALSE(check.check(Text(u"www.other.example/plugin/autoinstall/lumoeula.swf")));
    }
}

// ---- Silverlight ----------------------------------------------------------------------

const Text kSiteStore = kStore + u"\\q1\\w2\\1\\s\\abc";

TEST(SilverlightStorage, ASiteAddressInCapitalsMatches) {
    MemoryStorage storage(kNow);
    // id.dat holds the site's address, and the records of that site lie in the folders beside it,
    // here f.
    storage.addFile(kSiteStore + u"\\id.dat", bytes("HTTP://WWW.QUENBROOK.EXAMPLE"));
    storage.addFile(kSiteStore + u"\\f\\lumoeula.xml", silverlightRecord("0905190.ko", kNow - kHour));
    ScopedLogCapture capture;
    SilverlightStorageCheck check(storage);
    // Capitals in the file and in the requested name do not matter to the match, as both are
    // compared in lower case; the log shows the name as it was given.
    EXPECT_EQ(check.check(Text(u"www.Quenbrook.example")), (PreacceptedEula{u"0905190.ko", u"installersilvercookie"}));
    EXPECT_EQ(logLines(capture),
              (std::vector<Text>{
                  u"silvercook Found dir: " + kStore + u" exists:true",
                  u"silvercook Trying domain: www.Quenbrook.example",
                  u"silvercook Found eula version (0905190.ko) in: " + kSiteStore + u"\\f\\lumoeula.xml",
              }));
}

TEST(SilverlightStorage, IdFilesAreFoundAtAnyDepthWhateverTheirCase) {
    MemoryStorage storage(kNow);
    storage.addFile(kStore + u"\\a\\ID.DAT", bytes("http://one.example"));
    storage.addFile(kStore + u"\\b\\c\\d\\e\\id.dat", bytes("http://two.example"));
    storage.addFile(kStore + u"\\f\\Id.Dat", bytes("http://one.example"));
    // A folder of that name and a longer file name do not count: the whole name has to be id.dat,
    // in whatever case, and it has to be a file.
    storage.addDirectory(kStore + u"\\g\\id.dat");
    storage.addFile(kStore + u"\\h\\id.dat.bak", bytes("http://three.example"));
    SilverlightStorageCheck check(storage);
    // Keyed by address in lower case; two id.dat files with one address share a key, in the order
    // they were found.
    std::map<Text, std::vector<FilePath>> expected = {
        {u"http://one.example", {FilePath(kStore + u"\\a\\ID.DAT"), FilePath(kStore + u"\\f\\Id.Dat")}},
        {u"http://two.example", {FilePath(kStore + u"\\b\\c\\d\\e\\id.dat")}},
    };
    EXPECT_EQ(check.sites(), expected);
}

// A junction or symbolic link in the store (two pointing back at their parents would
// make the walk endless) is skipped with a log line and never listed; what lies beside
// it is found.
TEST(SilverlightStorage, TheWalkDoesNotFollowLinks) {
    MemoryStorage storage(kNow);
    storage.addLink(kStore + u"\\a\\loop");
    // Would add the address through.example to sites() if the walk went through the link.
    storage.addFile(kStore + u"\\a\\loop\\id.dat", bytes("http://through.example"));
    storage.addFile(kStore + u"\\a\\b\\id.dat", bytes("http://beside.example"));
    storage.addLink(kStore + u"\\a\\b\\id.dat.link");
    ScopedLogCapture capture;

    SilverlightStorageCheck check(storage);

    std::map<Text, std::vector<FilePath>> expected = {
        {u"http://beside.example", {FilePath(kStore + u"\\a\\b\\id.dat")}},
    };
    EXPECT_EQ(check.sites(), expected);
    EXPECT_EQ(storage.listed(kStore + u"\\a\\loop"), 0);
    EXPECT_TRUE(logged(capture, u"Skips the link " + kStore + u"\\a\\loop"));
    EXPECT_TRUE(logged(capture, u"Skips the link " + kStore + u"\\a\\b\\id.dat.link"));
}

TEST(SilverlightStorage, BadRecordsAreLoggedAndTheSearchGoesOn) {
    MemoryStorage storage(kNow);
    // a lacks the timestamp, b has one that is no number, c cannot be read, d is too old, e has
    // another file name, and the lumoeula.xml beside id.dat is not in a folder below it. Only g
    // gives a result. The first three log a line each, the next three none, so with the two
    // opening lines and the hit there are six.
    storage.addFile(kSiteStore + u"\\id.dat", bytes("http://www.quenbrook.example"));
    storage.addFile(kSiteStore + u"\\a\\lumoeula.xml", bytes("<r version=\"0905190.en\"/>"));
    storage.addFile(kSiteStore + u"\\b\\lumoeula.xml", bytes("<r version=\"0905190.en\" timestamp=\"soon\"/>"));
    storage.addUnreadable(kSiteStore + u"\\c\\lumoeula.xml");
    storage.addFile(kSiteStore + u"\\d\\lumoeula.xml", silverlightRecord("0905190.en", kNow - 2 * kDay));
    storage.addFile(kSiteStore + u"\\e\\other.xml", silverlightRecord("0905190.zht", kNow - kHour));
    storage.addFile(kSiteStore + u"\\lumoeula.xml", silverlightRecord("0905190.zht", kNow - kHour));
    storage.addFile(kSiteStore + u"\\g\\lumoeula.xml", silverlightRecord("0905190.de", kNow - kHour));
    ScopedLogCapture capture;
    SilverlightStorageCheck check(storage);
    EXPECT_EQ(check.check(Text(u"www.quenbrook.example")), (PreacceptedEula{u"0905190.de", u"installersilvercookie"}));
    std::vector<Text> lines = logLines(capture);
    ASSERT_EQ(lines.size(), 6u);
    const Text at = u"silvercook Error parsing xmlFile at: " + kSiteStore;
    const Text missing = at + u"\\a\\lumoeula.xml. quenbrook.LRT1021: ";
    // Compared up to the type name only, as the rest is the parser's own wording; the line below
    // picks out the part that counts.
    EXPECT_EQ(lines[2].substr(0, missing.size()), missing);
    EXPECT_NE(lines[2].find(u"A 'timestamp' attribute is required"), Text::npos);
    // 's' is the first character of soon, where reading the number stops.
    EXPECT_EQ(lines[3], at + u"\\b\\lumoeula.xml. quenbrook.LRT1041: 's'");
    EXPECT_EQ(lines[4], u"silvercook Error reading xmlFile at: " + kSiteStore +
                            u"\\c\\lumoeula.xml. quenbrook.LRT1012: " + kSiteStore +
                            u"\\c\\lumoeula.xml: Access is denied.");
    EXPECT_EQ(lines[5], u"silvercook Found eula version (0905190.de) in: " + kSiteStore + u"\\g\\lumoeula.xml");
}

TEST(SilverlightStorage, EverySiteFolderOfTheAddressIsSearched) {
    MemoryStorage storage(kNow);
    storage.addFile(kStore + u"\\x\\id.dat", bytes("http://www.quenbrook.example"));
    // Too old, so the search has to go on to y, which has the same address.
    storage.addFile(kStore + u"\\x\\f\\lumoeula.xml", silverlightRecord("old.en", kNow - 2 * kDay));
    storage.addFile(kStore + u"\\y\\id.dat", bytes("http://www.quenbrook.example"));
    storage.addFile(kStore + u"\\y\\f\\lumoeula.xml", silverlightRecord("0905190.en", kNow - kHour));
    SilverlightStorageCheck check(storage);
    EXPECT_EQ(check.check(Text(u"WWW.quenbrook.example"))->id, u"0905190.en");
}

// An id.dat or lumoeula.xml larger than such a file holds is read no further: it is
// logged and skipped like an unreadable one, and a record of the right size still counts.
TEST(SilverlightStorage, FilesBeyondTheirBoundAreSkippedAsUnreadable) {
    const std::string address = "http://www.quenbrook.example";
    MemoryStorage storage(kNow);
    std::vector<uint8_t> oversizeAddress = bytes(address);
    oversizeAddress.resize(kMaxIdFileBytes + 1, ' ');
    storage.addFile(kStore + u"\\a\\id.dat", oversizeAddress);
    // A fresh record, but out of reach: without a readable id.dat its folder belongs to no site.
    storage.addFile(kStore + u"\\a\\f\\lumoeula.xml", silverlightRecord("big.en", kNow - kHour));
    storage.addFile(kStore + u"\\b\\id.dat", bytes(address));
    std::vector<uint8_t> oversizeRecord = silverlightRecord("padded.en", kNow - kHour);
    // One byte above the bound is enough to have the file refused, while fullRecord below, at
    // exactly the bound, is still read. The padding is spaces, which XML allows after the root
    // element, so size is what sets the two records apart.
    oversizeRecord.resize(kMaxRecordFileBytes + 1, ' ');
    storage.addFile(kStore + u"\\b\\f\\lumoeula.xml", oversizeRecord);
    std::vector<uint8_t> fullRecord = silverlightRecord("0905190.en", kNow - kHour);
    fullRecord.resize(kMaxRecordFileBytes, ' ');
    storage.addFile(kStore + u"\\b\\g\\lumoeula.xml", fullRecord);
    ScopedLogCapture capture;

    SilverlightStorageCheck check(storage);

    EXPECT_EQ(check.check(Text(u"www.quenbrook.example")), (PreacceptedEula{u"0905190.en", u"installersilvercookie"}));
    EXPECT_TRUE(logged(capture, u"Error reading idFile at: " + kStore + u"\\a\\id.dat. "));
    EXPECT_TRUE(logged(capture, u"Error reading xmlFile at: " + kStore + u"\\b\\f\\lumoeula.xml. "));
}

TEST(SilverlightStorage, UnreadableIdFilesAndMissingStoresGiveNothing) {
    {
        MemoryStorage storage(kNow);
        storage.addUnreadable(kSiteStore + u"\\id.dat");
        storage.addFile(kSiteStore + u"\\f\\lumoeula.xml", silverlightRecord("0905190.en", kNow - kHour));
        ScopedLogCapture capture;
        SilverlightStorageCheck check(storage);
        EXPECT_FALSE(check.check(Text(u"www.quenbrook.example")));
        EXPECT_TRUE(logged(capture, u"Error reading idFile at: " + kSiteStore + u"\\id.dat. quenbrook.LRT1012: "));
    }
    {
        MemoryStorage storage(kNow);
        ScopedLogCapture capture;
        SilverlightStorageCheck check(storage);
        EXPECT_FALSE(check.check(Text(u"www.quenbrook.example")));
        EXPECT_EQ(logLines(capture), (std::vector<Text>{u"silvercook Found dir: " + kStore + u" exists:false",
                                                        u"silvercook Trying domain: www.quenbrook.example"}));
    }
    {
        MemoryStorage storage(kNow);
        // With no local folder there is not even a path to the store, so the Found dir line is
        // missing as well.
        storage.local.reset();
        ScopedLogCapture capture;
        SilverlightStorageCheck check(storage);
        EXPECT_FALSE(check.check(std::nullopt));
        EXPECT_EQ(logLines(capture), (std::vector<Text>{u"silvercook Trying domain: null"}));
    }
}

// ---- the search -----------------------------------------------------------------------

XmlNodePtr configuration(std::string_view document) {
    return parseXmlBytes(bytes(document));
}

TEST(StoredLicences, TheDefaultChecksLookAtTheVendorsSiteFlashFirst) {
    MemoryStorage storage(kNow);
    // The Silverlight files are added first, yet the Flash result comes first: the order follows
    // the checks, and each check adds at most its one hit.
    storage.addFile(kSiteStore + u"\\id.dat", bytes("http://www.quenbrook.example"));
    storage.addFile(kSiteStore + u"\\f\\lumoeula.xml", silverlightRecord("0905190.ko", kNow - kHour));
    storage.addFile(kSiteFolder + u"\\" + flashName(kNow - kHour, "0905190.de"));
    // Another host's records are not the vendor's.
    storage.addFile(kRandom + u"\\www.other.example\\plugin\\autoinstall\\lumoeula.swf\\" +
                    flashName(kNow - kHour, "0905190.en"));
    ScopedLogCapture capture;
    EXPECT_EQ(findStoredLicences(storage, nullptr, u"www.quenbrook.example"),
              (std::vector<PreacceptedEula>{{u"0905190.de", u"installerflashcookie"},
                                            {u"0905190.ko", u"installersilvercookie"}}));
    std::vector<Text> lines = logLines(capture);
    ASSERT_EQ(lines.size(), 6u);
    // Both stores are read before the first lookup, so their two lines come first; then each
    // lookup has its attempt and its hit.
    EXPECT_EQ(lines[0], u"flashcook Found random dir: " + kRandom);
    EXPECT_EQ(lines[1], u"silvercook Found dir: " + kStore + u" exists:true");
    EXPECT_EQ(lines[2], u"flashcook Trying domainAndPath: " + kSite);
    EXPECT_EQ(lines[4], u"silvercook Trying domain: www.quenbrook.example");
    EXPECT_TRUE(findStoredLicences(storage, nullptr, u"www.elsewhere.example").empty());
}

TEST(StoredLicences, ConfiguredChecksRunInOrderAndReadEachStoreOnce) {
    MemoryStorage storage(kNow);
    storage.addFile(kRandom + u"\\a.example\\x.swf\\" + flashName(kNow - kHour, "a.en"));
    storage.addFile(kRandom + u"\\b.example\\y.swf\\" + flashName(kNow - kHour, "b.en"));
    storage.addFile(kSiteStore + u"\\id.dat", bytes("http://c.example"));
    storage.addFile(kSiteStore + u"\\f\\lumoeula.xml", silverlightRecord("c.en", kNow - kHour));
    // oph asks the Flash store and silver the Silverlight store. The check with kind flash, the
    // one with no kind and the element named other are ignored, or a.en would appear several
    // times. The last check finds nothing and adds nothing, so the three hits stand in document
    // order.
    XmlNodePtr config = configuration(
        "<storage>"
        "<check kind=\"silver\" domain=\"c.example\"/>"
        "<check kind=\"oph\" directory=\"b.example/y.swf\"/>"
        "<check kind=\"flash\" directory=\"a.example/x.swf\"/>"
        "<check directory=\"a.example/x.swf\"/>"
        "<other kind=\"oph\" directory=\"a.example/x.swf\"/>"
        "<check kind=\"oph\" directory=\"a.example/x.swf\"/>"
        "<check kind=\"oph\" directory=\"nothing.example/z.swf\"/>"
        "</storage>");
    ScopedLogCapture capture;
    EXPECT_EQ(findStoredLicences(storage, config.get(), u"www.quenbrook.example"),
              (std::vector<PreacceptedEula>{{u"c.en", u"installersilvercookie"},
                                            {u"b.en", u"installerflashcookie"},
                                            {u"a.en", u"installerflashcookie"}}));
    // Three oph checks share one reading of the store; a later check uses the entries already
    // gathered.
    EXPECT_EQ(storage.listed(kShared), 1);
    int randomDirLines = 0;
    int storeLines = 0;
    for (const Text& line : logLines(capture)) {
        if (line.find(u"Found random dir: ") != Text::npos) ++randomDirLines;
        if (line.find(u"Found dir: ") != Text::npos) ++storeLines;
    }
    EXPECT_EQ(randomDirLines, 1);
    EXPECT_EQ(storeLines, 1);
    // The default checks are not made when a configuration is given.
    EXPECT_FALSE(logged(capture, u"Trying domain: www.quenbrook.example"));
}

TEST(StoredLicences, ChecksWithoutTheirAttributeAreLoggedAndFindNothing) {
    MemoryStorage storage(kNow);
    storage.addFile(kSiteFolder + u"\\" + flashName(kNow - kHour, "0905190.en"));
    // dir is not the expected directory attribute. The check is not dropped: it logs the node,
    // then runs with no address and finds nothing. The node is printed with dir before kind,
    // though the document has them the other way round.
    XmlNodePtr config = configuration("<storage><check kind=\"oph\" dir=\"x\"/><check kind=\"silver\"/></storage>");
    ScopedLogCapture capture;
    EXPECT_TRUE(findStoredLicences(storage, config.get(), u"www.quenbrook.example").empty());
    // With a configuration a store is read when its first check comes up, so the missing attribute
    // is logged before the store's own line; the default checks read both stores up front.
    EXPECT_EQ(logLines(capture),
              (std::vector<Text>{
                  u"flashcook No directory attribute in flash cookie node <check dir=\"x\" kind=\"oph\"/>",
                  u"flashcook Found random dir: " + kRandom,
                  u"flashcook Trying domainAndPath: null",
                  u"silvercook No domain attribute in silverlight cookie node <check kind=\"silver\"/>",
                  u"silvercook Found dir: " + kStore + u" exists:false",
                  u"silvercook Trying domain: null",
              }));
}

TEST(StoredLicences, AConfigurationWithoutChecksReadsNothing) {
    MemoryStorage storage(kNow);
    storage.addFile(kSiteFolder + u"\\" + flashName(kNow - kHour, "0905190.en"));
    // An empty configuration differs from none: nullptr brings the default checks, an empty
    // element brings no checks, so neither store is listed.
    XmlNodePtr config = configuration("<storage/>");
    ScopedLogCapture capture;
    EXPECT_TRUE(findStoredLicences(storage, config.get(), u"www.quenbrook.example").empty());
    EXPECT_TRUE(capture.entries().empty());
    EXPECT_TRUE(storage.listings.empty());
}

}  // namespace
}  // namespace kelvane
