/*
 * Checks how a strings file, whose lines read "code" = "text";, becomes a filter that replaces
 * codes in log text, and how a sender takes up such a filter at most once. The decoder tests build
 * StringsFileDecoder from bytes in memory and run text through it. A malformed line is logged and
 * skipped, while codes that do not fit together make the constructor throw FormatError. The
 * considerDecoder tests pass the same flag and filter pointer to each call, since that pair
 * carries the state between calls.
 */
#include "log/strings_decoder.h"

#include <gtest/gtest.h>

#include <string>

#include "capture_sender.h"
#include "core/failure.h"

namespace kelvane {
namespace {

std::string str(const Text& t) {
    return narrow(t);
}

std::vector<uint8_t> bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Filters through a copy, so the decoder under test stays as it was built and can serve several
// expectations. The filter rewrites its argument in place, which is why the text comes in by value
// and is returned.
Text decoded(const StringsFileDecoder& decoder, Text text) {
    StringsFileDecoder copy = decoder;
    copy.filter(text);
    return text;
}

TEST(StringsFileDecoding, PlainBuildHasNoCodes) {
    EXPECT_FALSE(isCodedBuild());
}

TEST(StringsFileDecoding, ReplacesKnownCodesAndLogsBadLines) {
    // The capture has to exist before the decoder, because bad lines are logged while the
    // constructor reads the file.
    testing::ScopedLogCapture capture;
    StringsFileDecoder decoder(u"kelvane-1001150.strings",
                               bytes("//header\n\"X01\" = \"Hello\";\n\"X02\" = \"World\\n\";\n\n"));
    // The prefix is the longest start shared by the codes: X01 and X02 give X0. All codes have one
    // length, here 3, so a prefix hit tells how many characters to look up.
    EXPECT_EQ(str(decoder.prefix()), "X0");
    EXPECT_EQ(decoder.codeLength(), 3u);
    // The backslash and n in the file's second entry come out as a real line feed. X03 has the
    // right prefix and length but no entry, so it stays as written.
    EXPECT_EQ(decoded(decoder, u"X01 X02 X03"), u"Hello World\n X03");
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(str(capture.entries()[0].message.textForm()),
              "kelvane-1001150.strings:4: Bad format of line in strings file <>");
    EXPECT_EQ(capture.entries()[0].level, Level::Problem);
    EXPECT_EQ(str(capture.entries()[0].group), "LogDecode");
}

TEST(StringsFileDecoding, ReplacedTextIsNotSearchedAgain) {
    // The first line ends in CR LF and the second in a lone CR, and both must be accepted as line
    // ends for the two entries to load.
    StringsFileDecoder decoder(u"s", bytes("\"Q1\" = \"Q2\";\r\n\"Q2\" = \"two\";\r"));
    // The search goes on behind the inserted text. Q1 becomes Q2 and is left alone, then the
    // original Q2 becomes two; a second pass over the result would give twotwo.
    EXPECT_EQ(decoded(decoder, u"Q1Q2"), u"Q2two");
}

TEST(StringsFileDecoding, LaterEntryForTheSameCodeWins) {
    // A repeated code is not an error and is not logged as inconsistent; its text simply replaces
    // the earlier one.
    StringsFileDecoder decoder(u"s", bytes("\"A1\" = \"first\";\n\"A1\" = \"second\";\n"));
    EXPECT_EQ(decoded(decoder, u"A1"), u"second");
}

TEST(StringsFileDecoding, CodeCutByTheEndStaysUnchanged) {
    StringsFileDecoder decoder(u"s", bytes("\"ABC1\" = \"x\";\n\"ABC2\" = \"y\";\n"));
    // Codes are four characters long here and the prefix is ABC. The last ABC matches the prefix
    // with only three characters left, so it must be kept without reading past the end.
    EXPECT_EQ(decoded(decoder, u"ABC1 ABC"), u"x ABC");
    // An unknown code must not swallow what follows it: ABC9 is kept and the search still finds
    // ABC2 directly behind it.
    EXPECT_EQ(decoded(decoder, u"ABC9ABC2"), u"ABC9y");
}

TEST(StringsFileDecoding, FileWithoutEntriesChangesNothing) {
    StringsFileDecoder decoder(u"s", bytes("// nothing here\n"));
    // With no codes the prefix is empty, and an empty prefix would match at every position, so
    // filtering has to leave the text alone in this state.
    EXPECT_TRUE(decoder.prefix().empty());
    EXPECT_EQ(decoded(decoder, u"X01"), u"X01");
}

struct BadLineCase {
    const char* line;
};

class StringsFileBadLine : public ::testing::TestWithParam<BadLineCase> {};

TEST_P(StringsFileBadLine, IsLoggedAndSkipped) {
    testing::ScopedLogCapture capture;
    StringsFileDecoder decoder(u"f", bytes(std::string("\"K1\" = \"ok\";\n") + GetParam().line + "\n"));
    EXPECT_EQ(decoder.size(), 1u);
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(str(capture.entries()[0].message.textForm()),
              std::string("f:2: Bad format of line in strings file <") + GetParam().line + ">");
}

// In order: a code without quotes, a missing semicolon, no spaces around the equals sign, a line
// whose two quotes would have to serve as both the outer and the inner ones, and a comment that
// does not start in the first column.
INSTANTIATE_TEST_SUITE_P(Lines, StringsFileBadLine,
                         ::testing::Values(BadLineCase{"K2 = \"x\";"}, BadLineCase{"\"K2\" = \"x\""},
                                           BadLineCase{"\"K2\"=\"x\";"}, BadLineCase{"\" = \";"},
                                           BadLineCase{" // indented comment"}));

struct FailureCase {
    const char* content;
    const char* message;
};

class StringsFileInconsistent : public ::testing::TestWithParam<FailureCase> {};

// The exception leaves the constructor, so no decoder with half a table can come into use. FAIL is
// reached only if construction succeeds.
TEST_P(StringsFileInconsistent, FailsTheWholeDecoder) {
    try {
        StringsFileDecoder decoder(u"k.strings", bytes(GetParam().content));
        FAIL() << "no FormatError";
    } catch (const FormatError& e) {
        EXPECT_EQ(str(e.messageOrEmpty()), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, StringsFileInconsistent,
                         ::testing::Values(FailureCase{"\"X01\" = \"a\";\n//c\n\"X0002\" = \"b\";\n",
                                                       "k.strings:3: Different lengths of codes"},
                                           FailureCase{"\"X01\" = \"a\";\n\"Y01\" = \"b\";\n",
                                                       "k.strings:2: No common prefix for codes"}));

// A coded sender's once-only look at the strings file.
TEST(DecoderConsideration, MissingFileIsLoggedOnceAndFilterStays) {
    testing::ScopedLogCapture capture;
    bool considered = false;
    std::unique_ptr<LogTextFilter> filter = std::make_unique<IdentityTextFilter>();
    // Keeps the address of the first filter, so the test can prove that a failed load leaves that
    // very object in place and not merely an equal one.
    LogTextFilter* identity = filter.get();
    int loads = 0;
    auto load = [&]() -> std::unique_ptr<LogTextFilter> {
        ++loads;
        throw FileOpenError(u"kelvane-1001150.strings", 2, Text(u"The system cannot find the file specified."),
                            Text(u"[2] The system cannot find the file specified."));
    };
    considerDecoder(considered, filter, u"ConsoleSnd", load);
    // The first call has to mark the decoder as considered even though the load threw. Otherwise
    // this call would load again and log the same failure twice.
    considerDecoder(considered, filter, u"ConsoleSnd", load);
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(filter.get(), identity);
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(str(capture.entries()[0].message.textForm()),
              "No deobfuscation is done as we are missing the string file: quenbrook.LRT1012: [2] The system cannot "
              "find the file specified.");
    // The log group is the sender name handed to considerDecoder, so the message shows which
    // sender goes without a decoder.
    EXPECT_EQ(str(capture.entries()[0].group), "ConsoleSnd");
}

// Unlike a file that cannot be opened, running out of memory is not turned into a log entry; it
// passes through considerDecoder to the caller.
TEST(DecoderConsideration, OutOfMemoryPasses) {
    bool considered = false;
    std::unique_ptr<LogTextFilter> filter = std::make_unique<IdentityTextFilter>();
    EXPECT_THROW(
        considerDecoder(considered, filter, u"LogFileSnd",
                        []() -> std::unique_ptr<LogTextFilter> { throw OutOfMemoryError(Text(u"Out of memory!")); }),
        OutOfMemoryError);
}

TEST(DecoderConsideration, PlainSenderNeverLoads) {
    // In a plain build isCodedBuild() is false, so the flag starts as true and considerDecoder
    // returns without calling the loader.
    bool considered = !isCodedBuild();
    std::unique_ptr<LogTextFilter> filter = std::make_unique<IdentityTextFilter>();
    int loads = 0;
    considerDecoder(considered, filter, u"ConsoleSnd", [&]() -> std::unique_ptr<LogTextFilter> {
        ++loads;
        return nullptr;
    });
    EXPECT_EQ(loads, 0);
}

}  // namespace
}  // namespace kelvane
