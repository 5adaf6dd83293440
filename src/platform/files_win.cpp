#include "platform/files_win.h"

#include <algorithm>

#include "core/monitor.h"
#include "platform/errors_win.h"
#include "platform/wide_win.h"

namespace kelvane::platform {
namespace {

// A FILETIME counts steps of 100 ns from 1601; this is the distance in milliseconds from there to
// 1970.
constexpr int64_t kEpochDifferenceMillis = 11644473600000LL;
constexpr int64_t kAvailableCap = 1073741824;  // 2^30

enum class OpenMode { Input, Output, Append };

// Win32 reads a path up to its first NUL, so a text with a NUL inside would name another
// file than it says (registry text or a name read from a file can hold one): such a
// text reaches no system call. For it the last error becomes ERROR_INVALID_NAME and the
// answer is false.
bool usablePath(TextView path) {
    if (path.find(u'\0') == TextView::npos) return true;
    SetLastError(ERROR_INVALID_NAME);
    return false;
}

OsHandle openFile(const FilePath& path, OpenMode mode) {
    DWORD access = FILE_READ_DATA;
    DWORD creation = OPEN_EXISTING;
    if (mode == OpenMode::Output) {
        access = FILE_WRITE_DATA;
        creation = CREATE_ALWAYS;
    } else if (mode == OpenMode::Append) {
        // With append access and no plain write access, the system puts each write at the end of
        // the file, even when another writer has made it longer.
        access = FILE_APPEND_DATA;
        creation = OPEN_ALWAYS;
    }
    if (!usablePath(path.text())) throwLastFileOpenError(path.text());
    std::wstring name = wide(path.text());
    // Others may read and write the file while it is open here, but not delete or rename it, as
    // delete sharing is not given.
    HANDLE h = CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, creation, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) throwLastFileOpenError(path.text());
    return OsHandle(h);
}

[[noreturn]] void throwClosed(const Text& name) {
    throw IoFailure(name + u": is closed");
}

// One WriteFile of the whole range; the stream's name is the subject of a failure.
void writeAll(HANDLE h, const uint8_t* bytes, int32_t count, const Text& name) {
    DWORD written = 0;
    if (!WriteFile(h, bytes, static_cast<DWORD>(count), &written, nullptr)) throwLastSystemError(name);
    if (written != static_cast<DWORD>(count))
        throw IoFailure(name + u": wrote " + decimalText(written) + u" of " + decimalText(count) + u" bytes");
}

void closeOwned(OsHandle& handle, const Text& name) {
    if (!handle.tryClose()) throwLastSystemError(name);
}

// The process-wide console lock.
Monitor& consoleLock() {
    static Monitor* m = new Monitor();  // used until the process ends
    return *m;
}

// Null until a console handle is known; read and set only under consoleLock.
HANDLE& sharedConsole() {
    static HANDLE h = nullptr;
    return h;
}

FILETIME toFileTime(int64_t millis) {
    uint64_t ticks = static_cast<uint64_t>(millis + kEpochDifferenceMillis) * 10000u;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xffffffffu);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ft;
}

int64_t fromFileTime(const FILETIME& ft) {
    // The division drops the part below a millisecond: 116444736000000000 ticks give time 0, and
    // so do 9999 ticks more.
    uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return static_cast<int64_t>(ticks / 10000u) - kEpochDifferenceMillis;
}

}  // namespace

// ---- FileInput -----------------------------------------------------------------------

FileInput::FileInput(const FilePath& path) : handle_(openFile(path, OpenMode::Input)), name_(path.text()) {}

FileInput::FileInput(OsHandle handle, Text name) : handle_(std::move(handle)), name_(std::move(name)) {}

