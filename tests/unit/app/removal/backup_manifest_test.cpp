// The backup's manifest: what a writer makes is read back; a manifest cut short by a
// kill gives the records before the cut; anything else that breaks the format or a
// bound is no manifest.
#include "app/removal/backup_manifest.h"

#include <gtest/gtest.h>

namespace kelvane::app {
namespace {

// Complete must stay the last record, because the test below removes one byte from the end and
// expects the four records before it. The Key record also carries a value with an empty name and
// no data, so empty fields go through the round trip too.
std::vector<ManifestRecord> sample() {
    return {
        {ManifestRecord::File, u"C:\\I\\a.dll", u"C:\\I\\b\\1-a.dll", {}, 0},
        {ManifestRecord::Folder, u"C:\\I\\LUMOPROGRAM-X", u"C:\\I\\b\\2-LUMOPROGRAM-X", {}, 0x01C0E0F22C4E7A00},
        {ManifestRecord::Key,
         u"HKCU",
         u"Software\\Quenbrook\\Quenbrook Streaming Services",
         {{u"InstallDir", {1, {'C', 0, 0, 0}}}, {u"", {3, {}}}},
         0},
        {ManifestRecord::Value, u"HKLM", u"Software\\K", {{u"Run", {1, {'x', 0}}}}, 0},
        {ManifestRecord::Complete, u"", u"", {}, 0},
    };
}

// Joins the encodings end to end with no header or separator; the reader has to find where a
// record ends from the record itself.
std::vector<uint8_t> encodeAll(const std::vector<ManifestRecord>& records) {
    std::vector<uint8_t> bytes;
    for (const ManifestRecord& record : records) {
        const std::vector<uint8_t> one = encodeManifestRecord(record);
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    return bytes;
}

TEST(BackupManifest, ReadsBackWhatWasWrittenAndStopsAtARecordCutShort) {
    const std::vector<ManifestRecord> records = sample();
    const std::vector<uint8_t> bytes = encodeAll(records);
    EXPECT_EQ(parseManifest(bytes), records);
    // Cut anywhere inside the last record: the ones before it.
    const size_t lastStart = bytes.size() - 1;
    // Complete encodes to a single byte, so dropping one byte removes it whole and leaves File,
    // Folder, Key and Value.
    std::vector<uint8_t> withoutLast(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(lastStart));
    EXPECT_EQ(parseManifest(withoutLast)->size(), 4u);
    const std::vector<uint8_t> firstOnly = encodeManifestRecord(records[0]);
    // The loop starts at 1 because the empty input has its own check below. A cut first record
    // must give an empty list, not nullopt, which would mean no manifest.
    for (size_t cut = 1; cut < firstOnly.size(); ++cut) {
        const std::vector<uint8_t> cutShort(firstOnly.begin(), firstOnly.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_EQ(parseManifest(cutShort), std::vector<ManifestRecord>{}) << cut;
    }
    EXPECT_EQ(parseManifest({}), std::vector<ManifestRecord>{});
}

TEST(BackupManifest, WhatBreaksTheFormatOrABoundIsNoManifest) {
    std::vector<uint8_t> unknownKind = encodeAll(sample());
    unknownKind.push_back('X');
    // The zeros put data after the unknown kind, so that the input does not just end there like a
    // record cut short.
    unknownKind.resize(unknownKind.size() + 8, 0);
    ManifestRecord badRoot{ManifestRecord::Key, u"HKEY_CLASSES_ROOT", u"Software", {}, 0};
    ManifestRecord tooManyValues{ManifestRecord::Key, u"HKCU", u"Software\\K", {}, 0};
    std::vector<uint8_t> manyValues = encodeManifestRecord(tooManyValues);
    // The key has no values, so its encoding ends with the count. Setting the outer two of the
    // last four bytes gives 0x7F00007F in either byte order.
    manyValues[manyValues.size() - 1] = 0x7F;  // the count, far beyond a key's
    manyValues[manyValues.size() - 4] = 0x7F;
    // A Complete record is one byte, so this many bytes are as many records, one above the limit.
    std::vector<uint8_t> completes(static_cast<size_t>(kMaxManifestRecords) + 1, ManifestRecord::Complete);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"zeros", std::vector<uint8_t>(4096, 0)},
        {"an unknown kind after good records", unknownKind},
        {"a registry root that is not the product's", encodeManifestRecord(badRoot)},
        {"a key with more values than any key", manyValues},
        {"more records than any installation", completes},
        {"larger than a manifest is", std::vector<uint8_t>(kMaxManifestBytes + 1, ManifestRecord::Complete)},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(parseManifest(c.bytes).has_value()) << c.what;
    }
}

}  // namespace
}  // namespace kelvane::app
