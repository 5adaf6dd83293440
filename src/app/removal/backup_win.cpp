#include "app/removal/backup_win.h"

#include <algorithm>
#include <map>
#include <set>

#include "app/names.h"
#include "app/removal/removal_files_win.h"
#include "core/failure.h"
#include "core/log.h"
#include "core/log_groups.h"
#include "data/buffer.h"
#include "platform/files_win.h"
#include "platform/registry_win.h"

namespace kelvane::app {

namespace {

using platform::FilePath;

constexpr char16_t kManifestName[] = u"set-aside.dat";
constexpr uint32_t kPlainMove = 0;        // a rename: never a copy, never over a file
constexpr uint32_t kReplaceExisting = 1;  // MOVEFILE_REPLACE_EXISTING
constexpr int32_t kMaxManifestBytes = 64 * 1024 * 1024;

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

struct NamedValue {
    Text name;
    platform::RegistryValue value;
};

HKEY rootHandle(TextView name) {
    return name == u"HKLM" ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

Text rootName(HKEY key) {
    return key == HKEY_LOCAL_MACHINE ? Text(u"HKLM") : Text(u"HKCU");
}

Text joined(const Text& path, TextView name) {
    return path.empty() ? Text(name) : path + u"\\" + Text(name);
}

void writeValue(LumoBuffer& record, const NamedValue& value) {
    record.writeString(value.name);
    record.writeInt(static_cast<int32_t>(value.value.type));
    record.writeInt(static_cast<int32_t>(value.value.bytes.size()));
    record.write(value.value.bytes);
}

NamedValue readValue(LumoBuffer& record) {
    NamedValue value;
    value.name = record.readLengthString();
    value.value.type = static_cast<uint32_t>(record.readInt());
    const int32_t size = record.readInt();
    if (size < 0) throw FormatError(Text(u"A negative value size"));
    value.value.bytes = record.readBytes(size);
    return value;
}

// The value's type and bytes exactly as stored (text without its NUL stays so).
platform::RegistryValue rawValue(HKEY key, TextView name) {
    platform::RegistryValue value;
    value.bytes = platform::queryValue(key, name, &value.type);
    return value;
}

// The values of root \ path with their types and bytes; none when it cannot be read.
std::optional<std::vector<NamedValue>> readKeyValues(TextView root, const Text& path) {
    try {
        platform::KeyHandle key = platform::openKey(rootHandle(root), path, KEY_QUERY_VALUE);
        std::vector<NamedValue> values;
        for (DWORD i = 0;; ++i) {
            std::optional<Text> name = platform::valueName(key.get(), i);
            if (!name) break;
            values.push_back({*name, rawValue(key.get(), *name)});
        }
        return values;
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

// Deletes root \ path with every key below it.
void deleteTree(HKEY root, const Text& path) {
    {
        platform::KeyHandle key = platform::openKey(root, path, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE);
        std::vector<Text> names;
        for (DWORD i = 0;; ++i) {
            std::optional<Text> name = platform::subkeyName(key.get(), i);
            if (!name) break;
            names.push_back(*name);
        }
        for (const Text& name : names) deleteTree(root, path + u"\\" + name);
    }
    platform::deleteKey(root, path);
}

// --- putting back ----------------------------------------------------------------------

bool putBackFile(const Text& original, const Text& backup) {
    if (!platform::exists(FilePath(backup))) return true;  // never moved there
    try {
        if (std::optional<FilePath> parent = FilePath(original).parent()) platform::makeDirectories(*parent);
        platform::moveFile(backup, original, kReplaceExisting);
        info(u"Puts back " + original);
        return true;
    } catch (const IoFailure& failure) {
        info(failure, u"When putting back " + original + u" from " + backup + u": ");
        return false;
    }
}

// The folder's last-write time (FILETIME units); 0 when it cannot be read.
int64_t folderWriteTime(const Text& path) {
    const std::wstring wide(path.begin(), path.end());
    HANDLE folder =
        CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return 0;
    FILETIME written{};
    const BOOL read = GetFileTime(folder, nullptr, nullptr, &written);
    CloseHandle(folder);
    return read ? (static_cast<int64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime : 0;
}

// Putting files back into a folder changes its last-write time: it is set back last.
void setFolderWriteTime(const Text& path, int64_t time) {
    if (time == 0) return;
    const std::wstring wide(path.begin(), path.end());
    HANDLE folder =
        CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return;
    FILETIME written{static_cast<DWORD>(time & 0xFFFFFFFF), static_cast<DWORD>(static_cast<uint64_t>(time) >> 32)};
    SetFileTime(folder, nullptr, nullptr, &written);
    CloseHandle(folder);
}

// An empty folder that the removal moved into the backup goes back with its times and
// attributes; when a folder of that name exists again, that one stays.
bool putBackFolder(const Text& original, const Text& backup) {
    const bool inBackup = platform::isDirectory(FilePath(backup));
    if (platform::isDirectory(FilePath(original))) {
        if (inBackup) platform::remove(FilePath(backup));
        return true;
    }
    if (!inBackup) return true;  // never moved there
    try {
        if (std::optional<FilePath> parent = FilePath(original).parent()) platform::makeDirectories(*parent);
        platform::moveFile(backup, original, kPlainMove);
        info(u"Puts back the folder " + original);
        return true;
    } catch (const IoFailure& failure) {
        info(failure, u"When putting back the folder " + original + u" from " + backup + u": ");
        return false;
    }
}

// The key as it was: a key that exists again (the new installation wrote it, or
// something else did after the removal) is replaced with everything below it, since
// the removal had deleted it whole.
bool putBackKey(TextView root, const Text& path, const std::vector<NamedValue>& values) {
    try {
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

bool putBackValue(TextView root, const Text& path, const NamedValue& value) {
    try {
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

    bool putBack() const {
        switch (kind) {
            case FileRecord:
                return putBackFile(first, second);
            case FolderRecord:
                return putBackFolder(first, second);
            case KeyRecord:
                return putBackKey(first, second, values);
            case ValueRecord:
                return values.empty() || putBackValue(first, second, values[0]);
            default:
                return true;
        }
    }
};

LumoBuffer encode(const Part& part) {
    LumoBuffer record;
    record.writeByte(part.kind);
    if (part.kind == CompleteRecord) return record;
    record.writeString(part.first);
    record.writeString(part.second);
    if (part.kind == FolderRecord) record.writeLong(part.time);
    if (part.kind == KeyRecord) record.writeInt(static_cast<int32_t>(part.values.size()));
    if (part.kind == KeyRecord || part.kind == ValueRecord) {
        for (const NamedValue& value : part.values) writeValue(record, value);
    }
    return record;
}

// The records of a manifest, in order; a record cut short ends it.
std::vector<Part> readManifest(const FilePath& path) {
    std::vector<Part> parts;
    LumoBuffer buffer = LumoBuffer::wrap(readFileBytes(path, kMaxManifestBytes));
    try {
        while (!buffer.isEmpty()) {
            Part part;
            part.kind = buffer.readUnsignedByte();
            if (part.kind != CompleteRecord) {
                part.first = buffer.readLengthString();
                part.second = buffer.readLengthString();
                if (part.kind == FolderRecord) part.time = buffer.readLong();
                if (part.kind == KeyRecord) {
                    const int32_t count = buffer.readInt();
                    for (int32_t i = 0; i < count; ++i) part.values.push_back(readValue(buffer));
                } else if (part.kind == ValueRecord) {
                    part.values.push_back(readValue(buffer));
                }
            }
            parts.push_back(std::move(part));
        }
    } catch (const BufferUnderflow&) {
        // The last record was being written when the run ended.
    } catch (const FormatError&) {
    }
    return parts;
}

class JournalPart : public SetAsidePart {
public:
    explicit JournalPart(Part part) : part_(std::move(part)) {}
    void putBack() override { putBackDone_ = part_.putBack(); }
    bool putBackDone() const { return putBackDone_; }

private:
    Part part_;
    bool putBackDone_ = false;
};

// Deletes what a backup holds (its files with the removal ladder, the manifest last,
// then its folders); what is locked is deferred into `list`.
void deleteBackup(const std::vector<Part>& parts, const Text& home, DeferredDeletionList& list) {
    std::set<Text> folders;
    for (const Part& part : parts) {
        if (part.kind != FileRecord || !platform::exists(FilePath(part.second))) continue;
        // The copy in the backup is this run's to delete: a read-only attribute it kept
        // from the installation does not make it stay.
        const std::wstring wide(part.second.begin(), part.second.end());
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            SetFileAttributesW(wide.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
        }
        deleteFileOrDefer(list, part.second);
        if (std::optional<Text> parent = FilePath(part.second).parentText()) folders.insert(*parent);
    }
    for (const Part& part : parts) {
        if (part.kind == FolderRecord && platform::isDirectory(FilePath(part.second))) {
            deleteDirectoryOrDefer(list, part.second);
        }
    }
    deleteFileOrDefer(list, FilePath::child(home, kManifestName).text());
    folders.insert(home);
    for (const Text& folder : folders) deleteDirectoryOrDefer(list, folder);
}

// Removes the backup folders that putting back emptied, once the put-back folders have
// their times again; false (all kept) when a part is still in them.
bool removeEmptiedBackup(const std::vector<Part>& parts, const Text& home) {
    for (const Part& part : parts) {
        if (part.kind == FolderRecord) setFolderWriteTime(part.first, part.time);
    }
    std::set<Text> folders{home};
    for (const Part& part : parts) {
        if (part.kind != FileRecord && part.kind != FolderRecord) continue;
        if (platform::exists(FilePath(part.second))) {
            info(u"Keeps the backup in " + home + u": not everything could be put back");
            return false;
        }
        if (std::optional<Text> parent = FilePath(part.second).parentText()) folders.insert(*parent);
    }
    platform::remove(FilePath::child(home, kManifestName));
    for (const Text& folder : folders) platform::remove(FilePath(folder));
    return true;
}

}  // namespace

Text backupFolderName(TextView group) {
    return productName(group) + u" previous installation";
}

Text backupHomeFolder(TextView group) {
    return FilePath::child(platform::tempDirectory(), backupFolderName(group)).text();
}

// --- setting aside ---------------------------------------------------------------------

class SetAsideBackup::Impl : public RemovalFiles, public WinRegistry {
public:
    Impl(TextView group, const std::optional<FilePath>& directory, UndoJournal& journal)
        : home_(backupHomeFolder(group)), directory_(directory), journal_(journal) {
        if (directory_) inside_ = FilePath::child(directory_->text(), backupFolderName(group)).text();
    }

    // RemovalFiles: a deletion sets the file aside.
    void deleteFile(const Text& path) override {
        if (placeholders_.erase(path) > 0) {
            platform::deleteFile(path);  // an empty name of the ladder's own, never the installation's
            return;
        }
        if (!platform::exists(FilePath(path))) platform::deleteFile(path);  // raises as a deletion would
        // Moving the file out changes its folder's time: the folder's own time is kept
        // from before its first file went, for when the folder is set aside too.
        if (std::optional<Text> parent = FilePath(path).parentText()) {
            if (folderTimes_.count(*parent) == 0) folderTimes_[*parent] = folderWriteTime(*parent);
        }
        const Text target = backupPathFor(path);
        Part part{FileRecord, path, target, {}, 0};
        note(part);
        platform::moveFile(path, target, kPlainMove);
        info(u"Sets aside " + path + u" in " + target);
        journal_.recordSetAside(std::make_shared<JournalPart>(std::move(part)));
    }
    // A folder that the removal has emptied moves into the backup too, so that it comes
    // back with its own times and attributes.
    void removeDirectory(const Text& path) override {
        if (platform::isDirectory(FilePath(path)) && platform::list(FilePath(path)).empty()) {
            const auto before = folderTimes_.find(path);
            Part part{FolderRecord,
                      path,
                      backupPathFor(path),
                      {},
                      before != folderTimes_.end() ? before->second : folderWriteTime(path)};
            note(part);
            platform::moveFile(path, part.second, kPlainMove);
            info(u"Sets aside the folder " + path + u" in " + part.second);
            journal_.recordSetAside(std::make_shared<JournalPart>(std::move(part)));
            return;
        }
        platform::removeDirectory(path);
    }
    bool exists(const Text& path) override { return platformRemovalFiles().exists(path); }
    bool isDirectory(const Text& path) override { return platformRemovalFiles().isDirectory(path); }
    Text temporaryFolder() override { return platformRemovalFiles().temporaryFolder(); }
    Text newTemporaryName(const Text& folder) override {
        Text name = platformRemovalFiles().newTemporaryName(folder);
        placeholders_.insert(name);
        return name;
    }
    void moveReplacing(const Text& from, const Text& to) override { platformRemovalFiles().moveReplacing(from, to); }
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
    std::unique_ptr<RegistryKey> createKey(RegistryKey& parent, TextView path, uint32_t access) override {
        TrackedKey& p = tracked(parent);
        return std::make_unique<TrackedKey>(platform::createKey(p.handle(), path, 0, access), p.rootText,
                                            joined(p.path, path));
    }
    void deleteKey(RegistryKey& parent, TextView name) override {
        TrackedKey& p = tracked(parent);
        const Text path = joined(p.path, name);
        std::optional<std::vector<NamedValue>> values = readKeyValues(p.rootText, path);
        // A key with subkeys of its own is not deleted (it keeps what the removal does
        // not know), so there is nothing to set aside.
        if (!values || hasSubkeys(p.rootText, path)) {
            WinRegistry::deleteKey(parent, name);  // fails as it would have
            return;
        }
        Part part{KeyRecord, p.rootText, path, std::move(*values), 0};
        note(part);
        WinRegistry::deleteKey(parent, name);
        info(u"Sets aside the registry key " + p.rootText + u"\\" + path);
        journal_.recordSetAside(std::make_shared<JournalPart>(std::move(part)));
    }
    void deleteValue(RegistryKey& key, TextView name) override {
        TrackedKey& k = tracked(key);
        std::optional<NamedValue> value;
        try {
            platform::KeyHandle readable = platform::openKey(rootHandle(k.rootText), k.path, KEY_QUERY_VALUE);
            value = NamedValue{Text(name), rawValue(readable.get(), name)};
        } catch (const IoFailure&) {
        }
        if (!value) {
            WinRegistry::deleteValue(key, name);
            return;
        }
        Part part{ValueRecord, k.rootText, k.path, {*value}, 0};
        note(part);
        WinRegistry::deleteValue(key, name);
        info(u"Sets aside the registry value " + Text(name) + u" of " + k.rootText + u"\\" + k.path);
        journal_.recordSetAside(std::make_shared<JournalPart>(std::move(part)));
    }

    RegistryKey& root(HKEY key) {
        auto& slot = key == HKEY_LOCAL_MACHINE ? machine_ : user_;
        if (!slot) slot = std::make_unique<TrackedKey>(key, rootName(key));
        return *slot;
    }

    DeferredDeletionList finish(bool putBack) {
        DeferredDeletionList list;
        const FilePath manifest = FilePath::child(home_, kManifestName);
        if (!manifest_ && !platform::exists(manifest)) return list;  // nothing was set aside
        std::vector<Part> parts;
        try {
            parts = readManifest(manifest);
            if (!putBack) note(Part{CompleteRecord, Text(), Text(), {}, 0});
            closeManifest();
        } catch (const IoFailure& failure) {
            closeManifest();
            info(failure, u"When ending the backup in " + home_ + u": ");
            return list;
        }
        if (putBack) {
            if (removeEmptiedBackup(parts, home_)) info(u"Put back the previous installation from " + home_);
            return list;
        }
        info(u"Deletes the backup of the previous installation in " + home_);
        deleteBackup(parts, home_, list);
        return list;
    }

private:
    // A new name in the backup folder on the side of `path` (the installation
    // directory's own, or the group's in the temporary folder), which is made first.
    Text backupPathFor(const Text& path) {
        const bool inDirectory = directory_ && FilePath(path).isAtOrBelow(*directory_);
        const Text folder = inDirectory ? *inside_ : home_;
        makeFolder(folder);
        return FilePath::child(folder, decimalText(++counter_) + u"-" + FilePath(path).name()).text();
    }
    void makeFolder(const Text& folder) {
        if (!platform::isDirectory(FilePath(folder)) && !platform::makeDirectories(FilePath(folder))) {
            throw IoFailure(u"Cannot make the backup folder " + folder);
        }
    }
    // Appends the record to the manifest before the change is made, so that a kill
    // after the change still finds it. The manifest stays open for the run: what was
    // written is in the system's hands at once and survives the process being ended.
    void note(const Part& part) {
        if (!manifest_) {
            makeFolder(home_);
            manifest_ = std::make_unique<platform::FileOutput>(FilePath::child(home_, kManifestName), true);
        }
        LumoBuffer record = encode(part);
        const std::vector<uint8_t> bytes = record.takeAll();
        manifest_->write(bytes, 0, static_cast<int32_t>(bytes.size()));
    }
    void closeManifest() {
        if (!manifest_) return;
        try {
            manifest_->close();
        } catch (const IoFailure& failure) {
            info(failure, u"When closing the backup's manifest in " + home_ + u": ");
        }
        manifest_.reset();
    }

    Text home_;
    std::optional<FilePath> directory_;
    std::optional<Text> inside_;
    UndoJournal& journal_;
    int64_t counter_ = 0;
    std::set<Text> placeholders_;  // the empty files that newTemporaryName made
    std::unique_ptr<platform::FileOutput> manifest_;
    std::map<Text, int64_t> folderTimes_;  // folder → its last-write time before its first file went
    std::unique_ptr<TrackedKey> user_;
    std::unique_ptr<TrackedKey> machine_;
};

SetAsideBackup::SetAsideBackup(TextView group, const std::optional<FilePath>& directory, UndoJournal& journal)
    : impl_(std::make_unique<Impl>(group, directory, journal)) {}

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

DeferredDeletionList SetAsideBackup::finish(bool putBack) {
    return impl_->finish(putBack);
}

void recoverSetAside(TextView group, bool putBack) {
    Text home;
    try {
        home = backupHomeFolder(group);
    } catch (const IoFailure&) {
        return;
    }
    const FilePath manifest = FilePath::child(home, kManifestName);
    if (!platform::exists(manifest)) return;
    std::vector<Part> parts;
    try {
        parts = readManifest(manifest);
    } catch (const IoFailure& failure) {
        info(failure, u"When reading the backup in " + home + u": ");
        return;
    }
    const bool complete =
        std::any_of(parts.begin(), parts.end(), [](const Part& p) { return p.kind == CompleteRecord; });
    DeferredDeletionList list;
    if (complete || !putBack) {
        info(u"Deletes the backup that an earlier installation left in " + home +
             (complete ? Text(u"; that installation completed") : Text(u"; the installation is removed")));
        deleteBackup(parts, home, list);
    } else {
        info(u"Puts back the previous installation from the backup that an earlier run left in " + home);
        for (auto part = parts.rbegin(); part != parts.rend(); ++part) part->putBack();
        removeEmptiedBackup(parts, home);
    }
    scheduleDeferredDeletions(list);
}

}  // namespace kelvane::app
