#include "data/xml/xml_writer.h"

#include <algorithm>
#include <vector>

#include "support/stable_sort.h"
#include "support/unicode_tables.h"

namespace kelvane {

namespace {

constexpr int32_t kWrapColumn = 81;

bool isNonBlankText(const XmlNode& node) {
    return node.isText() && static_cast<const XmlTextNode&>(node).isNonBlank();
}

void appendSpaces(Text& out, int32_t count) {
    if (count > 0) out.append(static_cast<size_t>(count), u' ');
}

// & always becomes "&amp;"; the special characters, control characters other than LF
// and tab, and (AsciiOnly) everything above 127 become entity or character references.
void appendEscaped(Text& out, TextView text, TextView specials, int32_t flags) {
    for (char16_t c : text) {
        bool special = specials.find(c) != TextView::npos;
        if (c == u'&') {
            out += u"&amp;";
        } else if (special || (c < u' ' && c != u'\n' && c != u'\t') ||
                   ((flags & XmlWriteFlags::AsciiOnly) != 0 && c > 127)) {
            switch (c) {
                case u'"':
                    out += u"&quot;";
                    break;
                case u'<':
                    out += u"&lt;";
                    break;
                case u'>':
                    out += u"&gt;";
                    break;
                default:
                    out += u"&#" + decimalText(c) + u";";
                    break;
            }
        } else {
            out.push_back(c);
        }
    }
}

Text quoteAttribute(TextView value, int32_t flags) {
    // A raw CR would be read back as LF, so a value holding one takes the escaped form.
    bool plain = (flags & XmlWriteFlags::AsciiOnly) == 0 && value.find_first_of(u"<&\n\r") == TextView::npos;
    if (plain) {
        if (value.find(u'"') == TextView::npos) return u"\"" + Text(value) + u"\"";
        if (value.find(u'\'') == TextView::npos) return u"'" + Text(value) + u"'";
    }
    Text out = u"\"";
    appendEscaped(out, value, u"&<\"\n", flags);
    out += u"\"";
    return out;
}

void writeText(const XmlTextNode& node, int32_t flags, Text& out) {
    if (node.isNonBlank()) {
        appendEscaped(out, node.text(), u"&<>\r", flags);
    } else {
        out += u"<![CDATA[";
        out += node.text();
        out += u"]]>";
    }
}

void writeNode(const XmlNode& node, int32_t flags, int32_t indent, Text& out) {
    if (node.isText()) {
        writeText(static_cast<const XmlTextNode&>(node), flags, out);
        return;
    }
    const bool singleLine = (flags & XmlWriteFlags::SingleLine) != 0;
    out += u"<";
    out += node.name();

    std::vector<const XmlAttributes::value_type*> attributes;
    attributes.reserve(node.attributes().size());
    for (const auto& attribute : node.attributes()) attributes.push_back(&attribute);
    stableSort(attributes, [](const auto* a, const auto* b) { return attributeNameBefore(a->first, b->first); });

    int64_t column = indent;
    bool first = true;
    for (const auto* attribute : attributes) {
        Text piece = attribute->first + u"=" + quoteAttribute(attribute->second, flags);
        if (!first) column += 1;
        first = false;
        column += static_cast<int64_t>(piece.size());
        if (singleLine || column < kWrapColumn || column <= indent + 4) {
            out += u" ";
        } else {
            out += u"\n";
            appendSpaces(out, indent + 4);
            column = indent + 4 + static_cast<int64_t>(piece.size());
        }
        out += piece;
    }

    const auto& children = node.children();
    if (children.empty()) {
        out += u"/>";
        return;
    }
    out += u">";
    bool previousNonBlank = false;
    for (const auto& child : children) {
        bool nonBlank = isNonBlankText(*child);
        if (!singleLine && !nonBlank && !previousNonBlank) {
            out += u"\n";
            appendSpaces(out, indent + 2);
        }
        writeNode(*child, flags, indent + 2, out);
        previousNonBlank = nonBlank;
    }
    if (!singleLine && !previousNonBlank) {
        out += u"\n";
        appendSpaces(out, indent);
    }
    if ((flags & XmlWriteFlags::ShortEndTags) != 0) {
        out += u"</>";
    } else {
        out += u"</" + node.name() + u">";
    }
}

}  // namespace

bool attributeNameBefore(TextView a, TextView b) {
    // Each character is compared by the upper case of its lower case: for letters with
    // an ordinary case pair that is "differ in lower case, then the smaller upper-case
    // code", and unlike comparing the two mappings separately it is a strict weak order
    // for every character (U+0130 lowers to i but does not upper to I), which the sort
    // needs.
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] == b[i]) continue;
        char16_t x = unicode::toUpper(unicode::toLower(a[i]));
        char16_t y = unicode::toUpper(unicode::toLower(b[i]));
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

void writeXml(const XmlNode& node, int32_t flags, int32_t indent, Text& out) {
    writeNode(node, flags, indent, out);
}

void writeXml(const XmlNode& node, int32_t flags, int32_t indent, OutputStream& out) {
    Text text;
    writeNode(node, flags, indent, text);
    out.print(text);
}

}  // namespace kelvane
