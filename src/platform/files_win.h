// Files, directories and the console: the installer's only road to the file system.
//
// Streams open files with sharing FILE_SHARE_READ | FILE_SHARE_WRITE (others may read
// and write meanwhile, not delete or rename). Every stream owns its handle and closes
// it once: on close() or when dropped.
//
// Failures: FileOpenError (subject = path) when a file cannot be opened; SystemError
// (subject = the stream's name) when ReadFile/WriteFile/CloseHandle fail; OsFailure when
// a size, position or pipe query fails; IoFailure name + ": is closed" on a closed file
// stream; RangeFailure for an offset or count outside the array.
//
// The name says the error policy, here and in the whole platform layer: a change whose
// name begins with try (tryRemove, tryMakeDirectory, ...) or ends with IfPresent
// answers with its result and leaves the Win32 error in GetLastError; a change with a
// plain name (deleteFile, moveFile, ...) raises. Queries (exists, isDirectory, list,
// modifiedTime, ...) answer with what they find.
//
// A path text with a NUL inside reaches no system call (Win32 would read it only up to
// the NUL, another file): it fails as an invalid name (ERROR_INVALID_NAME, 123), the
// queries and the try forms answer false (list: nothing), absoluteText gives the text
// itself.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/stream.h"
#include "core/text.h"
#include "platform/handle_win.h"
#include "platform/memory_input.h"
#include "platform/path.h"
#include "platform/text_writer.h"

namespace kelvane::platform {

// ---- streams -------------------------------------------------------------------------

// Reads a file (FILE_READ_DATA, OPEN_EXISTING) or any readable handle (a pipe).
class FileInput : public InputStream {
public:
    explicit FileInput(const FilePath& path);
    // Takes ownership of an open handle; `name` is used in messages.
    FileInput(OsHandle handle, Text name);

    // Pipe: the bytes PeekNamedPipe reports; file: size minus position, at least 0.
    // Capped at 2^30. OsFailure when a query fails.
    int32_t available() override;
    int32_t read() override;
    // One ReadFile: the count read, or -1 at the end (0 bytes, or a pipe whose writer
    // has closed). The array's length is not known: a negative offset or count, or a
    // null array with a range, raises RangeFailure offset + ".." + end + " with length "
    // + the length assumed (0 for a null array, else offset + count).
    int32_t read(uint8_t* array, int32_t offset, int32_t count) override;
    // The same, with offset and count checked against the array's length.
    int32_t read(std::vector<uint8_t>& array, int32_t offset, int32_t count);
    void close() override;

    const Text& name() const { return name_; }

private:
    int32_t readChecked(uint8_t* array, int32_t offset, int32_t count);

    OsHandle handle_;
    Text name_;
};

// Writes a file, created or truncated (FILE_WRITE_DATA, CREATE_ALWAYS), or appended to
// (FILE_APPEND_DATA, OPEN_ALWAYS), or a handle taken over (a redirected standard handle).
class FileOutput : public OutputStream {
public:
    FileOutput(const FilePath& path, bool append);
    FileOutput(OsHandle handle, Text name);

    using OutputStream::write;
    // A count of 0 does nothing. One WriteFile: a short write raises IoFailure
    // name + ": wrote " + written + " of " + count + " bytes".
    void write(const uint8_t* array, int32_t offset, int32_t count) override;
    // The same, with offset and count checked against the array's length.
    void write(const std::vector<uint8_t>& array, int32_t offset, int32_t count);
    // FlushFileBuffers when open (not on a pipe, where it would wait for the reader);
    // its result is ignored.
    void flush() override;
    // Closes the handle once; a failing CloseHandle raises SystemError. Again: nothing.
    void close() override;

    const Text& name() const { return name_; }
    bool isOpen() const { return handle_.valid(); }

private:
    OsHandle handle_;
    Text name_;
};

// The process console. The first print or write gets the process-wide console handle
// (AllocConsole, then CONOUT$), made at most once. close() forgets the handle without
// closing it, since other console streams share it; the next print takes it again.
class ConsoleOutput : public OutputStream {
public:
    // `name` is used in the message of a short write.
    explicit ConsoleOutput(Text name = Text(u"(console)")) : name_(std::move(name)) {}

