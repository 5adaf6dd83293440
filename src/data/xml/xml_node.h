// The element tree of the system's own XML reader and writer.
//
// An XmlNode is an element: a name, attributes (name -> value), an ordered list of
// children and the source location where it started (none for nodes built in code).
// Character data is an XmlTextNode: a node named "<pcdata>" with one attribute "text",
// no children, and the text kept as a field of its own. Names that begin with "<" are
// reserved for text nodes.
//
// Nodes are shared freely (std::shared_ptr); a tree is not safe for concurrent writes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/text.h"
#include "support/text_position.h"

namespace kelvane {

// Where a node started: a source name and a line counted from 1 (0: no line); its text()
// is name + ":" + line, or the name alone for line 0.
using SourceLocation = TextPosition;

class XmlNode;
using XmlNodePtr = std::shared_ptr<XmlNode>;
using XmlAttributes = std::map<Text, Text, std::less<>>;

class XmlNode {
public:
    // An element with no attributes, children or location. A name that begins with "<"
    // raises AssertionFailure ("An ordinary XML node cannot have the name ...").
    explicit XmlNode(Text name);
    XmlNode(Text name, std::optional<SourceLocation> location);
    virtual ~XmlNode() = default;

    XmlNode(const XmlNode&) = delete;
    XmlNode& operator=(const XmlNode&) = delete;

    const Text& name() const { return name_; }
    const XmlAttributes& attributes() const { return attributes_; }
    const std::vector<XmlNodePtr>& children() const { return children_; }
    const std::optional<SourceLocation>& location() const { return location_; }

    // Sets or replaces the attribute.
    void setAttribute(Text name, Text value);
    // The value, or none when the attribute is absent.
    std::optional<Text> getAttribute(TextView name) const;
    // The value, or defaultValue when the attribute is absent.
    Text getAttribute(TextView name, TextView defaultValue) const;
    // The value; a missing attribute raises FormatError located at the node:
    // describe() + ": \nA '" + name + "' attribute is required in this node:\n" + toXml().
    const Text& requireAttribute(TextView name) const;
    bool hasAttribute(TextView name) const;

    // Appends a child; a null child raises AssertionFailure.
    void addChild(XmlNodePtr child);
    // The first child named `name`, else defaultValue.
    XmlNodePtr findChild(TextView name, XmlNodePtr defaultValue = nullptr) const;
    // A new list of the children named `name`; every child when name is absent.
    std::vector<XmlNodePtr> childrenNamed(std::optional<TextView> name) const;

    // Indented XML with the surrounding blanks removed (writeXml flags 0, indent 0).
    Text toXml() const;
    // Single-line XML with short end tags (writeXml flags 3, indent 0).
    Text toCompactXml() const;
    // "<" + name [+ " dstid=\"" + value + "\""] + ">" [+ " at " + location]; the location
    // text of failures that concern this node.
    Text describe() const;

    // True for XmlTextNode.
    virtual bool isText() const { return false; }

protected:
    struct TextNodeTag {};
    XmlNode(TextNodeTag, std::optional<SourceLocation> location);

private:
    Text name_;
    XmlAttributes attributes_;
    std::vector<XmlNodePtr> children_;
    std::optional<SourceLocation> location_;
};

// Character data: name "<pcdata>", attribute "text", no children.
class XmlTextNode : public XmlNode {
public:
    explicit XmlTextNode(Text text, std::optional<SourceLocation> location = std::nullopt);

    const Text& text() const { return text_; }
    // Holds a character other than tab, LF and space (the empty text is blank).
    bool isNonBlank() const;
    bool isText() const override { return true; }

private:
    Text text_;
};

inline constexpr char16_t kTextNodeName[] = u"<pcdata>";

// Whether `c` may start an XML name: a letter (Lu, Ll, Lt, Lm, Lo), "_" or ":".
bool isXmlNameStart(char32_t c);
// Whether `c` may continue an XML name: a name start, a combining mark (Mn, Me, Mc), a
// decimal digit (Nd), a letter number (Nl), "-" or ".".
bool isXmlNameChar(char32_t c);
// Not empty, a name start, then name characters.
bool isValidXmlName(TextView text);

}  // namespace kelvane
