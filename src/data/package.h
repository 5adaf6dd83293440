// The file package: everything the installer puts into the installation directory,
// embedded as one binary resource, plus the small package the install sequence builds
// in memory. Extraction writes each entry as a file directly in the installation
// directory and tells its caller which paths it created and which writes failed.
//
// Layout (big-endian, no header, no count, no checksum; entries until the data ends):
//
//   uint32 L   byte length of the name
//   L bytes    file name, UTF-8: a bare file name, no directory part
//   int64      last-write time, milliseconds since 1970-01-01 UTC; -1 = no time
//   uint32 N   data length
//   N bytes    the file's bytes
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/text.h"
#include "data/buffer.h"
#include "platform/path.h"

namespace kelvane {

class IoFailure;

// The resource id of the stored package.
inline constexpr int kStoredPackageResource = 10700;

// The time value that means "keep the time of writing".
inline constexpr int64_t kNoPackageTime = -1;

// Appends one entry to `buffer`: writeString(name), writeLong(time), writeInt(size),
// then the bytes.
void writePackageEntry(TextView name, LumoBuffer& buffer, const uint8_t* data, size_t size, int64_t time);
void writePackageEntry(TextView name, LumoBuffer& buffer, const std::vector<uint8_t>& data, int64_t time);

// True when `name` may be used as a file name directly inside the installation
// directory: not empty, not "." or "..", no "\", "/" or ":" (no directory, drive or
// stream part), no control character, and not a device name (CON, PRN, AUX, NUL, COM0-9,
// LPT0-9, CONIN$, CONOUT$, with or without an extension).
bool isBareFileName(TextView name);

// One entry as read from a package. `data` points into the buffer's backing array and
// lives as long as that array; nothing is copied.
struct PackageEntry {
    Text name;
    int64_t time = kNoPackageTime;
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// Reads every entry of a package, consuming the buffer. Raises BufferUnderflow when an
// entry header is truncated or a data length runs past the end; AssertionFailure for
// a wrapped buffer. Names are returned as stored (not checked).
std::vector<PackageEntry> readPackage(LumoBuffer& buffer);

// Hands bytes on in order, a slice at a time.
using ByteSink = std::function<void(const uint8_t* bytes, size_t count)>;

// Where extraction writes. The Windows implementation goes through the platform layer
// (package_win.cpp); tests may give their own.
class PackageFileSystem {
public:
    virtual ~PackageFileSystem() = default;
    // Creates or truncates the file and writes `size` bytes from `data`, in slices of
    // about 64 KiB. Raises an IoFailure (SystemError/FileOpenError) on failure.
    virtual void writeFile(const platform::FilePath& path, const uint8_t* data, size_t size) = 0;
    // Creates or truncates the file and writes what `content` hands to its sink, in
    // order, as it comes (the bytes of a compressed package as they are decoded). Raises
    // an IoFailure as writeFile does; whatever `content` raises passes on, with the file
    // closed.
    virtual void writeFileFrom(const platform::FilePath& path,
                               const std::function<void(const ByteSink& write)>& content) = 0;
    // Sets only the last-write time; false when the file cannot be opened or the time
    // not set.
    virtual bool setModifiedTime(const platform::FilePath& path, int64_t millisUtc) = 0;
};

// The header of one entry.
struct PackageEntryHeader {
    Text name;
    int64_t time = kNoPackageTime;
    uint32_t size = 0;
};

// A package read front to back, one entry after the other: the stored form in a buffer
// (StoredPackageReader) or the compressed form through its decoder
// (data/compressed_package.h).
class PackageReader {
public:
    virtual ~PackageReader() = default;
    // True when no entry follows. A compressed package is checked complete here
    // (checksum, end of the stream); a damaged one raises a DataFailure.
    virtual bool atEnd() = 0;
    // The next entry's header. BufferUnderflow when the package ends inside it; other
    // DataFailures for a damaged compressed package.
    virtual PackageEntryHeader readHeader() = 0;
    // Writes the data of the entry read last into the file at `path`, from its first
    // byte (again after a failed write). An IoFailure of the file system passes on, and
    // a stored package whose data length runs past its end raises one too; a compressed
    // package that ends inside the data raises BufferUnderflow.
    virtual void writeData(const platform::FilePath& path, PackageFileSystem& files) = 0;
    // Goes on past the data of the entry read last.
    virtual void skipData() = 0;
    // The data lengths of the entries read so far, added up.
    uint64_t entryBytes() const { return entryBytes_; }

protected:
    uint64_t entryBytes_ = 0;
};

// The stored form: the package's bytes in a buffer, written to the files straight from
// its backing array. Reading consumes the buffer.
class StoredPackageReader final : public PackageReader {
public:
    explicit StoredPackageReader(LumoBuffer& buffer) : buffer_(&buffer) {}
    explicit StoredPackageReader(std::unique_ptr<LumoBuffer> buffer)
        : owned_(std::move(buffer)), buffer_(owned_.get()) {}
    StoredPackageReader(const StoredPackageReader&) = delete;
    StoredPackageReader& operator=(const StoredPackageReader&) = delete;

    bool atEnd() override;
    PackageEntryHeader readHeader() override;
    void writeData(const platform::FilePath& path, PackageFileSystem& files) override;
    void skipData() override;

private:
    std::unique_ptr<LumoBuffer> owned_;
    LumoBuffer* buffer_;
    PackageEntryHeader header_;
};

// What follows a failed write of one entry, as the caller decides it.
enum class FailedWrite {
    Retry,  // write the same bytes again
    Skip,   // go on with the next entry; the path stays recorded
    Stop,   // stop extracting: extractPackage returns false
};

// What extraction tells its caller while it writes. Both must be set.
struct ExtractionEvents {
    // Called once per entry with a bare file name, before its first write attempt: from
    // here on the path counts as created by this run, even when the write fails half-way.
    std::function<void(const platform::FilePath& path)> created;
    // Called after each failed write of the entry shown as `shownPath` (an IoFailure, a
    // name that is not a bare file name, or a data length beyond the bytes left).
    std::function<FailedWrite(const Text& shownPath, const IoFailure& failure)> writeFailed;
};

// Writes every entry of the package that `package` reads into `directory`. A stored time
// other than -1 becomes the file's last-write time (a time that cannot be set is no
// failure); each written file is logged (INFO, group "fr"). A failed write goes to
// events.writeFailed, whose answer decides. Returns true when every entry was written or
// skipped, false when writeFailed answered Stop (the rest is not read). Raises the
// reader's DataFailures (BufferUnderflow for a truncated entry header, and for a
// compressed package a damaged stream), AssertionFailure for a wrapped buffer; other
// failures, and whatever the events raise, pass on.
bool extractPackage(const platform::FilePath& directory, PackageReader& package, const ExtractionEvents& events,
                    PackageFileSystem& files);
// The same for the stored package in `buffer`, consuming the buffer.
bool extractPackage(const platform::FilePath& directory, LumoBuffer& buffer, const ExtractionEvents& events,
                    PackageFileSystem& files);

#ifdef _WIN32
// The file system of the platform layer (FileOutput, trySetModifiedTime).
PackageFileSystem& winPackageFileSystem();

// The executable's own package: the compressed form (RCDATA 10701,
// data/compressed_package.h) when it carries one, else the stored form (RCDATA 10700),
// both read in place. SystemError when neither resource can be loaded; IoFailure when
// the executable carries both, or when its file no longer holds what the mapping shows.
std::unique_ptr<PackageReader> embeddedPackage();
#endif

}  // namespace kelvane
