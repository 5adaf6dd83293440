/*
 * Turns hand-made entries into text with the file and console formatters and compares the result
 * character by character. Both start their lines with the prefix built by entryPrefix, but the
 * file form adds a header line and a closing prefix-only line, while the console form trims the
 * message and leaves the header out. The filter passed in works on the text as it is built, so an
 * upper-casing filter makes its reach visible.
 */
#include "log/formatters.h"

#include <gtest/gtest.h>

#include <string>

#include "core/failure.h"

namespace kelvane {
namespace {

std::string str(const Text& t) {
    return narrow(t);
}

// Thread names, number and time are fixed, so the expected texts can be written out in full; only
// what a test varies is a parameter.
LogEntry entry(LogMessage message, Text description = Text(), Text group = u"installer", LogLevel level = Level::Info) {
    LogEntry e;
    e.threadGroupName = u"Main";
    e.threadName = u"Main-1";
    e.group = std::move(group);
    e.description = std::move(description);
    e.message = std::move(message);
    e.level = level;
    e.sequenceNumber = 7;
    e.time = 1797500821250;  // 2026-12-17 09:47:01.250 UTC
    return e;
}

std::string fileText(const LogEntry& e) {
    IdentityTextFilter identity;
    Text buffer;
    FileEntryFormatter().formatEntry(identity, buffer, e);
    return str(buffer);
}

std::string consoleText(const LogEntry& e) {
    IdentityTextFilter identity;
    Text buffer;
    ConsoleEntryFormatter().formatEntry(identity, buffer, e);
    return str(buffer);
}

// Upper-cases ASCII letters: shows where a sender's filter reaches.
class UpperCaseFilter : public LogTextFilter {
public:
    void filter(Text& buffer) override {
        // Lower and upper case ASCII letters lie 32 apart ('a' is 97, 'A' is 65). Digits,
        // punctuation and other characters stay as they are.
        for (char16_t& c : buffer)
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    }
};

struct PrefixCase {
    const char* group;
    const char* threadGroup;
    const char* prefix;
};

class EntryPrefixColumns : public ::testing::TestWithParam<PrefixCase> {};

// The group is padded to 10 characters and the thread group to 5: "installer" (9) gets one space,
// "Main" gets one, and an empty group becomes ten spaces. Longer names are kept whole, so
// "LongGroupName" pushes the bracket to the right.
TEST_P(EntryPrefixColumns, PadsButNeverCuts) {
    LogEntry e = entry(Text(u"m"), Text(), ascii(GetParam().group));
    e.threadGroupName = ascii(GetParam().threadGroup);
    IdentityTextFilter identity;
    EXPECT_EQ(str(entryPrefix(identity, e)), GetParam().prefix);
}

INSTANTIATE_TEST_SUITE_P(Names, EntryPrefixColumns,
                         ::testing::Values(PrefixCase{"installer", "Main", "[installer Main ]  "},
                                           PrefixCase{"ConsoleSnd", "Main", "[ConsoleSndMain ]  "},
                                           PrefixCase{"", "defbr", "[          defbr]  "},
                                           PrefixCase{"LogFileSnd", "LongGroupName", "[LogFileSndLongGroupName]  "}));

TEST(EntryPrefix, FilterSeesBothNames) {
    LogEntry e = entry(Text(u"m"), Text(), u"abc");
    UpperCaseFilter upper;
    EXPECT_EQ(str(entryPrefix(upper, e)), "[ABC       MAIN ]  ");
}

// The text ends after the last prefix without a line end; the file sender adds that when it
// writes. An empty description still leaves "Desc: " with its space.
TEST(FileEntryText, OneLineMessageGivesHeaderMessageAndPrefixOnlyLine) {
    EXPECT_EQ(fileText(entry(Text(u"Plugin has exit"))),
              "[installer Main ]  #:7 | 2026-12-17 09:47:01.250 | Level: INFO | Thread: Main-1 | Desc: \r\n"
              "[installer Main ]  Plugin has exit\r\n"
              "[installer Main ]  ");
}

TEST(FileEntryText, DescriptionAndNullMessage) {
    EXPECT_EQ(fileText(entry(LogMessage(), u"When writing file x: ")),
              "[installer Main ]  #:7 | 2026-12-17 09:47:01.250 | Level: INFO | Thread: Main-1 | Desc: When "
              "writing file x: \r\n"
              "[installer Main ]  (null)\r\n"
              "[installer Main ]  ");
}

// The line feed and the CR LF pair each end one line, so the pair is not doubled. The final "\n"
// opens one more, empty line, which is why two bare prefixes follow "c\rd".
TEST(FileEntryText, EveryLineEndBecomesCrLfButLoneCrStays) {
    EXPECT_EQ(fileText(entry(Text(u"a\nb\r\nc\rd\n"))),
              "[installer Main ]  #:7 | 2026-12-17 09:47:01.250 | Level: INFO | Thread: Main-1 | Desc: \r\n"
              "[installer Main ]  a\r\n"
              "[installer Main ]  b\r\n"
              "[installer Main ]  c\rd\r\n"
              "[installer Main ]  \r\n"
              "[installer Main ]  ");
}

struct LevelCase {
    LogLevel level;
    const char* name;
};

class FileEntryLevel : public ::testing::TestWithParam<LevelCase> {};

// 138 is 128 + 10 and 0x1000 + 15 keeps 15 in its low seven bits, so they give WARNING and INFO. A
// level without a name prints its number with the 0x80 bit still in it: 0x80 + 7 gives
// UNDEFINED(135), not 7.
TEST_P(FileEntryLevel, NamesTheLowSevenBits) {
    std::string text = fileText(entry(Text(u"m"), Text(), u"g", GetParam().level));
    // The bars on both sides make the name fill the whole field, so a longer name that merely
    // contains it does not match.
    EXPECT_NE(text.find(std::string(" | Level: ") + GetParam().name + " | "), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Levels, FileEntryLevel,
                         ::testing::Values(LevelCase{5, "ERROR"}, LevelCase{138, "WARNING"}, LevelCase{12, "PROBLEM"},
                                           LevelCase{0x1000 + 15, "INFO"}, LevelCase{20, "DEBUG"},
                                           LevelCase{100, "UNIMPORTANT"}, LevelCase{7, "UNDEFINED(7)"},
                                           LevelCase{0x80 + 7, "UNDEFINED(135)"}));

TEST(FileEntryText, FailurePrintsClassLineFramesAndMapLineAllPrefixed) {
    FormatError failure(Text(u"bad data"));
    // The zero address in the middle is left out of the output: three frames go in, two "at" lines
    // come out.
    failure.setStack(StackTrace{true, {0x401000, 0, 0x402abc}});
    EXPECT_EQ(fileText(entry(LogMessage(failure), Text(), u"throwable")),
              "[throwable Main ]  #:7 | 2026-12-17 09:47:01.250 | Level: INFO | Thread: Main-1 | Desc: \r\n"
              "[throwable Main ]  quenbrook.LRT1021: bad data\r\n"
              "[throwable Main ]  \tat 0x401000\r\n"
              "[throwable Main ]  \tat 0x402abc\r\n"
              "[throwable Main ]  (Deobfuscation file: win32_i386_ansi:kelvane-1001150.lrtmap)\r\n"
              "[throwable Main ]  ");
}

// StackTrace{} means no trace was taken; {true, {}} means one was taken but has no frames, and
// each has its own line. An empty message prints like none at all, without ": " after the class.
TEST(FileEntryText, FailureWithoutOrWithEmptyStack) {
    RuntimeFailure none;
    none.setStack(StackTrace{});
    EXPECT_NE(fileText(entry(LogMessage(none)))
                  .find("quenbrook.LRT1042\r\n[installer Main ]  \t(No stacktrace available)\r\n"),
              std::string::npos);
    RuntimeFailure empty(Text(u""));
    empty.setStack(StackTrace{true, {}});
    EXPECT_NE(
        fileText(entry(LogMessage(empty))).find("quenbrook.LRT1042\r\n[installer Main ]  \t(Empty stacktrace)\r\n"),
        std::string::npos);
}

TEST(FileEntryText, FilterRunsOverTheWholeEntry) {
    UpperCaseFilter upper;
    // Text already in the buffer must survive: the formatter appends, and the filter works only on
    // the new part. Within that part it also reaches fixed words such as "Level:".
    Text buffer = u"kept:";
    FileEntryFormatter().formatEntry(upper, buffer, entry(Text(u"quiet"), Text(), u"grp"));
    EXPECT_EQ(str(buffer),
              "kept:[GRP       MAIN ]  #:7 | 2026-12-17 09:47:01.250 | LEVEL: INFO | THREAD: MAIN-1 | DESC: \r\n"
              "[GRP       MAIN ]  QUIET\r\n"
              "[GRP       MAIN ]  ");
}

struct ConsoleCase {
    const char* name;
    const char16_t* description;
    const char16_t* message;
    const char* expected;
};

class ConsoleEntryText : public ::testing::TestWithParam<ConsoleCase> {};

// "  done\n" loses its blanks and line end on both sides, and a message of blanks leaves just the
// prefix. A description that is not blank gets its own line with a colon after it. Lines are
// joined with "\n" here, not "\r\n" as in the file form.
TEST_P(ConsoleEntryText, TrimsTheMessageAndShowsOnlyANonBlankDescription) {
    const ConsoleCase& c = GetParam();
    EXPECT_EQ(consoleText(entry(Text(c.message), Text(c.description))), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ConsoleEntryText,
    ::testing::Values(ConsoleCase{"Plain", u"", u"Plugin has exit", "[installer Main ]  Plugin has exit"},
                      ConsoleCase{"TrailingLineFeed", u"", u"  done\n", "[installer Main ]  done"},
                      ConsoleCase{"BlankDescription", u" \t", u"m", "[installer Main ]  m"},
                      ConsoleCase{
                          "Description", u"When reading x", u"m\nsecond",
                          "[installer Main ]  When reading x:\n[installer Main ]  m\n[installer Main ]  second"},
                      ConsoleCase{"EmptyMessage", u"", u"   ", "[installer Main ]  "}),
    [](const ::testing::TestParamInfo<ConsoleCase>& info) { return std::string(info.param.name); });

// With a failure the description stands after "Desc: " and gets no colon at its end. Its line ends
// in "\n", while the lines of the failure text end in "\r\n" and are followed by a bare prefix.
TEST(ConsoleEntryTextFailure, ShowsDescriptionThenFailureText) {
    FormatError failure(Text(u"bad"));
    failure.setStack(StackTrace{true, {0x10}});
    EXPECT_EQ(consoleText(entry(LogMessage(failure), u"When parsing")),
              "[installer Main ]  Desc: When parsing\n"
              "[installer Main ]  quenbrook.LRT1021: bad\r\n"
              "[installer Main ]  \tat 0x10\r\n"
              "[installer Main ]  (Deobfuscation file: win32_i386_ansi:kelvane-1001150.lrtmap)\r\n"
              "[installer Main ]  ");
}

}  // namespace
}  // namespace kelvane
