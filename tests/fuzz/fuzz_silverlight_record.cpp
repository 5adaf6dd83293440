// Fuzzes the readers of Silverlight storage files (written by any site's component): a
// "lumoeula.xml" must give a record or a parsing failure, never crash, hang or exhaust
// memory (the XML reader's bounds); an "id.dat" always gives an address.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/failure.h"
#include "data/browser_storage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    try {
        kelvane::parseSilverlightRecord(bytes);
    } catch (const kelvane::DataFailure&) {
    } catch (const kelvane::NumberFormatError&) {
    }
    kelvane::siteAddressOf(bytes);
    return 0;
}
