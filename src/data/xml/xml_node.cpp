/*
 * Builds the element tree, answers lookups in it and renders nodes as XML or as a short
 * description for failure messages. The public constructors refuse names that begin with "<",
 * while XmlTextNode passes through the tagged constructor, which skips that check. The XML name
 * functions search a range table and stand apart from the constructors, which do not call them.
 */
#include "data/xml/xml_node.h"

#include <algorithm>

#include "core/assertions.h"
#include "core/failure.h"
#include "core/log.h"
#include "data/xml/xml_writer.h"
#include "support/strings.h"

namespace kelvane {

namespace {

// The internal consistency check: logs the failure as a broken assertion and raises it.
[[noreturn]] void failCheck(Text message) {
    failAssertion(std::move(message));
}

struct NameRange {
    char16_t first;
    char16_t last;
    uint8_t kind;  // 1: starts or continues a name; 2: only continues one
};

// The ranges must be sorted by `first` and must not overlap, since nameKind uses a binary search
// and looks at one range only.
constexpr NameRange kNameRanges[] = {
#include "data/xml/xml_name_table.inc"
};

// Finds the last range that starts at or before c, then tests its end. With ranges starting at 10,
// 20 and 30 and c = 25, upper_bound stops at 30, the step back gives 20, and `last` decides. Kind
// 0 means not a name character.
int nameKind(char32_t c) {
    if (c > 0xFFFF) return 0;
    auto it = std::upper_bound(std::begin(kNameRanges), std::end(kNameRanges), c,
                               [](char32_t v, const NameRange& r) { return v < r.first; });
    // c lies before the first range; stepping back would leave the array.
    if (it == std::begin(kNameRanges)) return 0;
    --it;
    return c <= it->last ? it->kind : 0;
}

}  // namespace

bool isXmlNameStart(char32_t c) {
    return nameKind(c) == 1;
}

bool isXmlNameChar(char32_t c) {
    return nameKind(c) != 0;
}

bool isValidXmlName(TextView text) {
    if (text.empty() || !isXmlNameStart(text[0])) return false;
    return std::all_of(text.begin() + 1, text.end(), [](char16_t c) { return isXmlNameChar(c); });
}

XmlNode::XmlNode(Text name) : XmlNode(std::move(name), std::nullopt) {}

XmlNode::XmlNode(Text name, std::optional<SourceLocation> location)
    : name_(std::move(name)), location_(std::move(location)) {
    // Reads the members because the parameters have been moved from. An empty name is accepted.
    if (!name_.empty() && name_[0] == u'<') {
        failCheck(u"An ordinary XML node cannot have the name " + name_ + u":\n" +
                  (location_ ? location_->text() : Text(u"(null)")));
    }
}

XmlNode::XmlNode(TextNodeTag, std::optional<SourceLocation> location)
    : name_(kTextNodeName), location_(std::move(location)) {}

void XmlNode::setAttribute(Text name, Text value) {
    attributes_.insert_or_assign(std::move(name), std::move(value));
}

std::optional<Text> XmlNode::getAttribute(TextView name) const {
    auto it = attributes_.find(name);
    if (it == attributes_.end()) return std::nullopt;
    return it->second;
}

Text XmlNode::getAttribute(TextView name, TextView defaultValue) const {
    auto it = attributes_.find(name);
    return it == attributes_.end() ? Text(defaultValue) : it->second;
}

// Returns a reference into the map, not a copy as getAttribute does: it must not outlive the node,
// and setting the same attribute changes the text behind it.
const Text& XmlNode::requireAttribute(TextView name) const {
    auto it = attributes_.find(name);
    if (it == attributes_.end()) {
        throw FormatError(describe() + u": \nA '" + Text(name) + u"' attribute is required in this node:\n" + toXml());
    }
    return it->second;
}

bool XmlNode::hasAttribute(TextView name) const {
    return attributes_.find(name) != attributes_.end();
}

void XmlNode::addChild(XmlNodePtr child) {
    if (!child) failCheck(u"XmlNode child cannot be nullpointer");
    children_.push_back(std::move(child));
}

XmlNodePtr XmlNode::findChild(TextView name, XmlNodePtr defaultValue) const {
    // Children need no null test here because addChild refuses null.
    for (const auto& child : children_)
        if (child->name() == name) return child;
    return defaultValue;
}

std::vector<XmlNodePtr> XmlNode::childrenNamed(std::optional<TextView> name) const {
    if (!name) return children_;
    std::vector<XmlNodePtr> out;
    for (const auto& child : children_)
        if (child->name() == *name) out.push_back(child);
    return out;
}

Text XmlNode::toXml() const {
    Text out;
    writeXml(*this, 0, 0, out);
    return trim(out);
}

Text XmlNode::toCompactXml() const {
    Text out;
    writeXml(*this, XmlWriteFlags::ShortEndTags | XmlWriteFlags::SingleLine, 0, out);
    return out;
}

Text XmlNode::describe() const {
    Text out = u"<" + name_;
    auto it = attributes_.find(TextView(u"dstid"));
    if (it != attributes_.end()) out += u" dstid=\"" + it->second + u"\"";
    out += u">";
    if (location_) out += u" at " + location_->text();
    return out;
}

XmlTextNode::XmlTextNode(Text text, std::optional<SourceLocation> location)
    : XmlNode(TextNodeTag{}, std::move(location)), text_(std::move(text)) {
    // The attribute is a separate copy: a later setAttribute on "text" changes the written
    // attribute but not text().
    setAttribute(u"text", text_);
}

// A carriage return counts as non-blank, so "\r\n" gives true and "\n" false.
bool XmlTextNode::isNonBlank() const {
    return std::any_of(text_.begin(), text_.end(), [](char16_t c) { return c != u'\t' && c != u'\n' && c != u' '; });
}

}  // namespace kelvane
