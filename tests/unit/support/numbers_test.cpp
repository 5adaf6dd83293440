/*
 * Pins down how text becomes integers, longs and booleans, and how numbers become text again. Most
 * cases run a table of inputs through one parser: success rows compare the value, and failure rows
 * compare the entire message, which a shared helper obtains by catching the exception. Integer and
 * long parsing share most of their syntax but differ in range, message prefix and the base-32
 * form. The last cases feed printed numbers back into the long parser to show that the two
 * directions agree.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "support/strings.h"

namespace kelvane {
namespace {

// Runs the parser and turns the exception into text that a test can compare. The prefix on the
// second type lets a test tell which of the two was thrown, and the closing marker makes an
// unexpected success fail the comparison. An exception of an unrelated type passes through to the
// test framework.
template <typename Parse>
Text failureMessage(Parse parse) {
    try {
        parse();
    } catch (const FormatError& e) {
        return e.messageOrEmpty();
    } catch (const NumberFormatError& e) {
        return u"NumberFormatError: " + e.messageOrEmpty();
    }
    return u"<no failure>";
}

TEST(IntParsing, ReadsDecimalHexSuffixesAndGrouping) {
    struct Case {
        const char16_t* text;
        int32_t expected;
    };
    // Fractions are cut towards zero after scaling, so 1.5k gives 1500 while 1.9 gives 1 and -2.5
    // gives -2. Plain suffixes scale by powers of 1000 and those with an i by powers of 1024, so
    // 10Ki is 10 · 1024 = 10240. Hexadecimal fills the 32 bits as a pattern, which is why
    // 0xFFFFFFFF is accepted as -1 although 4294967295 in decimal is refused. Apostrophes group
    // decimal digits by three and hexadecimal digits by four.
    const Case cases[] = {
        {u"0", 0},
        {u"42", 42},
        {u" \t42\r\n", 42},
        {u"-42", -42},
        {u"- 42", -42},
        {u"-2147483648", std::numeric_limits<int32_t>::min()},
        {u"2147483647", std::numeric_limits<int32_t>::max()},
        {u"1'000", 1000},
        {u"1'000'000", 1000000},
        {u"12'345.6", 12345},
        {u"5M", 5000000},
        {u"3k", 3000},
        {u"3K", 3000},
        {u"2G", 2000000000},
        {u"1.5k", 1500},
        {u"0.001k", 1},
        {u"2.5", 2},
        {u"-2.5", -2},
        {u"1.9", 1},
        {u"10Ki", 10240},
        {u"1Mi", 1048576},
        {u"1Gi", 1073741824},
        {u"1.5Ki", 1536},
        {u"-2Gi", std::numeric_limits<int32_t>::min()},
        {u"0x10", 16},
        {u"0XfF", 255},
        {u"0x7fff'ffff", std::numeric_limits<int32_t>::max()},
        {u"0xFFFFFFFF", -1},
        {u"0x8000'0000", std::numeric_limits<int32_t>::min()},
        {u"-0x10", -16},
        {u"-0x80000000", std::numeric_limits<int32_t>::min()},
        {u"\u0661\u0662", 12},      // Arabic-Indic digits
        {u"\uFF11\uFF10k", 10000},  // full-width digits
        {u"2147483k", 2147483000},
        {u"007", 7},
    };
    for (const auto& c : cases) {
        // All rows share the same assertion, so the trace is what tells which input failed.
        SCOPED_TRACE(narrow(c.text));
        EXPECT_EQ(parseInt(c.text), c.expected);
    }
}

TEST(IntParsing, FailuresQuoteTheTextAndTheReason) {
    struct Case {
        // An absent text is a case of its own: it is reported as a null string, not as an empty
        // one.
        std::optional<Text> text;
        const char16_t* reason;
    };
    // The reason depends on where the value stops fitting. 2147483648 still fits in 32 unsigned
    // bits and fails only as a signed int, while 4294967296 is 2^32 and fails earlier. Scaling has
    // the same two steps: 2Gi is 2^31, 4Gi is 2^32. 306783379k guards against checking only the
    // wrapped product: 306783379000 modulo 2^32 is 1840700984, which would pass as a positive int.
    const Case cases[] = {
        {std::nullopt, u"null string"},
        {u"", u"Empty string"},
        {u"  ", u"Empty string"},
        {u"-", u"Empty string"},
        {u"0x", u"Empty string"},
        {u"1'00", u"Missing or misplaced apostrophe"},
        {u"12'34", u"Missing or misplaced apostrophe"},
        {u"1''000", u"Missing or misplaced apostrophe"},
        {u"1'000.1234", u"Missing or misplaced apostrophe"},
        {u"1'000'", u"Missing or misplaced apostrophe"},
        {u"0x1'000", u"Missing or misplaced apostrophe"},
        {u"2147483648", u"Too large to fit in a signed int"},
        {u"4294967295", u"Too large to fit in a signed int"},
        {u"2147484k", u"Too large to fit in a signed int"},
        {u"2Gi", u"Too large to fit in a signed int"},
        {u"-2147483649", u"Too negative to fit in an int"},
        {u"-0x80000001", u"Too negative to fit in an int"},
        {u"4294967296", u"Value is too large for an int"},
        {u"0x100000000", u"Value is too large for an int"},
        {u"4Gi", u"Scaled value is too large for an int"},
        {u"306783379k", u"Scaled value is too large for an int"},
        {u"1T", u"Scaled value is too large for an int"},
        {u"1Ti", u"Binary suffix too large for an int"},
        {u"12x", u"'x' is not a valid digit"},
        {u"55i", u"'i' is not a valid digit"},
        {u"Ki", u"'K' is not a valid digit"},
        {u"k", u"'k' is not a valid digit"},
        {u"1.2.3", u"'.' is not a valid digit"},
        {u"0x1.5", u"'.' is not a valid digit"},
        {u"0x1k", u"'k' is not a valid digit"},
        {u"+5", u"'+' is not a valid digit"},
        {u"--5", u"'-' is not a valid digit"},
        {u"1 000", u"' ' is not a valid digit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.text.value_or(u"(absent)")));
        // The text is quoted as it was given, before trimming, so the row of two blanks expects
        // both blanks between the quotes.
        const Text expected = u"Bad integer '" + c.text.value_or(u"(null)") + u"': " + c.reason;
        EXPECT_EQ(failureMessage([&] { parseInt(c.text); }), expected);
    }
}

TEST(LongParsing, ReadsTheFullSixtyFourBits) {
    struct Case {
        const char16_t* text;
        int64_t expected;
    };
    // The 0Z form holds 13 base-32 digits, least significant first, so a 1 in second place is
    // worth 32. Thirteen digits carry 65 bits, one more than fits: a final V is 31 · 2^60, which
    // modulo 2^64 leaves 15 · 2^60.
    const Case cases[] = {
        {u"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {u"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {u"9'223'372'036'854'775'807", std::numeric_limits<int64_t>::max()},
        {u"4294967296", 4294967296},
        {u"4Gi", int64_t{4} << 30},
        {u"1Ei", int64_t{1} << 60},
        {u"5T", 5000000000000},
        {u"9E", 9000000000000000000},
        {u"0xFFFFFFFFFFFFFFFF", -1},
        {u"0x7FFF'FFFF'FFFF'FFFF", std::numeric_limits<int64_t>::max()},
        {u"0Z1000000000000", 1},
        {u"0z1000000000000", 1},
        {u" 0ZA000000000000 ", 10},
        {u"0Z0100000000000", 32},
        {u"0Z000000000000V", static_cast<int64_t>(uint64_t{0xF} << 60)},  // the top bit falls off
        {u"0Zvvvvvvvvvvvvv", -1},                                         // 65 one bits, modulo 2^64
        {u"0Z000000000000g", 0},                                          // 16 · 2^60 = 2^64
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.text));
        EXPECT_EQ(parseLong(c.text), c.expected);
    }
}

TEST(LongParsing, FailuresHaveTheLongPrefix) {
    struct Case {
        std::optional<Text> text;
        const char16_t* reason;
    };
    // 8Ei is 8 · 2^60 = 2^63, one past the largest long, so it fails the signed check. 16Ei is
    // 2^64 and already fails while scaling.
    const Case cases[] = {
        {std::nullopt, u"null string"},
        {u"9223372036854775808", u"Too large to fit in a signed long"},
        {u"-9223372036854775809", u"Too negative to fit in a long"},
        {u"18446744073709551616", u"Value is too large for a long"},
        {u"8Ei", u"Too large to fit in a signed long"},
        {u"16Ei", u"Scaled value is too large for a long"},
        {u"1Zi", u"Binary suffix too large for a long"},
        {u"1Y", u"Scaled value is too large for a long"},
        {u"0Z100000000000", u"base32-encoded long must be exactly 13 characters"},
        {u"0Z10000000000000", u"base32-encoded long must be exactly 13 characters"},
        {u"0Z100000000000w", u"'w' is not a base32 digit"},
        {u"1'0000", u"Missing or misplaced apostrophe"},
        {u"x", u"'x' is not a valid digit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.text.value_or(u"(absent)")));
        // Unlike the integer prefix, this one begins with a line break, and the comparison
        // includes it.
        const Text expected = u"\nBad long '" + c.text.value_or(u"(null)") + u"': " + c.reason;
        EXPECT_EQ(failureMessage([&] { parseLong(c.text); }), expected);
    }
}

// Called directly, the base-32 parser takes the digits without the 0Z marker, and its messages
// carry neither the prefix nor the quoted text that parseLong adds around them.
TEST(Base32Parsing, StandsAloneWithBareMessages) {
    EXPECT_EQ(parseBase32Long(u"1000000000000"), 1);
    EXPECT_EQ(parseBase32Long(u"0000000000001"), int64_t{1} << 60);
    EXPECT_EQ(failureMessage([] { parseBase32Long(u""); }), u"base32-encoded long must be exactly 13 characters");
    EXPECT_EQ(failureMessage([] { parseBase32Long(u"000000000000-"); }), u"'-' is not a base32 digit");
}

TEST(PlainDecimalParsing, ReadsAsciiDigitsOnly) {
    struct Case {
        const char16_t* text;
        // An empty value marks a row that must fail; only such rows carry a reason.
        std::optional<int64_t> expected;
        const char16_t* reason;
    };
    // This parser takes no blanks, suffixes or non-ASCII digits. Exactly 2^63 without a sign has a
    // message of its own, while the same digits after a minus are the smallest long and are
    // accepted.
    const Case cases[] = {
        {u"0", 0, nullptr},
        {u"-0", 0, nullptr},
        {u"1797500820123", 1797500820123, nullptr},
        {u"-42", -42, nullptr},
        {u"9223372036854775807", std::numeric_limits<int64_t>::max(), nullptr},
        {u"-9223372036854775808", std::numeric_limits<int64_t>::min(), nullptr},
        {u"", std::nullopt, u"Empty string"},
        {u"-", std::nullopt, u"No digits"},
        {u"12a", std::nullopt, u"'a'"},
        {u" 1", std::nullopt, u"' '"},
        {u"1k", std::nullopt, u"'k'"},
        {u"\u0661", std::nullopt, u"'\u0661'"},
        {u"9223372036854775808", std::nullopt, u"Too large (2^63)"},
        {u"9223372036854775809", std::nullopt, u"Too large"},
        {u"-9223372036854775809", std::nullopt, u"Too large"},
        {u"99999999999999999999", std::nullopt, u"Too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.text));
        if (c.expected) {
            EXPECT_EQ(parseDecimalLong(c.text), *c.expected);
        } else {
            // A failing row needs a non-null reason, because Text is built from that pointer here.
            EXPECT_EQ(failureMessage([&] { parseDecimalLong(c.text); }), u"NumberFormatError: " + Text(c.reason));
        }
    }
}

TEST(BooleanParsing, AcceptsExactlyTrueAndFalse) {
    EXPECT_TRUE(parseBoolean(u"true"));
    EXPECT_FALSE(parseBoolean(u"false"));
    EXPECT_TRUE(parseBoolean(std::optional<Text>(u"true")));
    // Neither case nor surrounding blanks are forgiven, and the message repeats the text
    // unchanged.
    for (const char16_t* text : {u"True", u"FALSE", u" true", u"1", u"", u"yes"}) {
        SCOPED_TRACE(narrow(text));
        EXPECT_EQ(failureMessage([&] { parseBoolean(text); }),
                  u"Boolean value must be true or false, not " + Text(text));
    }
    EXPECT_EQ(failureMessage([] { parseBoolean(std::optional<Text>()); }),
              u"Boolean value must be true or false, not (null)");
}

TEST(NumberText, DecimalAndHexadecimal) {
    EXPECT_EQ(decimalText(int32_t{0}), u"0");
    EXPECT_EQ(decimalText(int32_t{-17}), u"-17");
    EXPECT_EQ(decimalText(std::numeric_limits<int32_t>::min()), u"-2147483648");
    EXPECT_EQ(decimalText(std::numeric_limits<int64_t>::min()), u"-9223372036854775808");
    EXPECT_EQ(decimalText(std::numeric_limits<int64_t>::max()), u"9223372036854775807");
    // Hexadecimal output has no sign, prefix or leading zeros. A negative value shows its two's
    // complement at the width of its type, so -1 gives eight digits as an int and sixteen as a
    // long.
    EXPECT_EQ(hex(int32_t{0}), u"0");
    EXPECT_EQ(hex(int32_t{255}), u"ff");
    EXPECT_EQ(hex(int32_t{0x1000}), u"1000");
    EXPECT_EQ(hex(int32_t{-1}), u"ffffffff");
    EXPECT_EQ(hex(std::numeric_limits<int32_t>::min()), u"80000000");
    EXPECT_EQ(hex(int64_t{-1}), u"ffffffffffffffff");
    EXPECT_EQ(hex(int64_t{0xABCDEF012345}), u"abcdef012345");
}

TEST(NumberText, HexRoundTripsThroughParsing) {
    for (const int64_t value : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{0x7FFFFFFFFFFFFFFF},
                                std::numeric_limits<int64_t>::min(), int64_t{123456789012345}}) {
        SCOPED_TRACE(value);
        // This works for negative values because parseLong reads a full 64-bit pattern: -1 prints
        // as sixteen f digits and is read back as -1.
        EXPECT_EQ(parseLong(u"0x" + hex(value)), value);
        EXPECT_EQ(parseLong(decimalText(value)), value);
    }
}

}  // namespace
}  // namespace kelvane
