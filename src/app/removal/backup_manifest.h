// The manifest of a reinstall's backup ("set-aside.dat"): one record per part of the
// previous installation, written before the part is set aside, so that a run that is
// killed leaves a backup the next run finds. Its format:
//
//   record   byte kind, then fields; strings as in every format of the system (32-bit
//            big-endian byte length, UTF-8); numbers 32-bit big-endian unless said
//   'F'      original path, backup path              a file set aside
//   'D'      original path, backup path, last-write time (64-bit, FILETIME units)
//                                                    an emptied folder set aside
//   'K'      root ("HKCU"/"HKLM"), key path, count, then count times (name, type,
//            byte count, bytes)                      a key with its values, deleted
//   'V'      root, key path, name, type, byte count, bytes   a value, deleted
//   'C'      (no fields)                             the new installation is complete
//
// A record cut short by a kill ends the manifest. The manifest is outside input (any
// program of the user can write it). The reader is bounded (kMaxManifestBytes,
// kMaxManifestRecords, kMaxKeyValues) and takes a manifest that breaks the format or a
// bound as no manifest at all: what it names is then neither put back nor deleted, and
// its folder is left alone; the writer stops the removal before it would write more
// (room for 'C' stays). Portable; a fuzz target reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/text.h"
#include "platform/registry_value.h"

namespace kelvane::app {

inline constexpr int32_t kMaxManifestBytes = 1024 * 1024;
inline constexpr int32_t kMaxManifestRecords = 4096;
inline constexpr int32_t kMaxKeyValues = 16384;

struct ManifestValue {
    Text name;
    platform::RegistryValue value;

    bool operator==(const ManifestValue&) const = default;
};

struct ManifestRecord {
    enum Kind : int32_t { File = 'F', Folder = 'D', Key = 'K', Value = 'V', Complete = 'C' };
    int32_t kind = Complete;
    Text first;                         // F, D: the original path; K, V: the root
    Text second;                        // F, D: the backup path; K, V: the key path
    std::vector<ManifestValue> values;  // K: the key's values; V: the one value
    int64_t time = 0;                   // D: the folder's last-write time (FILETIME units)

    bool operator==(const ManifestRecord&) const = default;
};

// The bytes of one record, to append to the manifest.
std::vector<uint8_t> encodeManifestRecord(const ManifestRecord& record);

// The records in order (a record cut short at the end ends them); none when the bytes
// are no manifest: more than kMaxManifestBytes, an unknown kind, a root other than
// "HKCU" or "HKLM", a negative or larger count or size than a record can hold, or more
// than kMaxManifestRecords records.
std::optional<std::vector<ManifestRecord>> parseManifest(const std::vector<uint8_t>& bytes);

}  // namespace kelvane::app
