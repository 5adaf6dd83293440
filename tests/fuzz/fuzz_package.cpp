// Fuzzes reading and extracting a file package. Any input must either extract or fail
// with a data failure, and extraction must never touch a path outside the target
// directory (checked for every write and every recorded path).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "core/failure.h"
#include "data/buffer.h"
#include "data/installer_context.h"
#include "data/package.h"
#include "data/texttable.h"

namespace {

using kelvane::platform::FilePath;

const FilePath& target() {
    static const FilePath directory(u"C:\\Users\\u\\AppData\\Roaming\\Quenbrook\\Quenbrook Streaming Services");
    return directory;
}

void mustBeInside(const FilePath& path) {
    if (path.parent() != target()) std::abort();
}

// Accepts every write after checking where it goes; fails every third one so that the
// prompt paths run too.
class CheckingFiles : public kelvane::PackageFileSystem {
public:
    void writeFile(const FilePath& path, const uint8_t* data, size_t size) override {
        mustBeInside(path);
        uint8_t sum = 0;
        for (size_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + data[i]);  // touch every byte
        checksum += sum;
        if (++writes % 3 == 0) throw kelvane::SystemError(path.text(), 5, std::nullopt, std::nullopt);
    }
    void writeFileFrom(const FilePath& path,
                       const std::function<void(const kelvane::ByteSink& write)>& content) override {
        mustBeInside(path);
        content([&](const uint8_t* data, size_t size) {
            uint8_t sum = 0;
            for (size_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + data[i]);
            checksum += sum;
        });
        if (++writes % 3 == 0) throw kelvane::SystemError(path.text(), 5, std::nullopt, std::nullopt);
    }
    bool setModifiedTime(const FilePath& path, int64_t) override {
        mustBeInside(path);
        return true;
    }
    unsigned writes = 0;
    unsigned checksum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return 0;
    try {
        kelvane::LumoBuffer buffer = kelvane::LumoBuffer::view(data, static_cast<int32_t>(size));
        kelvane::readPackage(buffer);
    } catch (const kelvane::DataFailure&) {
    }

    std::vector<FilePath> created;
    CheckingFiles files;
    unsigned failures = 0;
    // Retry once, then skip, so every entry is visited and retries stay bounded.
    kelvane::ExtractionEvents events;
    events.created = [&](const FilePath& path) { created.push_back(path); };
    events.writeFailed = [&](const kelvane::Text&, const kelvane::IoFailure&) {
        return (failures++ % 2 == 0) ? kelvane::FailedWrite::Retry : kelvane::FailedWrite::Skip;
    };
    try {
        kelvane::LumoBuffer buffer = kelvane::LumoBuffer::view(data, static_cast<int32_t>(size));
        kelvane::extractPackage(target(), buffer, events, files);
    } catch (const kelvane::DataFailure&) {
    }
    for (const FilePath& path : created) mustBeInside(path);
    return 0;
}
