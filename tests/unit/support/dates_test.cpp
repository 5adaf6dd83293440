/*
 * Checks the conversion of milliseconds since 1970 in UTC into calendar fields, the formatting of
 * dates by a pattern, and the text form of durations. Most tests are tables run through one
 * function, so a new rule usually needs only a new row. The outermost day at each end of the
 * 64-bit range is special: it stands for forever or never, and calendar and duration code share
 * the day number 999999999 for never.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "capture_sender.h"
#include "support/dates.h"

namespace kelvane {
namespace {

constexpr int64_t kDay = 86400000;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(CalendarConversion, GivesProlepticGregorianFieldsInUtc) {
    struct Case {
        int64_t millis;
        CalendarFields expected;
    };
    // Day numbers round down, not towards zero: -1 ms belongs to day -1 at 23:59:59.999. There is
    // a year 0, whose 366 days run from day -719528 up to day -719162, where year 1 begins.
    const Case cases[] = {
        {0, {0, 1970, 1, 1, 0, 0, 0, 0, 0}},
        {-1, {-1, 1969, 12, 31, 23, 59, 59, 999, 0}},
        {1263552383966, {14624, 2010, 1, 15, 10, 46, 23, 966, 0}},
        {11016 * kDay + 1, {11016, 2000, 2, 29, 0, 0, 0, 1, 0}},  // leap day of a 400-year
        {-135080 * kDay, {-135080, 1600, 3, 1, 0, 0, 0, 0, 0}},   // before the epoch
        {2932896 * kDay, {2932896, 9999, 12, 31, 0, 0, 0, 0, 0}},
        {-719528 * kDay, {-719528, 0, 1, 1, 0, 0, 0, 0, 0}},  // year 0 is a leap year
        {-719162 * kDay - 1, {-719163, 0, 12, 31, 23, 59, 59, 999, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.millis);
        EXPECT_EQ(toCalendar(c.millis), c.expected);
    }
}

TEST(CalendarConversion, ValuesNearTheExtremesAreTheForeverAndNeverMarks) {
    struct Case {
        int64_t millis;
        CalendarFields expected;
    };
    // On a marked day the time is measured from the edge of the range and not from a UTC midnight,
    // so kMin gives 00:00:00.000 and kMax 23:59:59.999. The day number keeps a mark apart from a
    // real date: the real 9999-12-31 is day 2932896.
    const Case cases[] = {
        {kMax, {999999998, 9999, 12, 31, 23, 59, 59, 999, 0}},
        {kMax - kDay + 1, {999999998, 9999, 12, 31, 0, 0, 0, 0, 0}},
        {kMin, {999999999, 10000, 1, 1, 0, 0, 0, 0, 0}},
        {kMin + kDay - 1, {999999999, 10000, 1, 1, 23, 59, 59, 999, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.millis);
        EXPECT_EQ(toCalendar(c.millis), c.expected);
    }
    // Just outside the marked day the ordinary conversion applies (and truncates).
    EXPECT_NE(toCalendar(kMax - kDay).dayNumber, 999999998);
}

TEST(CalendarConversion, DayNumberBeyond32BitsIsLoggedAndTruncated) {
    testing::ScopedLogCapture capture;
    const int64_t millis = (int64_t{1} << 31) * kDay + 5;
    const CalendarFields f = toCalendar(millis);
    // Day 2^31 does not fit the 32-bit field and wraps to -2^31, while the 5 ms of the time of day
    // survive.
    EXPECT_EQ(f.dayNumber, std::numeric_limits<int32_t>::min());
    EXPECT_EQ(f.millisecond, 5);
    ASSERT_EQ(capture.entries().size(), 1u);
    const LogEntry& e = capture.entries()[0];
    EXPECT_EQ(e.message.textForm(), u"185542587187200005 ms is more than \u00B12^31 days!");
    EXPECT_EQ(e.level, Level::Error);
    EXPECT_EQ(e.group, u"Date");
}

TEST(CalendarConversion, InRangeValuesLogNothing) {
    testing::ScopedLogCapture capture;
    // Both limits still fit: the first value is the last millisecond of day 2^31 - 1, the second
    // the start of day -2^31.
    toCalendar((int64_t{1} << 31) * kDay - 1);
    toCalendar(-(int64_t{1} << 31) * kDay);
    EXPECT_TRUE(capture.entries().empty());
}

TEST(DatePattern, FormatsEachLetterByRunLength) {
    const int64_t t = 1263552383966;                                          // Friday 2010-01-15 10:46:23.966
    const int64_t early = 1 * kDay + 3 * 3600000 + 4 * 60000 + 5 * 1000 + 7;  // 1970-01-02 03:04:05.007
    struct Case {
        int64_t millis;
        const char16_t* pattern;
        const char16_t* expected;
    };
    // Letters treat their run length differently. Only "yy" shortens the year; "S" pads to at most
    // three digits and never cuts, so 966 stays whole; "E" takes up to three letters of the
    // weekday and then the full name. "D" prints the day number since 1970, which may be negative.
    const Case cases[] = {
        {0, u"yyyy-MM-dd HH:mm:ss.SSS", u"1970-01-01 00:00:00.000"},
        {t, u"yyyy-MM-dd HH:mm:ss z", u"2010-01-15 10:46:23 GMT"},
        {t, u"_yyyyMMdd_HHmmss_", u"_20100115_104623_"},
        {early, u"y yy yyy", u"1970 70 1970"},
        {early, u"M MM MMM MMMM", u"1 01 Jan January"},
        {early, u"d dd H HH m mm s ss", u"2 02 3 03 4 04 5 05"},
        {early, u"S SS SSS SSSS", u"7 07 007 007"},
        {t, u"S SS SSS", u"966 966 966"},
        {early, u"D", u"1"},
        {-kDay, u"D", u"-1"},
        {t, u"E EE EEE EEEE", u"F Fr Fri Friday"},
        {0, u"EEEE", u"Thursday"},
        {-kDay, u"EEEE", u"Wednesday"},
        {t, u"Z z", u"+0000 GMT"},
        {t, u"MMMM", u"January"},
        {2932896 * kDay, u"MMM MMMM", u"Dec December"},
        {t, u"x--:", u"x--:"},
        {t, u"", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.pattern));
        EXPECT_EQ(formatDate(c.millis, c.pattern), c.expected);
    }
}

TEST(DatePattern, YearsBeforeOnePrintWithBc) {
    EXPECT_EQ(formatDate(-719528 * kDay, u"y"), u"1BC");                              // year 0
    // A year n below 1 prints as 1 - n, so -1 becomes 2BC. Year -1 has 365 days, hence the
    // distance from the start of year 0.
    EXPECT_EQ(formatDate(-719528 * kDay - 365 * kDay, u"yyyy-MM-dd"), u"2BC-01-01");  // year -1
    EXPECT_EQ(formatDate(-719162 * kDay, u"yyyy"), u"1");                             // 0001-01-01
}

TEST(DatePattern, ApostrophesQuoteLiteralText) {
    const int64_t t = 1263552383966;
    struct Case {
        const char16_t* pattern;
        const char16_t* expected;
    };
    // Two, three and four apostrophes in a row print one, two and three. In 'o''clock' the middle
    // pair ends one quoted piece and begins the next, so neither is printed.
    const Case cases[] = {
        {u"'at' HH", u"at 10"},     {u"''", u"'"},     {u"'''", u"''"}, {u"'o''clock'", u"oclock"},
        {u"'yyyy MM'", u"yyyy MM"}, {u"HH'", u"10'"},  // an apostrophe without a partner prints itself
        {u"'' HH ''", u"' 10 '"},   {u"''''", u"'''"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.pattern));
        EXPECT_EQ(formatDate(t, c.pattern), c.expected);
    }
}

TEST(Duration, PicksTheShapeByLargestUnitAndCompactness) {
    constexpr int64_t h = 3600000, m = 60000, s = 1000;
    struct Case {
        int64_t millis;
        bool compact;
        const char16_t* expected;
    };
    // The largest nonzero unit picks the shape. Compact drops zero parts at the end, and a unit
    // left alone gets a space, as in "2 d". Under a minute the full form still uses milliseconds
    // for 2500 but seconds for 10000; compact turns whole seconds into "1 s" even at 1000, while
    // 1500 stays "1500 ms".
    const Case cases[] = {
        {0, true, u"0 s"},
        {0, false, u"0 s"},
        {90061001, true, u"1d 01:01:01.001"},
        {90061001, false, u"1d 01:01:01.001"},
        {kDay + h + m + s, true, u"1d 01:01:01"},
        {kDay + h + m, true, u"1d 01:01"},
        {kDay + h, true, u"1d 1h"},
        {2 * kDay, true, u"2 d"},
        {2 * kDay, false, u"2d 00:00:00.000"},
        {h, true, u"1 h"},
        {h, false, u"1:00:00.000"},
        {2 * h + 3 * m + 4 * s, true, u"2:03:04"},
        {2 * h + 3 * m, true, u"2:03"},
        {2 * h + 3 * m + 4 * s + 5, true, u"2:03:04.005"},
        {3 * m + 5 * s, false, u"3m 5.000s"},
        {3 * m + 5 * s, true, u"3m 5s"},
        {3 * m, true, u"3 m"},
        {3 * m + 7, true, u"3m 0.007s"},
        {1500, false, u"1500 ms"},
        {1500, true, u"1500 ms"},
        {2500, false, u"2500 ms"},
        {1000, false, u"1000 ms"},
        {1000, true, u"1 s"},
        {12250, true, u"12.250 s"},
        {10000, false, u"10.000 s"},
        {10000, true, u"10 s"},
        {59 * s, true, u"59 s"},
        {250, true, u"250 ms"},
        {7, false, u"7 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.millis << (c.compact ? " compact" : " full"));
        EXPECT_EQ(formatDuration(c.millis, c.compact), c.expected);
    }
}

TEST(Duration, NegativeDurationsHaveALeadingMinus) {
    EXPECT_EQ(formatDuration(-1500, false), u"-1500 ms");
    EXPECT_EQ(formatDuration(-3600000, true), u"-1 h");
    EXPECT_EQ(formatDuration(-90061001, true), u"-1d 01:01:01.001");
    // One day beyond the minimum can still be negated.
    EXPECT_EQ(formatDuration(kMin + kDay, true).substr(0, 1), u"-");
}

TEST(Duration, TheNeverMarkIsPrintedWithoutNegation) {
    // Within one day of the minimum the value cannot be negated; it prints as the mark's
    // day number and time of day.
    EXPECT_EQ(formatDuration(kMin, true), u"999999999 d");
    EXPECT_EQ(formatDuration(kMin + 1, false), u"999999999d 00:00:00.001");
}

}  // namespace
}  // namespace kelvane
