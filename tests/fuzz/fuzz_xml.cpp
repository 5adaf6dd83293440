// Fuzz target for the XML reader: any bytes must either parse or raise FormatError (or
// RuntimeFailure for a read failure); anything else escaping, a crash or a sanitizer
// report is a finding. A tree that parses must also survive the writer: its compact text
// reads back to the same compact text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/failure.h"
#include "data/xml/xml_node.h"
#include "data/xml/xml_parser.h"

namespace {

using namespace kelvane;

// Trees the writer cannot give back exactly: processing-instruction nodes (written as
// elements) and neighbouring text nodes (read back as one).
bool writesBackExactly(const XmlNode& node) {
    if (!node.name().empty() && node.name()[0] == u'?') return false;
    bool previousText = false;
    for (const auto& child : node.children()) {
        if (child->isText() && previousText) return false;
        previousText = child->isText();
        if (!writesBackExactly(*child)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    XmlNodePtr tree;
    try {
        tree = parseXmlBytes(data, size);
    } catch (const FormatError&) {
        return 0;
    } catch (const RuntimeFailure&) {
        return 0;
    }
    Text compact = tree->toCompactXml();
    Text indented = tree->toXml();
    if (!writesBackExactly(*tree)) return 0;
    XmlNodePtr again;
    try {
        again = parseXmlString(compact);
        parseXmlString(indented);
    } catch (const FormatError& e) {
        std::fprintf(stderr, "written XML does not read back: %s\n", e.what());
        std::abort();
    }
    if (again->toCompactXml() != compact) {
        std::fprintf(stderr, "compact XML changed on reading back: %s\n", narrow(compact).c_str());
        std::abort();
    }
    return 0;
}
