// Readers for typed attribute values of XML nodes (configuration trees): booleans are
// exactly "true" or "false", numbers follow parseInt/parseLong (unit suffixes, digit
// grouping, "0x" hexadecimal, "0Z" base-32 for longs). Each reader has its own rule for a
// missing attribute and for a bad value, chosen by what its callers need.
#pragma once

#include <cstdint>
#include <optional>

#include "core/text.h"
#include "data/xml/xml_node.h"

namespace kelvane {

// A boolean that must be present. A missing attribute raises the FormatError of
// XmlNode::requireAttribute; a bad value raises FormatError
// node.describe() + " at attribute " + name + ": " + the parse failure's message.
bool requireBooleanAttribute(const XmlNode& node, TextView name);

// A boolean switch such as "enabled": missing gives defaultValue; a bad value is logged
// (the failure, description "While parsing value for key " + name, level PROBLEM, group
// "ParseMisc") and gives defaultValue.
bool booleanAttribute(const XmlNode& node, TextView name, bool defaultValue);

// A boolean such as "nodate": missing gives defaultValue; a bad value is logged as
// node.describe() + " at attribute " + name + ": " + failure type name + "@ " + message
// (level 138, a WARNING, group "ParseMisc") and gives defaultValue.
bool booleanAttributeAt(const XmlNode& node, TextView name, bool defaultValue);

// A 32-bit number: missing gives defaultValue; a bad value is logged as for
// booleanAttributeAt and gives defaultValue.
int32_t intAttribute(const XmlNode& node, TextView name, int32_t defaultValue);

// A 64-bit number: missing or bad gives defaultValue; nothing is logged.
int64_t longAttribute(const XmlNode& node, TextView name, int64_t defaultValue);

// A 32-bit number from a text: defaultValue when the text is absent; a bad text raises
// the FormatError of parseInt ("Bad integer '...': ...").
int32_t intFromText(const std::optional<Text>& text, int32_t defaultValue);

}  // namespace kelvane
