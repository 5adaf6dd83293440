// The XML writer: a node tree back to text, indented for people or on one line.
//
// Output shape (flags 0):
//   <name attr="value" other='has "quotes"'>
//     <child/>
//     text of a non-blank text node<inline/>
//   </name>
// Attributes come in case-blind name order; a tag whose attributes pass column 80
// continues them on the next line, indented by four more spaces. Blank text (only tab,
// LF, space) is written as a CDATA section so that it survives being read back. No XML
// declaration is ever written.
#pragma once

#include <cstdint>

#include "core/stream.h"
#include "core/text.h"
#include "data/xml/xml_node.h"

namespace kelvane {

namespace XmlWriteFlags {
// End every element with "</>" instead of "</" + name + ">".
inline constexpr int32_t ShortEndTags = 1;
// No line breaks or indentation.
inline constexpr int32_t SingleLine = 2;
// Every character above 127 as a character reference.
inline constexpr int32_t AsciiOnly = 4;
}  // namespace XmlWriteFlags

// Appends the node (and its subtree) to `out`, `indent` spaces in from the left margin.
void writeXml(const XmlNode& node, int32_t flags, int32_t indent, Text& out);
// The same, printed to a byte stream as UTF-8 (each code unit on its own).
void writeXml(const XmlNode& node, int32_t flags, int32_t indent, OutputStream& out);

// Whether name a sorts before name b in the writer's attribute order: at the first
// position where the characters differ even in lower case, the smaller upper-case code
// comes first; a name that begins the other comes first.
bool attributeNameBefore(TextView a, TextView b);

}  // namespace kelvane
