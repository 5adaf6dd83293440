/*
 * Checks a clock that turns a 32-bit millisecond counter into a 64-bit reading that starts at 1
 * and never goes back. The fixture feeds chosen counter values through read() and captures the
 * log, so tests can follow both the readings and the reports of jumps. A reading depends on the
 * values fed before it, which makes the order of calls part of each test. The last test uses the
 * process-wide clock from several threads instead.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "capture_sender.h"
#include "support/clock.h"
#include "test_thread.h"

namespace kelvane {
namespace {

constexpr LogLevel kInfo = 15 + 0x1000;
constexpr LogLevel kProblem = 12 + 0x1000;
constexpr LogLevel kError = 5 + 0x1000;

// A clock fed with raw counter values from the test.
class ClockFixture : public ::testing::Test {
protected:
    int64_t at(uint32_t raw) {
        return clock.read([raw] { return raw; });
    }
    // Google Test builds a new fixture for each test, so the first at() of a test is a first
    // reading and returns 1.
    MonotonicClock clock;
    testing::ScopedLogCapture capture;
};

TEST_F(ClockFixture, FirstReadingIsOneWhateverTheCounterShows) {
    EXPECT_EQ(at(123456789), 1);
    EXPECT_EQ(at(123457039), 251);
    MonotonicClock other;
    EXPECT_EQ(other.advance(0).value, 1);
    // This gap is far more than an hour, yet the log stays empty: advance() hands back its result
    // without logging it, unlike read().
    EXPECT_EQ(other.advance(4294967295u).value, 4294967296);
    EXPECT_TRUE(capture.entries().empty());
}

TEST_F(ClockFixture, CounterWrapKeepsCountingUpSilently) {
    EXPECT_EQ(at(4294967000u), 1);
    // The counter wraps at 4294967296: 296 ms up to the wrap and 200 after it make 496, added to
    // the reading of 1.
    EXPECT_EQ(at(200), 497);
    EXPECT_EQ(at(1200), 1497);
    EXPECT_TRUE(capture.entries().empty());
}

TEST_F(ClockFixture, ForwardJumpOfMoreThanAnHourIsReportedAtInfo) {
    at(1000);
    EXPECT_EQ(at(1000 + 3600000), 3600001);  // exactly one hour: not reported
    EXPECT_TRUE(capture.entries().empty());
    EXPECT_EQ(at(1000 + 3600000 + 7200000), 10800001);
    ASSERT_EQ(capture.entries().size(), 1u);
    const LogEntry& e = capture.entries()[0];
    EXPECT_EQ(e.level, kInfo);
    EXPECT_EQ(e.group, u"LumoSys");
    EXPECT_EQ(e.message.textForm(), u"TimeApi.timeGetTime() (=10801000) jumped 2 h");
}

TEST_F(ClockFixture, WrapWithALargeGapIsReportedAfterRepair) {
    at(4294967000u);
    // Two hours pass across the wrap: the reported jump is the repaired one.
    const uint32_t after = static_cast<uint32_t>((4294967000ull + 7200000ull) & 0xFFFFFFFFull);
    // The counter shows 7199704 here, less than before. Taken modulo 2^32 the gap is 7200000,
    // added to the first reading of 1.
    EXPECT_EQ(at(after), 7200001);
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].level, kInfo);
    EXPECT_NE(capture.entries()[0].message.textForm().find(u"jumped 2 h"), Text::npos);
}

TEST_F(ClockFixture, SmallStepBackHoldsTheClockAndReportsOncePerValue) {
    at(10000);
    EXPECT_EQ(at(20000), 10001);
    EXPECT_EQ(at(19950), 10001);  // back by 50 ms
    EXPECT_EQ(at(19980), 10001);  // still behind: held, not reported again
    // A small step back keeps the old origin, so the reading moves again only once the counter has
    // passed 20000: 20010 - 10000 + 1 = 10011.
    EXPECT_EQ(at(20010), 10011);  // caught up
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].level, kError);
    EXPECT_EQ(capture.entries()[0].message.textForm(), u"TimeApi.timeGetTime() (=19950) jumped -50 ms");
}

// The level of a step back depends on the time since the last error. The second step comes half an
// hour after the first and gets the milder level; the third comes three hours after it and is an
// error again. The forward move of 30 minutes logs nothing, while the one of 2.5 hours adds the
// info entry.
TEST_F(ClockFixture, StepBackWithinAnHourOfAnErrorIsAProblem) {
    at(0);
    at(5000);
    at(4900);                     // ERROR, quiet until last + 1 h
    at(5000 + 1800000);           // half an hour later
    at(5000 + 1800000 - 30);      // PROBLEM
    at(5000 + 3 * 3600000);       // INFO: a forward jump of more than an hour
    at(5000 + 3 * 3600000 - 30);  // ERROR again: the quiet hour is over
    std::vector<LogLevel> levels;
    for (const auto& e : capture.entries()) {
        levels.push_back(e.level);
    }
    EXPECT_EQ(levels, (std::vector<LogLevel>{kError, kProblem, kInfo, kError}));
}

TEST_F(ClockFixture, StepBackOfOneOrTwoMillisecondsIsOnlyInfo) {
    at(0);
    at(100);
    EXPECT_EQ(at(99), 101);
    at(200);
    EXPECT_EQ(at(198), 201);
    ASSERT_EQ(capture.entries().size(), 2u);
    EXPECT_EQ(capture.entries()[0].level, kInfo);
    EXPECT_EQ(capture.entries()[1].level, kInfo);
    EXPECT_EQ(capture.entries()[1].message.textForm(), u"TimeApi.timeGetTime() (=198) jumped -2 ms");
}

TEST_F(ClockFixture, StepBackOfUnderASecondMovesOnByTheRest) {
    at(0);
    EXPECT_EQ(at(10000), 10001);
    // 10001 + 500 = 10501. The origin shifts too, so 9600, still below 10000, already counts on by
    // 100.
    EXPECT_EQ(at(9500), 10501);  // back 500: moves on by 1000 - 500
    EXPECT_EQ(at(9600), 10601);  // and keeps counting from there
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].message.textForm(), u"TimeApi.timeGetTime() (=9500) jumped -500 ms");
}

TEST_F(ClockFixture, StepBackOfMoreThanASecondHoldsAndCountsOn) {
    at(0);
    EXPECT_EQ(at(100000), 100001);
    EXPECT_EQ(at(95000), 100001);  // back 5 s: held
    // Unlike after a step of 50 ms, the clock does not wait for the counter to return to 100000:
    // the held reading is tied to 95000, and 250 ms more give 100251.
    EXPECT_EQ(at(95250), 100251);  // then counts on from the held value
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].message.textForm(), u"TimeApi.timeGetTime() (=95000) jumped -5 s");
}

TEST_F(ClockFixture, NeverDecreasesOverAnyRawSequence) {
    const uint32_t raws[] = {50,   4000000000u, 10, 20, 4294967295u, 0, 5, 3, 900, 100,
                             1500, 1400,        99, 98, 7000000,     6, 6, 0, 1,   4294960000u};
    int64_t previous = 0;
    for (const uint32_t raw : raws) {
        const int64_t value = at(raw);
        EXPECT_GE(value, previous) << "raw " << raw;
        previous = value;
    }
}

TEST(ProcessClock, ValuesNeverDecreaseAcrossThreads) {
    std::vector<kelvane::testing::TestThread> threads;
    std::vector<bool> ok(4, true);
    for (size_t k = 0; k < ok.size(); ++k) {
        threads.emplace_back([&ok, k] {
            // Each thread compares only its own successive readings; nothing is claimed about the
            // order between threads.
            int64_t previous = monotonicMillis();
            for (int i = 0; i < 2000; ++i) {
                const int64_t value = monotonicMillis();
                if (value < previous) {
                    ok[k] = false;
                }
                previous = value;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (size_t k = 0; k < ok.size(); ++k) {
        EXPECT_TRUE(ok[k]) << "thread " << k;
    }
    EXPECT_GE(monotonicMillis(), 1);
}

}  // namespace
}  // namespace kelvane