int32_t FileInput::available() {
    if (!handle_) throwClosed(name_);
    HANDLE h = handle_.get();
    int64_t result = 0;
    if (GetFileType(h) == FILE_TYPE_PIPE) {
        DWORD bytes = 0;
        if (!PeekNamedPipe(h, nullptr, 0, nullptr, &bytes, nullptr)) {
            int32_t code = lastError();
            // A pipe whose writer has gone has nothing more to give.
            if (code == ERROR_BROKEN_PIPE) return 0;
            throwOsFailure(code);
        }
        result = bytes;
    } else {
        LARGE_INTEGER size;
        if (!GetFileSizeEx(h, &size)) throwLastOsFailure();
        LARGE_INTEGER zero;
        zero.QuadPart = 0;
        LARGE_INTEGER position;
        // A move by zero from the current place only reports the position. With size 100 and
        // position 30, 70 bytes are left; a position past the end counts as 0.
        if (!SetFilePointerEx(h, zero, &position, FILE_CURRENT)) throwLastOsFailure();
        result = size.QuadPart - position.QuadPart;
        if (result < 0) result = 0;
    }
    // Keeps the cast to 32 bits in range: 3221225472 bytes left are reported as 1073741824.
    if (result > kAvailableCap) result = kAvailableCap;
    return static_cast<int32_t>(result);
}

int32_t FileInput::read() {
    uint8_t byte = 0;
    int32_t n = readChecked(&byte, 0, 1);
    // The byte is unsigned, so 0xFF comes back as 255 and stays apart from the -1 for the end.
    return n <= 0 ? -1 : byte;
}

int32_t FileInput::read(uint8_t* array, int32_t offset, int32_t count) {
    // The array's length is unknown here: a null array holds nothing, any other is taken
    // to hold offset + count bytes. So only a range that cannot be right fails, with the
    // message of the checked form.
    const int64_t end = static_cast<int64_t>(offset) + count;
    // With a real array only a negative value fails: offset -1 and count 4 raise -1..3 with length
    // 3. A null array passes just for 0 and 0.
    checkReadRange(offset, count, array == nullptr ? 0 : std::max<int64_t>(end, 0));
    return readChecked(array, offset, count);
}

int32_t FileInput::read(std::vector<uint8_t>& array, int32_t offset, int32_t count) {
    checkReadRange(offset, count, static_cast<int64_t>(array.size()));
    return readChecked(array.data(), offset, count);
}

int32_t FileInput::readChecked(uint8_t* array, int32_t offset, int32_t count) {
    // Answered before the handle is looked at, so an empty read gives 0 even on a closed stream
    // and is not taken for the end.
    if (count == 0) return 0;
    if (!handle_) throwClosed(name_);
    DWORD got = 0;
    if (!ReadFile(handle_.get(), array + offset, static_cast<DWORD>(count), &got, nullptr)) {
        int32_t code = lastError();
        // The writer has closed its end of the pipe: this is the normal end of the data, like a
        // successful read of no bytes below.
        if (code == ERROR_BROKEN_PIPE) return -1;
        throwSystemError(code, name_);
    }
    return got == 0 ? -1 : static_cast<int32_t>(got);
}

void FileInput::close() {
    closeOwned(handle_, name_);
}

// ---- TextFileWriter on a file ------------------------------------------------------

TextFileWriter::TextFileWriter(TextView pathText, bool append)
    : TextFileWriter(std::make_unique<FileOutput>(FilePath(pathText), append)) {}

// ---- FileOutput ----------------------------------------------------------------------

FileOutput::FileOutput(const FilePath& path, bool append)
    : handle_(openFile(path, append ? OpenMode::Append : OpenMode::Output)), name_(path.text()) {}

FileOutput::FileOutput(OsHandle handle, Text name) : handle_(std::move(handle)), name_(std::move(name)) {}

void FileOutput::write(const uint8_t* array, int32_t offset, int32_t count) {
    if (count == 0) return;
    // The array's length is not known here. When this test is true, the check against length 0
    // cannot pass, as count is not 0, so it is the check that raises the failure.
    if (offset < 0 || count < 0 || array == nullptr) checkWriteRange(offset, count, 0);
    if (!handle_) throwClosed(name_);
    writeAll(handle_.get(), array + offset, count, name_);
}

