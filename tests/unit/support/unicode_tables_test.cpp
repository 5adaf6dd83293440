/*
 * Checks the Unicode digit and case lookups mainly at the edges of their ranges, where an
 * off-by-one error would show.
 */
#include <gtest/gtest.h>

#include "support/unicode_tables.h"

namespace kelvane {
namespace {

TEST(UnicodeDigits, EveryScriptsRunOfTenAndNothingBeside) {
    struct Case {
        char16_t c;
        int value;
    };
    // Neighbours on either side of a run, such as 0x065F and 0x066A around 0x0660 to 0x0669, must
    // give -1. So must superscript two (0x00B2) and circled one (0x2460), which are not decimal
    // digits.
    const Case cases[] = {
        {u'0', 0},    {u'9', 9},    {u'/', -1},   {u':', -1},   {u'a', -1},   {0x0660, 0},  {0x0669, 9},
        {0x066A, -1}, {0x065F, -1}, {0x0966, 0},  {0x096F, 9},  {0x0970, -1}, {0xFF10, 0},  {0xFF19, 9},
        {0xFF1A, -1}, {0x00B2, -1}, {0x2460, -1}, {0x4E00, -1}, {0xFFFF, -1}, {0x0000, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.c));
        EXPECT_EQ(unicode::decimalDigitValue(c.c), c.value);
    }
}

TEST(UnicodeCase, AlternatingRangesMapOnlyTheirOwnMembers) {
    // Latin Extended-A pairs upper/lower case letters: even code units are upper case.
    EXPECT_EQ(unicode::toLower(0x0100), 0x0101);
    EXPECT_EQ(unicode::toLower(0x0101), 0x0101);
    EXPECT_EQ(unicode::toUpper(0x0101), 0x0100);
    EXPECT_EQ(unicode::toUpper(0x0100), 0x0100);
    EXPECT_EQ(unicode::toLower(u'Z'), u'z');
    // '[' directly follows 'Z', and '`' directly precedes 'a'.
    EXPECT_EQ(unicode::toLower(u'['), u'[');
    EXPECT_EQ(unicode::toUpper(u'`'), u'`');
    EXPECT_EQ(unicode::toUpper(0xD83D), 0xD83D);  // surrogates map to themselves
    EXPECT_EQ(unicode::toUpper(0x00B5), 0x039C);  // micro sign
}

}  // namespace
}  // namespace kelvane
