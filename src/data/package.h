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
#include <vector>

#include "core/text.h"
#include "platform/path.h"

namespace kelvane {

class LumoBuffer;
class IoFailure;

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

// Where extraction writes. The Windows implementation goes through the platform layer
// (package_win.cpp); tests may give their own.
class PackageFileSystem {
public:
    virtual ~PackageFileSystem() = default;
    // Creates or truncates the file and writes `size` bytes from `data`, in slices of
    // about 64 KiB. Raises an IoFailure (SystemError/FileOpenError) on failure.
    virtual void writeFile(const platform::FilePath& path, const uint8_t* data, size_t size) = 0;
    // Sets only the last-write time; false when the file cannot be opened or the time
    // not set.
    virtual bool setModifiedTime(const platform::FilePath& path, int64_t millisUtc) = 0;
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

// Writes every entry of the package in `buffer` into `directory`, consuming the buffer.
// A stored time other than -1 becomes the file's last-write time (a time that cannot be
// set is no failure); each written file is logged (INFO, group "fr"). A failed write
// goes to events.writeFailed, whose answer decides. Returns true when every entry was
// written or skipped, false when writeFailed answered Stop (the rest is not read).
// Raises BufferUnderflow for a truncated entry header, AssertionFailure for a wrapped
// buffer; other failures, and whatever the events raise, pass on.
bool extractPackage(const platform::FilePath& directory, LumoBuffer& buffer, const ExtractionEvents& events,
                    PackageFileSystem& files);

#ifdef _WIN32
// The file system of the platform layer (FileOutput, setModifiedTime).
PackageFileSystem& winPackageFileSystem();
#endif

}  // namespace kelvane
