#include "app/removal/backup_win.h"

#include <shlobj.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "app/registration/names.h"
#include "app/removal/backup_manifest.h"
#include "app/removal/recovery_plan.h"
#include "app/removal/removal_executor_win.h"
#include "app/removal/removal_files_win.h"
#include "app/removal/set_aside_failure.h"
#include "core/failure.h"
#include "core/log.h"
#include "core/log_groups.h"
#include "data/buffer.h"
#include "platform/files_win.h"
#include "platform/handle_win.h"
#include "platform/registry_win.h"
#include "platform/shell_win.h"
#include "platform/wide_win.h"
#include "support/stable_sort.h"
#include "support/strings.h"

namespace kelvane::app {

namespace {

using platform::FilePath;

// A manifest that the reader refused, renamed out of the way of a new one (and left as
// it is).
constexpr char16_t kUnreadManifestName[] = u"set-aside-unread.dat";
constexpr DWORD kNotFound = ERROR_FILE_NOT_FOUND;
constexpr DWORD kAbsent = INVALID_FILE_ATTRIBUTES;
// A group of the set-aside: its records are written and flushed at once, then its parts
// renamed. Bounded, so that a kill leaves few records without their renames and one
// write stays small.
constexpr size_t kGroupRecords = 512;
constexpr size_t kGroupBytes = 128 * 1024;
// Parts a backup folder (or one of its numbered folders) takes.
constexpr size_t kSubfolderParts = 64;

enum Record : int32_t {
    FileRecord = 'F',
    FolderRecord = 'D',
    KeyRecord = 'K',
    ValueRecord = 'V',
    CompleteRecord = 'C'
};

void info(const Text& text) {
    log(text, Level::Info, LogGroup::Uninstall);
}

void info(const Failure& failure, const Text& description) {
    log(failure, description, Level::Info, LogGroup::Uninstall);
}

using NamedValue = ManifestValue;

HKEY rootHandle(TextView name) {
    return name == u"HKLM" ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

Text rootName(HKEY key) {
    return key == HKEY_LOCAL_MACHINE ? Text(u"HKLM") : Text(u"HKCU");
}

Text joined(const Text& path, TextView name) {
    return path.empty() ? Text(name) : path + u"\\" + Text(name);
}

// The value's type and bytes exactly as stored (text without its NUL stays so).
platform::RegistryValue rawValue(HKEY key, TextView name) {
    platform::RegistryValue value;
    value.bytes = platform::queryValue(key, name, &value.type);
    return value;
}

// True for the failure of a file or registry call on something that is not there.
bool notFound(const IoFailure& failure) {
    const SystemError* system = failure.asSystemError();
    return system != nullptr && (system->code() == static_cast<int32_t>(kNotFound) ||
                                 system->code() == static_cast<int32_t>(ERROR_PATH_NOT_FOUND));
}

// The values of root \ path with their types and bytes; raises when it cannot be read.
std::vector<NamedValue> readKeyValuesOrRaise(TextView root, const Text& path) {
    platform::KeyHandle key = platform::openKey(rootHandle(root), path, KEY_QUERY_VALUE);
    std::vector<NamedValue> values;
    for (DWORD i = 0;; ++i) {
        std::optional<Text> name = platform::valueName(key.get(), i);
        if (!name) break;
        values.push_back({*name, rawValue(key.get(), *name)});
    }
    return values;
}

// The same; none when it cannot be read.
std::optional<std::vector<NamedValue>> readKeyValues(TextView root, const Text& path) {
    try {
        return readKeyValuesOrRaise(root, path);
    } catch (const IoFailure&) {
        return std::nullopt;
    }
}

bool hasSubkeys(TextView root, const Text& path) {
    try {
        platform::KeyHandle key = platform::openKey(rootHandle(root), path, KEY_ENUMERATE_SUB_KEYS);
        return platform::subkeyName(key.get(), 0).has_value();
    } catch (const IoFailure&) {
        return false;
    }
}

// Deletes root \ path with every key below it; a registry link there or below is
// deleted itself, never followed (each level is opened as itself and the next one
// relative to it).
void deleteTree(HKEY root, const Text& path) {
    {
        platform::KeyHandle key = platform::openKeyItself(root, path, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE);
        if (!platform::isLinkKey(key.get())) {
            std::vector<Text> names;
            for (DWORD i = 0;; ++i) {
                std::optional<Text> name = platform::subkeyName(key.get(), i);
                if (!name) break;
                names.push_back(*name);
            }
            for (const Text& name : names) deleteTree(key.get(), name);
        }
    }
    platform::deleteKeyItself(root, path);
}

// --- through the gate ------------------------------------------------------------------

// What a backup changes passes the installation's gate and the executor: never a path
// that is not the product's, never through a link. A refusal is logged (by the gate or
// the executor) and raised as an IoFailure, as the system's refusal would be.
GatedPath gatedOrRefused(const RemovalGate& gate, const Text& path) {
    std::optional<GatedPath> gated = gate.check(path);
    if (!gated) throw IoFailure(u"Leaves " + path + u": it is not the product's own");
    return *gated;
}

// The folders above `path` that are missing, made through the gate.
void makeParents(const RemovalGate& gate, const Text& path) {
    const std::optional<FilePath> parent = FilePath(path).parent();
    if (!parent || platform::isDirectory(*parent)) return;
    platformExecutor().makeDirectories(gatedOrRefused(gate, parent->text()));
}

// Removes a file or an empty folder of the backup; false when it stays.
bool removeGated(const RemovalGate& gate, const Text& path) {
    try {
        const GatedPath gated = gatedOrRefused(gate, path);
        if (platform::isDirectory(gated.path()) && !platform::isLink(gated.path())) {
            platformExecutor().removeDirectory(gated);
        } else {
            platformExecutor().deleteFile(gated);
        }
        return true;
    } catch (const IoFailure&) {
        return !platform::exists(FilePath(path));
    }
}

// True when the path is the product's and reached through no link now (for the changes
// that are not a move or a deletion: attributes and times).
bool reachable(const RemovalGate& gate, const Text& path) {
    const std::optional<GatedPath> gated = gate.allows(path);
    return gated && !platformExecutor().throughLink(*gated);
}

RegistryRootKind rootKind(TextView root) {
    return root == u"HKLM" ? RegistryRootKind::LocalMachine : RegistryRootKind::CurrentUser;
}

// A registry link that took the name of one of the product's own keys on the way to
// root \ path (a shared container above them stays as the registry has it): the link
// itself is deleted, so that what is put back is written to the product's key and not
// to the key the link leads to.
void deleteOwnLinksOnTheWay(const RemovalGate& gate, TextView root, const Text& path) {
    for (size_t end = path.find(u'\\');; end = path.find(u'\\', end + 1)) {
        const Text level = path.substr(0, end);
        if (gate.allowsKey(rootKind(root), level) && platform::isLinkKey(rootHandle(root), level)) {
            platform::deleteKeyItself(rootHandle(root), level);
            info(u"Deletes the registry link " + Text(root) + u"\\" + level + u" itself: the key it leads to stays");
        }
        if (end == Text::npos) return;
    }
}

// --- putting back ----------------------------------------------------------------------

// Moves the backup's copy to its original place through the gate; false (logged) when
// it cannot. `what` names the kind of part in the log ("" for a file).
bool moveBack(const RemovalGate& gate, const Text& original, const Text& backup, bool replace, TextView what) {
    try {
        const GatedPath from = gatedOrRefused(gate, backup);
        const GatedPath to = gatedOrRefused(gate, original);
        makeParents(gate, original);
        platformExecutor().move(from, to, replace);
        info(u"Puts back " + Text(what) + original);
        return true;
    } catch (const IoFailure& failure) {
        info(failure, u"When putting back " + Text(what) + original + u" from " + backup + u": ");
        return false;
    }
}

bool putBackFile(const RemovalGate& gate, const Text& original, const Text& backup) {
    if (!platform::exists(FilePath(backup))) return true;  // never moved there
    return moveBack(gate, original, backup, true, u"");
}

// The folder's last-write time (FILETIME units); 0 when it cannot be read.
// The folder itself, opened for its attributes and times, sharing everything.
platform::OsHandle openFolderTimes(const Text& path, DWORD access) {
    return platform::OsHandle(CreateFileW(platform::wide(path).c_str(), access,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

int64_t folderWriteTime(const Text& path) {
    const platform::OsHandle folder = openFolderTimes(path, FILE_READ_ATTRIBUTES);
    if (!folder) return 0;
    FILETIME written{};
    if (!GetFileTime(folder.get(), nullptr, nullptr, &written)) return 0;
    return (static_cast<int64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
}

// Putting files back into a folder changes its last-write time: it is set back last.
void setFolderWriteTime(const RemovalGate& gate, const Text& path, int64_t time) {
    if (time == 0 || !reachable(gate, path)) return;
    const platform::OsHandle folder = openFolderTimes(path, FILE_WRITE_ATTRIBUTES);
    if (!folder) return;
    FILETIME written{static_cast<DWORD>(time & 0xFFFFFFFF), static_cast<DWORD>(static_cast<uint64_t>(time) >> 32)};
    SetFileTime(folder.get(), nullptr, nullptr, &written);
}

// An empty folder that the removal moved into the backup goes back with its times and
// attributes; when a folder of that name exists again, that one stays.
bool putBackFolder(const RemovalGate& gate, const Text& original, const Text& backup) {
    const bool inBackup = platform::isDirectory(FilePath(backup));
    if (platform::isDirectory(FilePath(original))) {
        if (inBackup) removeGated(gate, backup);
        return true;
    }
    if (!inBackup) return true;  // never moved there
    return moveBack(gate, original, backup, false, u"the folder ");
}

// The key as it was: a key that exists again (the new installation wrote it, or
// something else did after the removal) is replaced with everything below it, since
// the removal had deleted it whole.
bool putBackKey(const RemovalGate& gate, TextView root, const Text& path, const std::vector<NamedValue>& values) {
    if (!gate.checkKey(rootKind(root), path)) return false;
    try {
        deleteOwnLinksOnTheWay(gate, root, path);
        if (readKeyValues(root, path)) deleteTree(rootHandle(root), path);
        platform::KeyHandle key = platform::createKey(rootHandle(root), path, 0, KEY_SET_VALUE | KEY_QUERY_VALUE);
        for (const NamedValue& value : values) platform::setValue(key.get(), value.name, value.value);
        info(u"Puts back the registry key " + Text(root) + u"\\" + path);
        return true;
    } catch (const IoFailure& failure) {
        info(failure, u"When putting back the registry key " + Text(root) + u"\\" + path + u": ");
        return false;
    }
}

bool putBackValue(const RemovalGate& gate, TextView root, const Text& path, const NamedValue& value) {
    if (!gate.checkValue(rootKind(root), path, value.name)) return false;
    try {
        deleteOwnLinksOnTheWay(gate, root, path);
        platform::KeyHandle key = platform::createKey(rootHandle(root), path, 0, KEY_SET_VALUE);
        platform::setValue(key.get(), value.name, value.value);
        info(u"Puts back the registry value " + value.name + u" of " + Text(root) + u"\\" + path);
        return true;
    } catch (const IoFailure& failure) {
        info(failure,
             u"When putting back the registry value " + value.name + u" of " + Text(root) + u"\\" + path + u": ");
        return false;
    }
}

// One record of the manifest.
struct Part {
    int32_t kind = 0;
    Text first;                      // F: original; D: folder; K, V: root
    Text second;                     // F: backup; K, V: key path
    std::vector<NamedValue> values;  // K: the key's values; V: the one value
    int64_t time = 0;                // D: the folder's last-write time (FILETIME units)

    bool putBack(const RemovalGate& gate) const {
        switch (kind) {
            case FileRecord:
                return putBackFile(gate, first, second);
            case FolderRecord:
                return putBackFolder(gate, first, second);
            case KeyRecord:
                return putBackKey(gate, first, second, values);
            case ValueRecord:
                return values.empty() || putBackValue(gate, first, second, values[0]);
            default:
                return true;
        }
    }
};

std::vector<uint8_t> encode(const Part& part) {
    return encodeManifestRecord(ManifestRecord{part.kind, part.first, part.second, part.values, part.time});
}

// The records of a manifest, in order; a record cut short ends it. A manifest that
// parseManifest refuses (larger than kMaxManifestBytes, more than kMaxManifestRecords
// records, a record of no known kind) raises (an IoFailure or a FormatError): it is not
// carried out at all.
std::vector<Part> readManifest(const FilePath& path) {
    std::optional<std::vector<ManifestRecord>> records = parseManifest(readBoundedFile(path, kMaxManifestBytes));
    if (!records) throw FormatError(path.text() + u": not a manifest of a backup");
    std::vector<Part> parts;
    parts.reserve(records->size());
    for (ManifestRecord& record : *records) {
        parts.push_back(Part{record.kind, std::move(record.first), std::move(record.second), std::move(record.values),
                             record.time});
    }
    return parts;
}

// The manifest as it is written: a record, or the records of a group of changes, with
// one write and one flush before the first of those changes is made, so that neither a
// kill nor a power cut after a change loses its record. Opened for appending (a
// manifest that an earlier run left and the next run could not end goes on), shared for
// reading.
class ManifestWriter {
public:
    ManifestWriter() = default;
    ~ManifestWriter() { close(); }
    ManifestWriter(const ManifestWriter&) = delete;
    ManifestWriter& operator=(const ManifestWriter&) = delete;

    bool isOpen() const { return handle_.valid(); }

    // Opens (or makes) the manifest; `records` is the number it holds already.
    void open(const FilePath& path, size_t records) {
        handle_ = platform::OsHandle(CreateFileW(platform::wide(path.text()).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!handle_) fail(path.text() + u": cannot be opened");
        LARGE_INTEGER size{};
        LARGE_INTEGER end{};
        if (!GetFileSizeEx(handle_.get(), &size) || !SetFilePointerEx(handle_.get(), LARGE_INTEGER{}, &end, FILE_END)) {
            fail(path.text() + u": cannot be read");
        }
        bytes_ = size.QuadPart;
        records_ = records;
        path_ = path.text();
    }

    // True when `count` more records of `bytes` bytes in all fit within the bounds and
    // leave room for the completion mark (one byte and one record), or, for the mark
    // itself, fit.
    bool fits(int64_t bytes, size_t count, bool completion = false) const {
        const int64_t room = completion ? 0 : 1;
        return bytes_ + bytes + room <= kMaxManifestBytes &&
               records_ + count + static_cast<size_t>(room) <= static_cast<size_t>(kMaxManifestRecords);
    }

    // Appends one record and flushes it. A record that would leave no room for the
    // completion mark within the bounds is refused (IoFailure), as is any failed write.
    void append(const std::vector<uint8_t>& record, bool completion) {
        if (!fits(static_cast<int64_t>(record.size()), 1, completion)) full();
        write(record, 1);
    }

    // Appends the records of a group (`bytes`, `count` records) with one write and one
    // flush, so that all of them are on the disk before any of the group's changes is
    // made. Refused as append is.
    void appendGroup(const std::vector<uint8_t>& bytes, size_t count) {
        if (!fits(static_cast<int64_t>(bytes.size()), count)) full();
        write(bytes, count);
    }

    [[noreturn]] void full() const { throw IoFailure(path_ + u": the manifest is full"); }

    void close() { handle_.reset(); }

private:
    void write(const std::vector<uint8_t>& bytes, size_t count) {
        DWORD written = 0;
        if (!WriteFile(handle_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
            written != bytes.size()) {
            fail(path_ + u": cannot be written");
        }
        if (!FlushFileBuffers(handle_.get())) fail(path_ + u": cannot be flushed");
        bytes_ += static_cast<int64_t>(bytes.size());
        records_ += count;
    }

    [[noreturn]] static void fail(const Text& what) {
        const auto code = static_cast<int32_t>(GetLastError());
        throw SystemError(what, code, std::nullopt, what + u" (error " + decimalText(code) + u")");
    }

    platform::OsHandle handle_;
    int64_t bytes_ = 0;
    size_t records_ = 0;
    Text path_;
};

// The journal may put a part back after the backup has ended: the part keeps the gate.
class JournalPart : public SetAsidePart {
public:
    JournalPart(Part part, std::shared_ptr<const RemovalGate> gate) : part_(std::move(part)), gate_(std::move(gate)) {}
    void putBack() override { putBackDone_ = part_.putBack(*gate_); }
    bool putBackDone() const { return putBackDone_; }

private:
    Part part_;
    std::shared_ptr<const RemovalGate> gate_;
    bool putBackDone_ = false;
};

void clearReadOnly(const RemovalGate& gate, const Text& path) {
    if (!reachable(gate, path)) return;
    const std::wstring wide = platform::wide(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        SetFileAttributesW(wide.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    }
}

// Deletes the backup folder `folder` with everything in it: the parts of a complete run
// and what no manifest names. A link in it (a junction or symbolic link) is removed
// itself, never followed; what is locked is deferred into `list`.
void deleteFolderWhole(const RemovalGate& gate, const Text& folder, DeferredDeletionList& list) {
    const std::wstring pattern = platform::wide(folder) + L"\\*";
    WIN32_FIND_DATAW found{};
    platform::FindHandle search(FindFirstFileW(pattern.c_str(), &found));
    if (search) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const Text path = folder + u"\\" + platform::fromWide(name);
            const bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                if (!link) deleteFolderWhole(gate, path, list);
                if (link) clearReadOnly(gate, path);
                deleteDirectoryOrDefer(list, path);
            } else {
                clearReadOnly(gate, path);
                deleteFileOrDefer(list, path);
            }
        } while (FindNextFileW(search.get(), &found));
        search.reset();  // before the folder itself goes
    }
    deleteDirectoryOrDefer(list, folder);
}

// Deletes a file's copy in the backup (with the removal ladder's line). The copy is
// this run's to delete: a read-only attribute it kept from the installation does not
// make it stay. A plain file is deleted through the gate and the executor at once; what
// that does not delete (a link, a folder, a file in use) goes the ladder's way, which
// leaves, moves aside or defers it.
void deleteCopy(const RemovalGate& gate, const Text& path, DeferredDeletionList& list) {
    const DWORD attributes = GetFileAttributesW(platform::wide(FilePath(path).text()).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;  // never set aside, or gone
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
        const std::optional<GatedPath> gated = gate.check(path);
        if (!gated) return;
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) clearReadOnly(gate, path);
        try {
            platformExecutor().deleteFile(*gated);
            log(u"Successfully deleted file " + path, Level::Info, std::nullopt);
            return;
        } catch (const IoFailure& failure) {
            if (failure.asSystemError() == nullptr) return;  // the executor refused it (logged)
        }
    } else {
        clearReadOnly(gate, path);
    }
    deleteFileOrDefer(list, path);
}

// The backup folders that hold the parts, deepest first (each removed once empty).
std::vector<Text> backupFolders(const std::vector<Part>& parts) {
    std::set<Text> folders;
    for (const Part& part : parts) {
        if (part.kind != FileRecord && part.kind != FolderRecord) continue;
        if (std::optional<Text> parent = FilePath(part.second).parentText()) folders.insert(*parent);
    }
    std::vector<Text> deepestFirst(folders.begin(), folders.end());
    stableSort(deepestFirst, [](const Text& a, const Text& b) { return a.size() > b.size(); });
    return deepestFirst;
}

// Deletes what a backup holds: its files (with the removal ladder) and folders, the
// manifest, the backup folders beside them and, whole, the installation directory's
// backup folder `inside` (which may hold what no manifest names). What is locked is
// deferred into `list`.
void deleteBackup(const RemovalGate& gate, const std::vector<Part>& parts, const std::optional<Text>& inside,
                  DeferredDeletionList& list) {
    // Every deletion passes the gate, whatever the manifest names; the folders of the
    // backup stay held across the deletions in them.
    const RemovalExecutor::Batch batch(platformExecutor());
    GatedRemovalFiles gated(gate, platformExecutor(), platformRemovalFiles());
    RemovalFiles* const before = list.files;
    list.files = &gated;
    for (const Part& part : parts) {
        if (part.kind == FileRecord) deleteCopy(gate, part.second, list);
    }
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
        if (part->kind == FolderRecord && platform::isDirectory(FilePath(part->second))) {
            deleteDirectoryOrDefer(list, part->second);
        }
    }
    // The manifest goes after the backup folders beside the parts, which only it names:
    // a run killed before leaves them to the next, one killed after leaves only the
    // installation directory's backup folder, which the next run finds by its place.
    for (const Text& folder : backupFolders(parts)) {
        if (!inside || folder != *inside) deleteDirectoryOrDefer(list, folder);
    }
    if (inside) deleteFileOrDefer(list, FilePath::child(*inside, kManifestName).text());
    if (inside && platform::isDirectory(FilePath(*inside))) deleteFolderWhole(gate, *inside, list);
    list.files = before;
}

// Removes the backup folders that putting back emptied, once the put-back folders have
// their times again; false (all kept) when a part is still in them. What no manifest
// names stays in the installation directory's backup folder, which then stays too.
bool removeEmptiedBackup(const RemovalGate& gate, const std::vector<Part>& parts, const Text& inside) {
    for (const Part& part : parts) {
        if (part.kind == FolderRecord) setFolderWriteTime(gate, part.first, part.time);
    }
    for (const Part& part : parts) {
        if (part.kind != FileRecord && part.kind != FolderRecord) continue;
        if (platform::exists(FilePath(part.second))) {
            info(u"Keeps the backup in " + inside + u": not everything could be put back");
            return false;
        }
    }
    for (const Text& folder : backupFolders(parts)) {
        if (folder != inside) removeGated(gate, folder);  // before the manifest, which names them
    }
    removeGated(gate, FilePath::child(inside, kManifestName).text());
    removeGated(gate, inside);
    return true;
}

// What the recovery plan asks of the disk.
class DiskFacts : public RecoveryFacts {
public:
    bool exists(const GatedPath& path) override { return platform::exists(path.path()); }
};

void makeHiddenFolder(const RemovalGate& gate, const Text& folder) {
    if (platform::isDirectory(FilePath(folder))) return;
    platformExecutor().makeDirectories(gatedOrRefused(gate, folder));
    SetFileAttributesW(platform::wide(folder).c_str(), FILE_ATTRIBUTE_HIDDEN);
}

}  // namespace

Text backupFolderName(TextView group) {
    return productName(group) + u" previous installation";
}

// --- setting aside ---------------------------------------------------------------------

class SetAsideBackup::Impl : public RemovalFiles, public WinRegistry {
public:
    Impl(TextView group, const std::optional<FilePath>& directory, const std::optional<FilePath>& fallback,
         UndoJournal& journal, const RemovalGate& gate)
        : name_(backupFolderName(group)),
          directory_(directory),
          journal_(journal),
          gate_(std::make_shared<const RemovalGate>(gate)) {
        if (directory_) inside_ = FilePath::child(directory_->text(), name_).text();
        // The manifest's folder: the removed directory's backup folder, unless that
        // directory cannot hold one (a file has its name).
        const bool usable = directory_ && (platform::isDirectory(*directory_) || !platform::exists(*directory_));
        if (usable) {
            home_ = inside_;
        } else if (fallback) {
            home_ = FilePath::child(fallback->text(), name_).text();
        }
        try {
            if (std::optional<Text> programs = platform::shellFolderPath(CSIDL_PROGRAMS, nullptr, 0)) {
                programs_ = FilePath(*programs);
            }
        } catch (const IoFailure&) {
        }
    }

    // RemovalFiles: a deletion plans the file's set-aside (carryOut makes it). From then
    // on the file counts as gone for the removal's questions.
    void deleteFile(const Text& path) override {
        if (!exists(path)) raiseNotFound(path);  // raises as a deletion would
        const FilePath at = ask(path).at;
        // Moving the file out changes its folder's time: the folder's own time is kept
        // from before its first file goes, for when the folder is set aside too.
        if (std::optional<Text> parent = at.parentText()) {
            if (folderTimes_.count(*parent) == 0) folderTimes_[*parent] = folderWriteTime(*parent);
        }
        plan(Part{FileRecord, path, backupPathFor(at), {}, 0});
    }
    // A folder that the removal has emptied (once what is planned has gone) moves into
    // the backup too, so that it comes back with its own times and attributes. The
    // installation directory stays (its backup folder is in it), as does a folder that
    // holds anything else.
    void removeDirectory(const Text& path) override {
        if (plannedAway(FilePath(path))) raiseNotFound(path);
        const bool own = directory_ && FilePath(path) == *directory_;
        if (!own && platform::isDirectory(FilePath(path)) && emptiedByPlan(FilePath(path))) {
            const auto before = folderTimes_.find(path);
            plan(Part{FolderRecord,
                      path,
                      backupPathFor(FilePath(path)),
                      {},
                      before != folderTimes_.end() ? before->second : folderWriteTime(path)});
            return;
        }
        asked_.reset();
        platformExecutor().removeDirectory(gatedOrRefused(*gate_, path));
    }
    // What the plan moves away is gone for the removal's questions.
    bool exists(const Text& path) override { return presentAttributes(path) != kAbsent; }
    bool isDirectory(const Text& path) override {
        const DWORD attributes = presentAttributes(path);
        return attributes != kAbsent && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    // What is not the product's, or lies through a link, is neither set aside nor
    // destroyed: the ladder leaves it. The same question as the executor's (whether the
    // part or a folder on the way down from its place's root is a link now, logged as
    // the executor logs it), asked once per folder while the plan is made and with the
    // part's own attributes kept for the ladder's next questions on it: the executor
    // checks again at the rename.
    bool mayChange(const Text& path) override {
        Asked& asked = ask(path);
        if (!asked.gated) asked.gated = gate_->check(path);
        const std::optional<GatedPath>& gated = asked.gated;
        if (!gated) return false;
        const std::vector<Text>& components = gated->path().components();
        const size_t rootSize = gated->root().components().size();
        FilePath folder = gated->root();
        for (size_t i = rootSize; i < components.size(); ++i) {
            if ((i > rootSize || !gated->rootMayBeLink()) && folderIsLink(folder)) return leaveLink(*gated, folder);
            folder = folder.withName(components[i]);
        }
        const DWORD attributes = attributesOf(path);
        if ((components.size() > rootSize || !gated->rootMayBeLink()) && attributes != kAbsent &&
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            return leaveLink(*gated, gated->path());
        }
        return true;
    }
    // The ladder's further steps (the temporary folder, a temporary name beside) would
    // destroy the previous installation: a part that cannot be set aside stops instead.
    Text temporaryFolder() override { throw SetAsideFailure(Text(u"(the temporary folder)"), ladderRefused()); }
    Text newTemporaryName(const Text& folder) override { throw SetAsideFailure(folder, ladderRefused()); }
    void moveReplacing(const Text& from, const Text&) override { throw SetAsideFailure(from, ladderRefused()); }
    void deleteAtRestart(const Text& path) override { platformRemovalFiles().deleteAtRestart(path); }
    Text absolute(const Text& path) override { return platformRemovalFiles().absolute(path); }

    // Registry: keys know their root and path, and a deletion reads first.
    class TrackedKey : public WinRegistryKey {
    public:
        TrackedKey(HKEY root, Text rootText) : WinRegistryKey(root), rootText(std::move(rootText)) {}
        TrackedKey(platform::KeyHandle owned, Text rootText, Text path)
            : WinRegistryKey(std::move(owned)), rootText(std::move(rootText)), path(std::move(path)) {}
        Text rootText;
        Text path;
    };
    static TrackedKey& tracked(RegistryKey& key) { return static_cast<TrackedKey&>(key); }

    std::unique_ptr<RegistryKey> openKey(RegistryKey* parent, TextView path, uint32_t access) override {
        if (parent == nullptr) return WinRegistry::openKey(nullptr, path, access);  // fails as on an invalid handle
        TrackedKey& p = tracked(*parent);
        return std::make_unique<TrackedKey>(platform::openKey(p.handle(), path, access), p.rootText,
                                            joined(p.path, path));
    }
    std::unique_ptr<RegistryKey> openUnlessLink(RegistryKey& parent, TextView path, uint32_t access) override {
        TrackedKey& p = tracked(parent);
        platform::KeyHandle key = platform::openKeyItself(p.handle(), path, access | KEY_QUERY_VALUE);
        if (platform::isLinkKey(key.get())) return nullptr;
        return std::make_unique<TrackedKey>(std::move(key), p.rootText, joined(p.path, path));
    }
    std::unique_ptr<RegistryKey> createKey(RegistryKey& parent, TextView path, uint32_t access) override {
        TrackedKey& p = tracked(parent);
        return std::make_unique<TrackedKey>(platform::createKey(p.handle(), path, 0, access), p.rootText,
                                            joined(p.path, path));
    }
    void deleteKey(RegistryKey& parent, TextView name) override {
        carryOut();  // the files planned so far go first, as the removal asked for them
        TrackedKey& p = tracked(parent);
        const Text path = joined(p.path, name);
        // A registry link leads to another key: the link goes (the product makes none, so
        // there is nothing of it to put back), and what it leads to is neither read nor
        // deleted.
        if (platform::isLinkKey(p.handle(), name)) {
            WinRegistry::deleteKey(parent, name);
            info(u"Deletes the registry link " + p.rootText + u"\\" + path + u" itself: the key it leads to stays");
            return;
        }
        std::optional<std::vector<NamedValue>> values;
        try {
            values = readKeyValuesOrRaise(p.rootText, path);
        } catch (const IoFailure& failure) {
            if (!notFound(failure)) throw SetAsideFailure(p.rootText + u"\\" + path, failure.messageOrEmpty());
        }
        // A key with subkeys of its own is not deleted (it keeps what the removal does
        // not know), so there is nothing to set aside; a key that is not there neither.
        if (!values || hasSubkeys(p.rootText, path)) {
            WinRegistry::deleteKey(parent, name);  // fails as it would have
            return;
        }
        // Putting the key back makes it again below its parent: a parent that refuses
        // that would leave the key lost, so the key stays and the removal stops.
        try {
            platform::openKey(p.handle(), Text(), KEY_CREATE_SUB_KEY);
        } catch (const IoFailure& failure) {
            throw SetAsideFailure(p.rootText + u"\\" + path,
                                  u"its key could not be made again: " + failure.messageOrEmpty());
        }
        Part part{KeyRecord, p.rootText, path, std::move(*values), 0};
        note(part);
        WinRegistry::deleteKey(parent, name);
        info(u"Sets aside the registry key " + p.rootText + u"\\" + path);
        journal_.recordSetAside(std::make_shared<JournalPart>(std::move(part), gate_));
    }
    void deleteValue(RegistryKey& key, TextView name) override {
        carryOut();
        TrackedKey& k = tracked(key);
        std::optional<NamedValue> value;
        try {
            platform::KeyHandle readable = platform::openKey(rootHandle(k.rootText), k.path, KEY_QUERY_VALUE);
            value = NamedValue{Text(name), rawValue(readable.get(), name)};
        } catch (const IoFailure& failure) {
            if (!notFound(failure)) {
                throw SetAsideFailure(k.rootText + u"\\" + k.path + u" " + Text(name), failure.messageOrEmpty());
            }
        }
        if (!value) {
            WinRegistry::deleteValue(key, name);  // fails as it would have
            return;
        }
        Part part{ValueRecord, k.rootText, k.path, {*value}, 0};
        note(part);
        WinRegistry::deleteValue(key, name);
        info(u"Sets aside the registry value " + Text(name) + u" of " + k.rootText + u"\\" + k.path);
        journal_.recordSetAside(std::make_shared<JournalPart>(std::move(part), gate_));
    }

    RegistryKey& root(HKEY key) {
        auto& slot = key == HKEY_LOCAL_MACHINE ? machine_ : user_;
        if (!slot) slot = std::make_unique<TrackedKey>(key, rootName(key));
        return *slot;
    }

    // Carries out the planned set-aside in groups: the records of a group are written
    // with one write and one flush, then its parts are renamed (one batch of the
    // executor), then the next group. A group that the manifest cannot hold stops the
    // removal before any of its parts moves; so does a part that cannot be renamed
    // (what was renamed before it is in the journal). A part that is gone by its turn
    // has nothing to set aside; its record names a backup that never came (the
    // recovery plan leaves it). Whatever happens, what is planned and not done is
    // dropped.
    void carryOut() {
        if (pending_.empty()) return;
        struct Drop {
            Impl& impl;
            ~Drop() { impl.dropPlan(); }
        } const drop{*this};
        dropAnswers();
        const RemovalExecutor::Batch batch(platformExecutor());
        size_t next = 0;
        while (next < pending_.size()) {
            openManifestFor(pending_[next]);
            std::vector<uint8_t> bytes;
            size_t end = next;
            while (end < pending_.size() && end - next < kGroupRecords) {
                const std::vector<uint8_t> record = encode(pending_[end]);
                const size_t size = bytes.size() + record.size();
                if (end > next && size > kGroupBytes) break;
                if (!writer_.fits(static_cast<int64_t>(size), end - next + 1)) break;
                bytes.insert(bytes.end(), record.begin(), record.end());
                ++end;
            }
            // A first record that does not fit alone: the writer refuses it.
            if (end == next) bytes = encode(pending_[end++]);
            writeRecords(bytes, end - next, pending_[next]);
            // The records join the manifest's parts (moved: the plan keeps no copy).
            const size_t first = parts_.size();
            for (size_t i = next; i < end; ++i) parts_.push_back(std::move(pending_[i]));
            for (size_t i = first; i < parts_.size(); ++i) setAside(parts_[i]);
            next = end;
        }
    }

    DeferredDeletionList finish(bool putBack) {
        dropPlan();  // planned and never carried out: nothing of it moved
        DeferredDeletionList list;
        if (!writer_.isOpen() && parts_.empty()) return list;  // nothing was set aside
        const FilePath manifest = FilePath::child(*home_, kManifestName);
        if (putBack) {
            writer_.close();
            if (removeEmptiedBackup(*gate_, parts_, *home_)) info(u"Put back the previous installation from " + *home_);
            return list;
        }
        // The completion mark is on the disk before the first part of the backup goes:
        // a run killed after it leaves a backup that the next run deletes rather than
        // puts back over the new installation. When the mark cannot be written, the
        // manifest goes first, for the same reason (what is left then is a backup folder
        // that no manifest names, which the next run does not put back either).
        try {
            writer_.append(encode(Part{CompleteRecord, Text(), Text(), {}, 0}), true);
            writer_.close();
        } catch (const IoFailure& failure) {
            writer_.close();
            info(failure, u"When marking the backup in " + *home_ + u" complete: ");
            if (!platform::tryRemove(manifest) && platform::exists(manifest)) {
                info(u"Keeps the backup in " + *home_ + u": its manifest cannot be marked complete or deleted");
                return list;
            }
        }
        info(u"Deletes the backup of the previous installation in " + *home_);
        deleteBackup(*gate_, parts_, home_, list);
        return list;
    }

private:
    static Text ladderRefused() {
        return Text(u"a part of the previous installation is set aside beside itself or stays");
    }

    // The backup folder beside `path`: the installation directory's own for what lies
    // in it, the one in the Programs folder for what lies below that (the product's
    // start-menu folder goes there as well as its shortcuts), else the one in the
    // path's own folder. All are on the volume of the path (a rename, no copy).
    Text backupFolderFor(const FilePath& at) const {
        if (directory_ && at != *directory_ && at.isAtOrBelow(*directory_)) return *inside_;
        if (programs_ && at != *programs_ && at.isAtOrBelow(*programs_)) {
            return FilePath::child(programs_->text(), name_).text();
        }
        const std::optional<Text> parent = at.parentText();
        if (!parent) throw SetAsideFailure(at.text(), Text(u"it has no folder"));
        return FilePath::child(*parent, name_).text();
    }

    // A new name in the backup folder beside `path` (made when the first part goes into
    // it). The names a backup folder holds are listed once, when this run first plans a
    // part into it (an earlier run's parts may be in it); the names given since are kept
    // with them.
    Text backupPathFor(const FilePath& at) {
        // Past the first kSubfolderParts parts, a backup folder takes its parts in
        // numbered folders of that many: under Wine each rename into a folder (and each
        // look for a name not yet there) reads the whole folder, so that one folder of
        // hundreds of parts made every rename slower than the one before.
        const Text base = backupFolderFor(at);
        const size_t index = placed_[base]++;
        const Text folder =
            index < kSubfolderParts
                ? base
                : FilePath::child(base, decimalText(static_cast<int64_t>(index / kSubfolderParts))).text();
        auto taken = takenNames_.find(folder);
        if (taken == takenNames_.end()) {
            std::set<Text> names;
            try {
                if (platform::isDirectory(FilePath(folder))) {
                    for (const Text& name : platform::list(FilePath(folder))) names.insert(toLowerCase(name));
                }
            } catch (const IoFailure& failure) {
                throw SetAsideFailure(at.text(), failure.text());
            }
            taken = takenNames_.emplace(folder, std::move(names)).first;
        }
        const Text name = at.name();
        for (;;) {
            Text entry = decimalText(++counter_) + u"-" + name;
            if (taken->second.insert(toLowerCase(entry)).second) return folder + u"\\" + entry;
        }
    }

    // Plans the part's set-aside (its record, then its rename): the part passes the gate
    // now (the ladder's question has asked it), its backup name with the part again at
    // the rename, with the executor's check. The part counts as gone from here on. The
    // plan keeps the records' texts only (a few hundred bytes a part).
    void plan(Part part) {
        Asked& asked = ask(part.first);
        if (!asked.gated) {
            try {
                asked.gated = gatedOrRefused(*gate_, part.first);
            } catch (const IoFailure& failure) {
                throw SetAsideFailure(part.first, failure.messageOrEmpty());
            }
        }
        away_.insert(toLowerCase(asked.gated->text()));
        away_.insert(toLowerCase(asked.at.text()));
        asked.away = true;
        pending_.push_back(std::move(part));
    }

    // Drops what is planned and not carried out, with the memory it holds.
    void dropPlan() {
        std::vector<Part>().swap(pending_);
        std::unordered_set<Text>().swap(away_);
        dropAnswers();
    }
    // The last path the removal asked about while the plan is made: its attributes and,
    // once asked, the gate's answer.
    struct Asked {
        Text path;
        FilePath at;  // the path parsed
        DWORD attributes = kAbsent;
        std::optional<GatedPath> gated;
        std::optional<bool> away;  // whether the plan moves it (or a folder above it) away
    };

    // The answers kept while the plan is made; a change makes them stale.
    void dropAnswers() {
        asked_.reset();
        linkFolders_.clear();
    }

    // True when the plan moves `path` or a folder above it away.
    bool plannedAway(const FilePath& path) const {
        if (away_.empty()) return false;
        Text at = toLowerCase(path.text());
        for (;;) {
            if (away_.count(at) != 0) return true;
            const size_t slash = at.rfind(u'\\');
            if (slash == Text::npos) return false;
            at.resize(slash);
        }
    }

    // True when everything in `folder` is planned to go.
    bool emptiedByPlan(const FilePath& folder) const {
        const std::vector<Text> names = platform::list(folder);
        return std::all_of(names.begin(), names.end(), [&](const Text& name) {
            return away_.count(toLowerCase(folder.withName(name).text())) != 0;
        });
    }

    // The attributes of `path` (kAbsent when nothing is there), kept for the next
    // questions on the same path until a change.
    DWORD attributesOf(const Text& path) { return ask(path).attributes; }
    // The attributes, or kAbsent when the plan moves the path away.
    DWORD presentAttributes(const Text& path) {
        Asked& asked = ask(path);
        if (!asked.away) asked.away = plannedAway(asked.at);
        return *asked.away ? kAbsent : asked.attributes;
    }
    Asked& ask(const Text& path) {
        if (!asked_ || asked_->path != path) {
            FilePath at(path);
            const DWORD attributes =
                at.text().find(u'\0') == Text::npos ? GetFileAttributesW(platform::wide(at.text()).c_str()) : kAbsent;
            asked_.emplace(Asked{path, std::move(at), attributes, std::nullopt, std::nullopt});
        }
        return *asked_;
    }
    bool folderIsLink(const FilePath& folder) {
        const auto known = linkFolders_.find(folder);
        if (known != linkFolders_.end()) return known->second;
        const bool link = platform::isLink(folder);
        linkFolders_.emplace(folder, link);
        return link;
    }
    static bool leaveLink(const GatedPath& path, const FilePath& link) {
        log(u"Leaves " + path.text() + u": it lies through the link " + link.text(), Level::Warning,
            LogGroup::Uninstall);
        return false;
    }

    [[noreturn]] static void raiseNotFound(const Text& path) {
        throw SystemError(path, static_cast<int32_t>(kNotFound), std::nullopt, path + u": not found");
    }

    // The manifest, opened before the first group is written; failing that, the part
    // stays and the removal stops.
    void openManifestFor(const Part& part) {
        if (writer_.isOpen()) return;
        try {
            openManifest();
        } catch (const IoFailure& failure) {
            throw SetAsideFailure(part.first, failure.text());
        }
    }

    // The records of a group, on the disk in one write and one flush; failing that
    // (the manifest is full, or cannot be written), none of the group's parts moves.
    void writeRecords(const std::vector<uint8_t>& bytes, size_t count, const Part& first) {
        try {
            writer_.appendGroup(bytes, count);
        } catch (const IoFailure& failure) {
            throw SetAsideFailure(first.first, failure.text());
        }
    }

    // Renames the part into its backup name through the gate and the executor, as
    // planned.
    void setAside(const Part& part) {
        const bool folder = part.kind == FolderRecord;
        // A folder that something was put into since it was planned keeps it.
        if (folder && !platform::list(FilePath(part.first)).empty()) {
            info(u"Leaves the folder " + part.first + u": it is not empty");
            return;
        }
        // Its backup folder (hidden) is made once its record is on the disk, so that a
        // folder made is always one that a record names.
        if (const std::optional<Text> into = FilePath(part.second).parentText(); into && made_.count(*into) == 0) {
            try {
                makeHiddenFolder(*gate_, *into);
            } catch (const IoFailure& failure) {
                throw SetAsideFailure(part.first, failure.text());
            }
            made_.insert(*into);
        }
        try {
            platformExecutor().move(gatedOrRefused(*gate_, part.first), gatedOrRefused(*gate_, part.second), false);
        } catch (const IoFailure& failure) {
            if (!platform::exists(FilePath(part.first))) return;  // gone meanwhile: nothing to set aside
            throw SetAsideFailure(part.first, failure.messageOrEmpty());
        }
        info((folder ? u"Sets aside the folder " : u"Sets aside ") + part.first + u" in " + part.second);
        journal_.recordSetAside(std::make_shared<JournalPart>(part, gate_));
    }

    // Appends the record to the manifest and flushes it before the change is made, so
    // that a kill or a power cut after the change still finds it. The manifest stays
    // open for the run. A record that cannot be written stops the removal.
    void note(const Part& part) {
        try {
            if (!writer_.isOpen()) openManifest();
            writer_.append(encode(part), false);
        } catch (const IoFailure& failure) {
            throw SetAsideFailure(
                part.kind == KeyRecord || part.kind == ValueRecord ? part.first + u"\\" + part.second : part.first,
                failure.text());
        }
        parts_.push_back(part);
    }

    // The manifest in the installation directory's backup folder. One that an earlier
    // run left (it could not put everything back) goes on: its parts are this backup's
    // too. One that cannot be read is renamed out of the way and left as it is.
    void openManifest() {
        if (!home_) throw IoFailure(Text(u"The installation directory is not known"));
        makeHiddenFolder(*gate_, *home_);
        // The manifest is written where the gate allows and through no link.
        if (!reachable(*gate_, FilePath::child(*home_, kManifestName).text())) {
            throw IoFailure(u"The backup folder " + *home_ + u" is not the product's own or lies through a link");
        }
        const FilePath manifest = FilePath::child(*home_, kManifestName);
        if (platform::exists(manifest)) {
            try {
                parts_ = readManifest(manifest);
            } catch (const IoFailure& failure) {
                leaveUnread(manifest, failure);
            } catch (const DataFailure& failure) {
                leaveUnread(manifest, failure);
            }
        }
        writer_.open(manifest, parts_.size());
    }
    void leaveUnread(const FilePath& manifest, const Failure& failure) {
        info(failure, u"Leaves the manifest " + manifest.text() + u", which cannot be read: ");
        parts_.clear();
        try {
            platformExecutor().move(gatedOrRefused(*gate_, manifest.text()),
                                    gatedOrRefused(*gate_, FilePath::child(*home_, kUnreadManifestName).text()), true);
        } catch (const IoFailure& moveFailure) {
            info(moveFailure, u"When moving the manifest " + manifest.text() + u" out of the way: ");
            throw;
        }
    }

    Text name_;
    std::optional<FilePath> directory_;
    std::optional<Text> inside_;  // the backup folder inside the removed directory
    std::optional<Text> home_;    // the backup folder that holds the manifest
    std::optional<FilePath> programs_;
    UndoJournal& journal_;
    int64_t counter_ = 0;
    ManifestWriter writer_;
    std::vector<Part> parts_;                    // every record of the manifest, an earlier run's included
    std::map<Text, int64_t> folderTimes_;        // folder → its last-write time before its first file went
    std::map<Text, std::set<Text>> takenNames_;  // backup folder → the names in it (lower case)
    std::set<Text> made_;                        // the backup folders made (or found) so far
    std::vector<Part> pending_;                  // planned, not yet carried out
    std::unordered_set<Text> away_;              // what pending_ moves away (lower case)
    std::optional<Asked> asked_;                 // the last part asked about
    std::map<Text, size_t> placed_;              // backup folder → the parts this run planned into it
    std::unordered_map<FilePath, bool, platform::FilePathHash> linkFolders_;  // folder → is a link
    std::unique_ptr<TrackedKey> user_;
    std::unique_ptr<TrackedKey> machine_;
    std::shared_ptr<const RemovalGate> gate_;
};

SetAsideBackup::SetAsideBackup(TextView group, const std::optional<FilePath>& directory, UndoJournal& journal,
                               const RemovalGate& gate, const std::optional<FilePath>& fallback)
    : impl_(std::make_unique<Impl>(group, directory, fallback, journal, gate)) {}

SetAsideBackup::~SetAsideBackup() = default;

RemovalFiles& SetAsideBackup::files() {
    return *impl_;
}

Registry& SetAsideBackup::registry() {
    return *impl_;
}

RegistryKey& SetAsideBackup::root(HKEY key) {
    return impl_->root(key);
}

void SetAsideBackup::carryOut() {
    impl_->carryOut();
}

DeferredDeletionList SetAsideBackup::finish(bool putBack) {
    return impl_->finish(putBack);
}

void recoverSetAside(TextView group, const std::vector<FilePath>& directories, bool putBack, const RemovalGate& gate,
                     const std::optional<FilePath>& lowIntegrityFolder) {
    std::vector<FilePath> seen;
    DeferredDeletionList list;
    for (const FilePath& directory : directories) {
        if (std::find(seen.begin(), seen.end(), directory) != seen.end()) continue;
        seen.push_back(directory);
        const Text inside = FilePath::child(directory.text(), backupFolderName(group)).text();
        if (!platform::isDirectory(FilePath(inside))) continue;
        if (!reachable(gate, FilePath::child(inside, kManifestName).text())) {
            info(u"Leaves the backup folder " + inside + u": it is not the product's own or lies through a link");
            continue;
        }
        const FilePath manifest = FilePath::child(inside, kManifestName);
        std::optional<std::vector<Part>> parts;
        if (platform::exists(manifest)) {
            try {
                parts = readManifest(manifest);
            } catch (const IoFailure& failure) {
                info(failure, u"When reading the backup's manifest in " + inside + u": ");
            } catch (const DataFailure& failure) {
                info(failure, u"When reading the backup's manifest in " + inside + u": ");
            }
        }
        if (!parts) {
            // Nothing says where its parts came from, so nothing can be put back.
            if (putBack) {
                info(u"Leaves the backup folder " + inside +
                     u", which no manifest names, until the new installation is complete");
            } else {
                info(u"Deletes the backup folder " + inside +
                     u", which no manifest names; the installation is removed");
                deleteFolderWhole(gate, inside, list);
            }
            continue;
        }
        const bool complete =
            std::any_of(parts->begin(), parts->end(), [](const Part& p) { return p.kind == CompleteRecord; });
        if (complete || !putBack) {
            info(u"Deletes the backup that an earlier installation left in " + inside +
                 (complete ? Text(u"; that installation completed") : Text(u"; the installation is removed")));
            deleteBackup(gate, *parts, inside, list);
        } else {
            info(u"Puts back the previous installation from the backup that an earlier run left in " + inside);
            // Any low-integrity program can write a manifest there, and the registry
            // values it names would be written with this run's rights: only its files
            // and folders, which stay where that program could write them anyway, are
            // put back.
            const bool writableAtLowIntegrity = lowIntegrityFolder && FilePath(inside).isAtOrBelow(*lowIntegrityFolder);
            // The plan first, from the manifest alone: what the gate refuses is left.
            std::vector<ManifestRecord> records;
            records.reserve(parts->size());
            for (const Part& part : *parts) {
                records.push_back(ManifestRecord{part.kind, part.first, part.second, part.values, part.time});
            }
            DiskFacts facts;
            for (const RemovalAction& action : planRecovery(records, true, gate, facts)) {
                if (action.kind == RemovalActionKind::PutBack) {
                    const Part& part = (*parts)[action.source];
                    if (writableAtLowIntegrity && (part.kind == KeyRecord || part.kind == ValueRecord)) {
                        info(u"Leaves the registry part " + part.first + u"\\" + part.second + u" of the backup in " +
                             inside + u": any low-integrity program can write its manifest");
                    } else {
                        part.putBack(gate);
                    }
                } else if (!action.reason.empty()) {
                    log(action.reason, action.level, LogGroup::Uninstall);
                }
            }
            removeEmptiedBackup(gate, *parts, inside);
        }
    }
    scheduleDeferredDeletions(list);
}

}  // namespace kelvane::app