void FileOutput::write(const std::vector<uint8_t>& array, int32_t offset, int32_t count) {
    if (count == 0) return;
    checkWriteRange(offset, count, static_cast<int64_t>(array.size()));
    write(array.data(), offset, count);
}

void FileOutput::flush() {
    // Nothing is buffered here, so flushing a pipe (a redirected standard handle) would
    // only wait until the reader has taken every byte: a parent that reads after the
    // process has ended would never see it end.
    if (handle_ && GetFileType(handle_.get()) != FILE_TYPE_PIPE) FlushFileBuffers(handle_.get());
}

void FileOutput::close() {
    closeOwned(handle_, name_);
}

// ---- ConsoleOutput -------------------------------------------------------------------

HANDLE ConsoleOutput::ensureHandle() {
    if (handle_ != nullptr) return handle_;
    MonitorLock lock(consoleLock());
    HANDLE& shared = sharedConsole();
    if (shared == nullptr) {
        AllocConsole();  // fails harmlessly when the process already has a console
        // CONOUT$ names the console's screen buffer even when standard output is redirected.
        HANDLE h = CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                               nullptr);
        if (h == nullptr || h == INVALID_HANDLE_VALUE) throwLastSystemError();
        shared = h;
    }
    handle_ = shared;
    return handle_;
}

void ConsoleOutput::adoptConsole(HANDLE handle) {
    MonitorLock lock(consoleLock());
    HANDLE& shared = sharedConsole();
    // The first handle stays the shared one and a later one is not used: when both standard
    // streams are consoles, standard error, set up second, writes through the handle of standard
    // output.
    if (shared == nullptr) shared = handle;
    handle_ = shared;
}

void ConsoleOutput::print(TextView text) {
    if (text.empty()) return;
    HANDLE h = ensureHandle();
    std::wstring units = wide(text);
    DWORD written = 0;
    if (!WriteConsoleW(h, units.data(), static_cast<DWORD>(units.size()), &written, nullptr)) throwLastSystemError();
}

void ConsoleOutput::write(const uint8_t* array, int32_t offset, int32_t count) {
    HANDLE h = ensureHandle();
    if (count == 0) return;
    if (offset < 0 || count < 0 || array == nullptr) checkWriteRange(offset, count, 0);
    writeAll(h, array + offset, count, name_);
}

void ConsoleOutput::flush() {
    if (handle_ != nullptr) FlushFileBuffers(handle_);
}

void ConsoleOutput::close() {
    // The handle is shared, so it is only let go here, not closed; the next write takes it up
    // again through ensureHandle.
    handle_ = nullptr;
}

// ---- standard streams ----------------------------------------------------------------

std::shared_ptr<OutputStream> makeStandardStream(DWORD which, Text name) {
    HANDLE h = GetStdHandle(which);
    if (h == INVALID_HANDLE_VALUE) h = nullptr;
    DWORD mode = 0;
    // Only a console handle has a mode. This tells a console from another character device such as
    // NUL, which also has FILE_TYPE_CHAR and gets a FileOutput.
    bool console = h != nullptr && GetConsoleMode(h, &mode);
    DWORD type = h != nullptr ? GetFileType(h) : FILE_TYPE_UNKNOWN;
    bool redirected = type == FILE_TYPE_DISK || type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
    if (h == nullptr || console || !redirected) {
        auto out = std::make_shared<ConsoleOutput>(std::move(name));
        if (console) out->adoptConsole(h);
        return out;
    }
    return std::make_shared<FileOutput>(OsHandle(h), std::move(name));
}

