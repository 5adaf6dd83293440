// Typed attribute readers of configuration nodes: what a missing attribute and a bad
// value give, and what each logs.
#include <gtest/gtest.h>

#include "capture_sender.h"
#include "core/failure.h"
#include "data/xml/attributes.h"
#include "data/xml/xml_parser.h"

namespace kelvane {
namespace {

// GoogleTest builds a new fixture for every test, so each one starts with a freshly parsed node
// and its own log capture.
class XmlAttributeReaders : public ::testing::Test {
protected:
    // A "file" node as the log configuration has it, read from text so that it has a
    // location.
    XmlNodePtr node = parseXmlString(
        u"<file enabled='true' off='false' nodate='yes' rotationcount='10Ki' badcount='12x' "
        u"rotationsize='512Mi' base32='0Z1000000000000' badsize='lots'/>");
    // Members are built in order of declaration, so the capture starts after the node has been
    // parsed and holds only what the readers log.
    testing::ScopedLogCapture capture;
};

TEST_F(XmlAttributeReaders, RequiredBooleanReadsTrueAndFalse) {
    EXPECT_TRUE(requireBooleanAttribute(*node, u"enabled"));
    EXPECT_FALSE(requireBooleanAttribute(*node, u"off"));
}

// The required reader has no default to fall back on, so a missing attribute and an unreadable
// value both raise FormatError, with different texts.
TEST_F(XmlAttributeReaders, RequiredBooleanMissingOrBadRaisesFormatError) {
    try {
        requireBooleanAttribute(*node, u"missing");
        ADD_FAILURE() << "no failure";
    } catch (const FormatError& e) {
        // Finding the text at position 0 makes this a comparison of the beginning only; the node's
        // XML that follows is not spelled out.
        EXPECT_EQ(e.messageOrEmpty().rfind(u"<file> at Unspecified XML stream:1: \nA 'missing' attribute is required "
                                           u"in this node:\n<file ",
                                           0),
                  0u)
            << narrow(e.messageOrEmpty());
    }
    try {
        requireBooleanAttribute(*node, u"nodate");
        ADD_FAILURE() << "no failure";
    } catch (const FormatError& e) {
        EXPECT_EQ(
            e.messageOrEmpty(),
            u"<file> at Unspecified XML stream:1 at attribute nodate: Boolean value must be true or false, not yes");
    }
}

// The switch reader never throws here: a bad value costs one log entry and gives the caller's
// default, while a missing attribute gives it silently.
TEST_F(XmlAttributeReaders, SwitchLogsABadValueAsProblemAndGivesTheDefault) {
    EXPECT_TRUE(booleanAttribute(*node, u"enabled", false));
    EXPECT_TRUE(booleanAttribute(*node, u"missing", true));
    EXPECT_TRUE(capture.entries().empty());

    // Asking with both defaults shows that the result for "yes" follows the default and is not a
    // fixed value. The two calls account for the two entries below.
    EXPECT_TRUE(booleanAttribute(*node, u"nodate", true));
    EXPECT_FALSE(booleanAttribute(*node, u"nodate", false));
    ASSERT_EQ(capture.entries().size(), 2u);
    const auto& entry = capture.entries()[0];
    // The entry holds the failure itself as its message, so the attribute's name has to come from
    // the description.
    EXPECT_TRUE(entry.message.isFailure());
    EXPECT_EQ(entry.message.textForm(), u"quenbrook.LRT1021: Boolean value must be true or false, not yes");
    EXPECT_EQ(entry.description, u"While parsing value for key nodate");
    EXPECT_EQ(entry.level, Level::Problem);
    EXPECT_EQ(entry.group, u"ParseMisc");
}

TEST_F(XmlAttributeReaders, PositionedBooleanLogsTheNodeAndFailureAsWarning) {
    EXPECT_FALSE(booleanAttributeAt(*node, u"off", true));
    EXPECT_TRUE(booleanAttributeAt(*node, u"missing", true));
    EXPECT_TRUE(capture.entries().empty());

    EXPECT_TRUE(booleanAttributeAt(*node, u"nodate", true));
    ASSERT_EQ(capture.entries().size(), 1u);
    const auto& entry = capture.entries()[0];
    // Unlike booleanAttribute, this reader puts the node, its line and the attribute into the
    // message text, ahead of the failure.
    EXPECT_EQ(entry.message.textForm(),
              u"<file> at Unspecified XML stream:1 at attribute nodate: quenbrook.LRT1021@ "
              u"Boolean value must be true or false, not yes");
    EXPECT_EQ(entry.level, 138);
    EXPECT_EQ(entry.group, u"ParseMisc");
}

TEST_F(XmlAttributeReaders, IntUsesUnitSuffixesAndLogsABadValue) {
    // Ki multiplies by 1024, so 10Ki gives 10 * 1024 = 10240.
    EXPECT_EQ(intAttribute(*node, u"rotationcount", 3), 10240);
    EXPECT_EQ(intAttribute(*node, u"missing", 3), 3);
    EXPECT_TRUE(capture.entries().empty());

    EXPECT_EQ(intAttribute(*node, u"badcount", 3), 3);
    ASSERT_EQ(capture.entries().size(), 1u);
    // Only the beginning is compared, up to the colon after the bad value; the reason that follows
    // is left open.
    EXPECT_EQ(
        capture.entries()[0].message.textForm().rfind(
            u"<file> at Unspecified XML stream:1 at attribute badcount: quenbrook.LRT1021@ Bad integer '12x': ", 0),
        0u)
        << narrow(capture.entries()[0].message.textForm());
    EXPECT_EQ(capture.entries()[0].level, 138);
}

// Mi stands for 1024 * 1024, so 512Mi gives 536870912. After the 0Z prefix a 1 followed by zeros
// still reads as 1, so those zeros do not raise the value as they would in ordinary notation.
TEST_F(XmlAttributeReaders, LongReadsSuffixesAndBase32AndIsSilentOnBadValues) {
    EXPECT_EQ(longAttribute(*node, u"rotationsize", 7), 536870912);
    EXPECT_EQ(longAttribute(*node, u"base32", 7), 1);
    EXPECT_EQ(longAttribute(*node, u"missing", 7), 7);
    // A bad value gives the default just as a missing one does, and with nothing logged the caller
    // cannot tell the two apart.
    EXPECT_EQ(longAttribute(*node, u"badsize", 7), 7);
    EXPECT_TRUE(capture.entries().empty());
}

TEST_F(XmlAttributeReaders, IntFromTextDefaultsOnlyWhenAbsent) {
    EXPECT_EQ(intFromText(std::nullopt, 9), 9);
    // M is the decimal million, in contrast to the binary Mi.
    EXPECT_EQ(intFromText(Text(u"5M"), 9), 5000000);
    try {
        // The value is one above the largest signed int. Text that is present but unusable raises
        // the failure even though a default was given.
        intFromText(Text(u"2147483648"), 9);
        ADD_FAILURE() << "no failure";
    } catch (const FormatError& e) {
        EXPECT_EQ(e.messageOrEmpty(), u"Bad integer '2147483648': Too large to fit in a signed int");
    }
}

}  // namespace
}  // namespace kelvane
