// Fuzzes the reading of Flash record names (file names in a browser's storage, chosen
// by whatever wrote them): any name must split into parts that give the name back, or be
// refused, and its time text must give a number or the number reader's own failure.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/failure.h"
#include "data/browser_storage.h"
#include "support/strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const kelvane::Text name = kelvane::fromBytes(data, 0, size);
    std::optional<kelvane::FlashRecordName> parts = kelvane::splitFlashRecordName(name);
    if (!parts) return 0;
    const kelvane::Text rebuilt = u"lumoeula_" + parts->timeText + u"_" + parts->version;
    if (name.size() != rebuilt.size() + 4 || name.compare(0, rebuilt.size(), rebuilt) != 0 ||
        parts->timeText.find(u'_') != kelvane::Text::npos) {
        std::abort();
    }
    try {
        kelvane::parseLong(parts->timeText);
    } catch (const kelvane::DataFailure&) {
    }
    return 0;
}
