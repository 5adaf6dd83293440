/*
 * Drives the console and log file senders against recording streams and a fake file system whose
 * clock moves only when a test moves it. The file sender opens its file when constructed, writes
 * entries, closes the file once it is over the rotation size or a write fails, and opens the next
 * one on a later write. What it has to report goes through log(), so with the sender installed in
 * the logger its own messages come back to it, and several tests depend on that loop ending.
 */
#include "log/senders.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "capture_sender.h"
#include "log/config.h"
#include "log_fakes.h"

namespace kelvane {
namespace {

using testing::FakeLogFileSystem;
using testing::RecordingStream;

std::string str(const Text& t) {
    return narrow(t);
}

LogEntry entry(Text message, LogLevel level = Level::Info, Text group = u"installer") {
    LogEntry e;
    e.threadGroupName = u"Main";
    e.threadName = u"Main-1";
    e.group = std::move(group);
    e.message = LogMessage(std::move(message));
    e.level = level;
    e.sequenceNumber = 3;
    e.time = 1797500821250;
    return e;
}

// ---- console

class ConsoleSenderTest : public ::testing::Test {
protected:
    // One list serves both streams, so the order of writes across them can be checked. Members are
    // initialised in the order declared: the list, then the streams, then the printers that use
    // them.
    std::shared_ptr<std::vector<std::string>> events = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<RecordingStream> outStream = std::make_shared<RecordingStream>("out", events);
    std::shared_ptr<RecordingStream> errStream = std::make_shared<RecordingStream>("err", events);
    platform::StandardPrinter out{outStream};
    platform::StandardPrinter err{errStream};
};

// An error flushes standard output before it is written and standard error after, so that earlier
// lines are out first when both go to one terminal. Ordinary entries are not flushed, as the last
// one shows.
TEST_F(ConsoleSenderTest, ErrorsGoToStandardErrorAfterFlushingStandardOutput) {
    ConsoleSender sender(out, err);
    sender.write(entry(u"fine"));
    sender.write(entry(u"broken", Level::Error));
    sender.write(entry(u"warned", 138));
    EXPECT_EQ(*events, (std::vector<std::string>{"out.write [installer Main ]  fine\n", "out.flush",
                                                 "err.write [installer Main ]  broken\n", "err.flush",
                                                 "out.write [installer Main ]  warned\n"}));
}

TEST_F(ConsoleSenderTest, LevelWordWithHighBitsCountsByItsLowBits) {
    ConsoleSender sender(out, err);
    // 0x80 + 5 has 5 in its low seven bits and goes to standard error; 0x80 + 6 has 6 and is
    // already an ordinary entry.
    sender.write(entry(u"a", 0x80 + 5));
    sender.write(entry(u"b", 0x80 + 6));
    EXPECT_EQ(errStream->text, "[installer Main ]  a\n");
    EXPECT_EQ(outStream->text, "[installer Main ]  b\n");
}

TEST_F(ConsoleSenderTest, CodedBuildWithoutStringsFileSaysSoFirst) {
    testing::ScopedLogCapture capture;  // the logger dispatches to this sender below
    auto sender = std::make_shared<ConsoleSender>(
        out, err, []() -> std::unique_ptr<LogTextFilter> { throw IoFailure(Text(u"missing")); }, true);
    // The note about the absent strings file is logged through the logger, so it appears only if
    // this sender is the logger's own. It is written ahead of the entry that caused the load and
    // is not repeated for the second one.
    NoServerLogInstance::instance().setConsoleSender(sender);
    log(Text(u"X01 coded"), Level::Info, Text(u"installer"));
    log(Text(u"X02"), Level::Info, Text(u"installer"));
    EXPECT_EQ(outStream->text,
              "[ConsoleSnddefbr]  No deobfuscation is done as we are missing the string file: quenbrook.LRT1010: "
              "missing\n[installer defbr]  X01 coded\n[installer defbr]  X02\n");
}

TEST_F(ConsoleSenderTest, CodedBuildDecodesWithTheLoadedFile) {
    std::string file = "\"X01\" = \"Hello\";\n\"X02\" = \"you\";\n";
    ConsoleSender sender(
        out, err,
        [&] { return std::make_unique<StringsFileDecoder>(u"s", std::vector<uint8_t>(file.begin(), file.end())); },
        true);
    // The group is a code as well, so the decoder has to reach the prefix and not just the
    // message.
    sender.write(entry(u"X01 X02", Level::Info, u"X02"));
    EXPECT_EQ(outStream->text, "[you       Main ]  Hello you\n");
}

// ---- names

struct LetterCase {
    int32_t index;
    const char* letters;
};

class RotationLetters : public ::testing::TestWithParam<LetterCase> {};

// There is no zero digit: after "z" (25) comes "aa" (26), not "ba". One and two letters cover 26 +
// 676 = 702 names, so 702 is "aaa". The last case is the largest int32_t, where adding 1 in 32
// bits would overflow.
TEST_P(RotationLetters, CountInVariableLengthBase26) {
    EXPECT_EQ(str(rotationLetters(GetParam().index)), GetParam().letters);
}

INSTANTIATE_TEST_SUITE_P(Indices, RotationLetters,
                         ::testing::Values(LetterCase{0, "a"}, LetterCase{1, "b"}, LetterCase{25, "z"},
                                           LetterCase{26, "aa"}, LetterCase{27, "ab"}, LetterCase{701, "zz"},
                                           LetterCase{702, "aaa"}, LetterCase{2147483647, "fxshrxx"}));

TEST(LogFileNameOrder, SortsRotationsAndNumbersChronologically) {
    std::vector<std::string> inOrder = {
        "log_NORMAL_kelvane_20261217_094700_999_z.txt",   "log_NORMAL_kelvane_20261217_094700_1000_a.txt",
        "log_NORMAL_kelvane_20261217_094700_1000_b.txt",  "log_NORMAL_kelvane_20261217_094700_1000_z.txt",
        "log_NORMAL_kelvane_20261217_094700_1000_aa.txt", "log_NORMAL_kelvane_20261218_000000_1000_a.txt",
    };
    // Each pair is compared in both directions. Plain text order would fail here: "1000" would
    // come before "999" and "aa" before "b", so pruning by it could delete newer files.
    for (size_t i = 0; i < inOrder.size(); ++i)
        for (size_t j = 0; j < inOrder.size(); ++j) {
            int c = compareLogFileNames(ascii(inOrder[i]), ascii(inOrder[j]));
            EXPECT_EQ(c < 0, i < j) << inOrder[i] << " vs " << inOrder[j];
            EXPECT_EQ(c == 0, i == j) << inOrder[i] << " vs " << inOrder[j];
        }
    EXPECT_LT(compareLogFileNames(u"a_b", u"a_b_c"), 0);
}

// ---- log file sender

constexpr int64_t kCreation = 1797500820123;  // the logger's creation time
// The date and time come from the start time, 100 ms before kCreation; the long number is the
// creation time in milliseconds, and "a" is rotation index 0.
const std::string kFirstFile = "log_NORMAL_kelvane_20261217_094700_1797500820123_a.txt";
const std::string kSecondFile = "log_NORMAL_kelvane_20261217_094700_1797500820123_b.txt";

class LogFileSenderTest : public ::testing::Test {
protected:
    // The logger shares ownership of the sender, and the sender works on the fixture's files, so
    // it must be let go before they are destroyed.
    void TearDown() override { NoServerLogInstance::instance().resetForTesting(); }

