/*
 * Checks the wording of system error texts and the bounds rules for an offset and count within a
 * length. describeError builds one line from an optional context, a code and an optional text. The
 * read and write checks accept and refuse the same ranges with RangeFailure, but only the read
 * check puts the range into its message.
 */
#include <gtest/gtest.h>

#include "core/failure.h"
#include "platform/error_text.h"

namespace kelvane::platform {
namespace {

TEST(ErrorText, DescriptionPutsTheContextFirst) {
    struct Case {
        std::optional<Text> context;
        int32_t code;
        std::optional<Text> text;
        const char16_t* expected;
    };
    // A known text is preceded by its code in brackets, except for -1, which leaves the brackets
    // out. Without a text the code itself is spelled out, with a capital E only when no context
    // comes before it.
    const Case cases[] = {
        {Text(u"Opening"), 2, Text(u"Not found."), u"Opening: [2] Not found."},
        {Text(u"Opening"), -1, Text(u"Not found."), u"Opening: Not found."},
        {Text(u"Opening"), 87, std::nullopt, u"Opening: error 87"},
        {std::nullopt, 87, std::nullopt, u"Error 87"},
        {std::nullopt, 3, Text(u"Path."), u"[3] Path."},
    };
    for (const auto& c : cases) EXPECT_EQ(describeError(c.context, c.code, c.text), c.expected);
}

TEST(RangeCheck, ReadingNamesTheRangeWritingNamesNothing) {
    try {
        // The arguments are offset, count and length: 3 + 5 ends at 8, past length 6, and the
        // message gives start and end rather than the count.
        checkReadRange(3, 5, 6);
        FAIL() << "no failure";
    } catch (const RangeFailure& f) {
        EXPECT_EQ(f.message(), Text(u"3..8 with length 6"));
    }
    try {
        checkWriteRange(-5, 1, 10);
        FAIL() << "no failure";
    } catch (const RangeFailure& f) {
        EXPECT_FALSE(f.message().has_value());
    }
    // An empty range may start right at the end, as in offset 6 of length 6.
    const int64_t good[][3] = {{0, 0, 0}, {0, 6, 6}, {6, 0, 6}, {2, 3, 6}};
    for (const auto& g : good) {
        EXPECT_NO_THROW(checkReadRange(g[0], g[1], g[2]));
        EXPECT_NO_THROW(checkWriteRange(g[0], g[1], g[2]));
    }
    // Each row breaks one rule: negative offset, negative count, an end at 7, and a start behind
    // the end. A count of zero does not excuse the last one.
    const int64_t bad[][3] = {{-1, 1, 6}, {0, -1, 6}, {5, 2, 6}, {7, 0, 6}};
    for (const auto& b : bad) {
        EXPECT_THROW(checkReadRange(b[0], b[1], b[2]), RangeFailure);
        EXPECT_THROW(checkWriteRange(b[0], b[1], b[2]), RangeFailure);
    }
}

}  // namespace
}  // namespace kelvane::platform
