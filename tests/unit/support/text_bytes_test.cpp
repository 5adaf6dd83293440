/*
 * Checks the conversions between UTF-16 text and bytes, first in the default encoding and then in
 * charsets chosen by name. The default encoder writes each 16-bit unit separately, and the decoder
 * accepts the result while replacing or dropping malformed input instead of failing. Together they
 * must return any sequence of code units unchanged, which one case tries with all 65536 values.
 * Only an unknown charset name raises an error.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/strings.h"

namespace kelvane {
namespace {

using Bytes = std::vector<uint8_t>;

Text decode(const Bytes& bytes) {
    return fromBytes(bytes.data(), 0, bytes.size());
}

TEST(TextToBytes, EncodesEachCodeUnitOnItsOwn) {
    struct Case {
        Text text;
        Bytes expected;
    };
    // The rows sit on the edges of the length classes: one byte up to 007F, two up to 07FF, three
    // beyond. For 00E9 the upper bits give C0 + 3 = C3 and the low six give 80 + 29 = A9.
    const Case cases[] = {
        {u"", {}},
        {u"abc", {'a', 'b', 'c'}},
        {u"\u007F", {0x7F}},
        {u"\u0080", {0xC2, 0x80}},
        {u"\u00E9", {0xC3, 0xA9}},
        {u"\u07FF", {0xDF, 0xBF}},
        {u"\u0800", {0xE0, 0xA0, 0x80}},
        {u"\uFFFF", {0xEF, 0xBF, 0xBF}},
        // A surrogate pair is not combined: each half gives three bytes.
        {u"\U0001F600", {0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.text));
        EXPECT_EQ(toBytes(c.text), c.expected);
    }
}

TEST(BytesToText, DecodesLenientUtf8) {
    struct Case {
        const char* label;
        Bytes bytes;
        Text expected;
    };
    // A broken sequence gives one replacement character, and the byte that cut it short is read
    // afresh: E2 82 followed by A gives the replacement and then A. A continuation byte with no
    // lead before it vanishes without a replacement. Overlong forms are refused even when their
    // bits spell a valid character, as C0 AF does for a slash.
    const Case cases[] = {
        {"ascii", {'h', 'i'}, u"hi"},
        {"two bytes", {0xC3, 0xA9}, u"\u00E9"},
        {"three bytes", {0xE2, 0x82, 0xAC}, u"\u20AC"},
        {"four bytes make a pair", {0xF0, 0x9F, 0x98, 0x80}, u"\U0001F600"},
        {"highest code point", {0xF4, 0x8F, 0xBF, 0xBF}, u"\U0010FFFF"},
        {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80, 'x'}, u"\uFFFDx"},
        {"stray continuation dropped", {'a', 0x80, 0xBF, 'b'}, u"ab"},
        {"cut by a non-continuation byte", {0xE2, 0x82, 'A', 'B'}, u"\uFFFDAB"},
        {"cut by a new lead byte", {0xC3, 0xC3, 0xA9}, u"\uFFFD\u00E9"},
        {"ends inside a sequence", {'a', 0xE2, 0x82}, u"a\uFFFD"},
        {"lone lead at the end", {0xC3}, u"\uFFFD"},
        {"overlong two bytes", {0xC0, 0xAF, 'z'}, u"\uFFFDz"},
        {"overlong three bytes", {0xE0, 0x80, 0xAF}, u"\uFFFD"},
        {"overlong four bytes", {0xF0, 0x8F, 0xBF, 0xBF}, u"\uFFFD"},
        {"encoded surrogate halves pass through", {0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}, u"\U0001F600"},
        {"NUL", {0x00, 'a'}, Text(u"\0a", 2)},
        {"no valid lead byte from 0xF8", {0xF8, 0x90, 0x80, 0x80, 'q'}, u"\uFFFDq"},
        {"0xFF lead", {0xFF, 0x80, 0x80, 0x80}, u"\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(decode(c.bytes), c.expected);
    }
}

TEST(BytesToText, ReadsOnlyTheGivenRange) {
    const Bytes bytes{'x', 0xC3, 0xA9, 'y', 'z'};
    // The last two arguments are an offset and a length, not an end: 1 and 3 cover C3, A9 and y.
    EXPECT_EQ(fromBytes(bytes.data(), 1, 3), u"\u00E9y");
    EXPECT_EQ(fromBytes(bytes.data(), 1, 1), u"\uFFFD");  // the range cuts the sequence
    EXPECT_EQ(fromBytes(bytes.data(), 4, 0), u"");
}

TEST(TextAndBytes, RoundTripEveryCodeUnit) {
    Text all;
    // The counter is wider than a code unit, since a 16-bit one would wrap from FFFF to 0 and the
    // loop would not end.
    for (uint32_t c = 0; c <= 0xFFFF; ++c) {
        all += static_cast<char16_t>(c);
    }
    // Surrogate halves, paired or not, are encoded and decoded one by one, so every
    // sequence of code units comes back unchanged.
    const Bytes bytes = toBytes(all);
    EXPECT_EQ(decode(bytes), all);
    for (const char* name : {"UTF-16LE", "UTF-16BE", "UTF-8"}) {
        SCOPED_TRACE(name);
        const Text charset = ascii(name);
        const Bytes encoded = toBytes(all, charset);
        EXPECT_EQ(fromBytes(encoded.data(), 0, encoded.size(), charset), all);
    }
}

TEST(NamedCharsets, EncodeAndDecodeByName) {
    struct Case {
        const char16_t* name;
        Text text;
        Bytes bytes;
    };
    const Case cases[] = {
        {u"UTF-8", u"\u00E9", {0xC3, 0xA9}},
        {u"UTF8", u"\u00E9", {0xC3, 0xA9}},
        {u"utf-8", u"\u00E9", {0xC3, 0xA9}},
        {u"ISO-8859-1", u"A\u00E9\u00FF", {0x41, 0xE9, 0xFF}},
        {u"8859_1", u"\u00E9", {0xE9}},
        {u"ASCII", u"\u00E9", {0xE9}},
        {u"US-ASCII", u"az", {'a', 'z'}},
        {u"us-ascii", u"az", {'a', 'z'}},
        {u"iso-8859-1", u"\u00FF", {0xFF}},
        {u"UTF-16LE", u"A\u20AC", {0x41, 0x00, 0xAC, 0x20}},
        {u"UTF-16BE", u"A\u20AC", {0x00, 0x41, 0x20, 0xAC}},
        {u"utf-16be", Text(1, char16_t{0xD83D}), {0xD8, 0x3D}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.name));
        EXPECT_EQ(toBytes(c.text, c.name), c.bytes);
        // Every row is checked in both directions, so it must hold text that the charset can give
        // back exactly; lossy input needs a case of its own.
        EXPECT_EQ(fromBytes(c.bytes.data(), 0, c.bytes.size(), c.name), c.text);
    }
}

TEST(NamedCharsets, SingleByteSetsKeepTheLowEightBits) {
    // Only the low byte of each unit survives: 20AC becomes AC and 0141 becomes 41, so decoding
    // would not restore this text.
    EXPECT_EQ(toBytes(u"\u20AC\u0141", u"ISO-8859-1"), (Bytes{0xAC, 0x41}));
    const Bytes high{0x80, 0xC3, 0xFF};
    EXPECT_EQ(fromBytes(high.data(), 0, high.size(), u"ASCII"), u"\u0080\u00C3\u00FF");
}

TEST(NamedCharsets, OddUtf16ByteGivesReplacementCharacter) {
    const Bytes bytes{0x41, 0x00, 0x42};
    // The bytes 41 00 form the letter A; the single 42 left over cannot form a unit and is
    // replaced.
    EXPECT_EQ(fromBytes(bytes.data(), 0, bytes.size(), u"UTF-16LE"), u"A\uFFFD");
}

TEST(NamedCharsets, UnknownNameFailsNamingIt) {
    for (const char16_t* name : {u"EBCDIC", u"", u"UTF-32", u"latin1"}) {
        SCOPED_TRACE(narrow(name));
        try {
            toBytes(u"x", name);
            // FAIL leaves the test function at once, so the names after this one are not tried.
            FAIL() << "no failure";
        } catch (const UnsupportedEncodingError& e) {
            EXPECT_EQ(e.message(), std::optional<Text>(name));
        }
        const uint8_t byte = 'x';
        EXPECT_THROW(fromBytes(&byte, 0, 1, name), UnsupportedEncodingError);
    }
}

}  // namespace
}  // namespace kelvane
