// The XML writer: layout, attribute order, quoting and escaping, and that what it writes
// reads back as the same tree.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "data/xml/xml_node.h"
#include "data/xml/xml_parser.h"
#include "data/xml/xml_writer.h"

namespace kelvane {
namespace {

// Builds small trees by hand, writes them with different flags and compares the output character
// for character. The shorthands element and text create nodes, and written collects the output for
// given flags and a starting indent, while toXml and toCompactXml are checked for the usual
// layouts. The order of attribute names is tested through the output and directly on the
// comparison function. The last test parses the written text with the XML reader and compares the
// trees node by node, so every escape the writer chooses there has to be one that the reader
// undoes.
XmlNodePtr element(Text name, std::vector<std::pair<Text, Text>> attributes = {},
                   std::vector<XmlNodePtr> children = {}) {
    auto node = std::make_shared<XmlNode>(std::move(name));
    for (auto& [key, value] : attributes) node->setAttribute(key, value);
    for (auto& child : children) node->addChild(child);
    return node;
}

XmlNodePtr text(Text value) {
    return std::make_shared<XmlTextNode>(std::move(value));
}

Text written(const XmlNode& node, int32_t flags, int32_t indent = 0) {
    Text out;
    writeXml(node, flags, indent, out);
    return out;
}

TEST(XmlWriterLayout, QuotesChosenByContentAndAttributesSorted) {
    // c is set before b to show that the output is sorted. Each value holds one kind of quote and
    // is therefore enclosed in the other kind, with no escaping.
    auto a = element(u"a", {{u"c", u"it's"}, {u"b", u"x\"y"}});
    EXPECT_EQ(a->toXml(), u"<a b='x\"y' c=\"it's\"/>");
    a->addChild(element(u"c"));
    // The compact form uses no line breaks and closes a with </>, while the empty c keeps its
    // usual <c/>.
    EXPECT_EQ(a->toCompactXml(), u"<a b='x\"y' c=\"it's\"><c/></>");
    EXPECT_EQ(element(u"a", {}, {element(u"c")})->toCompactXml(), u"<a><c/></>");
}

TEST(XmlWriterLayout, ElementChildrenGoOnIndentedLines) {
    auto a = element(u"a", {}, {element(u"b", {}, {element(u"c")}), element(u"d")});
    EXPECT_EQ(a->toXml(), u"<a>\n  <b>\n    <c/>\n  </b>\n  <d/>\n</a>");
    EXPECT_EQ(written(*a, XmlWriteFlags::ShortEndTags), u"<a>\n  <b>\n    <c/>\n  </>\n  <d/>\n</>");
    EXPECT_EQ(written(*a, XmlWriteFlags::SingleLine), u"<a><b><c/></b><d/></a>");
    // An indent of 4 says that the node already stands at column 4. Its first line gets no blanks,
    // the child goes to 4 + 2 = 6 and the end tag returns to 4.
    EXPECT_EQ(written(*element(u"b", {}, {element(u"c")}), 0, 4), u"<b>\n      <c/>\n    </b>");
}

TEST(XmlWriterLayout, NonBlankTextStaysInlineWithItsNeighbours) {
    auto a = element(u"a", {}, {text(u"x"), element(u"b"), text(u"y")});
    EXPECT_EQ(a->toXml(), u"<a>x<b/>y</a>");
    // Line breaks are left out only beside the text itself: b follows a start tag and moves to a
    // new line, y and c stay on it, and the end tag after the element c gets its own line again.
    auto tail = element(u"a", {}, {element(u"b"), text(u"y"), element(u"c")});
    EXPECT_EQ(tail->toXml(), u"<a>\n  <b/>y<c/>\n</a>");
}

TEST(XmlWriterLayout, BlankTextIsWrittenAsCdata) {
    // Written plainly, these blanks would be dropped by the reader. For layout the section counts
    // as an element, so it goes on an indented line of its own.
    auto a = element(u"a", {}, {text(u" \t\n")});
    EXPECT_EQ(a->toXml(), u"<a>\n  <![CDATA[ \t\n]]>\n</a>");
    // Empty text is treated as blank too, so the node is still visible in the output.
    EXPECT_EQ(element(u"a", {}, {text(u"")})->toCompactXml(), u"<a><![CDATA[]]></>");
}

TEST(XmlWriterLayout, LongAttributeListsContinueOnTheNextLine) {
    const Text forty(40, u'x');
    // Each piece is 45 characters: a name of 2, the equals sign, two quotes and 40 times x. After
    // "<e " the first ends at column 48, and a second with its blank would reach 94, past 80, so
    // it moves to the next line. The compact form ignores the width.
    auto e = element(u"e", {{u"a1", forty}, {u"a2", forty}, {u"a3", forty}});
    const Text piece1 = u"a1=\"" + forty + u"\"";
    const Text piece2 = u"a2=\"" + forty + u"\"";
    const Text piece3 = u"a3=\"" + forty + u"\"";
    EXPECT_EQ(e->toXml(), u"<e " + piece1 + u"\n    " + piece2 + u"\n    " + piece3 + u"/>");
    EXPECT_EQ(e->toCompactXml(), u"<e " + piece1 + u" " + piece2 + u" " + piece3 + u"/>");
    // Short pieces share a line up to column 80.
    auto shortOnes = element(u"e", {{u"a", u"1"}, {u"b", u"2"}});
    EXPECT_EQ(shortOnes->toXml(), u"<e a=\"1\" b=\"2\"/>");
}

TEST(XmlWriterLayout, NoDeclarationIsWritten) {
    EXPECT_EQ(written(*element(u"r"), 0), u"<r/>");
}

TEST(XmlWriterOrder, AttributeNamesSortWithoutRegardToCase) {
    struct Case {
        std::vector<Text> names;
        Text expected;
    };
    // Names compare character by character and not as numbers, so X10 comes before x2 because 1 is
    // less than 2. Where one name is the start of another, as with a and AA, the shorter comes
    // first.
    const Case cases[] = {
        // Upper-case codes decide: "_" (5F) sorts after every letter, even lower-case ones.
        {{u"_x", u"a", u"B"}, u"<e a=\"\" B=\"\" _x=\"\"/>"},
        {{u"ab", u"a", u"AA"}, u"<e a=\"\" AA=\"\" ab=\"\"/>"},
        {{u"Zeta", u"alpha", u"Beta", u"gamma"}, u"<e alpha=\"\" Beta=\"\" gamma=\"\" Zeta=\"\"/>"},
        {{u"x2", u"X10", u"x1"}, u"<e x1=\"\" X10=\"\" x2=\"\"/>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.expected));
        auto e = element(u"e");
        for (const auto& name : c.names) e->setAttribute(name, u"");
        EXPECT_EQ(e->toXml(), c.expected);
    }
}

TEST(XmlWriterOrder, ComparisonIsAStrictWeakOrderForOddCaseMappings) {
    // U+0130 lowers to "i" but uppers to itself; the order must stay consistent anyway.
    const Text names[] = {u"\u0130", u"i", u"I", u"Z", u"\u0131", u"s", u"\u017f", u"S"};
    // Tries every triple of the eight names, 512 in all. Sorting with a comparison that breaks one
    // of these rules has undefined behaviour in C++, so each rule is checked directly.
    for (const auto& a : names) {
        EXPECT_FALSE(attributeNameBefore(a, a));
        for (const auto& b : names) {
            if (attributeNameBefore(a, b)) {
                EXPECT_FALSE(attributeNameBefore(b, a));
            }
            for (const auto& c : names) {
                if (attributeNameBefore(a, b) && attributeNameBefore(b, c)) {
                    EXPECT_TRUE(attributeNameBefore(a, c));
                }
                // Names neither before the other are interchangeable for every third name.
                if (!attributeNameBefore(a, b) && !attributeNameBefore(b, a)) {
                    EXPECT_EQ(attributeNameBefore(a, c), attributeNameBefore(b, c));
                }
            }
        }
    }
}

TEST(XmlWriterEscaping, AttributeValues) {
    struct Case {
        Text value;
        int32_t flags;
        // The value as it appears after "v=", with the enclosing quotes included.
        Text written;
    };
    // Double quotes are the default, single ones appear when the value holds only double quotes,
    // and a value with both gets double quotes with &quot; inside. Under AsciiOnly x"y is escaped
    // instead of switching quotes. A line feed becomes &#10; while a tab and > stay as they are.
    const Case cases[] = {
        {u"plain", 0, u"\"plain\""},
        {u"x\"y", 0, u"'x\"y'"},
        {u"it's", 0, u"\"it's\""},
        {u"both\"'", 0, u"\"both&quot;'\""},
        {u"a<b", 0, u"\"a&lt;b\""},
        {u"a&b", 0, u"\"a&amp;b\""},
        {u"a>b", 0, u"\"a>b\""},
        {u"l1\nl2", 0, u"\"l1&#10;l2\""},
        {u"t\tb", 0, u"\"t\tb\""},
        // A raw CR would come back as LF.
        {u"c\rr", 0, u"\"c&#13;r\""},
        {u"\u00e9'\"", 0, u"\"\u00e9'&quot;\""},
        {u"\u00e9\u4e2d", XmlWriteFlags::AsciiOnly, u"\"&#233;&#20013;\""},
        {u"x\"y", XmlWriteFlags::AsciiOnly, u"\"x&quot;y\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.value));
        EXPECT_EQ(written(*element(u"e", {{u"v", c.value}}), c.flags), u"<e v=" + c.written + u"/>");
    }
}

TEST(XmlWriterEscaping, Text) {
    // The literal is split after \x01 because a hex escape takes in every hex digit that follows;
    // with the e attached it would be the single character 1E.
    auto a = element(u"a", {},
                     {text(u"a<b>&c\rd\x01"
                           u"e\"f'\t\n")});
    // In contrast to attribute values, text gets > escaped and keeps its line feed and both kinds
    // of quotes.
    EXPECT_EQ(a->toXml(), u"<a>a&lt;b&gt;&amp;c&#13;d&#1;e\"f'\t\n</a>");
    auto wide = element(u"a", {}, {text(u"\u00e9\xD83D\xDE00")});
    // The surrogate halves are escaped one at a time: D83D is 55357 and DE00 is 56832. A character
    // reference gives the reader one 16-bit unit, so the two form the pair again.
    EXPECT_EQ(written(*wide, XmlWriteFlags::AsciiOnly), u"<a>&#233;&#55357;&#56832;</a>");
    EXPECT_EQ(written(*wide, 0), u"<a>\u00e9\xD83D\xDE00</a>");
}

// Appends whatever is written to a public vector. Nothing is held back, so close and flush have no
// work to do.
class ByteSink : public OutputStream {
public:
    void close() override {}
    void flush() override {}
    void write(const uint8_t* array, int32_t offset, int32_t count) override {
        bytes.insert(bytes.end(), array + offset, array + offset + count);
    }
    std::vector<uint8_t> bytes;
};

TEST(XmlWriterStream, PrintsUtf8) {
    ByteSink sink;
    writeXml(*element(u"a", {{u"v", u"\u00e9"}}), XmlWriteFlags::SingleLine, 0, sink);
    // The single code unit U+00E9 must arrive as the two bytes C3 A9.
    EXPECT_EQ(sink.bytes, (std::vector<uint8_t>{'<', 'a', ' ', 'v', '=', '"', 0xC3, 0xA9, '"', '/', '>'}));
}

// ---- What is written reads back ----------------------------------------------------------

void expectSameTree(const XmlNode& expected, const XmlNode& actual) {
    // The traces pile up through the recursion, so a failure deep in the tree shows the path of
    // names from the root.
    SCOPED_TRACE(narrow(expected.name()));
    // On a mismatch ASSERT leaves this call, which keeps the casts below from treating an element
    // as text.
    ASSERT_EQ(expected.isText(), actual.isText());
    if (expected.isText()) {
        EXPECT_EQ(static_cast<const XmlTextNode&>(expected).text(), static_cast<const XmlTextNode&>(actual).text());
        return;
    }
    EXPECT_EQ(expected.name(), actual.name());
    EXPECT_EQ(expected.attributes(), actual.attributes());
    // The loop indexes both lists with the expected count, so the sizes have to agree first.
    ASSERT_EQ(expected.children().size(), actual.children().size());
    for (size_t i = 0; i < expected.children().size(); ++i) {
        expectSameTree(*expected.children()[i], *actual.children()[i]);
    }
}

TEST(XmlWriterRoundTrip, TrickyValuesReadBackUnchanged) {
    // The values are ones that plain output would damage: a raw CR would come back as LF, blank
    // text would vanish, and markup or quotes would end the value early. No text node stands
    // beside an element, so all the blanks added by the layout lie between tags and are dropped on
    // reading.
    auto tree = element(u"record",
                        {{u"InstallDir", u"C:\\Users\\x\\AppData\\Local\\Quenbrook Streaming Services"},
                         {u"quotes", u"both \" and '"},
                         {u"markup", u"<a href=\"x\">&amp;</a>"},
                         {u"lines", u"one\r\ntwo\rthree\nfour\tfive"},
                         {u"control", u"\x01\x1f"},
                         {u"wide", u"\u00e9\u4e2d\xD83D\xDE00"},
                         {u"empty", u""}},
                        {element(u"child", {{u"n", u"1"}}, {text(u"text with <, >, & and \r")}),
                         element(u"blank", {}, {text(u"  \n\t")}), element(u"empty")});
    // The flags change layout and escaping, but the tree read back must be the same each time.
    // Taken as bits, the list covers none, each of the lowest three alone, the lowest two together
    // and all three.
    for (int32_t flags : {0, 1, 2, 3, 4, 7}) {
        SCOPED_TRACE(flags);
        auto back = parseXmlString(written(*tree, flags));
        expectSameTree(*tree, *back);
    }
}

}  // namespace
}  // namespace kelvane
