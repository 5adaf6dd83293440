// Fuzzes the compressed package: the input is the resource's bytes, decoded and
// extracted as the installer does it. Any input must either extract or fail with a data
// failure (never read or write out of bounds, never hang), and extraction must never
// touch a path outside the target directory. Failed writes are retried once and then
// skipped, so the decoder's restart runs too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "core/failure.h"
#include "data/compressed_package.h"
#include "data/package.h"

namespace {

using kelvane::platform::FilePath;

const FilePath& target() {
    static const FilePath directory(u"C:\\Users\\u\\AppData\\Roaming\\Quenbrook\\Quenbrook Streaming Services");
    return directory;
}

void mustBeInside(const FilePath& path) {
    if (path.parent() != target()) std::abort();
}

// Takes every byte it is handed; every other file fails half-way.
class CheckingFiles : public kelvane::PackageFileSystem {
public:
    void writeFile(const FilePath&, const uint8_t*, size_t) override { std::abort(); }  // stored bytes only
    void writeFileFrom(const FilePath& path,
                       const std::function<void(const kelvane::ByteSink& write)>& content) override {
        mustBeInside(path);
        const bool fail = ++writes % 2 == 0;
        content([&](const uint8_t* data, size_t size) {
            for (size_t i = 0; i < size; ++i) checksum += data[i];  // touch every byte
            if (fail && size > 0) throw kelvane::SystemError(path.text(), 112, std::nullopt, std::nullopt);
        });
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
    CheckingFiles files;
    unsigned failures = 0;
    kelvane::ExtractionEvents events;
    events.created = [](const FilePath& path) { mustBeInside(path); };
    events.writeFailed = [&](const kelvane::Text&, const kelvane::IoFailure&) {
        return (failures++ % 2 == 0) ? kelvane::FailedWrite::Retry : kelvane::FailedWrite::Skip;
    };
    try {
        // A small dictionary limit: the same code paths at a fraction of the memory.
        kelvane::CompressedPackageReader reader(
            std::make_unique<kelvane::MemoryCompressedInput>(std::span<const uint8_t>(data, size)), 1u << 20);
        kelvane::extractPackage(target(), reader, events, files);
    } catch (const kelvane::DataFailure&) {
    }
    return 0;
}
