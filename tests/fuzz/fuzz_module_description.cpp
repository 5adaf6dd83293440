// Fuzz target for what the uninstaller reads from an installation directory: a module
// description (module.xml) and a program's content list (content.txt). A description
// must parse and give its file names or raise a failure of the data or I/O family; a
// content list never fails. Every name either is refused or stays inside the
// directory it is joined to.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/removal/removal_rules.h"
#include "core/failure.h"
#include "data/xml/xml_parser.h"

namespace {

using namespace kelvane;

const platform::FilePath& directory() {
    static const platform::FilePath path(u"C:\\Users\\u\\AppData\\Local\\Quenbrook");
    return path;
}

void checkInside(const Text& name) {
    std::optional<platform::FilePath> path = pathInside(directory(), name);
    if (!path) return;
    const auto& outer = directory().components();
    const auto& inner = path->components();
    bool below = path->prefix() == directory().prefix() && inner.size() > outer.size();
    for (size_t i = 0; below && i < outer.size(); ++i) below = inner[i] == outer[i];
    if (!below) {
        std::fprintf(stderr, "name %s escapes to %s\n", narrow(name).c_str(), narrow(path->text()).c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    for (const Text& name : contentFileNames(bytes)) checkInside(name);
    try {
        for (const Text& name : moduleFileNames(*parseXmlBytes(bytes))) checkInside(u"tiv-1-0-" + name);
    } catch (const FormatError&) {
    } catch (const BufferUnderflow&) {
    } catch (const IoFailure&) {
    } catch (const RuntimeFailure&) {
    }
    return 0;
}
