/*
 * Checks the text helpers: percent formatting, command-line quoting, escape decoding, trimming,
 * case mapping, splitting, path joining and the wording of system errors. Most cases are tables of
 * inputs and expected results. Formatting and error wording also write to the log, so those cases
 * install a log capture before the call and then inspect its entries. Quoting is checked twice,
 * against fixed results and through a small splitter that must recover the argument.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "capture_sender.h"
#include "support/strings.h"

namespace kelvane {
namespace {

using Args = std::vector<std::optional<Text>>;

TEST(PercentFormat, SubstitutesPositionalArguments) {
    // The capture must exist before the first call, because the check after the loop relies on it
    // to show that no row logged anything.
    testing::ScopedLogCapture capture;
    struct Case {
        const char16_t* pattern;
        Args args;
        const char16_t* expected;
    };
    // Index 0 names no argument, so the placeholder itself is kept in an extra pair of brackets.
    // An absent argument is written as the word null.
    const Case cases[] = {
        {u"%1 of %2", {u"3", u"5"}, u"3 of 5"},
        {u"%2 before %1", {u"a", u"b"}, u"b before a"},
        {u"100%%", {}, u"100%"},
        {u"%1%1", {u"x"}, u"xx"},
        {u"[%0]", {}, u"[[%0]]"},
        {u"%1", {std::nullopt}, u"null"},
        {u"a%!b", {}, u"ab"},  // "%" and an unknown character are dropped
        {u"plain", {}, u"plain"},
        {u"", {}, u""},
        {u"%1 \u00E9", {u"\u20AC"}, u"\u20AC \u00E9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.pattern));
        EXPECT_EQ(format(c.pattern, c.args), c.expected);
    }
    EXPECT_TRUE(capture.entries().empty());
}

TEST(PercentFormat, LettersIndexArgumentsFromTen) {
    Args args;
    // Thirty-five arguments fill every index: digits give 1 to 9, and letters in either case give
    // 10 to 35, so a is 10 and z is 35.
    for (int i = 1; i <= 35; ++i) {
        args.push_back(u"<" + decimalText(i) + u">");
    }
    EXPECT_EQ(format(u"%9%a%A%z%Z", args), u"<9><10><10><35><35>");
}

TEST(PercentFormat, ArgumentsAreNotFormattedAgain) {
    // The inserted text is not scanned for placeholders; otherwise its %2 would be looked up and
    // its %% would shrink to one sign.
    EXPECT_EQ(format(u"%1", {u"%2 %%"}), u"%2 %%");
}

TEST(PercentFormat, LogsTroubleAndGoesOn) {
    struct Logged {
        const char16_t* text;
        LogLevel level;
    };
    struct Case {
        const char16_t* pattern;
        Args args;
        const char16_t* expected;
        std::vector<Logged> logged;
    };
    // A placeholder without an argument adds nothing to the result and does not count as a use. So
    // %3 with one argument logs twice, once for the missing argument and once because the given
    // one stays unused, while %1%3 uses its only argument and logs once.
    const Case cases[] = {
        {u"%3",
         {u"a"},
         u"",
         {{u"Format %3 refer to argument larger than given.", 138},
          {u"Too many (unused) arguments to format string: %3", Level::Warning}}},
        {u"%1%3", {u"a"}, u"a", {{u"Format %1%3 refer to argument larger than given.", 138}}},
        {u"50%", {}, u"50", {{u"Format 50% ends with a single %", 138}}},
        {u"%1", {u"a", u"b"}, u"a", {{u"Too many (unused) arguments to format string: %1", Level::Warning}}},
        {u"none", {u"a"}, u"none", {{u"Too many (unused) arguments to format string: none", Level::Warning}}},
        {u"%2", {u"a", u"b"}, u"b", {}},  // the highest index counts, not each one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.pattern));
        // A new capture for each row keeps the entries of earlier rows out of the count.
        testing::ScopedLogCapture capture;
        EXPECT_EQ(format(c.pattern, c.args), c.expected);
        // This has to stop the test on a mismatch, since the loop below indexes both lists by the
        // expected size.
        ASSERT_EQ(capture.entries().size(), c.logged.size());
        for (size_t i = 0; i < c.logged.size(); ++i) {
            EXPECT_EQ(capture.entries()[i].message.textForm(), c.logged[i].text);
            EXPECT_EQ(capture.entries()[i].level, c.logged[i].level);
            EXPECT_EQ(capture.entries()[i].group, u"StringMisc");
        }
    }
}

TEST(CommandLineQuoting, QuotesOnlyWhatTheSplitterNeeds) {
    struct Case {
        const char16_t* argument;
        const char16_t* expected;
    };
    // Quotes are added for an empty argument, a blank, a tab or a quote. Inside them, backslashes
    // double only where a quote follows, including the closing one. With one backslash before a
    // quote, the backslash becomes two and a third escapes the quote; with two backslashes the
    // result is four plus one.
    const Case cases[] = {
        {u"", u"\"\""},
        {u"-inv:installer", u"-inv:installer"},
        {u"C:\\dir\\", u"C:\\dir\\"},  // no blank: a trailing backslash is literal
        {u"C:\\Program Files\\x.exe", u"\"C:\\Program Files\\x.exe\""},
        {u"C:\\Program Files\\", u"\"C:\\Program Files\\\\\""},
        {u"a\"b", u"\"a\\\"b\""},
        {u"a\\\"b", u"\"a\\\\\\\"b\""},
        {u"a\\\\\"b c", u"\"a\\\\\\\\\\\"b c\""},
        {u"a\\b c", u"\"a\\b c\""},  // backslashes not before a quote stay single
        {u"tab\there", u"\"tab\there\""},
        {u"\"", u"\"\\\"\""},
        {u"x\\\\", u"x\\\\"},
        {u"x y\\\\", u"\"x y\\\\\\\\\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.argument));
        EXPECT_EQ(quoteArgument(c.argument), c.expected);
    }
}

// The Windows splitter's rules for one quoted argument, to check that quoting round-trips.
Text splitOne(const Text& quoted) {
    Text out;
    bool inQuotes = false;
    size_t i = 0;
    while (i < quoted.size()) {
        size_t backslashes = 0;
        while (i < quoted.size() && quoted[i] == u'\\') {
            ++backslashes;
            ++i;
        }
        // A run of backslashes can be judged only once the character after it is known. Before a
        // quote, each pair stands for one backslash: three give one backslash and a literal quote,
        // while two give one backslash and a quote that opens or closes the quoted part.
        if (i < quoted.size() && quoted[i] == u'"') {
            out.append(backslashes / 2, u'\\');
            if (backslashes % 2 == 1) {
                out += u'"';
            } else {
                inQuotes = !inQuotes;
            }
            ++i;
            continue;
        }
        // With no quote after the run, every backslash is literal. The run may also end the text,
        // hence the bounds test before the next character is read.
        out.append(backslashes, u'\\');
        if (i < quoted.size()) {
            if (!inQuotes && quoted[i] == u' ') {
                // This records the failure without stopping, so the blank is still copied and the
                // caller's comparison also runs.
                ADD_FAILURE() << "unquoted blank splits the argument";
            }
            out += quoted[i++];
        }
    }
    return out;
}

TEST(CommandLineQuoting, SplitterGivesTheArgumentBack) {
    // Several of these put backslashes right before a quote or at the end. In the share path, the
    // final backslash must be doubled, or the closing quote would be read as a literal one.
    const char16_t* arguments[] = {u"a b",   u"a\"b c", u"\\\\server\\share dir\\", u"\"\"",
                                   u"x\\\"", u" ",      u"-afterinstall:a b",       u"\\ \\\"\\"};
    for (const char16_t* argument : arguments) {
        SCOPED_TRACE(narrow(argument));
        EXPECT_EQ(splitOne(quoteArgument(argument)), argument);
    }
}

TEST(EscapeDecoding, DecodesEveryEscapeForm) {
    const TextPosition position{u"kelvane.strings", 3};
    struct Case {
        const char16_t* text;
        Text expected;
    };
    // One pair of outer quotes is removed, but only when both are there. Octal escapes take up to
    // three digits if the first is 0 to 3, otherwise two: \7777 is \77, a question mark, followed
    // by the text 77. A digit outside 0 to 7 ends the escape, so \18 is the unit 1 and then an 8.
    // An unknown escape such as \q just loses its backslash.
    const Case cases[] = {
        {u"plain", u"plain"},
        {u"\"quoted\"", u"quoted"},
        {u"\"", u"\""},  // one quote alone is kept
        {u"\"\"", u""},
        {u"\"open", u"\"open"},
        {u"a\\nb\\tc", u"a\nb\tc"},
        {u"\\b\\f\\r", u"\b\f\r"},
        {u"\\u0041\\u00e9\\u20AC", u"A\u00E9\u20AC"},
        {u"\\101", u"A"},
        {u"\\0", Text(1, u'\0')},
        {u"\\377x", u"\u00FFx"},
        {u"\\400", u" 0"},  // first digit 4-7: at most two digits
        {u"\\7777", u"\u003F77"},
        {u"\\18", u"\u00018"},
        {u"\\\\", u"\\"},
        {u"\\\"", u"\""},
        {u"\\q", u"q"},
        {u"\"\\n\"", u"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.text));
        EXPECT_EQ(unescape(position, c.text), c.expected);
    }
}

TEST(EscapeDecoding, FailuresNameThePosition) {
    struct Case {
        TextPosition position;
        const char16_t* text;
        const char16_t* message;
    };
    // In the last row the outer quotes go first, so the escape runs into the end of the text and
    // the closing quote is not reported as a bad hex digit.
    const Case cases[] = {
        {{u"s.strings", 7}, u"abc\\", u"s.strings:7: String literal ends in mid-escape"},
        {{u"s.strings", 7}, u"\\u12", u"s.strings:7: String literal ends in mid-escape"},
        {{u"s.strings", 0}, u"\\u12G4", u"s.strings: Non-hex-digit 'G' in \\uXXXX escape"},
        {{u"in", 12}, u"\"\\u\"", u"in:12: String literal ends in mid-escape"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.text));
        try {
            unescape(c.position, c.text);
            // Unlike FAIL, this lets the remaining rows run.
            ADD_FAILURE() << "no failure";
        } catch (const FormatError& e) {
            EXPECT_EQ(e.messageOrEmpty(), c.message);
        }
    }
}

TEST(TextPositionText, NameAloneForLineZero) {
    // The extra parentheses are needed because the preprocessor would take the comma inside the
    // braces as a separator between macro arguments.
    EXPECT_EQ((TextPosition{u"a.xml", 0}.text()), u"a.xml");
    EXPECT_EQ((TextPosition{u"a.xml", 1}.text()), u"a.xml:1");
}

TEST(TextHelpers, TrimRemovesControlsAndBlanksOnly) {
    EXPECT_EQ(trim(u" \t\r\n x y \x01"), u"x y");
    // The no-break space lies above U+0020 and is kept, whereas the control character U+0001 in
    // the line above is removed.
    EXPECT_EQ(trim(u"\u00A0x\u00A0"), u"\u00A0x\u00A0");
    EXPECT_EQ(trim(u"   "), u"");
    EXPECT_EQ(trim(u""), u"");
}

TEST(TextHelpers, CaseMappingFollowsTheUnicodeTables) {
    struct Case {
        Text text;
        Text lower;
        Text upper;
    };
    const Case cases[] = {
        {u"Abc-09", u"abc-09", u"ABC-09"},
        {u"\u00C9t\u00E9", u"\u00E9t\u00E9", u"\u00C9T\u00C9"},
        {u"\u0100\u0101\u0178\u00FF", u"\u0101\u0101\u00FF\u00FF", u"\u0100\u0100\u0178\u0178"},
        {u"\u0391\u03C9\u0416\u0436", u"\u03B1\u03C9\u0436\u0436", u"\u0391\u03A9\u0416\u0416"},
        {u"\u0130", u"i", u"\u0130"},
        {u"\u00DF", u"\u00DF", u"\u00DF"},  // no one-to-one upper case
        {u"\uFF21\uFF41", u"\uFF41\uFF41", u"\uFF21\uFF21"},
        {u"\u4E2D\uAC00", u"\u4E2D\uAC00", u"\u4E2D\uAC00"},
        {u"\U0001F600", u"\U0001F600", u"\U0001F600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.text));
        EXPECT_EQ(toLowerCase(c.text), c.lower);
        EXPECT_EQ(toUpperCase(c.text), c.upper);
    }
}

TEST(TextHelpers, SplitKeepsOrDropsEmptyParts) {
    using Parts = std::vector<Text>;
    // Three separators always delimit four parts when empty ones are kept, including the one after
    // the last comma.
    EXPECT_EQ(split(u"a,,b,", u',', true), (Parts{u"a", u"", u"b", u""}));
    EXPECT_EQ(split(u"a,,b,", u',', false), (Parts{u"a", u"b"}));
    // Keeping empty parts turns an empty text into one empty part, not into none; dropping them
    // gives an empty list.
    EXPECT_EQ(split(u"", u',', true), (Parts{u""}));
    EXPECT_EQ(split(u"", u',', false), Parts{});
    EXPECT_EQ(split(u"abc", u',', false), (Parts{u"abc"}));
    EXPECT_EQ(join(split(u"x;y;;z", u';', true), u';'), u"x;y;;z");
    EXPECT_EQ(join({}, u','), u"");
    EXPECT_EQ(join({u"a"}, u','), u"a");
}

TEST(TextHelpers, ReplaceAllIsLeftToRightAndNonOverlapping) {
    // The search resumes after each match, so aaaa holds two matches, at 0 and 2, and not three.
    EXPECT_EQ(replaceAll(u"aaaa", u"aa", u"b"), u"bb");
    EXPECT_EQ(replaceAll(u"a.b.c", u".", u"\\."), u"a\\.b\\.c");
    EXPECT_EQ(replaceAll(u"abc", u"", u"x"), u"abc");
    EXPECT_EQ(replaceAll(u"abc", u"abc", u""), u"");
    // The replacement contains the search text but is not searched again, so the text grows by one
    // letter only.
    EXPECT_EQ(replaceAll(u"xax", u"a", u"aa"), u"xaax");
}

TEST(TextHelpers, PadLeftAndAsciiTest) {
    EXPECT_EQ(padLeft(u"7", u'0', 3), u"007");
    // The width is a minimum: longer text is returned whole, not cut.
    EXPECT_EQ(padLeft(u"1234", u'0', 3), u"1234");
    EXPECT_EQ(padLeft(u"", u' ', 2), u"  ");
    EXPECT_TRUE(isAscii(u""));
    EXPECT_TRUE(isAscii(u"abc\u007F"));
    EXPECT_FALSE(isAscii(u"ab\u0080"));
}

TEST(TextHelpers, ChildPathRefusesNamesThatClimbOut) {
    EXPECT_EQ(childPath(u"C:\\a", u"b.txt"), std::optional<Text>(u"C:\\a\\b.txt"));
    EXPECT_EQ(childPath(u"C:\\a\\", u"b\\c"), std::optional<Text>(u"C:\\a\\b\\c"));
    EXPECT_EQ(childPath(u"", u"b"), std::optional<Text>(u"b"));
    EXPECT_EQ(childPath(u"C:\\a", u"..\\..\\Windows"), std::nullopt);
    // A part that is exactly two dots is refused even here, where the resolved path would still
    // lie under the parent. A name that merely starts with a dot is accepted.
    EXPECT_EQ(childPath(u"C:\\a", u"x\\..\\y"), std::nullopt);
    EXPECT_EQ(childPath(u"C:\\a", u".."), std::nullopt);
    EXPECT_EQ(childPath(u"C:\\a", u".hidden"), std::optional<Text>(u"C:\\a\\.hidden"));
}

TEST(UserFacingMessages, SystemErrorMessageRule) {
    struct Case {
        int32_t code;
        std::optional<Text> text;
        const char16_t* expected;
    };
    // Code -1 is left out when there is a text to show, yet it still appears when there is none.
    // Other negative codes are printed as signed decimals.
    const Case cases[] = {
        {5, Text(u"Access is denied."), u"[5] Access is denied."},
        {2, Text(u"The system cannot find the file specified."), u"[2] The system cannot find the file specified."},
        {-1, Text(u"Something"), u"Something"},
        {32, std::nullopt, u"Error 32"},
        {-1, std::nullopt, u"Error -1"},
        {-2147024891, Text(u"Access denied."), u"[-2147024891] Access denied."},
    };
    for (const auto& c : cases) EXPECT_EQ(systemErrorMessage(c.code, c.text), c.expected);
}

TEST(UserFacingMessages, SystemErrorsLoseTheirSubject) {
    testing::ScopedLogCapture capture;
    const FileOpenError failure(u"C:\\secret\\path.txt", 32, Text(u"The file is in use."),
                                Text(u"[32] The file is in use."));
    // The path is left out of the returned message, while the log entry checked below keeps it
    // along with the other details.
    const Text message = messageWithoutSubject(failure);
    EXPECT_EQ(message, u"[32] The file is in use.");
    EXPECT_EQ(message.find(u"secret"), Text::npos);
    // Stops here if nothing was captured, because the next line reads the first entry.
    ASSERT_EQ(capture.entries().size(), 1u);
    const LogEntry& e = capture.entries()[0];
    EXPECT_EQ(e.level, Level::Info);
    EXPECT_EQ(e.group, u"");
    EXPECT_EQ(e.message.textForm(),
              u"getMsgNoFile has a native exception with:\nerror:32\nfile:C:\\secret\\path.txt\nmsg:The file is in "
              u"use.\ngetMessage:[32] The file is in use.\ntoString:" +
                  failure.text());
}

TEST(UserFacingMessages, SystemErrorWithoutTextGivesTheCode) {
    testing::ScopedLogCapture capture;
    const SystemError failure(u"HKCU\\x", 1234, std::nullopt, std::nullopt);
    // With neither a system text nor a message, the code alone has to make up the result.
    EXPECT_EQ(messageWithoutSubject(failure), u"Error 1234");
    ASSERT_EQ(capture.entries().size(), 1u);
    // The line breaks at both ends of the fragment make sure that each field holds exactly the
    // word (null) and nothing more.
    EXPECT_NE(capture.entries()[0].message.textForm().find(u"\nmsg:(null)\ngetMessage:(null)\n"), Text::npos);
}

TEST(UserFacingMessages, AbsentSubjectIsLoggedAsNull) {
    testing::ScopedLogCapture capture;
    const SystemError failure(std::nullopt, 5, Text(u"Access is denied."), Text(u"[5] Access is denied."));
    EXPECT_EQ(messageWithoutSubject(failure), u"[5] Access is denied.");
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_NE(capture.entries()[0].message.textForm().find(u"\nerror:5\nfile:(null)\nmsg:Access is denied.\n"),
              Text::npos);
}

TEST(UserFacingMessages, OtherFailuresKeepTheirMessage) {
    testing::ScopedLogCapture capture;
    EXPECT_EQ(messageWithoutSubject(FormatError(Text(u"bad data"))), u"bad data");
    // A failure without a message gives the user an empty text, but the log still records it as
    // (null).
    EXPECT_EQ(messageWithoutSubject(RuntimeFailure()), u"");
    // Each call logs one entry, and they are read back in call order.
    ASSERT_EQ(capture.entries().size(), 2u);
    EXPECT_EQ(capture.entries()[0].message.textForm(), u"getMsgNoFile has NO native exception with bad data");
    EXPECT_EQ(capture.entries()[0].level, Level::Info);
    EXPECT_EQ(capture.entries()[1].message.textForm(), u"getMsgNoFile has NO native exception with (null)");
}

}  // namespace
}  // namespace kelvane
