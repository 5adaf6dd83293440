/*
 * Turns backup records into bytes and back. The bytes carry neither field names nor record
 * lengths, so encodeManifestRecord and readRecord have to agree on the fields of each kind and
 * their order; a change to one needs the same change to the other. parseManifest reads record
 * after record and lets the exception type decide: BufferUnderflow keeps the records before the
 * cut, FormatError drops them all.
 */
#include "app/removal/backup_manifest.h"

#include "core/failure.h"
#include "data/buffer.h"

namespace kelvane::app {

namespace {

void writeValue(LumoBuffer& record, const ManifestValue& value) {
    record.writeString(value.name);
    record.writeInt(static_cast<int32_t>(value.value.type));
    record.writeInt(static_cast<int32_t>(value.value.bytes.size()));
    record.write(value.value.bytes);
}

// Raises FormatError for what no writer of the manifest makes, BufferUnderflow for a
// record cut short.
ManifestValue readValue(LumoBuffer& buffer) {
    ManifestValue value;
    value.name = buffer.readLengthString();
    value.value.type = static_cast<uint32_t>(buffer.readInt());
    const int32_t size = buffer.readInt();
    // Tested first, because a negative size would pass the comparison with what is left.
    if (size < 0) throw FormatError(Text(u"A negative value size"));
    if (size > buffer.available()) throw BufferUnderflow(Text(u"A value larger than what is left"));
    value.value.bytes = buffer.readBytes(size);
    return value;
}

ManifestRecord readRecord(LumoBuffer& buffer) {
    ManifestRecord record;
    record.kind = buffer.readUnsignedByte();
    switch (record.kind) {
        case ManifestRecord::Complete:
            // A completion mark is the kind byte alone, so it returns before any string is read.
            return record;
        case ManifestRecord::File:
        case ManifestRecord::Folder:
        case ManifestRecord::Key:
        case ManifestRecord::Value:
            break;
        default:
            throw FormatError(Text(u"An unknown record kind"));
    }
    record.first = buffer.readLengthString();
    record.second = buffer.readLengthString();
    if (record.kind == ManifestRecord::Key || record.kind == ManifestRecord::Value) {
        // The root is checked here because rootHandle in the backup code takes every name but
        // "HKLM" as the current user's root.
        if (record.first != u"HKCU" && record.first != u"HKLM") throw FormatError(Text(u"An unknown registry root"));
    }
    if (record.kind == ManifestRecord::Folder) record.time = buffer.readLong();
    if (record.kind == ManifestRecord::Key) {
        // The 12 bytes are the name's length, the type and the byte count, for an empty name
        // without data. A count of 3 with 30 bytes left needs 36 and is taken as a cut.
        const int32_t count = buffer.readInt();
        if (count < 0 || count > kMaxKeyValues) throw FormatError(Text(u"A key with a bad count of values"));
        // Each value takes at least 12 bytes: a count that the rest cannot hold is a cut.
        if (static_cast<int64_t>(count) * 12 > buffer.available()) {
            throw BufferUnderflow(Text(u"A key larger than what is left"));
        }
        for (int32_t i = 0; i < count; ++i) record.values.push_back(readValue(buffer));
    } else if (record.kind == ManifestRecord::Value) {
        record.values.push_back(readValue(buffer));
    }
    return record;
}

}  // namespace

std::vector<uint8_t> encodeManifestRecord(const ManifestRecord& record) {
    LumoBuffer buffer;
    buffer.writeByte(record.kind);
    if (record.kind != ManifestRecord::Complete) {
        buffer.writeString(record.first);
        buffer.writeString(record.second);
        if (record.kind == ManifestRecord::Folder) buffer.writeLong(record.time);
        if (record.kind == ManifestRecord::Key) buffer.writeInt(static_cast<int32_t>(record.values.size()));
        if (record.kind == ManifestRecord::Key || record.kind == ManifestRecord::Value) {
            // A 'V' record has no count and its reader takes exactly one value, so it has to hold
            // exactly one; a second would be read as the next record.
            for (const ManifestValue& value : record.values) writeValue(buffer, value);
        }
    }
    return buffer.takeAll();
}

std::optional<std::vector<ManifestRecord>> parseManifest(const std::vector<uint8_t>& bytes) {
    if (bytes.size() > static_cast<size_t>(kMaxManifestBytes)) return std::nullopt;
    LumoBuffer buffer = LumoBuffer::wrap(bytes);
    std::vector<ManifestRecord> records;
    try {
        while (!buffer.isEmpty()) {
            // Checked while bytes remain: 4096 records that end the buffer are accepted, but
            // anything after them refuses the whole manifest.
            if (records.size() >= static_cast<size_t>(kMaxManifestRecords)) return std::nullopt;
            // A record joins the list only once it is read whole, so a cut leaves no half-filled
            // entry. Empty input gives an empty list, not nullopt.
            records.push_back(readRecord(buffer));
        }
    } catch (const BufferUnderflow&) {
        // The last record was being written when the run ended.
    } catch (const FormatError&) {
        return std::nullopt;
    }
    return records;
}

}  // namespace kelvane::app
