// XmlNode: attributes, children, the node description used in failure texts, and the
// consistency checks of node building.
#include <gtest/gtest.h>

#include "capture_sender.h"
#include "core/failure.h"
#include "data/xml/xml_node.h"
#include "data/xml/xml_parser.h"

namespace kelvane {
namespace {

// Setting a name again overwrites its value, so the node keeps one attribute per name. Names are
// case-sensitive: K is not found where k is set.
TEST(XmlNodeAttributes, SetReplacesAndGetFallsBackToTheDefault) {
    XmlNode node(u"e");
    node.setAttribute(u"k", u"1");
    node.setAttribute(u"k", u"2");
    EXPECT_EQ(node.attributes().size(), 1u);
    EXPECT_EQ(node.getAttribute(u"k"), u"2");
    EXPECT_EQ(node.getAttribute(u"k", u"d"), u"2");
    // Without a default, a missing attribute gives an empty optional, so callers can tell it from
    // an empty value.
    EXPECT_EQ(node.getAttribute(u"missing"), std::nullopt);
    EXPECT_EQ(node.getAttribute(u"missing", u"d"), u"d");
    EXPECT_TRUE(node.hasAttribute(u"k"));
    EXPECT_FALSE(node.hasAttribute(u"K"));
}

TEST(XmlNodeAttributes, MissingRequiredAttributeShowsTheNodeAndItsXml) {
    auto node = parseXmlString(u"\n<e dstid='7' a='1'><c/></e>");
    EXPECT_EQ(node->requireAttribute(u"a"), u"1");
    try {
        node->requireAttribute(u"version");
        ADD_FAILURE() << "no failure";
    } catch (const FormatError& e) {
        // The XML is written anew from the node, not copied from the source: a comes before dstid
        // although it was read after it, the quotes become double and the child is indented by two
        // spaces.
        EXPECT_EQ(e.messageOrEmpty(),
                  u"<e dstid=\"7\"> at Unspecified XML stream:2: \nA 'version' attribute is required in this node:\n"
                  u"<e a=\"1\" dstid=\"7\">\n  <c/>\n</e>");
    }
}

// Failure texts identify a node by this description, so it shows dstid when there is one and
// leaves out other attributes. The location follows only if the node was given one.
TEST(XmlNodeDescribe, NameDstidAndLocation) {
    XmlNode plain(u"e");
    EXPECT_EQ(plain.describe(), u"<e>");
    plain.setAttribute(u"dstid", u"x1");
    EXPECT_EQ(plain.describe(), u"<e dstid=\"x1\">");
    XmlNode located(u"f", SourceLocation{u"module.xml", 4});
    EXPECT_EQ(located.describe(), u"<f> at module.xml:4");
    XmlNode noLine(u"f", SourceLocation{u"module.xml", 0});
    EXPECT_EQ(noLine.describe(), u"<f> at module.xml");
}

TEST(XmlNodeChildren, FindAndFilterByName) {
    auto root = parseXmlString(u"<e><check kind='oph'/><other/><check kind='silver'/></e>");
    // Two children are named check, and the first in document order is returned.
    EXPECT_EQ(root->findChild(u"check")->getAttribute(u"kind"), u"oph");
    EXPECT_EQ(root->findChild(u"none"), nullptr);
    auto fallback = std::make_shared<XmlNode>(u"fallback");
    // The fallback comes back as the same shared node, not as a copy, because comparing shared
    // pointers compares addresses.
    EXPECT_EQ(root->findChild(u"none", fallback), fallback);

    auto checks = root->childrenNamed(u"check");
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(checks[1]->getAttribute(u"kind"), u"silver");
    // An empty optional in place of a name turns the filter off, so all three children are
    // returned.
    EXPECT_EQ(root->childrenNamed(std::nullopt).size(), 3u);
    EXPECT_TRUE(root->childrenNamed(u"none").empty());
    // The list is a copy: changing it leaves the node alone.
    checks.clear();
    EXPECT_EQ(root->children().size(), 3u);
}

// The angle brackets cannot occur in an XML element name, so no parsed element can be mistaken for
// a text node. The text is readable both through text() and as the attribute named text.
TEST(XmlNodeText, TextNodeIsNamedPcdataAndCarriesItsText) {
    XmlTextNode node(u"hello");
    EXPECT_EQ(node.name(), u"<pcdata>");
    EXPECT_EQ(node.getAttribute(u"text"), u"hello");
    EXPECT_EQ(node.text(), u"hello");
    EXPECT_TRUE(node.children().empty());
    EXPECT_TRUE(node.isText());
    EXPECT_TRUE(node.isNonBlank());
    EXPECT_FALSE(XmlTextNode(u" \t\n").isNonBlank());
    // Space, tab and line feed count as blank but a carriage return does not, so this text is kept
    // as content.
    EXPECT_TRUE(XmlTextNode(u" \r").isNonBlank());
}

TEST(XmlNodeChecks, ReservedNameIsRefusedAndLoggedAsAssertion) {
    testing::ScopedLogCapture capture;
    try {
        // The check runs in the constructor, so the node never comes into being; the location is
        // passed in only to appear in the failure text.
        XmlNode node(u"<pcdata>", SourceLocation{u"x.xml", 3});
        ADD_FAILURE() << "no failure";
    } catch (const AssertionFailure& e) {
        EXPECT_EQ(e.messageOrEmpty(), u"An ordinary XML node cannot have the name <pcdata>:\nx.xml:3");
    }
    // The failed check is logged as well as thrown, so it leaves a trace even where the exception
    // is swallowed.
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].description, u"Assertion failed");
    EXPECT_EQ(capture.entries()[0].group, u"assert");
    EXPECT_EQ(capture.entries()[0].level, Level::Error);
}

TEST(XmlNodeChecks, NullChildIsRefused) {
    testing::ScopedLogCapture capture;
    XmlNode node(u"e");
    // The null is refused before the list of children is touched, so the node remains unchanged
    // and code walking the children need not expect a null from here.
    EXPECT_THROW(node.addChild(nullptr), AssertionFailure);
    EXPECT_TRUE(node.children().empty());
    EXPECT_EQ(capture.entries().size(), 1u);
}

// The first character has stricter rules than the rest: digits, a dash, a dot and combining marks
// may continue a name but not start it, while an underscore or a colon may do both. An empty name
// is invalid.
TEST(XmlNames, ValidNames) {
    struct Case {
        const char16_t* name;
        bool valid;
    };
    const Case cases[] = {
        {u"a", true},          {u"_x", true},           {u":x", true},
        {u"a-b.c_d:e9", true}, {u"\u00e4\u4e2d", true},  // letters of any script
        {u"x\u0301", true},                              // a combining mark continues a name
        {u"a\u0663", true},                              // so does a decimal digit of another script
        {u"a\u216b", true},                              // and a letter number
        {u"\u216b", false},                              // which cannot start one
        {u"", false},          {u"1a", false},          {u"-a", false},
        {u".a", false},        {u"a b", false},         {u"a/b", false},
        {u"a>", false},        {u"\u0301x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isValidXmlName(c.name), c.valid) << narrow(c.name);
    }
}

}  // namespace
}  // namespace kelvane
