// The XML reader: the tree it builds, its charset handling, its error messages and its
// bounds on hostile documents.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_sender.h"
#include "core/failure.h"
#include "data/buffer.h"
#include "data/xml/xml_parser.h"

namespace kelvane {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// Feeds small documents to the XML reader as UTF-16 text, byte arrays, a buffer or a byte-by-byte
// stream, then compares the tree or the exact error text. The helpers at the top build the byte
// inputs, joining marks, declarations and bodies in different charsets. Trees are inspected
// through textOf and onlyText, while formatErrorOf turns a thrown FormatError into plain text, so
// a wrong message and a missing error fail in the same comparison. Expected messages carry the
// source name and line, which pins the reader's line counting along with its wording. The last
// group builds documents sized to land just inside or just past the limits on nesting and entity
// expansion.
std::vector<uint8_t> bytes(std::string_view s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// UTF-16 code units of an ASCII/Latin-1 text, in the given byte order.
std::vector<uint8_t> utf16(std::u16string_view s, bool bigEndian) {
    std::vector<uint8_t> out;
    // U+4E2D splits into hi 4E and lo 2D, so big-endian output is 4E 2D and little-endian is 2D
    // 4E. No byte-order mark is added; a test that wants one puts it in front with concat.
    for (char16_t c : s) {
        uint8_t hi = static_cast<uint8_t>(c >> 8);
        uint8_t lo = static_cast<uint8_t>(c & 0xFF);
        out.push_back(bigEndian ? hi : lo);
        out.push_back(bigEndian ? lo : hi);
    }
    return out;
}

// Taking `a` by value leaves the caller's array unchanged and lets a brace list such as {0xFF,
// 0xFE} be passed directly.
std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The returned reference points into the node, so the node has to stay alive for as long as the
// text is used.
const XmlTextNode& textOf(const XmlNodePtr& node) {
    EXPECT_TRUE(node->isText()) << narrow(node->name());
    return static_cast<const XmlTextNode&>(*node);
}

// The only child of `node`, which must be a text node.
Text onlyText(const XmlNodePtr& node) {
    // EXPECT_EQ only records a failure and carries on, and ASSERT_EQ cannot be used in a function
    // that returns a value. The size is therefore tested a second time, so that children()[0] is
    // not read from an empty list.
    EXPECT_EQ(node->children().size(), 1u);
    if (node->children().size() != 1) return Text(u"<no single child>");
    return textOf(node->children()[0]).text();
}

// Runs the callable and hands back the message of the FormatError it throws. If nothing is thrown,
// the marker at the end is returned, which equals none of the expected messages and so makes the
// caller's comparison fail. Exceptions of other types pass through to the test framework.
template <typename Parse>
Text formatErrorOf(Parse parse) {
    try {
        parse();
    } catch (const FormatError& e) {
        return e.messageOrEmpty();
    }
    return Text(u"<no FormatError>");
}

Text errorOfString(TextView document) {
    return formatErrorOf([&] { parseXmlString(document); });
}
Text errorOfBytes(const std::vector<uint8_t>& document) {
    return formatErrorOf([&] { parseXmlBytes(document); });
}

// ---- The tree ----------------------------------------------------------------------------

TEST(XmlReaderTree, EmptyElementAndEmptyPairGiveTheSameBareNode) {
    // The third form has a line feed between name and slash, which must end up neither in the name
    // nor in an attribute.
    for (const char16_t* document : {u"<a/>", u"<a></a>", u"<a\n/>"}) {
        SCOPED_TRACE(narrow(document));
        auto node = parseXmlString(document);
        EXPECT_EQ(node->name(), u"a");
        EXPECT_TRUE(node->attributes().empty());
        EXPECT_TRUE(node->children().empty());
        EXPECT_FALSE(node->isText());
    }
}

TEST(XmlReaderTree, AttributesMayBeQuotedEitherWayOrUnquoted) {
    auto node = parseXmlString(u"<a x=1 y='2' z=\"3\" w = 'it\"s'/>");
    // ElementsAre checks order as well as content: w is written last in the source but expected
    // first, because the attributes come out sorted by name.
    EXPECT_THAT(node->attributes(),
                ElementsAre(Pair(u"w", u"it\"s"), Pair(u"x", u"1"), Pair(u"y", u"2"), Pair(u"z", u"3")));
}

TEST(XmlReaderTree, UnquotedValueEndsAtBlanksQuotesAndTagEnd) {
    // The tab ends "one" and the > ends "two", so the t after it is already element text and not
    // part of y.
    auto node = parseXmlString(u"<a x=one\ty=two>t</a>");
    EXPECT_EQ(node->getAttribute(u"x"), u"one");
    EXPECT_EQ(node->getAttribute(u"y"), u"two");
    EXPECT_EQ(onlyText(node), u"t");
}

TEST(XmlReaderTree, ShortEndTagClosesTheElementBeingRead) {
    // A bare </> closes the innermost open element: the first one ends b and the last one ends a.
    // That makes b and c siblings under a.
    auto node = parseXmlString(u"<a><b>x</><c/></>");
    ASSERT_EQ(node->children().size(), 2u);
    EXPECT_EQ(node->children()[0]->name(), u"b");
    EXPECT_EQ(onlyText(node->children()[0]), u"x");
    EXPECT_EQ(node->children()[1]->name(), u"c");
}

TEST(XmlReaderTree, EndTagMayHaveBlanksAfterTheName) {
    auto node = parseXmlString(u"<a><b></b \n></a >");
    ASSERT_EQ(node->children().size(), 1u);
    EXPECT_EQ(node->children()[0]->name(), u"b");
}

TEST(XmlReaderTree, HashCommentsAndXmlCommentsMayStandInsideTags) {
    // The # comment runs to the end of its line, so its words are not taken for attributes and
    // reading resumes at size on the next line. The XML comment between the two attributes leaves
    // no trace either.
    auto node = parseXmlString(u"<a # the size follows\n   size='3' <!-- and the colour --> colour=red />");
    EXPECT_THAT(node->attributes(), ElementsAre(Pair(u"colour", u"red"), Pair(u"size", u"3")));
}

TEST(XmlReaderTree, PredefinedEntitiesAndCharacterReferencesInText) {
    // Decimal 65 is A, hex 42 is B and hex 6a is j. All the references have to merge with the
    // plain characters around them into a single text node, since onlyText accepts just one child.
    auto node = parseXmlString(u"<a>1 &lt; 2 &amp;&amp; 3 &gt; 2 &apos;&quot; &#65;&#x42;&#x6a; &#65601;</a>");
    // Character references are taken modulo 65536: 65601 is 'A'.
    EXPECT_EQ(onlyText(node), u"1 < 2 && 3 > 2 '\" ABj A");
}

TEST(XmlReaderTree, EntityNameMayBeFollowedByBlanks) {
    // The blank and the line feed before the semicolon belong to the reference, so nothing of them
    // remains between x and y.
    EXPECT_EQ(onlyText(parseXmlString(u"<a>x&amp\n ;y</a>")), u"x&y");
}

TEST(XmlReaderTree, BlanksBeforeAChildElementJoinTheNextTextRun) {
    // Blanks in front of <b/> are held back instead of becoming a node, then put before the next
    // text. The expected text is thus "\n  " from before b followed by "\n  x\n" from after it.
    auto node = parseXmlString(u"<a>\n  <b/>\n  x\n</a>");
    ASSERT_EQ(node->children().size(), 2u);
    EXPECT_EQ(node->children()[0]->name(), u"b");
    EXPECT_EQ(textOf(node->children()[1]).text(), u"\n  \n  x\n");
}

TEST(XmlReaderTree, BlanksAloneAreDroppedAndTextBeforeAnElementIsItsOwnNode) {
    // Here no non-blank character ever follows the held-back blanks, so they are dropped at the
    // end tag and indentation creates no nodes.
    auto node = parseXmlString(u"<a>\n  <b/>\n  <c/>\n</a>");
    ASSERT_EQ(node->children().size(), 2u);
    EXPECT_FALSE(node->children()[0]->isText());
    EXPECT_FALSE(node->children()[1]->isText());

    // Text with a non-blank character is closed as its own node when <b/> starts, and " y " keeps
    // its outer blanks because of the y between them.
    auto mixed = parseXmlString(u"<a>x<b/> y </a>");
    ASSERT_EQ(mixed->children().size(), 3u);
    EXPECT_EQ(textOf(mixed->children()[0]).text(), u"x");
    EXPECT_EQ(mixed->children()[1]->name(), u"b");
    EXPECT_EQ(textOf(mixed->children()[2]).text(), u" y ");
}

TEST(XmlReaderTree, CdataIsATextNodeOfItsOwnAndKeepsMarkupAndExtraBrackets) {
    // The section ends at the last two brackets before the >, so of the four in a row the first
    // two belong to the content. The reference &amp; stays five plain characters, and the section
    // is not merged with the t and u beside it.
    auto node = parseXmlString(u"<a>t<![CDATA[ <x>&amp; ]]]]>u</a>");
    ASSERT_EQ(node->children().size(), 3u);
    EXPECT_EQ(textOf(node->children()[0]).text(), u"t");
    EXPECT_EQ(textOf(node->children()[1]).text(), u" <x>&amp; ]]");
    EXPECT_EQ(textOf(node->children()[2]).text(), u"u");
}

TEST(XmlReaderTree, BlankCdataSurvives) {
    // Ordinary blank text would be dropped here, so CDATA is the form that keeps it. The XML
    // writer relies on this when it writes a blank text node.
    EXPECT_EQ(onlyText(parseXmlString(u"<a><![CDATA[ \n ]]></a>")), u" \n ");
}

TEST(XmlReaderTree, CommentsAreDropped) {
    // A single dash inside a comment does not end it, and <!----> is a complete, empty comment.
    // Removing the inner one must leave x and y as one node, not two.
    auto node = parseXmlString(u"<!-- before --><a>x<!-- - inside -->y</a><!---->");
    EXPECT_EQ(onlyText(node), u"xy");
}

TEST(XmlReaderTree, ProcessingInstructionBecomesANodeWithTrimmedData) {
    // The node's name keeps its leading question mark. The data loses the blanks at both ends, but
    // the first ? stays because a blank, not >, follows it.
    auto node = parseXmlString(u"<a><?style  href=\"x.css\" ? ?></a>");
    ASSERT_EQ(node->children().size(), 1u);
    EXPECT_EQ(node->children()[0]->name(), u"?style");
    EXPECT_EQ(node->children()[0]->getAttribute(u"data"), u"href=\"x.css\" ?");
}

TEST(XmlReaderTree, DeclarationCommentsAndDoctypeDoNotCountAtTopLevel) {
    // Several constructs precede <a>, yet the document must still have exactly one root. Notes and
    // comments inside the DTD are skipped too, without disturbing the declaration after them, so
    // &e; gives v.
    auto node = parseXmlString(
        u"<?xml version='1.0'?>\n<!-- c -->\n<!DOCTYPE a [\n  # a note\n  <!-- a comment -->\n"
        u"  <!ENTITY e 'v'>\n]>\n<a>&e;</a>\n");
    EXPECT_EQ(node->name(), u"a");
    EXPECT_EQ(onlyText(node), u"v");
}

TEST(XmlReaderTree, DeclaredEntityMayHoldMarkupAndFurtherReferences) {
    // The value of inner stays stored as &lt;i&gt;, so reading it in place gives the characters
    // <i> and not an element i. The value of e opens and closes b within itself, which leaves
    // "tail" as a second child of a.
    auto node =
        parseXmlString(u"<!DOCTYPE a [<!ENTITY inner '&lt;i&gt;'><!ENTITY e '<b x=\"1\">&inner;</b>tail'>]><a>&e;</a>");
    ASSERT_EQ(node->children().size(), 2u);
    const auto& b = node->children()[0];
    EXPECT_EQ(b->name(), u"b");
    EXPECT_EQ(b->getAttribute(u"x"), u"1");
    EXPECT_EQ(onlyText(b), u"<i>");
    EXPECT_EQ(textOf(node->children()[1]).text(), u"tail");
}

TEST(XmlReaderTree, EntityValueExpandsOnlyCharacterReferences) {
    // &#38; becomes & when declared, so the text read in place is "&amp;" again: one &.
    // Another & is kept as it is and read as a reference in place.
    auto node = parseXmlString(u"<!DOCTYPE a [<!ENTITY e 'x&#38;amp;y&amp;z'>]><a>&e;</a>");
    EXPECT_EQ(onlyText(node), u"x&y&z");
}

TEST(XmlReaderTree, ReferencesInAttributeValues) {
    // The value of e is declared as q&#38;#38;r" and stored as q&#38;r", which reads as q&r" in
    // the attribute. The &lt; after it is allowed, although a raw < in an attribute value is an
    // error.
    auto node =
        parseXmlString(u"<!DOCTYPE a [<!ENTITY e 'q&#38;#38;r\"'>]><a v='&e;&lt;&#65;&#x42;&quot;' w=\"&apos;\"/>");
    EXPECT_EQ(node->getAttribute(u"v"), u"q&r\"<AB\"");
    EXPECT_EQ(node->getAttribute(u"w"), u"'");
}

TEST(XmlReaderTree, LaterEntityDeclarationReplacesAnEarlierOne) {
    // The XML standard makes the first declaration of an entity binding; this reader takes the
    // last one, so &e; gives "two".
    auto node = parseXmlString(u"<!DOCTYPE a [<!ENTITY e 'one'><!ENTITY e 'two'>]><a>&e;</a>");
    EXPECT_EQ(onlyText(node), u"two");
}

TEST(XmlReaderTree, LineEndsBecomeLineFeeds) {
    // CR LF counts as one line end and a lone CR as another, so both turn into a single LF, in
    // text and in attribute values alike.
    EXPECT_EQ(onlyText(parseXmlString(u"<a>x\r\ny\rz\n</a>")), u"x\ny\nz\n");
    EXPECT_EQ(parseXmlString(u"<a v='1\r\n2'/>")->getAttribute(u"v"), u"1\n2");
    // A character reference is not a line end of the source.
    EXPECT_EQ(onlyText(parseXmlString(u"<a>x&#13;y</a>")), u"x\ry");
}

TEST(XmlReaderTree, NodesKnowTheLineWhereTheyStarted) {
    auto node = parseXmlString(u"\r\n<a>\r\n  <b/>\r  \n  text\n  more</a>");
    ASSERT_TRUE(node->location().has_value());
    EXPECT_EQ(node->location()->text(), u"Unspecified XML stream:2");
    ASSERT_EQ(node->children().size(), 2u);
    EXPECT_EQ(node->children()[0]->location()->line, 3);
    // A text run starts at its first non-blank character.
    EXPECT_EQ(node->children()[1]->location()->line, 5);
}

TEST(XmlReaderTree, TopLevelTextAloneIsTheDocument) {
    // Text at top level counts as an element of the document, so on its own it is the root and
    // keeps its outer blanks. Next to a real element it makes the count 2, which is the error
    // expected for "<a/>text" below.
    auto node = parseXmlString(u"  just text  ");
    EXPECT_EQ(textOf(node).text(), u"  just text  ");
}

TEST(XmlReaderTree, BufferIsReadThroughItsStream) {
    // Nothing left in the buffer shows that the reader goes on to the end of the input and does
    // not stop at the root's end tag.
    auto buffer = LumoBuffer::wrap(bytes("<cfg a='1'><x/></cfg>"));
    auto node = parseXmlBuffer(buffer);
    EXPECT_EQ(node->name(), u"cfg");
    EXPECT_EQ(node->getAttribute(u"a"), u"1");
    EXPECT_EQ(node->children().size(), 1u);
    EXPECT_EQ(buffer.available(), 0);
}

TEST(XmlReaderTree, NamesMayUseLettersOfAnyScript) {
    // Digits, colon, dot and hyphen appear after the first character of a name, and so does
    // U+0301, a combining accent. The _a name sorts first because 5F is lower than 4E2D.
    auto node = parseXmlString(u"<\u00e4x:y.z-1 \u4e2d\u6587='1' _a\u0301='2'/>");
    EXPECT_EQ(node->name(), u"\u00e4x:y.z-1");
    EXPECT_THAT(node->attributes(), ElementsAre(Pair(u"_a\u0301", u"2"), Pair(u"\u4e2d\u6587", u"1")));
}

// ---- Errors ------------------------------------------------------------------------------

struct ErrorCase {
    // The full source text. Both fields point at string literals, so cases can be copied freely.
    const char16_t* document;
    // The whole message, location included, as it must come out letter for letter.
    const char16_t* message;
};

// Each ErrorCase runs as a test of its own, so one failing case does not hide the others.
class XmlReaderError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(XmlReaderError, NamesTheSourceLineAndTheFault) {
    EXPECT_EQ(errorOfString(GetParam().document), GetParam().message) << narrow(GetParam().document);
}

#define AT1 u"Unspecified XML stream:1: "

INSTANTIATE_TEST_SUITE_P(
    Messages, XmlReaderError,
    ::testing::Values(
        ErrorCase{u"", AT1 "XML file has 0 elements"},
        ErrorCase{u"  \n <!-- only a comment -->", u"Unspecified XML stream:2: XML file has 0 elements"},
        ErrorCase{u"<a/>\n<b/>", u"<a> at Unspecified XML stream:1: XML file has 2 elements"},
        ErrorCase{u"<?style x?><a/>", u"<?style> at Unspecified XML stream:1: XML file has 2 elements"},
        ErrorCase{u"<a/>text", u"<a> at Unspecified XML stream:1: XML file has 2 elements"},
        ErrorCase{u"<a x='1' x='2'/>", AT1 "\nx attribute multiply defined"},
        ErrorCase{u"<a>&nothere;</a>", AT1 "Unknown entity reference &nothere;"},
        ErrorCase{u"<a v='&nothere;'/>", AT1 "Unknown entity reference &nothere;"},
        ErrorCase{u"<a><b></a>", AT1 "\n</a> found where </b> was expected"},
        ErrorCase{u"<a/></b>", AT1 "\n</b> found where EOF was expected"},
        ErrorCase{u"<!DOCTYPE a [<!ENTITY e '</a>'>]><a>&e;</a>", AT1 "\n</a> found where EOF was expected"},
        ErrorCase{u"<!DOCTYPE a [<!ENTITY e '<b>'>]><a>&e;</b></a>", AT1 "EOF with missing </b>"},
        ErrorCase{u"<a>\n<b>", u"Unspecified XML stream:2: EOF with missing </b>"},
        ErrorCase{u"<a>\n<!-- x\n\n", u"Unspecified XML stream:2: XML comment does not termintate until EOF"},
        ErrorCase{u"<a><![CDATA[x]]", AT1 "CDATA does not termintate until EOF"},
        ErrorCase{u"<a><![FOO[x]]></a>", AT1 "<![FOO[...]]> sections are not supported"},
        ErrorCase{u"<a><!DOCTYPE a []></a>", AT1 "<!DOCTYPE...> not allowed inside <a>"},
        ErrorCase{u"<!ELEMENT a><a/>", AT1 "<!ELEMENT...> cannot be parsed"},
        ErrorCase{u"<!DOCTYPE a SYSTEM 'x.dtd'><a/>", AT1 "External entities are not supported"},
        ErrorCase{u"<!DOCTYPE a [<!ENTITY e SYSTEM 'x'>]><a/>", AT1 "External entities are not supported"},
        ErrorCase{u"<!DOCTYPE a [<!ELEMENT a ANY>]><a/>", AT1 "<!ELEMENT...> is not supported."},
        ErrorCase{u"<!DOCTYPE a [\n<!ENTITY e 'v'>", AT1 "Internal DTD fragment does not termintate until EOF"},
        ErrorCase{u"<!DOCTYPE a [<!ENTITY e 'v>]><a/>", AT1 "'-delimited string does not termintate until EOF"},
        ErrorCase{u"<a><?pi x", AT1 "Processing instruction does not termintate until EOF"},
        ErrorCase{u"<a><?include other.xml?></a>", AT1 "Included files are not supported in non-file-based XML"},
        ErrorCase{u"<a x=>/>", AT1 "Sting expected at '>'"},
        // "/" does not end an unquoted value: this tag is open and holds x = "1/".
        ErrorCase{u"<a x=1/>", AT1 "EOF with missing </a>"},
        ErrorCase{u"<a x='<'/>", AT1 "< must be escaped as &lt; in attribute strings"},
        ErrorCase{u"<!DOCTYPE a [<!ENTITY e '<'>]><a x='&e;'/>", AT1 "< must be escaped as &lt; in attribute strings"},
        ErrorCase{u"<a x='1/>", AT1 "'-delimited string does not termintate until EOF"},
        ErrorCase{u"<a x=\"1/>", AT1 "\"-delimited string does not termintate until EOF"},
        ErrorCase{u"<1/>", AT1 "A name cannot start with '1'"},
        ErrorCase{u"<a>\n\n<1/></a>", u"Unspecified XML stream:3: A name cannot start with '1'"},
        ErrorCase{u"<a>\r\n\r\n<1/></a>", u"Unspecified XML stream:3: A name cannot start with '1'"},
        ErrorCase{u"<a>\r\r<1/></a>", u"Unspecified XML stream:3: A name cannot start with '1'"},
        ErrorCase{u"< a/>", AT1 "A name cannot start with ' '"}, ErrorCase{u"<", AT1 "A name cannot start with EOF"},
        // Every expectation names what was being read.
        ErrorCase{u"<a x 1/>", AT1 "At '1': Expected '=' after attribute name"},
        ErrorCase{u"<a x", AT1 "At EOF: Expected '=' after attribute name"},
        ErrorCase{u"<a x='1' ?>", AT1 "At '?': Expected '>' after <a..."},
        ErrorCase{u"<a/ >", AT1 "At ' ': Expected '>' after <a.../"},
        ErrorCase{u"<a></a x>", AT1 "At 'x': Expected '>' after </a"},
        ErrorCase{u"<a>&#X41;</a>", AT1 "At 'X': Expected 'x' after &#"},
        ErrorCase{u"<a>&#;</a>", AT1 "At ';': Expected 'x' after &#"},
        ErrorCase{u"<a>&#65</a>", AT1 "At '<': Expected ';' after &#xxx"},
        ErrorCase{u"<a>&#x4g;</a>", AT1 "At 'g': Expected ';' after &#xxx"},
        ErrorCase{u"<a>&amp x</a>", AT1 "At 'x': Expected ';' after &amp"},
        ErrorCase{u"<a><!-x--></a>", AT1 "At 'x': Expected '-' after <!-"},
        ErrorCase{u"<a><!-- x -- y --></a>", AT1 "At ' ': Expected '>' after <!--...--"},
        ErrorCase{u"<a <b/>", AT1 "At 'b': Expected '!' after <...<"},
        ErrorCase{u"<a <!x/>", AT1 "At 'x': Expected '-' after <!"},
        ErrorCase{u"<a <!-x/>", AT1 "At 'x': Expected '-' after <!-"},
        ErrorCase{u"<?xml version='1.0' ><a/>", AT1 "At '>': Expected '?' after <?xml..."},
        ErrorCase{u"<?xml version='1.0'? ><a/>", AT1 "At ' ': Expected '>' after <?xml...?"},
        ErrorCase{u"<a><![CDATA x]]></a>", AT1 "At 'x': Expected '[' after <![CDATA"},
        ErrorCase{u"<!DOCTYPE a [x]><a/>", AT1 "At 'x': Expected '<' after internal DTD fragment"},
        ErrorCase{u"<!DOCTYPE a [<x]><a/>", AT1 "At 'x': Expected '!' after <"},
        ErrorCase{u"<!DOCTYPE a [<!ENTITY e 'v' x]><a/>", AT1 "At 'x': Expected '>' after <!ENTITY..."},
        ErrorCase{u"<!DOCTYPE a [] x<a/>", AT1 "At ' ': Expected '>' after <!DOCTYPE..."},
        ErrorCase{u"<!DOCTYPE a ]><a/>", AT1 "External entities are not supported"}));

// ---- Charsets ----------------------------------------------------------------------------

TEST(XmlReaderCharset, ByteOrderMarksAndLeadingZeroChooseTheDecoder) {
    // The two characters take two and three bytes in UTF-8 but one code unit each in UTF-16, so a
    // wrongly chosen decoder cannot produce the expected text by chance.
    const std::u16string doc = u"<a>\u00e9\u4e2d</a>";
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // Without a mark, big-endian UTF-16 is recognised by its first byte: < is 00 3C there, while
    // in UTF-8 it is the single byte 3C.
    const Case cases[] = {
        {"UTF-16LE mark", concat({0xFF, 0xFE}, utf16(doc, false))},
        {"UTF-16BE mark", concat({0xFE, 0xFF}, utf16(doc, true))},
        {"UTF-16BE without mark", utf16(doc, true)},
        {"UTF-8 mark", concat({0xEF, 0xBB, 0xBF}, bytes("<a>\xC3\xA9\xE4\xB8\xAD</a>"))},
        {"UTF-8 without mark", bytes("<a>\xC3\xA9\xE4\xB8\xAD</a>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto node = parseXmlBytes(c.bytes);
        EXPECT_EQ(node->name(), u"a");
        EXPECT_EQ(onlyText(node), u"\u00e9\u4e2d");
    }
}

TEST(XmlReaderCharset, BadStartsAreRefused) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char16_t* message;
    };
    // FE must be followed by FF, FF by FE, and EF by BB BF; a mark cut short gets the same message
    // as a wrong one. A leading 00 hints at big-endian UTF-16, but a second 00, or nothing at all,
    // cannot complete a first character.
    const Case cases[] = {
        {{0xFE, 0x41}, AT1 "Unrecognized byte-order mark"},
        {{0xFE}, AT1 "Unrecognized byte-order mark"},
        {{0xFF, 0xFF}, AT1 "Unrecognized byte-order mark"},
        {{0xEF, 0xBB, 0x41}, AT1 "Malformed UTF-8 mark"},
        {{0xEF}, AT1 "Malformed UTF-8 mark"},
        {{0x00, 0x00, 0x00, 0x3C}, AT1 "Many null bytes at start of XML"},
        {{0x00}, AT1 "Many null bytes at start of XML"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.message));
        EXPECT_EQ(errorOfBytes(c.bytes), c.message);
    }
}

TEST(XmlReaderCharset, EmptyInputIsAnEmptyDocument) {
    // Zero bytes are not a charset fault: the input simply holds no elements and fails the count
    // at the end.
    EXPECT_EQ(errorOfBytes({}), AT1 "XML file has 0 elements");
}

// The expected text with a NUL in it is built with an explicit length of 3, because a bare literal
// would end after x. The input needs no such care, as C0 80 contains no zero byte.
TEST(XmlReaderCharset, Utf8Decoding) {
    // C0 80 is accepted as NUL; four bytes give a surrogate pair, high half first.
    EXPECT_EQ(onlyText(parseXmlBytes(bytes("<a>x\xC0\x80y</a>"))), Text(u"x\0y", 3));
    // F0 9F 98 80 encodes U+1F600. Less 10000 that is F600, whose upper ten bits 3D give D83D and
    // whose lower ten bits 200 give DE00.
    EXPECT_EQ(onlyText(parseXmlBytes(bytes("<a>\xF0\x9F\x98\x80</a>"))), u"\xD83D\xDE00");
    // Surrogate halves encoded one by one (as the system's own text-to-bytes writes
    // them) pass through.
    EXPECT_EQ(onlyText(parseXmlBytes(bytes("<a>\xED\xA0\xBD\xED\xB8\x80</a>"))), u"\xD83D\xDE00");
}

TEST(XmlReaderCharset, DocumentMayStartWithAMultiByteCharacter) {
    // The charset check looks at C3 first, which starts no mark. That byte has to go on to the
    // UTF-8 decoder as part of the first character and not be lost.
    auto node = parseXmlBytes(bytes("\xC3\xA9t\xC3\xA9"));
    EXPECT_EQ(textOf(node).text(), u"\u00e9t\u00e9");
}

TEST(XmlReaderCharset, BadUtf8IsRefusedWithTheOffendingValue) {
    struct Case {
        const char* bytes;
        const char16_t* message;
    };
    // C1 81 carries the bits of 65, which fits in one byte, so two, three or four bytes for it are
    // overlong. F4 90 80 80 gives 4 * 262144 + 16 * 4096 = 1114112, one past U+10FFFF.
    // Continuation errors quote the raw byte instead of a decoded value: 41 is 65 and C0 is 192.
    const Case cases[] = {
        {"<a>\xC1\x81</a>", AT1 "Overlong UTF-8 encoding of 65"},
        {"<a>\xE0\x81\x81</a>", AT1 "Overlong UTF-8 encoding of 65"},
        {"<a>\xF0\x80\x81\x81</a>", AT1 "Overlong UTF-8 encoding of 65"},
        {"<a>\x80</a>", AT1 "Illegal UTF-8 codepoint 128"},
        {"<a>\xF8</a>", AT1 "Illegal UTF-8 codepoint 248"},
        {"<a>\xC3\x41</a>", AT1 "Illegal UTF-8 continuation 65"},
        {"<a>\xE4\xB8\xC0</a>", AT1 "Illegal UTF-8 continuation 192"},
        // Beyond U+10FFFF there is no UTF-16 form.
        {"<a>\xF4\x90\x80\x80</a>", AT1 "Illegal UTF-8 codepoint 1114112"},
        {"<a>\n\xFF</a>", u"Unspecified XML stream:2: Illegal UTF-8 codepoint 255"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(errorOfBytes(bytes(c.bytes)), c.message);
    }
}

TEST(XmlReaderCharset, InputEndingInsideASequenceEndsTheDocument) {
    // E4 announces three bytes but only two arrive. The incomplete character counts as the end of
    // input, so the finished <a/> before it is still returned.
    EXPECT_EQ(parseXmlBytes(bytes("<a/>\xE4\xB8"))->name(), u"a");
    // The lone 20 is half a UTF-16 code unit and is dropped in the same way.
    EXPECT_EQ(parseXmlBytes(concat({0xFF, 0xFE}, concat(utf16(u"<a/>", false), {0x20})))->name(), u"a");
}

TEST(XmlReaderCharset, EncodingDeclarationSwitchesTheDecoder) {
    struct Case {
        const char* encoding;
        std::vector<uint8_t> body;
        const char16_t* text;
    };
    // The declaration is in ASCII bytes and the body in the named charset, so the decoder has to
    // change exactly after ?>. Plain "UTF-16" means little-endian here, and US-ASCII accepts E9 as
    // U+00E9. In ISO-8859-2 the byte FF is U+02D9, where ISO-8859-1 has U+00FF, so the two tables
    // cannot be confused.
    const Case cases[] = {
        {"iso-8859-1", bytes("<a>\xE9\xFF</a>"), u"\u00e9\u00ff"},
        {"ISO-8859-2", bytes("<a>\xB1\xE8\xFF</a>"), u"\u0105\u010d\u02d9"},
        {"US-ASCII", bytes("<a>\xE9</a>"), u"\u00e9"},
        {"utf8", bytes("<a>\xC3\xA9</a>"), u"\u00e9"},
        {"UTF-16", utf16(u"<a>\u4e2d</a>", false), u"\u4e2d"},
        {"ISO-10646-UCS-2-LE", utf16(u"<a>\u4e2d</a>", false), u"\u4e2d"},
        {"UTF-16BE", utf16(u"<a>\u4e2d</a>", true), u"\u4e2d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        auto doc = concat(bytes("<?xml version=\"1.0\" encoding=\"" + std::string(c.encoding) + "\"?>"), c.body);
        EXPECT_EQ(onlyText(parseXmlBytes(doc)), c.text);
    }
}

TEST(XmlReaderCharset, ByteOrderMarkAfterASwitchToUtf16IsDropped) {
    const auto decl = bytes("<?xml version='1.0' encoding='UTF-16'?>");
    struct Case {
        const char* name;
        std::vector<uint8_t> rest;
    };
    // After the switch the reader expects little-endian, the order used for a plain UTF-16 name.
    // FF FE confirms that and FE FF turns it to big-endian; in both cases the mark must not become
    // text, as that would add a second top-level node.
    const Case cases[] = {
        {"mark in the declared order", concat({0xFF, 0xFE}, utf16(u"<a>\u4e2d</a>", false))},
        {"mark in the other order", concat({0xFE, 0xFF}, utf16(u"<a>\u4e2d</a>", true))},
        {"no mark", utf16(u"<a>\u4e2d</a>", false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(onlyText(parseXmlBytes(concat(decl, c.rest))), u"\u4e2d");
    }
    // Only the first character may be a mark.
    auto late = concat(decl, utf16(u"<a>\ufeff</a>", false));
    // This U+FEFF stands after <a>, so it is ordinary content and must survive.
    EXPECT_EQ(onlyText(parseXmlBytes(late)), u"\ufeff");
}

TEST(XmlReaderCharset, Iso8859RefusesTheControlRange) {
    // 128 and 159 are the two ends of the refused range 80 to 9F. The first case also shows that
    // line counting carries on across the decoder switch.
    EXPECT_EQ(errorOfBytes(bytes("<?xml encoding='ISO-8859-1'?>\n<a>\x80</a>")),
              u"Unspecified XML stream:2: Invalid ISO-8859-X character 128");
    EXPECT_EQ(errorOfBytes(bytes("<?xml encoding='ISO-8859-2'?><a>\x9F</a>")), AT1 "Invalid ISO-8859-X character 159");
}

TEST(XmlReaderCharset, DocumentThatStartedAsUtf16KeepsItsDecoder) {
    // The declaration was itself decoded as UTF-16, so its claim of ISO-8859-1 is ignored. Obeying
    // it would break the following code units into single bytes.
    auto doc = concat({0xFF, 0xFE}, utf16(u"<?xml encoding='ISO-8859-1'?><a>\u4e2d</a>", false));
    EXPECT_EQ(onlyText(parseXmlBytes(doc)), u"\u4e2d");
}

TEST(XmlReaderCharset, UnknownCharsetIsLoggedAndIgnored) {
    // The capture has to exist before the parse, because the message is logged while the
    // declaration is read.
    testing::ScopedLogCapture capture;
    auto node = parseXmlBytes(bytes("<?xml version='1.0'\n encoding='KOI8-R'?><a>\xC3\xA9</a>"));
    // C3 A9 still decodes as UTF-8, so an unknown charset leaves the current decoder in place and
    // parsing continues.
    EXPECT_EQ(onlyText(node), u"\u00e9");
    ASSERT_EQ(capture.entries().size(), 1u);
    const auto& entry = capture.entries()[0];
    EXPECT_EQ(entry.message.textForm(), u"Unspecified XML stream:2: Unsupported XML charset KOI8-R");
    EXPECT_EQ(entry.level, Level::Problem);
    EXPECT_EQ(entry.group, u"XmlParser");
}

TEST(XmlReaderCharset, TextSourceIgnoresTheEncodingDeclaration) {
    // The characters of a string are already decoded, so there are no bytes to which a named
    // charset could apply.
    EXPECT_EQ(onlyText(parseXmlString(u"<?xml encoding='UTF-16BE'?><a>\u00e9</a>")), u"\u00e9");
}

// A stream that hands out one byte per read, then fails or ends.
class TrickleInput : public InputStream {
public:
    TrickleInput(std::vector<uint8_t> bytes, bool failAtEnd) : bytes_(std::move(bytes)), failAtEnd_(failAtEnd) {}
    int32_t available() override { return static_cast<int32_t>(bytes_.size() - pos_); }
    // The position moves only while bytes remain; after that every call goes to end().
    int32_t read() override { return pos_ < bytes_.size() ? bytes_[pos_++] : end(); }
    // Gives at most one byte however many are asked for, which forces the reader to cope with
    // short reads. A count of 0 returns 0 before the end is looked at, so it is neither an end of
    // stream nor a failure.
    int32_t read(uint8_t* array, int32_t offset, int32_t count) override {
        if (count == 0) return 0;
        if (pos_ >= bytes_.size()) return end();
        array[offset] = bytes_[pos_++];
        return 1;
    }
    void close() override {}

private:
    // Shared ending of both read forms: it throws if the stream was built to fail, otherwise
    // returns -1 for end of stream. pos_ is untouched, so repeated reads end the same way.
    int32_t end() {
        if (failAtEnd_) throw SystemError(u"stream", 5, u"Access is denied.", u"[5] Access is denied.");
        return -1;
    }
    std::vector<uint8_t> bytes_;
    // Index of the next byte. It never passes bytes_.size(), which keeps the unsigned subtraction
    // in available() from wrapping.
    size_t pos_ = 0;
    bool failAtEnd_;
};

TEST(XmlReaderSource, MultiByteCharactersSplitAcrossReadsDecode) {
    // The mark and both characters arrive one byte at a time, so the reader must keep an
    // unfinished sequence across reads instead of treating a short read as the end.
    TrickleInput input(concat({0xEF, 0xBB, 0xBF}, bytes("<a>\xF0\x9F\x98\x80\xC3\xA9</a>")), false);
    EXPECT_EQ(onlyText(parseXmlStream(input)), u"\xD83D\xDE00\u00e9");
}

TEST(XmlReaderSource, ReadFailureBecomesARuntimeFailureWithItsMessage) {
    // All three bytes of <a> are delivered before a read throws. The expected message is the last
    // argument given to the SystemError, the form with the code in brackets.
    TrickleInput input(bytes("<a>"), true);
    try {
        parseXmlStream(input);
        // Without this line a parse that returned normally would pass without a single check
        // having run.
        ADD_FAILURE() << "no failure";
    } catch (const RuntimeFailure& f) {
        EXPECT_EQ(f.message(), u"[5] Access is denied.");
    }
}

TEST(XmlReaderSource, NamedStreamNamesItsLocations) {
    TrickleInput input(bytes("<a>\n<"), false);
    EXPECT_EQ(formatErrorOf([&] { parseXmlStream(input, u"module.xml"); }),
              u"module.xml:2: A name cannot start with EOF");
}

// ---- Bounds on hostile documents ---------------------------------------------------------

Text nested(int depth) {
    // nested(2) gives <e><e></e></e>; the first </e> thus directly follows the innermost start
    // tag, which the entity test below uses.
    Text doc;
    for (int i = 0; i < depth; ++i) doc += u"<e>";
    for (int i = 0; i < depth; ++i) doc += u"</e>";
    return doc;
}

TEST(XmlReaderBounds, ElementNestingIsBounded) {
    // The deepest allowed document must pass and one level more must fail, which pins the limit
    // from both sides.
    auto node = parseXmlString(nested(XmlParser::kMaxElementDepth));
    // The root counts as level 1, so the loop adds one for each step down.
    int depth = 1;
    while (!node->children().empty()) {
        node = node->children()[0];
        ++depth;
    }
    EXPECT_EQ(depth, XmlParser::kMaxElementDepth);
    // The number in the message is written out, so a change to kMaxElementDepth needs a change
    // here too.
    EXPECT_EQ(errorOfString(nested(XmlParser::kMaxElementDepth + 1)), AT1 "Elements nested deeper than 256 levels");
}

TEST(XmlReaderBounds, NestingInsideEntitiesCountsToo) {
    Text doc = u"<!DOCTYPE e [<!ENTITY deep '" + nested(200) + u"'>]>" + nested(60);
    // Searching for ]> first skips the </e> tags inside the entity's own value. The reference then
    // lands in the innermost of the 60 elements, giving 60 + 200 = 260 levels, above 256, though
    // neither part exceeds the limit alone.
    doc.insert(doc.find(u"</e>", doc.find(u"]>")), u"&deep;");
    EXPECT_EQ(errorOfString(doc), AT1 "Elements nested deeper than 256 levels");
}

TEST(XmlReaderBounds, SelfReferencingEntityStops) {
    // Each expansion of e meets another &e;, so the depth limit is what ends the recursion.
    EXPECT_EQ(errorOfString(u"<!DOCTYPE a [<!ENTITY e 'x&e;'>]><a>&e;</a>"),
              AT1 "Entity references nested deeper than 64 levels at &e;");
    // Odd levels are e and even levels are f, so level 65, the first one past the limit, is &e;
    // again. The reference stands in an attribute, which covers that path as well.
    EXPECT_EQ(errorOfString(u"<!DOCTYPE a [<!ENTITY e '&f;'><!ENTITY f '&e;'>]><a v='&e;'/>"),
              AT1 "Entity references nested deeper than 64 levels at &e;");
}

// Every entity refers ten times to the one below it, so l0 has 3 characters and level i expands to
// 3 * 10^i. Each declaration has its own line, which puts whatever the caller appends on line
// levels + 4.
Text laughs(int levels) {
    Text doc = u"<!DOCTYPE a [\n<!ENTITY l0 'lol'>\n";
    for (int i = 1; i <= levels; ++i) {
        doc += u"<!ENTITY l" + decimalText(i) + u" '";
        for (int k = 0; k < 10; ++k) doc += u"&l" + decimalText(i - 1) + u";";
        doc += u"'>\n";
    }
    return doc + u"]>\n";
}

TEST(XmlReaderBounds, BillionLaughsStopsAtTheExpansionSize) {
    EXPECT_EQ(errorOfString(laughs(9) + u"<a>&l9;</a>"),
              u"Unspecified XML stream:13: Entity expansion exceeds 1048576 characters");
    EXPECT_EQ(errorOfString(laughs(9) + u"<a v='&l9;'/>"),
              u"Unspecified XML stream:13: Entity expansion exceeds 1048576 characters");
}

TEST(XmlReaderBounds, ModestExpansionIsAllowed) {
    auto node = parseXmlString(laughs(3) + u"<a>&l3;</a>");
    // 3 * 10^3 characters, joined into a single text node although they come from a thousand
    // expansions of l0.
    EXPECT_EQ(onlyText(node).size(), 3000u);
}

TEST(XmlReaderBounds, ManyEmptyExpansionsStopAtTheExpansionCount) {
    Text doc = u"<!DOCTYPE a [<!ENTITY z ''><!ENTITY y '";
    // The value of y is 100 references of 3 characters, so it is 300 characters long and expands
    // to nothing.
    for (int i = 0; i < 100; ++i) doc += u"&z;";
    doc += u"'>]><a>";
    // Each &y; costs 1 + 100 expansions, so 2700 of them make 272700, above 262144. Their values
    // add up to 2700 * 300 = 810000 characters, below the size limit of 1048576, so the count is
    // what stops the document.
    for (int i = 0; i < 2700; ++i) doc += u"&y;";
    doc += u"</a>";
    EXPECT_EQ(errorOfString(doc), AT1 "More than 262144 entity expansions");
}

TEST(XmlReaderBounds, PredefinedEntitiesAreNotCounted) {
    Text doc = u"<a>";
    // 300000 is more than the 262144 expansions allowed, so this document would fail if &amp; were
    // counted.
    for (int i = 0; i < 300000; ++i) doc += u"&amp;";
    doc += u"</a>";
    EXPECT_EQ(onlyText(parseXmlString(doc)).size(), 300000u);
}

}  // namespace
}  // namespace kelvane
