#include "data/package.h"

#include <algorithm>
#include <limits>

#include "core/assertions.h"
#include "core/failure.h"
#include "core/log.h"
#include "core/log_groups.h"
#include "data/buffer.h"
#include "support/strings.h"

namespace kelvane {

namespace {

struct EntryHeader {
    Text name;
    int64_t time;
    uint32_t size;
};

EntryHeader readHeader(LumoBuffer& buffer) {
    EntryHeader header;
    header.name = buffer.readLengthString();
    header.time = buffer.readLong();
    header.size = static_cast<uint32_t>(buffer.readInt());
    if (buffer.isWrapped()) {
        // Wrapped resources and packages appended to a growing buffer never wrap; the
        // bytes could not be written in one piece from the backing array.
        failAssertion(u"Package buffer is wrapped at entry " + header.name);
    }
    return header;
}

Text sizeText(uint32_t size) {
    return decimalText(static_cast<int64_t>(size));
}

}  // namespace

void writePackageEntry(TextView name, LumoBuffer& buffer, const uint8_t* data, size_t size, int64_t time) {
    if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        throw RangeFailure(u"Package entry " + Text(name) + u" is too large");
    }
    buffer.writeString(name);
    buffer.writeLong(time);
    buffer.writeInt(static_cast<int32_t>(size));
    if (size > 0) {
        buffer.write(data, 0, static_cast<int32_t>(size));
    }
}

void writePackageEntry(TextView name, LumoBuffer& buffer, const std::vector<uint8_t>& data, int64_t time) {
    writePackageEntry(name, buffer, data.data(), data.size(), time);
}

namespace {

// Windows opens a device, not a file, for these names in any directory and with any
// extension ("NUL", "nul.txt", "COM1 .log"): the bytes would go to the device and
// nothing would be left in the installation directory.
bool isDeviceName(TextView name) {
    TextView base = name.substr(0, std::min(name.find(u'.'), name.size()));
    while (!base.empty() && base.back() == u' ') {
        base.remove_suffix(1);
    }
    Text upper;
    for (const char16_t c : base) {
        upper += (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
    }
    if (upper == u"CON" || upper == u"PRN" || upper == u"AUX" || upper == u"NUL" || upper == u"CONIN$" ||
        upper == u"CONOUT$") {
        return true;
    }
    if (upper.size() == 4 && (upper.starts_with(u"COM") || upper.starts_with(u"LPT"))) {
        const char16_t digit = upper[3];
        return (digit >= u'0' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' || digit == u'\u00B3';
    }
    return false;
}

}  // namespace

bool isBareFileName(TextView name) {
    if (name.empty() || name == u"." || name == u"..") {
        return false;
    }
    for (const char16_t c : name) {
        if (c < 0x20 || c == 0x7F || c == u'\\' || c == u'/' || c == u':') {
            return false;
        }
    }
    return !isDeviceName(name);
}

std::vector<PackageEntry> readPackage(LumoBuffer& buffer) {
    std::vector<PackageEntry> entries;
    while (!buffer.isEmpty()) {
        EntryHeader header = readHeader(buffer);
        if (header.size > static_cast<uint32_t>(buffer.available())) {
            throw BufferUnderflow(u"Package entry " + header.name + u" holds " + sizeText(header.size) +
                                  u" bytes, but only " + decimalText(buffer.available()) + u" are left");
        }
        entries.push_back(
            PackageEntry{std::move(header.name), header.time, buffer.backingArray() + buffer.readIndex(), header.size});
        buffer.skip(header.size);
    }
    return entries;
}

bool StoredPackageReader::atEnd() {
    return buffer_->isEmpty();
}

PackageEntryHeader StoredPackageReader::readHeader() {
    const EntryHeader header = kelvane::readHeader(*buffer_);
    header_ = PackageEntryHeader{header.name, header.time, header.size};
    entryBytes_ += header.size;
    return header_;
}

void StoredPackageReader::writeData(const platform::FilePath& path, PackageFileSystem& files) {
    const auto left = static_cast<uint32_t>(buffer_->available());
    if (header_.size > left) {
        throw IoFailure(u"The package holds " + decimalText(left) + u" of the " + sizeText(header_.size) +
                        u" bytes of " + header_.name);
    }
    files.writeFile(path, buffer_->backingArray() + buffer_->readIndex(), header_.size);
}

void StoredPackageReader::skipData() {
    buffer_->skip(header_.size);
}

bool extractPackage(const platform::FilePath& directory, PackageReader& package, const ExtractionEvents& events,
                    PackageFileSystem& files) {
    while (!package.atEnd()) {
        const PackageEntryHeader header = package.readHeader();
        // A name with a directory, drive or ".." part, or a device name, would write
        // outside the installation directory: it is a failed write, and nothing is
        // recorded for it (a rollback must not remove a file this run never owned).
        const bool bare = isBareFileName(header.name);
        const platform::FilePath path = bare ? directory.withName(header.name) : directory;
        const Text shownPath = bare ? path.text() : directory.text() + u"\\" + header.name;
        if (bare) {
            events.created(path);
        }

        FailedWrite outcome = FailedWrite::Retry;
        bool written = false;
        while (!written && outcome == FailedWrite::Retry) {
            try {
                if (!bare) {
                    throw IoFailure(u"Not a plain file name: " + header.name);
                }
                package.writeData(path, files);
                written = true;
            } catch (const IoFailure& failure) {
                outcome = events.writeFailed(shownPath, failure);
            }
        }
        if (outcome == FailedWrite::Stop) {
            return false;
        }
        if (written) {
            if (header.time != kNoPackageTime) {
                files.setModifiedTime(path, header.time);  // a file that keeps its time is no failure
            }
            log(u"Created file " + path.text(), Level::Info, LogGroup::Files);
        }
        package.skipData();
    }
    return true;
}

bool extractPackage(const platform::FilePath& directory, LumoBuffer& buffer, const ExtractionEvents& events,
                    PackageFileSystem& files) {
    StoredPackageReader package(buffer);
    return extractPackage(directory, package, events, files);
}

}  // namespace kelvane