    // The last argument is run when a later file is begun, not for the first one. It calls log(),
    // so its texts reach the file only if this sender is installed in the logger.
    std::shared_ptr<LogFileSender> make(LogFileSettings settings = {}) {
        auto sender = std::make_shared<LogFileSender>(
            settings, LogFileSender::Identity{u"NORMAL", u"kelvane", kCreation - 100, kCreation}, files, [] {
                for (const Text& text : startupEntryTexts(u"Windows 7 6.1.7601", 42))
                    log(text, Level::Info, Text(u"pinit"));
            });
        return sender;
    }

    // Makes the sender the logger's only output, so that what it logs comes back to it.
    std::shared_ptr<LogFileSender> makeActive(LogFileSettings settings = {}) {
        auto& logger = NoServerLogInstance::instance();
        logger.resetForTesting();
        logger.setConsoleEnabled(false);
        // Made while the logger is still inactive, so anything logged during the first open is
        // dropped.
        auto sender = make(std::move(settings));
        logger.setFileSender(sender);
        logger.setFileEnabled(true);
        logger.activate();
        return sender;
    }

    FakeLogFileSystem files;
};

TEST_F(LogFileSenderTest, FirstFileIsCreatedAfreshWithDateAndLetter) {
    // The old text must be gone afterwards, because the very first open does not append.
    files.files[kFirstFile] = std::make_shared<testing::FakeFile>(testing::FakeFile{"old run", false});
    auto sender = make();
    ASSERT_EQ(files.opens.size(), 1u);
    EXPECT_EQ(files.opens[0].path, kFirstFile);
    EXPECT_FALSE(files.opens[0].append);
    sender->write(entry(u"Plugin has exit"));
    EXPECT_EQ(files.content(kFirstFile),
              "[installer Main ]  #:3 | 2026-12-17 09:47:01.250 | Level: INFO | Thread: Main-1 | Desc: \r\n"
              "[installer Main ]  Plugin has exit\r\n"
              "[installer Main ]  \r\n");
}

TEST_F(LogFileSenderTest, NameLeavesOutDateAndLetterWhenAsked) {
    LogFileSettings settings;
    settings.nodate = true;
    // Size 0 turns rotation off, and the letter goes with it; nodate removes both the date and the
    // creation time.
    settings.rotationSize = 0;
    settings.logPath = u"logs";
    make(settings);
    ASSERT_EQ(files.opens.size(), 1u);
    EXPECT_EQ(files.opens[0].path, "logs\\log_NORMAL_kelvane.txt");
}

TEST_F(LogFileSenderTest, EntryOverTheSizeEndsItsFileAndNextFileStartsWithStartupEntries) {
    LogFileSettings settings;
    settings.rotationSize = 900;
    auto sender = makeActive(settings);
    log(Text(u"first"));                               // 135 characters
    log(Text(u"second") + std::u16string(800, u'.'));  // over 900: the last entry of the first file
    EXPECT_FALSE(sender->hasFile());
    files.clock += 1000;  // reopening waits a second after the last attempt
    log(Text(u"third"));
    ASSERT_EQ(files.opens.size(), 2u);
    EXPECT_EQ(files.opens[1].path, kSecondFile);
    // Only the first open of a sender starts afresh; later ones append.
    EXPECT_TRUE(files.opens[1].append);
    sender->flush();
    const std::string& first = files.content(kFirstFile);
    EXPECT_NE(first.find("  second..."), std::string::npos);
    EXPECT_EQ(first.find("third"), std::string::npos);
    const std::string& second = files.content(kSecondFile);
    size_t third = second.find("  third\r\n");
    size_t platform = second.find("  Platform:win32_i386_ansi. Version:Windows 7 6.1.7601. Processid:42.");
    size_t built = second.find("  This is kelvane (noHttpLog) 1001150 built 2010-01-15 10:46:23 GMT from tiv100\r\n");
    size_t key = second.find("  @#$ Log obfuscation key win32_i386_ansi:kelvane-1001150.strings $#@\r\n");
    // "first" and "second" took numbers 0 and 1, so "third" has 2. The entry that caused the
    // reopening heads the new file, and the startup entries follow it.
    EXPECT_EQ(second.rfind("[          defbr]  #:2 | ", 0), 0u) << second;
    EXPECT_LT(third, platform);
    EXPECT_LT(platform, built);
    EXPECT_LT(built, key);
    // npos is the largest size_t, so the comparisons above fail if one of the earlier texts is
    // absent, but not if the last one is.
    EXPECT_NE(key, std::string::npos);
}

// The clock stands still after "first", so "second" is held back by the flush interval and only
// reaches the disk when rotation closes the file. That write fails, yet the index moves on to 1,
// and the loss is reported with the character count of the closed file.
TEST_F(LogFileSenderTest, AFullFileThatCannotBeWrittenOutAtRotationIsReported) {
    LogFileSettings settings;
    settings.rotationSize = 900;
    auto sender = makeActive(settings);
    auto console = std::make_shared<testing::CaptureSender>();
    NoServerLogInstance::instance().setConsoleSender(console);
    NoServerLogInstance::instance().setConsoleEnabled(true);
    log(Text(u"first"));
    files.files.at(kFirstFile)->failWrites = true;     // the disk fills up
    log(Text(u"second") + std::u16string(800, u'.'));  // over 900: still buffered when the file is closed
    EXPECT_EQ(sender->rotationIndex(), 1);
    EXPECT_FALSE(sender->hasFile());
    EXPECT_EQ(files.content(kFirstFile).find("second"), std::string::npos) << "the full disk took nothing";
    const LogEntry& report = console->entries.back();
    const std::string prefix = "quenbrook.LRT1011: [112] There is not enough space on the disk.: Send failed after ";
    const std::string text = str(report.message.textForm());
    ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
    EXPECT_EQ(report.level, 138);
    EXPECT_EQ(str(report.group), "LogFileSnd");
    // The characters the lost file took: both entries, over the rotation size.
    EXPECT_GT(std::stoll(text.substr(prefix.size())), 900);
    EXPECT_EQ(sender->charactersWritten(), 0) << "the next file starts empty";

    files.clock += 1000;
    log(Text(u"third"));
    ASSERT_EQ(files.opens.size(), 2u);
    EXPECT_EQ(files.opens[1].path, kSecondFile);
}

TEST_F(LogFileSenderTest, CountsCharactersAndRotatesOnlyWhenStrictlyOver) {
    LogFileSettings settings;
    auto probe = make(settings);
    probe->write(entry(u"x"));
    const int64_t one = probe->charactersWritten();
    EXPECT_EQ(static_cast<size_t>(one), files.content(kFirstFile).size());

    FakeLogFileSystem exact;
    // The limit equals the length of one entry. After the first write the count is equal, not
    // over, and the file stays open; the second makes it twice the limit and rotates.
    settings.rotationSize = one;
    LogFileSender sender(settings, {u"NORMAL", u"kelvane", kCreation, kCreation}, exact, nullptr);
    sender.write(entry(u"x"));
    EXPECT_TRUE(sender.hasFile());
    EXPECT_EQ(sender.rotationIndex(), 0);
    sender.write(entry(u"x"));
    EXPECT_FALSE(sender.hasFile());
    EXPECT_EQ(sender.rotationIndex(), 1);
    EXPECT_EQ(sender.charactersWritten(), 0);
}

TEST_F(LogFileSenderTest, OpeningPrunesOldestSoThatAtMostTheCountRemain) {
    std::vector<std::string> old;
    for (int i = 0; i < 10; ++i) {
        // The number grows with i while the letter just alternates, so the oldest file is found by
        // the number.
        std::string name = "log_NORMAL_kelvane_20261216_100000_" + std::to_string(1797400000000 + i * 1000) + "_" +
                           std::string(1, static_cast<char>('a' + (i % 2))) + ".txt";
        old.push_back(name);
        files.files[name] = std::make_shared<testing::FakeFile>();
    }
    files.files["notes.txt"] = std::make_shared<testing::FakeFile>();
    testing::ScopedLogCapture capture;  // active logger: the pruning message is written
    make();
    ASSERT_EQ(files.removed.size(), 1u);
    EXPECT_EQ(files.removed[0], old[0]);
    ASSERT_EQ(capture.entries().size(), 1u);
    // The (10) is counted before the new file exists: ten old files plus one would make eleven, so
    // one goes. Without a log path the directory is ".", which the fake expands to "C:\work\.".
    EXPECT_EQ(str(capture.entries()[0].message.textForm()),
              "Too many logfiles (10) begins with 'log_NORMAL_kelvane' in path 'C:\\work\\.'. Deleting oldest.");
    EXPECT_EQ(str(capture.entries()[0].group), "FileMisc");
    int matching = 0;
    for (const std::string& n : files.names()) matching += n.rfind("log_NORMAL_kelvane", 0) == 0;
    EXPECT_EQ(matching, 10);
    EXPECT_EQ(files.files.count("notes.txt"), 1u);
}

// Size 1 means each entry fills its file, and the clock step lets the next entry open another.
// Eight entries use the letters a to h, of which f, g and h remain.
TEST_F(LogFileSenderTest, RotationKeepsAtMostTheConfiguredCount) {
    LogFileSettings settings;
    settings.rotationSize = 1;
    settings.rotationCount = 3;
    auto sender = makeActive(settings);
    for (int i = 0; i < 8; ++i) {
        log(Text(u"entry"));
        files.clock += 1000;
    }
    // Every entry rotates; the newest three files survive.
    EXPECT_EQ(files.names().size(), 3u);
    EXPECT_EQ(files.names().back(), "log_NORMAL_kelvane_20261217_094700_1797500820123_h.txt");
    EXPECT_EQ(files.files.count("log_NORMAL_kelvane_20261217_094700_1797500820123_e.txt"), 0u);
}

TEST_F(LogFileSenderTest, PruningLooksInTheLogDirectory) {
    LogFileSettings settings;
    settings.logPath = u"logs";
    settings.rotationCount = 1;
    files.files["logs\\log_NORMAL_kelvane_1.txt"] = std::make_shared<testing::FakeFile>();
    files.files["log_NORMAL_kelvane_1.txt"] = std::make_shared<testing::FakeFile>();
    make(settings);
    EXPECT_EQ(files.removed, (std::vector<std::string>{"logs\\log_NORMAL_kelvane_1.txt"}));
    EXPECT_EQ(files.files.count("log_NORMAL_kelvane_1.txt"), 1u);
}

// Attempts are spaced by the time of the last one, whether or not it succeeded. After the failure
// at +1000, an entry 999 ms later is dropped without an attempt and one at exactly 1000 ms opens
// the file. Failed attempts do not advance the letter, so the text still lands in the first file.
TEST_F(LogFileSenderTest, FileThatCannotBeOpenedDropsEntriesAndRetriesAfterASecond) {
    files.refuseAll = true;
    auto sender = makeActive();
    EXPECT_FALSE(sender->hasFile());
    log(Text(u"dropped"));  // inside the guard of the first attempt: no attempt
    EXPECT_EQ(files.opens.size(), 1u);
    files.clock += 1000;
    log(Text(u"lost"));  // a second later: one more attempt, which fails
    ASSERT_EQ(files.opens.size(), 2u);
    files.refuseAll = false;
    files.clock += 999;
    log(Text(u"lost too"));  // inside the guard: no attempt at all
    EXPECT_EQ(files.opens.size(), 2u);
    files.clock += 1;
    log(Text(u"kept"));
    ASSERT_EQ(files.opens.size(), 3u);
    EXPECT_TRUE(files.opens[2].append);
    sender->flush();
    const std::string& content = files.content(kFirstFile);
    EXPECT_EQ(content.find("lost"), std::string::npos);
    EXPECT_EQ(content.find("dropped"), std::string::npos);
    EXPECT_NE(content.find("  kept\r\n"), std::string::npos);
    // The failed attempt was logged, but only the console could have shown it: the
    // nested entry fell inside the guard.
    EXPECT_EQ(content.find("Could not open file for writing"), std::string::npos);
}

TEST_F(LogFileSenderTest, OpenFailureIsLoggedToTheOtherOutputs) {
    testing::ScopedLogCapture capture;
    files.refuseAll = true;
    make();
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(str(capture.entries()[0].message.textForm()), "Could not open file for writing");
    EXPECT_EQ(str(capture.entries()[0].group), "LogFileSnd");
    EXPECT_EQ(capture.entries()[0].level, Level::Info);
}

// The interval is tested only when an entry is written, so "two" (9 ms after the last flush) waits
// until "three" arrives at 10 ms. A negative difference must also flush, or a clock set back would
// hold entries until it caught up.
TEST_F(LogFileSenderTest, FlushesAtMostOncePerTenMilliseconds) {
    auto sender = make();
    sender->write(entry(u"one"));
    const size_t afterOne = files.content(kFirstFile).size();
    EXPECT_GT(afterOne, 0u);
    files.clock += 9;
    sender->write(entry(u"two"));
    EXPECT_EQ(files.content(kFirstFile).size(), afterOne);
    files.clock += 1;
    sender->write(entry(u"three"));
    EXPECT_NE(files.content(kFirstFile).find("two"), std::string::npos);
    EXPECT_NE(files.content(kFirstFile).find("three"), std::string::npos);
    files.clock -= 5;  // a clock that went back flushes too
    sender->write(entry(u"four"));
    EXPECT_NE(files.content(kFirstFile).find("four"), std::string::npos);
}

TEST_F(LogFileSenderTest, FlushWritesOutWhatIsBuffered) {
    auto sender = make();
    sender->write(entry(u"one"));
    sender->write(entry(u"last words"));
    // Both entries have the same clock time, so the second one is inside the flush interval and
    // still buffered.
    EXPECT_EQ(files.content(kFirstFile).find("last words"), std::string::npos);
    sender->flush();
    EXPECT_NE(files.content(kFirstFile).find("last words"), std::string::npos);
}

TEST_F(LogFileSenderTest, WriteFailureClosesTheFileLogsAndReopensLater) {
    testing::ScopedLogCapture capture;
    auto sender = make();
    sender->write(entry(u"one"));
    // Taken before the failure, since the entry that fails is not added to the count in the
    // message.
    const int64_t written = sender->charactersWritten();
    files.files.at(kFirstFile)->failWrites = true;
    files.clock += 20;
    sender->write(entry(std::u16string(9000, u'x')));  // too large to buffer: written at once
    EXPECT_FALSE(sender->hasFile());
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(str(capture.entries()[0].message.textForm()),
              "quenbrook.LRT1011: [112] There is not enough space on the disk.: Send failed after " +
                  std::to_string(written));
    EXPECT_EQ(capture.entries()[0].level, 138);
    EXPECT_EQ(str(capture.entries()[0].group), "LogFileSnd");
    files.files.at(kFirstFile)->failWrites = false;
    files.clock += 1000;
    sender->write(entry(u"back"));
    sender->flush();
    EXPECT_TRUE(files.opens.back().append);
    EXPECT_NE(files.content(kFirstFile).find("  back\r\n"), std::string::npos);
}

TEST_F(LogFileSenderTest, WriteFailureLoggedThroughTheFailingSenderEnds) {
    auto sender = makeActive();
    log(Text(u"one"));
    files.files.at(kFirstFile)->failWrites = true;
    // Two seconds are past the open guard, so the failure entry can reopen the file once. That
    // attempt stamps the guard with the current time, and the next failure entry is dropped there.
    // Hence two opens: the one at construction and this one.
    files.clock += 2000;
    log(Text(std::u16string(9000, u'y')));
    // The failure entry came back to the sender, which reopened the file and failed
    // again; the second failure fell inside the open guard. No endless recursion.
    EXPECT_FALSE(sender->hasFile());
    EXPECT_EQ(files.opens.size(), 2u);
}

TEST_F(LogFileSenderTest, CodedBuildWithoutStringsFileSaysSoInTheFile) {
    auto& logger = NoServerLogInstance::instance();
    logger.resetForTesting();
    logger.setConsoleEnabled(false);
    // Built here rather than by make() because it needs a decoder factory and the coded flag. The
    // note is logged through the logger, so the sender has to be installed before the first entry.
    auto sender = std::make_shared<LogFileSender>(
        LogFileSettings{}, LogFileSender::Identity{u"NORMAL", u"kelvane", kCreation, kCreation}, files, nullptr,
        []() -> std::unique_ptr<LogTextFilter> { throw IoFailure(Text(u"gone")); }, true);
    logger.setFileSender(sender);
    logger.setFileEnabled(true);
    logger.activate();
    log(Text(u"X01"), Level::Info, Text(u"installer"));
    sender->flush();
    const std::string& content = files.content("log_NORMAL_kelvane_20261217_094700_1797500820123_a.txt");
    size_t note = content.find(
        "[LogFileSnddefbr]  No deobfuscation is done as we are missing the string file: "
        "quenbrook.LRT1010: gone\r\n");
    size_t coded = content.find("[installer defbr]  X01\r\n");
    EXPECT_NE(note, std::string::npos);
    EXPECT_NE(coded, std::string::npos);
    EXPECT_LT(note, coded);
}

}  // namespace
}  // namespace kelvane
