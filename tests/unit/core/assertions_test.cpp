/*
 * Drives the assertion helpers and the UTF-8 appender and judges them by what they leave behind:
 * captured log entries, thrown failures and output bytes. A failed check logs an entry and
 * returns, while the raising forms log the failure they throw. A capture must be alive before the
 * calls it is to observe.
 */
#include <gtest/gtest.h>

#include "capture_sender.h"
#include "core/assertions.h"

namespace kelvane {
namespace {

TEST(Assertions, BrokenChecksAreLoggedInGroupAssert) {
    testing::ScopedLogCapture capture;
    check(true);
    check(true, u"never");
    EXPECT_TRUE(capture.entries().empty());
    check(false);
    check(false, u"w!=0");
    ASSERT_EQ(capture.entries().size(), 2u);
    for (const LogEntry& e : capture.entries()) {
        EXPECT_EQ(e.description, u"Assertion failed");
        EXPECT_EQ(e.group, u"assert");
        EXPECT_EQ(e.level, Level::Error);
    }
    EXPECT_EQ(capture.entries()[0].message.textForm(), u"<no description>");
    EXPECT_EQ(capture.entries()[1].message.textForm(), u"w!=0");
}

TEST(Assertions, RaisingFormsLogTheFailureTheyThrow) {
    testing::ScopedLogCapture capture;
    EXPECT_NO_THROW(require(true));
    EXPECT_THROW(require(false), AssertionFailure);
    std::shared_ptr<int> absent;
    try {
        requireNotNull(absent, u"no reference");
        FAIL() << "requireNotNull accepted an absent reference";
    } catch (const AssertionFailure& f) {
        EXPECT_EQ(f.text(), u"quenbrook.LRT1043: no reference");
    }
    // Three calls were made, but require(true) passes and leaves no entry.
    ASSERT_EQ(capture.entries().size(), 2u);
    EXPECT_TRUE(capture.entries()[0].message.isFailure());
    EXPECT_EQ(capture.entries()[0].message.textForm(), u"quenbrook.LRT1043");
    EXPECT_EQ(capture.entries()[1].message.textForm(), u"quenbrook.LRT1043: no reference");
    EXPECT_EQ(capture.entries()[1].description, u"Assertion failed");
}

TEST(Utf8Units, EachCodeUnitIsEncodedOnItsOwn) {
    std::vector<uint8_t> out;
    appendUtf8Units(u"A\u00e9\u4e2d", out);
    // The surrogate pair of U+1F600 becomes two three-byte sequences, ED A0 BD and ED B8 80, where
    // standard UTF-8 has four bytes.
    const Text pair = {0xD83D, 0xDE00};
    appendUtf8Units(pair, out);
    const std::vector<uint8_t> expected = {0x41, 0xC3, 0xA9, 0xE4, 0xB8, 0xAD, 0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80};
    EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace kelvane
