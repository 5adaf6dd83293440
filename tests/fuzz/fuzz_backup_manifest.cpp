// Fuzz target for the manifest of a reinstall's backup (set-aside.dat), which lies in
// the user's temporary folder: it is read or refused, never more than its bounds, and
// what is read is written back to the same bytes up to the records it gave.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/removal/backup_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kelvane::app;
    const std::vector<uint8_t> bytes(data, data + size);
    const std::optional<std::vector<ManifestRecord>> records = parseManifest(bytes);
    if (!records) return 0;
    if (records->size() > static_cast<size_t>(kMaxManifestRecords)) std::abort();
    std::vector<uint8_t> again;
    for (const ManifestRecord& record : *records) {
        if (record.values.size() > static_cast<size_t>(kMaxKeyValues)) std::abort();
        const std::vector<uint8_t> one = encodeManifestRecord(record);
        again.insert(again.end(), one.begin(), one.end());
    }
    // Strings are read as UTF-8 with replacements, so only a manifest of valid UTF-8
    // comes back byte for byte; the records must read back the same either way.
    if (parseManifest(again) != records) {
        std::fprintf(stderr, "records do not read back\n");
        std::abort();
    }
    return 0;
}
