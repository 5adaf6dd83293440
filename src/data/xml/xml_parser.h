// The XML reader: a document in memory (bytes, a LumoBuffer or a text) to its single
// top-level XmlNode.
//
// The accepted language is a subset of XML with a few additions:
//   - "#" inside tags and in the internal DTD subset starts a comment to the end of line;
//     "<!-- -->" comments may also stand inside tags;
//   - attribute values may be unquoted (they end at blanks, quotes, =, &, >);
//   - "</>" closes the element being read;
//   - "<!DOCTYPE name [ <!ENTITY name 'value'> ... ]>" declares internal entities; no
//     external entities, no other declarations;
//   - processing instructions other than the declaration become nodes named "?" + target
//     with the attribute "data"; "<?include ...?>" is refused (documents here have no
//     directory).
// Byte sources detect their charset from the first bytes (UTF-8, UTF-16 with either byte
// order) and follow an encoding declaration (US-ASCII, ISO-8859-1, ISO-8859-2, UTF-8,
// UTF-16 variants).
//
// Every parse error is a FormatError "<location>: <what>", the location being
// "Unspecified XML stream:<line>" or a node's describe(); nothing of a partly read
// document is returned. An IoFailure of the source is raised as RuntimeFailure with the
// same message.
//
// Bounds on outside input (each passed bound is a FormatError):
//   - elements nest at most XmlParser::kMaxElementDepth (256) levels;
//   - entity references nest at most kMaxEntityDepth (64) levels inside replacement texts
//     (a self-referencing entity stops here);
//   - declared entities expand to at most kMaxExpandedChars (1 MiB) characters in total
//     and at most kMaxExpansions (262144) times per document (a "billion laughs" document
//     stops here). The five predefined entities are not counted: they cannot nest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/stream.h"
#include "core/text.h"
#include "data/xml/xml_node.h"

namespace kelvane {

class LumoBuffer;

class XmlParser {
public:
    static constexpr int32_t kMaxElementDepth = 256;
    static constexpr int32_t kMaxEntityDepth = 64;
    static constexpr int64_t kMaxExpandedChars = 1 << 20;
    static constexpr int64_t kMaxExpansions = 1 << 18;

    // The name of documents read from memory.
    static constexpr char16_t kMemorySourceName[] = u"Unspecified XML stream";
};

// Reads a byte stream to its end: charset detection, then the document.
XmlNodePtr parseXmlStream(InputStream& input, TextView sourceName = XmlParser::kMemorySourceName);
XmlNodePtr parseXmlBytes(const uint8_t* bytes, size_t count);
XmlNodePtr parseXmlBytes(const std::vector<uint8_t>& bytes);
// Reads the buffer's readable bytes (all of them are consumed, also when the document is
// malformed).
XmlNodePtr parseXmlBuffer(LumoBuffer& buffer);
// The characters are taken as they are: no charset detection or switching.
XmlNodePtr parseXmlString(TextView text);

}  // namespace kelvane