namespace {

struct StandardPrinters {
    StandardPrinter out;
    StandardPrinter err;
};

StandardPrinters& standardPrinters() {
    // Made once and never destroyed: the logger may print until the process ends.
    static StandardPrinters* printers =
        new StandardPrinters{StandardPrinter(makeStandardStream(STD_OUTPUT_HANDLE, u"(stdout)")),
                             StandardPrinter(makeStandardStream(STD_ERROR_HANDLE, u"(stderr)"))};
    return *printers;
}

}  // namespace

void initStandardStreams() {
    standardPrinters();
}
StandardPrinter& standardOutput() {
    return standardPrinters().out;
}
StandardPrinter& standardError() {
    return standardPrinters().err;
}

// ---- FilePath queries ----------------------------------------------------------------

bool exists(const FilePath& path) {
    // The empty path and a bare prefix of up to two units, such as a double backslash, count as
    // existing without a system call.
    if (path.components().empty() && path.prefix().size() <= 2) return true;
    if (!usablePath(path.text())) return false;
    return GetFileAttributesW(wide(path.text()).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool isDirectory(const FilePath& path) {
    if (!usablePath(path.text())) return false;
    DWORD attributes = GetFileAttributesW(wide(path.text()).c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing path would
    // pass as a directory.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool isLink(const FilePath& path) {
    if (!usablePath(path.text())) return false;
    DWORD attributes = GetFileAttributesW(wide(path.text()).c_str());
    // The attributes are those of the link itself, not of its target. Junctions and other reparse
    // points count as well as symbolic links.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

int64_t fileLength(const FilePath& path) {
    if (!usablePath(path.text())) return 0;
    WIN32_FIND_DATAW data;
    // The size comes from the directory entry, so the file itself need not be opened. A missing
    // file gives 0, like an empty one.
    FindHandle find(FindFirstFileW(wide(path.text()).c_str(), &data));
    if (!find) return 0;
    return (static_cast<int64_t>(data.nFileSizeHigh) << 32) + data.nFileSizeLow;
}

bool tryMakeDirectory(const FilePath& path) {
    if (!usablePath(path.text())) return false;
    return CreateDirectoryW(wide(path.text()).c_str(), nullptr) != FALSE;
}

bool tryMakeDirectories(const FilePath& path) {
    if (isDirectory(path)) return true;
    auto parent = path.parent();
    if (parent && !parent->components().empty() && parent->components().back() != u"..") tryMakeDirectories(*parent);
    return tryMakeDirectory(path) || isDirectory(path);
}

bool tryRemove(const FilePath& path) {
    if (!usablePath(path.text())) return false;
    std::wstring name = wide(path.text());
    DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return RemoveDirectoryW(name.c_str()) != FALSE;
    return DeleteFileW(name.c_str()) != FALSE;
}

std::vector<Text> list(const FilePath& directory, const NameFilter& filter) {
    std::vector<Text> names;
    if (!usablePath(directory.text())) return names;
    // The path logs becomes logs\*, while a bare prefix gets the star alone, and the empty path
    // becomes *, the current directory.
    Text pattern = directory.components().empty() ? directory.prefix() + u"*" : directory.text() + u"\\*";
    WIN32_FIND_DATAW data;
    FindHandle find(FindFirstFileW(wide(pattern).c_str(), &data));
    if (!find) return names;
    names.reserve(8);
    do {
        size_t length = 0;
        while (length < MAX_PATH && data.cFileName[length] != 0) ++length;
        Text name = fromWide(data.cFileName, length);
        if (name == u"." || name == u"..") continue;
        if (filter && !filter(directory, name)) continue;
        names.push_back(std::move(name));
    } while (FindNextFileW(find.get(), &data));
    names.shrink_to_fit();
    return names;
}

std::vector<FilePath> listFiles(const FilePath& directory, const NameFilter& filter) {
    std::vector<FilePath> paths;
    for (const Text& name : list(directory, filter)) paths.push_back(directory.withName(name));
    return paths;
}

bool trySetModifiedTime(const FilePath& path, int64_t millisUtc) {
    if (!usablePath(path.text())) return false;
    OsHandle h(CreateFileW(wide(path.text()).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr));
    if (!h) return false;
    FILETIME ft = toFileTime(millisUtc);
    return SetFileTime(h.get(), nullptr, nullptr, &ft) != FALSE;
}

std::optional<int64_t> modifiedTime(const FilePath& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!usablePath(path.text())) return std::nullopt;
    if (!GetFileAttributesExW(wide(path.text()).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    return fromFileTime(data.ftLastWriteTime);
}

std::optional<int64_t> creationTime(const FilePath& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!usablePath(path.text())) return std::nullopt;
    if (!GetFileAttributesExW(wide(path.text()).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    return fromFileTime(data.ftCreationTime);
}

int64_t currentTimeMillis() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return fromFileTime(ft);
}

Text absoluteText(const FilePath& path) {
    const Text& prefix = path.prefix();
    if (prefix.size() == 3 || prefix == u"\\\\") return path.text();
    if (!usablePath(path.text())) return path.text();
    bool current = prefix.empty() && path.components().empty();
    std::wstring name = wide(path.text());
    DWORD room = 15;
    // Both calls return the length without the terminator when the text fits, else the room needed
    // with it. For a path of 20 units, 15 is too little: the call returns 21, room becomes 22 and
    // the next try returns 20. The tries are bounded, as the current directory can change between
    // calls; after them the given text is returned.
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::wstring buffer(room, L'\0');
        DWORD result = current ? GetCurrentDirectoryW(room, buffer.data())
                               : GetFullPathNameW(name.c_str(), room, buffer.data(), nullptr);
        if (result != 0 && result < room) return fromWide(buffer.data(), result);
        if (result == 0) break;
        room = result + 1;
    }
    return path.text();
}

// ---- plain path texts ----------------------------------------------------------------

void deleteFile(TextView path) {
    if (!usablePath(path) || !DeleteFileW(wide(path).c_str())) throwLastSystemError();
}

void removeDirectory(TextView path) {
    if (!usablePath(path) || !RemoveDirectoryW(wide(path).c_str())) throwLastSystemError();
}

void moveFile(TextView from, const std::optional<Text>& to, uint32_t flags) {
    if (!usablePath(from) || (to && !usablePath(*to))) throwLastSystemError();
    std::wstring source = wide(from);
    std::wstring target = to ? wide(*to) : std::wstring();
    // MoveFileExW accepts a null target only with the flag that delays the move until restart; the
    // file is then deleted.
    if (!MoveFileExW(source.c_str(), to ? target.c_str() : nullptr, flags)) throwLastSystemError();
}

Text tempDirectory() {
    DWORD needed = GetTempPathW(0, nullptr);
    if (needed == 0) throwLastSystemError();
    std::wstring buffer(needed, L'\0');
    DWORD n = GetTempPathW(needed, buffer.data());
    if (n == 0) throwLastSystemError();
    // The first call's result counts the terminator and the second's does not. A larger second
    // value means that the path grew between the calls and did not fit the buffer.
    if (n > needed) throw IoFailure(u"Unexpected lengths " + decimalText(needed) + u" and " + decimalText(n));
    return fromWide(buffer.data(), n);
}

std::optional<Text> tempFileName(const std::optional<Text>& directory, const std::optional<Text>& prefix) {
    if (!directory || !prefix) return std::nullopt;
    wchar_t buffer[MAX_PATH + 1] = {};
    if (!usablePath(*directory) || !usablePath(*prefix)) throwLastSystemError();
    // The number 0 makes the system pick a free name and create an empty file under it, so the
    // file exists when this returns. At most three units of the prefix are used.
    if (GetTempFileNameW(wide(*directory).c_str(), wide(*prefix).c_str(), 0, buffer) == 0) throwLastSystemError();
    return fromWide(buffer);
}

}  // namespace kelvane::platform