    using OutputStream::write;
    // WriteConsoleW of the text's UTF-16 units; nothing for an empty text.
    void print(TextView text) override;
    // As FileOutput::write, on the console handle.
    void write(const uint8_t* array, int32_t offset, int32_t count) override;
    void flush() override;
    void close() override;

    // Makes `handle` (a console handle of this process) the shared console handle if
    // there is none yet, and uses it for this stream.
    void adoptConsole(HANDLE handle);

private:
    HANDLE ensureHandle();

    HANDLE handle_ = nullptr;  // the shared handle, not owned
    Text name_;
};

// The standard output and standard error printers, made once (on first use, or by
// initStandardStreams at start-up) and never destroyed. A missing or console handle
// gives a ConsoleOutput; a redirected file or pipe gives a FileOutput named "(stdout)" /
// "(stderr)".
void initStandardStreams();
StandardPrinter& standardOutput();
StandardPrinter& standardError();
// The stream that the rule above makes for GetStdHandle(which) (for tests).
std::shared_ptr<OutputStream> makeStandardStream(DWORD which, Text name);

// ---- queries and changes on FilePath -------------------------------------------------

// True at once for a path with no components and a prefix of at most 2 characters;
// otherwise whether the attributes can be read.
bool exists(const FilePath& path);
bool isDirectory(const FilePath& path);
// A junction, symbolic link or other reparse point (FILE_ATTRIBUTE_REPARSE_POINT): a
// walk must not follow it, a removal removes only the link. Under Wine a folder link
// of the host shows as one; a file link of the host shows as a plain file.
bool isLink(const FilePath& path);
// Size from the directory entry; 0 when nothing is found.
int64_t fileLength(const FilePath& path);
// One level, default security.
bool tryMakeDirectory(const FilePath& path);
// Every missing level from the root down; true when the directory exists afterwards.
bool tryMakeDirectories(const FilePath& path);
// Removes a directory (by its attributes) or deletes anything else.
bool tryRemove(const FilePath& path);

// A filter keeps a name when it answers true; it may throw, the search is closed then.
using NameFilter = std::function<bool(const FilePath& directory, const Text& name)>;
// The entry names ("." and ".." never), in the order Windows gives them; empty when the
// directory cannot be listed.
std::vector<Text> list(const FilePath& directory, const NameFilter& filter = nullptr);
std::vector<FilePath> listFiles(const FilePath& directory, const NameFilter& filter = nullptr);

// Sets the last-write time (milliseconds since 1970-01-01 UTC); false on failure.
bool trySetModifiedTime(const FilePath& path, int64_t millisUtc);
// The last-write time in milliseconds since 1970-01-01 UTC; none when unreadable.
std::optional<int64_t> modifiedTime(const FilePath& path);
// The creation time in milliseconds since 1970-01-01 UTC; none when unreadable.
std::optional<int64_t> creationTime(const FilePath& path);
// The system clock in milliseconds since 1970-01-01 UTC.
int64_t currentTimeMillis();

// The full path text: the text itself for "C:\..." and "\\..." paths, otherwise as
// Windows makes it (GetCurrentDirectoryW / GetFullPathNameW); the text on failure.
Text absoluteText(const FilePath& path);

// ---- changes that raise (SystemError), on plain path texts ---------------------------

void deleteFile(TextView path);
void removeDirectory(TextView path);
// MoveFileExW; `to` none with MOVEFILE_DELAY_UNTIL_REBOOT deletes at the next start.
void moveFile(TextView from, const std::optional<Text>& to, uint32_t flags);
// GetTempPathW: the directory with its trailing backslash.
Text tempDirectory();
// Creates an empty file with a unique name (beginning with the first three characters
// of the prefix) in the directory and returns its text; none when the directory or
// prefix is absent.
std::optional<Text> tempFileName(const std::optional<Text>& directory, const std::optional<Text>& prefix);

}  // namespace kelvane::platform
