// Fuzzes reading the text table and filling the installer context from it: any input
// must either load or fail with a data failure (BufferUnderflow, FormatError), never
// crash, hang or leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

#include "core/failure.h"
#include "data/buffer.h"
#include "data/installer_context.h"
#include "data/texttable.h"

namespace {

// A Swiss German user with both application-data folders.
class FixedSystem : public kelvane::TextTableSystem {
public:
    uint16_t userDefaultLanguage() override { return 0x0807; }
    std::optional<kelvane::Text> appDataFolder() override { return kelvane::Text(u"C:\\Users\\u\\AppData\\Roaming"); }
    std::optional<kelvane::Text> lowAppDataFolder() override {
        return kelvane::Text(u"C:\\Users\\u\\AppData\\LocalLow");
    }
};

kelvane::TextTableSystem& fixedSystem() {
    static FixedSystem system;
    return system;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return 0;
    kelvane::LumoBuffer buffer = kelvane::LumoBuffer::view(data, static_cast<int32_t>(size));
    kelvane::InstallerContext context;
    try {
        kelvane::loadTextTable(context, buffer, (size & 1) != 0, false, fixedSystem());
        // The chosen licence is one of the table's licences, so its id is a key.
        if (context.licenceTexts.count(context.licence.id) == 0) std::abort();
    } catch (const kelvane::DataFailure&) {
    }
    return 0;
}
