// The file package: everything the installer puts into the installation directory,
// embedded as one binary resource, plus the small package the install sequence builds
// in memory. Extraction writes each entry as a file directly in the installation
// directory and records it for rollback.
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
class LocalizedText;
struct InstallerContext;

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

// What this run created, in order, so that a failed installation removes exactly that.
class CreatedFilesList {
public:
    // Appends a path (a file, a directory or a shortcut this run wrote).
    void record(const platform::FilePath& path) { paths_.push_back(path); }
    const std::vector<platform::FilePath>& paths() const { return paths_; }

    // Windows only (package_win.cpp).
    // True when `directory` exists afterwards. An existing path answers whether it is a
    // directory; otherwise the parent is ensured first (a path without a parent fails),
    // then the directory is recorded and created. Parents are recorded before children.
    bool ensureDirectory(const platform::FilePath& directory);
    // Removes every recorded path, newest first: directories (empty ones only) with
    // RemoveDirectory, anything else as a file. Failures are ignored; the list keeps its
    // entries.
    void rollback();

private:
    std::vector<platform::FilePath> paths_;
};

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

// Shows a localized message box and returns the button id (IDABORT 3, IDRETRY 4,
// IDIGNORE 5), or `silentAnswer` without showing anything in a silent run. The ui
// layer's showMessage has exactly this shape.
using MessagePrompt = std::function<int32_t(const InstallerContext& context, const LocalizedText& message, int32_t type,
                                            int32_t silentAnswer)>;

// Writes every entry of the package in `buffer` into `directory`, consuming the buffer.
// Each entry's path is recorded in `created` before its first write attempt; a stored
// time other than -1 becomes the file's last-write time. When a write fails (an
// IoFailure, a name that is not a bare file name, or a data length beyond the bytes
// left) the failure is logged and ErrorWritingFile is shown with Abort/Retry/Ignore
// (silent answer Abort): Retry writes again, Ignore skips the entry, Abort stops.
// Returns true when every entry was written or skipped, false on Abort. Raises
// BufferUnderflow for a truncated entry header; other failures pass on.
bool extractPackage(const InstallerContext& context, const platform::FilePath& directory, LumoBuffer& buffer,
                    CreatedFilesList& created, const MessagePrompt& prompt, PackageFileSystem& files);

#ifdef _WIN32
// The file system of the platform layer (FileOutput, setModifiedTime).
PackageFileSystem& platformPackageFileSystem();

// extractPackage through platformPackageFileSystem().
bool extractPackage(const InstallerContext& context, const platform::FilePath& directory, LumoBuffer& buffer,
                    CreatedFilesList& created, const MessagePrompt& prompt);
#endif

}  // namespace kelvane
