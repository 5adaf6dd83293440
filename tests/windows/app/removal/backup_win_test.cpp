// The backup of a previous installation against the real file system and registry under
// Wine: what the removal ladder and the registry removers set aside goes into backup
// folders beside it (never the temporary folder) and comes back exactly (bytes, times,
// attributes, value types and bytes), over what a new installation wrote in the
// meantime; a part that cannot be set aside stops the removal with nothing destroyed; a
// backup that a killed run left is put back by the next run, or deleted when that run
// had completed; a backup folder that no manifest names is kept for a reinstall and
// deleted by an uninstall.
#include "app/removal/backup_win.h"

#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/install/install_services_win.h"
#include "app/registration/install_record.h"
#include "app/registration/names.h"
#include "app/removal/removal_files_win.h"
#include "app/removal/set_aside_failure.h"
#include "capture_sender.h"
#include "platform/files_win.h"
#include "platform/registry_win.h"
#include "win_files.h"
#include "win_registry_links.h"

namespace kelvane::app {
namespace {

using kelvane::testing::readBytes;
using kelvane::testing::removeTree;
using kelvane::testing::ScopedLogCapture;
using kelvane::testing::TestDirectory;
using kelvane::testing::wideText;
using kelvane::testing::writeBytes;
using namespace std::string_literals;

constexpr char16_t kGroup[] = u"BACKUPTEST";

}  // namespace
}  // namespace kelvane::app
namespace kelvane::platform {
void PrintTo(const RegistryValue& value, std::ostream* out) {
    *out << "type " << value.type << " bytes";
    for (uint8_t b : value.bytes) *out << ' ' << static_cast<int>(b);
}
}  // namespace kelvane::platform
namespace kelvane::app {
namespace {

struct FileFacts {
    std::string bytes;
    DWORD attributes = 0;
    FILETIME written{};
    FILETIME created{};
    bool operator==(const FileFacts& o) const {
        return bytes == o.bytes && attributes == o.attributes && CompareFileTime(&written, &o.written) == 0 &&
               CompareFileTime(&created, &o.created) == 0;
    }
};

FileFacts factsOf(const Text& path) {
    FileFacts facts;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(wideText(path).c_str(), GetFileExInfoStandard, &data)) return facts;
    facts.attributes = data.dwFileAttributes;
    facts.written = data.ftLastWriteTime;
    facts.created = data.ftCreationTime;
    SetFileAttributesW(wideText(path).c_str(), FILE_ATTRIBUTE_NORMAL);
    facts.bytes = readBytes(path);
    SetFileAttributesW(wideText(path).c_str(), data.dwFileAttributes);
    return facts;
}

// A file with its own time and attributes.
void makeFile(const Text& path, const std::string& bytes, DWORD attributes) {
    writeBytes(path, bytes);
    HANDLE file =
        CreateFileW(wideText(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILETIME old{0x2C4E7A00, 0x01C0E0F2};  // 2001
    ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &old));
    CloseHandle(file);
    ASSERT_TRUE(SetFileAttributesW(wideText(path).c_str(), attributes));
}

FILETIME folderTime(const Text& path) {
    FILETIME written{};
    HANDLE folder = CreateFileW(wideText(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return written;
    GetFileTime(folder, nullptr, nullptr, &written);
    CloseHandle(folder);
    return written;
}

void setFolderTime(const Text& path) {
    HANDLE folder = CreateFileW(wideText(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(folder, INVALID_HANDLE_VALUE);
    FILETIME old{0x2C4E7A00, 0x01C0E0F2};  // 2001
    ASSERT_TRUE(SetFileTime(folder, nullptr, nullptr, &old));
    CloseHandle(folder);
}

using Values = std::vector<std::pair<Text, platform::RegistryValue>>;

Values valuesOf(const Text& path) {
    Values values;
    try {
        platform::KeyHandle key = platform::openKey(HKEY_CURRENT_USER, path, KEY_QUERY_VALUE);
        for (DWORD i = 0;; ++i) {
            std::optional<Text> name = platform::valueName(key.get(), i);
            if (!name) break;
            values.emplace_back(*name, platform::readValue(key.get(), *name));
        }
    } catch (const IoFailure&) {
    }
    std::sort(values.begin(), values.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return values;
}

void setValue(const Text& path, const Text& name, uint32_t type, const std::vector<uint8_t>& bytes) {
    platform::KeyHandle key = platform::createKey(HKEY_CURRENT_USER, path, 0, KEY_SET_VALUE);
    platform::setValue(key.get(), name, platform::RegistryValue{type, bytes});
}

std::vector<uint8_t> wideBytes(const std::u16string& text) {
    std::vector<uint8_t> bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    return bytes;
}

std::vector<Text> sortedNames(const Text& folder) {
    std::vector<Text> names = platform::list(platform::FilePath(folder));
    std::sort(names.begin(), names.end());
    return names;
}

bool keyExists(const Text& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, wideText(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

class Backup : public ::testing::Test {
protected:
    void SetUp() override {
        const Text root = Text(scratch.path().u16string());
        // The product's own folder, a start-menu folder and keys of the product: the
        // places the backup's gate allows.
        ASSERT_TRUE(CreateDirectoryW(wideText(root + u"\\Quenbrook").c_str(), nullptr));
        directory = root + u"\\Quenbrook\\" + productName(kGroup);
        outside = root + u"\\menu";
        gate.addInstallationFolder(platform::FilePath(directory), false, {});
        gate.addStartMenuFolder(platform::FilePath(outside), {u"link.lnk"});
        gate.addBackupFolder(platform::FilePath(outside + u"\\" + backupFolderName(kGroup)));
        ASSERT_TRUE(CreateDirectoryW(wideText(directory).c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW(wideText(outside).c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW(wideText(directory + u"\\LUMOPROGRAM-X").c_str(), nullptr));
        makeFile(directory + u"\\a.dll", "previous module", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
        makeFile(directory + u"\\LUMOPROGRAM-X\\b.txt", "program file", FILE_ATTRIBUTE_ARCHIVE);
        makeFile(outside + u"\\link.lnk", "shortcut", FILE_ATTRIBUTE_ARCHIVE);
        setFolderTime(directory + u"\\LUMOPROGRAM-X");
        programFolderTime = folderTime(directory + u"\\LUMOPROGRAM-X");
        base = productKeyPath(kGroup) + u"\\KelvaneBackupTest-" + ascii(std::to_string(GetCurrentProcessId()));
        setValue(base + u"\\K", u"Text", REG_SZ, wideBytes(u"text\0after\0"s));
        setValue(base + u"\\K", u"Unended", REG_SZ, wideBytes(u"no terminating NUL"s));
        setValue(base + u"\\K", u"Number", REG_DWORD, {1, 2, 3, 4});
        setValue(base + u"\\K", u"Bytes", REG_BINARY, {0, 0xFF, 7});
        setValue(base + u"\\K", u"Expand", REG_EXPAND_SZ, wideBytes(u"%APPDATA%\\x"s + u'\0'));
        setValue(base + u"\\K", u"", REG_MULTI_SZ, wideBytes(u"one\0two\0\0"s));
        setValue(base + u"\\K\\Child", u"Inner", REG_SZ, wideBytes(u"inner"s + u'\0'));
        setValue(base + u"\\Run", u"Entry", REG_SZ, wideBytes(u"c.exe"s + u'\0'));
        setValue(base + u"\\Run", u"Other", REG_SZ, wideBytes(u"other.exe"s + u'\0'));
        files = {factsOf(directory + u"\\a.dll"), factsOf(directory + u"\\LUMOPROGRAM-X\\b.txt"),
                 factsOf(outside + u"\\link.lnk")};
        keys = {valuesOf(base + u"\\K"), valuesOf(base + u"\\K\\Child"), valuesOf(base + u"\\Run")};
    }
    void TearDown() override {
        SetFileAttributesW(wideText(directory + u"\\a.dll").c_str(), FILE_ATTRIBUTE_NORMAL);
        RegDeleteTreeW(HKEY_CURRENT_USER, wideText(productKeyPath(kGroup)).c_str());
    }

    // What the removal does, through the backup's file operations and registry.
    void removeThrough(SetAsideBackup& backup) {
        DeferredDeletionList list;
        list.files = &backup.files();
        EXPECT_TRUE(deleteFileOrDefer(list, directory + u"\\a.dll"));
        EXPECT_TRUE(deleteFileOrDefer(list, directory + u"\\LUMOPROGRAM-X\\b.txt"));
        EXPECT_TRUE(deleteDirectoryOrDefer(list, directory + u"\\LUMOPROGRAM-X"));
        EXPECT_TRUE(deleteFileOrDefer(list, outside + u"\\link.lnk"));
        EXPECT_TRUE(deleteFileOrDefer(list, directory + u"\\never-there.txt"));
        EXPECT_TRUE(list.entries.empty());
        Registry& registry = backup.registry();
        RegistryKey& user = backup.root(HKEY_CURRENT_USER);
        deleteKeyTree(registry, user, base + u"\\K");
        std::unique_ptr<RegistryKey> run = registry.openKey(&user, base + u"\\Run", KEY_SET_VALUE);
        registry.deleteValue(*run, u"Entry");
    }
    void expectRemoved() {
        EXPECT_FALSE(platform::exists(platform::FilePath(directory + u"\\a.dll")));
        EXPECT_FALSE(platform::exists(platform::FilePath(directory + u"\\LUMOPROGRAM-X")));
        EXPECT_FALSE(platform::exists(platform::FilePath(outside + u"\\link.lnk")));
        EXPECT_FALSE(keyExists(base + u"\\K"));
        EXPECT_EQ(valuesOf(base + u"\\Run").size(), 1u);
    }
    void expectPutBack() {
        EXPECT_EQ(factsOf(directory + u"\\a.dll"), files[0]);
        EXPECT_EQ(factsOf(directory + u"\\LUMOPROGRAM-X\\b.txt"), files[1]);
        EXPECT_EQ(factsOf(outside + u"\\link.lnk"), files[2]);
        // The emptied folder came back as it was, not made anew.
        const FILETIME programFolder = folderTime(directory + u"\\LUMOPROGRAM-X");
        EXPECT_EQ(CompareFileTime(&programFolder, &programFolderTime), 0);
        EXPECT_EQ(valuesOf(base + u"\\K"), keys[0]);
        EXPECT_EQ(valuesOf(base + u"\\K\\Child"), keys[1]);
        EXPECT_EQ(valuesOf(base + u"\\Run"), keys[2]);
        // No backup folder is left, in the installation directory or beside the link.
        EXPECT_EQ(sortedNames(directory), (std::vector<Text>{u"LUMOPROGRAM-X", u"a.dll"}));
        EXPECT_EQ(sortedNames(outside), std::vector<Text>{u"link.lnk"});
    }
    Text inside() const { return directory + u"\\" + backupFolderName(kGroup); }
    Text manifest() const { return inside() + u"\\" + kManifestName; }

    TestDirectory scratch{"kelvane-backup"};
    RemovalGate gate{kGroup, plainSpelling()};
    Text directory, outside, base;
    std::vector<FileFacts> files;
    std::vector<Values> keys;
    FILETIME programFolderTime{};
};

TEST_F(Backup, WhatIsSetAsideComesBackExactlyOverWhatTheNewInstallationWrote) {
    ScopedLogCapture capture;
    UndoJournal journal(winJournalFileSystem());
    SetAsideBackup backup(kGroup, platform::FilePath(directory), journal, gate);
    removeThrough(backup);
    expectRemoved();
    EXPECT_TRUE(journal.holdsSetAside());
    // The new installation writes a file of the same name and the key again.
    writeBytes(directory + u"\\a.dll", "new module");
    setValue(base + u"\\K", u"New", REG_SZ, wideBytes(u"new"s + u'\0'));
    setValue(base + u"\\K\\Added", u"x", REG_SZ, wideBytes(u"x"s + u'\0'));

    // Set aside beside: into the installation directory's backup folder (with the
    // manifest), and into one in the link's own folder; nothing into the temporary folder.
    EXPECT_EQ(sortedNames(inside()).size(), 4u);  // two files, a folder, the manifest
    EXPECT_EQ(sortedNames(outside + u"\\" + backupFolderName(kGroup)).size(), 1u);
    EXPECT_FALSE(platform::exists(
        platform::FilePath(platform::FilePath::child(platform::tempDirectory(), backupFolderName(kGroup)).text())));

    journal.rollback();
    backup.finish(true);

    expectPutBack();
    EXPECT_FALSE(keyExists(base + u"\\K\\Added"));
    EXPECT_TRUE(capture.sender().contains(u"Sets aside " + directory + u"\\a.dll in "));
    EXPECT_TRUE(capture.sender().contains(u"Puts back " + directory + u"\\a.dll"));
}

// Registry links at the product's key names lead to a user's key: the set-aside does
// not follow the one below a key it takes away, and the put-back does not write through
// the one that took the key's name meanwhile.
TEST_F(Backup, ARegistryLinkAtAKeyOfTheProductIsNeitherFollowedNorWrittenThrough) {
    const Text user = u"Software\\KelvaneBackupUser-" + ascii(std::to_string(GetCurrentProcessId()));
    setValue(user, u"keep", REG_SZ, wideBytes(u"the user's"s + u'\0'));
    setValue(user + u"\\Sub", u"inner", REG_SZ, wideBytes(u"the user's inner"s + u'\0'));
    const Values userValues = valuesOf(user);
    const Values subValues = valuesOf(user + u"\\Sub");
    ASSERT_TRUE(testing::makeRegistryLink(wideText(base + u"\\K\\Linked"), wideText(user)));
    ScopedLogCapture capture;
    UndoJournal journal(winJournalFileSystem());
    SetAsideBackup backup(kGroup, platform::FilePath(directory), journal, gate);
    removeThrough(backup);
    expectRemoved();
    EXPECT_EQ(valuesOf(user + u"\\Sub"), subValues);
    // The new installation's run: a link takes the set-aside key's name.
    ASSERT_TRUE(testing::makeRegistryLink(wideText(base + u"\\K"), wideText(user)));

    journal.rollback();
    backup.finish(true);

    EXPECT_FALSE(testing::isRegistryLink(wideText(base + u"\\K")));
    EXPECT_EQ(valuesOf(base + u"\\K"), keys[0]);
    EXPECT_EQ(valuesOf(base + u"\\K\\Child"), keys[1]);
    EXPECT_EQ(valuesOf(user), userValues);
    EXPECT_EQ(valuesOf(user + u"\\Sub"), subValues);
    EXPECT_FALSE(keyExists(user + u"\\Child"));
    EXPECT_TRUE(capture.sender().contains(u"Deletes the registry link HKCU\\" + base + u"\\K itself"));
    RegDeleteTreeW(HKEY_CURRENT_USER, wideText(user).c_str());
}

TEST_F(Backup, ASuccessfulRunDeletesTheBackup) {
    UndoJournal journal(winJournalFileSystem());
    SetAsideBackup backup(kGroup, platform::FilePath(directory), journal, gate);
    removeThrough(backup);
    const DeferredDeletionList left = backup.finish(false);
    EXPECT_TRUE(left.entries.empty());
    expectRemoved();
    EXPECT_EQ(sortedNames(directory), std::vector<Text>{});
    EXPECT_EQ(sortedNames(outside), std::vector<Text>{});
}

TEST_F(Backup, ABackupThatAKilledRunLeftIsPutBackByTheNextRun) {
    {
        UndoJournal journal(winJournalFileSystem());
        SetAsideBackup backup(kGroup, platform::FilePath(directory), journal, gate);
        removeThrough(backup);
        // Ends here, as a run that is terminated: no finish, no rollback.
    }
    expectRemoved();
    writeBytes(directory + u"\\a.dll", "half-written new module");

    recoverSetAside(kGroup, {platform::FilePath(directory)}, true, gate);

    expectPutBack();
}

// A protected-mode installation's backup lies where any low-integrity program can write
// its manifest: the next run puts its files and folders back, but writes none of the
// registry keys and values it names with its own rights.
TEST_F(Backup, ABackupWhereLowIntegrityCanWriteGetsNoRegistryPartBack) {
    {
        UndoJournal journal(winJournalFileSystem());
        SetAsideBackup backup(kGroup, platform::FilePath(directory), journal, gate);
        removeThrough(backup);
    }
    ScopedLogCapture capture;

    recoverSetAside(kGroup, {platform::FilePath(directory)}, true, gate, platform::FilePath(directory));

    EXPECT_EQ(factsOf(directory + u"\\a.dll"), files[0]);
    EXPECT_EQ(factsOf(directory + u"\\LUMOPROGRAM-X\\b.txt"), files[1]);
    EXPECT_EQ(factsOf(outside + u"\\link.lnk"), files[2]);
    EXPECT_FALSE(keyExists(base + u"\\K"));
    EXPECT_EQ(valuesOf(base + u"\\Run").size(), 1u);
    EXPECT_TRUE(capture.sender().contains(u"Leaves the registry part HKCU\\" + base + u"\\K of the backup in "));
    EXPECT_TRUE(capture.sender().contains(u"Leaves the registry part HKCU\\" + base + u"\\Run of the backup in "));
}

// A run that wrote the completion mark and was killed before its backup was deleted:
// the next run deletes the backup and leaves the new installation as it is.
TEST_F(Backup, ABackupMarkedCompleteIsDeletedNotPutBackOverTheNewInstallation) {
    {
        UndoJournal journal(winJournalFileSystem());
        SetAsideBackup backup(kGroup, platform::FilePath(directory), journal, gate);
        removeThrough(backup);
    }
    writeBytes(directory + u"\\a.dll", "new module");
    std::string bytes = readBytes(manifest());
    writeBytes(manifest(), bytes + "C");

    recoverSetAside(kGroup, {platform::FilePath(directory)}, true, gate);

    EXPECT_EQ(readBytes(directory + u"\\a.dll"), "new module");
    EXPECT_FALSE(keyExists(base + u"\\K"));
    EXPECT_EQ(sortedNames(directory), std::vector<Text>{u"a.dll"});
    EXPECT_EQ(sortedNames(outside), std::vector<Text>{});
}

// A file that cannot be renamed (held open without delete sharing) stops the removal:
// it stays in place, nothing goes into the temporary folder or onto a temporary name,
// and what was set aside before it comes back.
TEST_F(Backup, APartThatCannotBeSetAsideStopsTheRemovalWithNothingDestroyed) {
    const std::vector<Text> temporaryBefore = sortedNames(platform::tempDirectory());
    HANDLE held = CreateFileW(wideText(directory + u"\\LUMOPROGRAM-X\\b.txt").c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    {
        UndoJournal journal(winJournalFileSystem());
        SetAsideBackup backup(kGroup, platform::FilePath(directory), journal, gate);
        DeferredDeletionList list;
        list.files = &backup.files();
        EXPECT_TRUE(deleteFileOrDefer(list, directory + u"\\a.dll"));
        EXPECT_TRUE(deleteFileOrDefer(list, directory + u"\\LUMOPROGRAM-X\\b.txt"));
        EXPECT_THROW(backup.carryOut(), SetAsideFailure);
        EXPECT_TRUE(list.entries.empty());
        EXPECT_EQ(readBytes(directory + u"\\LUMOPROGRAM-X\\b.txt"), "program file");
        journal.rollback();
        backup.finish(true);
    }
    CloseHandle(held);
    expectPutBack();
    EXPECT_EQ(sortedNames(platform::tempDirectory()), temporaryBefore);
}

// The set-aside writes the records of a group and flushes them before it renames the
// group's parts: a run killed after the flush, or between two renames, leaves records
// whose renames never happened beside ones that did. Each such state is made here by a
// part that cannot be renamed (held without delete sharing) and a run that ends there
// (no put-back, no finish): the next run puts back what moved and leaves what never did,
// and nothing is lost or left.
TEST_F(Backup, ARunKilledWithinAGroupOfRenamesIsPutBackExactlyByTheNextRun) {
    struct Case {
        Text held;       // the part whose rename fails: the run ends there
        size_t renamed;  // parts renamed before it
    };
    const std::vector<Case> cases = {
        {directory + u"\\a.dll", 0},                 // after the group's flush, before any rename
        {directory + u"\\LUMOPROGRAM-X\\b.txt", 1},  // after the first rename
        {directory + u"\\LUMOPROGRAM-X", 2},         // before the emptied folder's rename
        {outside + u"\\link.lnk", 3},                // before the last rename, in another backup folder
    };
    for (const Case& c : cases) {
        HANDLE held = CreateFileW(wideText(c.held).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        {
            UndoJournal journal(winJournalFileSystem());
            SetAsideBackup backup(kGroup, platform::FilePath(directory), journal, gate);
            DeferredDeletionList list;
            list.files = &backup.files();
            EXPECT_TRUE(deleteFileOrDefer(list, directory + u"\\a.dll"));
            EXPECT_TRUE(deleteFileOrDefer(list, directory + u"\\LUMOPROGRAM-X\\b.txt"));
            EXPECT_TRUE(deleteDirectoryOrDefer(list, directory + u"\\LUMOPROGRAM-X"));
            EXPECT_TRUE(deleteFileOrDefer(list, outside + u"\\link.lnk"));
            // Planned, nothing moved yet.
            EXPECT_EQ(factsOf(directory + u"\\a.dll"), files[0]);
            EXPECT_THROW(backup.carryOut(), SetAsideFailure);
            // Every record of the group is on the disk, with only the renames before
            // the held part made.
            const std::string bytes = readBytes(manifest());
            std::optional<std::vector<ManifestRecord>> records =
                parseManifest(std::vector<uint8_t>(bytes.begin(), bytes.end()));
            ASSERT_TRUE(records.has_value());
            EXPECT_EQ(records->size(), 4u);
            size_t renamed = 0;
            for (const ManifestRecord& record : *records)
                renamed += platform::exists(platform::FilePath(record.second));
            EXPECT_EQ(renamed, c.renamed);
            // Ends here, as a run that is terminated.
        }
        CloseHandle(held);
        recoverSetAside(kGroup, {platform::FilePath(directory)}, true, gate);
        expectPutBack();
    }
}

// A backup folder takes its first 64 parts itself and the rest in numbered folders of
// 64 (a rename into a folder of hundreds is slow under Wine): those come back after a
// kill like any other part, and go with the backup when the installation completes.
TEST_F(Backup, ManyPartsGoIntoNumberedFoldersAndComeBackOrGo) {
    std::vector<Text> names;
    for (int i = 0; i < 150; ++i) {
        names.push_back(u"m" + ascii(std::to_string(i)) + u".dll");
        writeBytes(directory + u"\\" + names.back(), "module " + std::to_string(i));
    }
    const std::vector<Text> before = sortedNames(directory);
    const auto removeAll = [&](SetAsideBackup& backup) {
        DeferredDeletionList list;
        list.files = &backup.files();
        for (const Text& name : names) EXPECT_TRUE(deleteFileOrDefer(list, directory + u"\\" + name));
        backup.carryOut();
    };
    {
        UndoJournal journal(winJournalFileSystem());
        SetAsideBackup backup(kGroup, platform::FilePath(directory), journal, gate);
        removeAll(backup);
        const std::vector<Text> backupNames = sortedNames(inside());
        EXPECT_EQ(backupNames.size(), 64u + 2u + 1u);  // 64 parts, folders 1 and 2, the manifest
        EXPECT_EQ(sortedNames(inside() + u"\\1").size(), 64u);
        EXPECT_EQ(sortedNames(inside() + u"\\2").size(), 22u);
        // Ends here, as a run that is terminated.
    }
    recoverSetAside(kGroup, {platform::FilePath(directory)}, true, gate);
    EXPECT_EQ(sortedNames(directory), before);
    EXPECT_EQ(readBytes(directory + u"\\m149.dll"), "module 149");
    {
        UndoJournal journal(winJournalFileSystem());
        SetAsideBackup backup(kGroup, platform::FilePath(directory), journal, gate);
        removeAll(backup);
        EXPECT_TRUE(backup.finish(false).entries.empty());
    }
    EXPECT_EQ(sortedNames(directory), (std::vector<Text>{u"LUMOPROGRAM-X", u"a.dll"}));
}

// The manifest has a bound: a part whose record would not fit stops the removal before
// it is deleted.
TEST_F(Backup, APartLargerThanTheManifestMayHoldStaysAndStopsTheRemoval) {
    setValue(base + u"\\Run", u"Large", REG_BINARY, std::vector<uint8_t>(kMaxManifestBytes, 7));
    UndoJournal journal(winJournalFileSystem());
    SetAsideBackup backup(kGroup, platform::FilePath(directory), journal, gate);
    Registry& registry = backup.registry();
    RegistryKey& user = backup.root(HKEY_CURRENT_USER);
    std::unique_ptr<RegistryKey> run = registry.openKey(&user, base + u"\\Run", KEY_SET_VALUE);
    EXPECT_THROW(registry.deleteValue(*run, u"Large"), SetAsideFailure);
    EXPECT_EQ(valuesOf(base + u"\\Run").size(), 3u);
    backup.finish(true);
    EXPECT_EQ(sortedNames(directory), (std::vector<Text>{u"LUMOPROGRAM-X", u"a.dll"}));
}

// Everyone's rights on HKEY_CURRENT_USER \ path: only `rights` (a protected DACL).
void setKeyRights(const Text& path, DWORD rights) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, wideText(path).c_str(), 0, WRITE_DAC, &key), ERROR_SUCCESS);
    SID_IDENTIFIER_AUTHORITY world = {SECURITY_WORLD_SID_AUTHORITY};
    PSID everyone = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
    alignas(8) BYTE buffer[256];
    auto* acl = reinterpret_cast<PACL>(buffer);
    ASSERT_TRUE(InitializeAcl(acl, sizeof buffer, ACL_REVISION));
    ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, rights, everyone));
    EXPECT_EQ(SetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, acl, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    FreeSid(everyone);
    RegCloseKey(key);
}

// A key whose parent would refuse to make it again cannot be put back: it stays, and
// the removal stops.
TEST_F(Backup, AKeyThatCouldNotBeMadeAgainStaysAndStopsTheRemoval) {
    setKeyRights(base, KEY_READ | WRITE_DAC | DELETE);
    {
        UndoJournal journal(winJournalFileSystem());
        SetAsideBackup backup(kGroup, platform::FilePath(directory), journal, gate);
        Registry& registry = backup.registry();
        RegistryKey& user = backup.root(HKEY_CURRENT_USER);
        std::unique_ptr<RegistryKey> top = registry.openKey(&user, base, KEY_READ);
        RegDeleteTreeW(HKEY_CURRENT_USER, wideText(base + u"\\K\\Child").c_str());
        EXPECT_THROW(registry.deleteKey(*top, u"K"), SetAsideFailure);
        backup.finish(true);
    }
    setKeyRights(base, KEY_ALL_ACCESS);
    EXPECT_EQ(valuesOf(base + u"\\K"), keys[0]);
}

// A backup folder in the installation directory that no manifest names (the manifest
// is gone, or is not one this program can read): nothing says where its parts belong,
// so a reinstall leaves it until its own installation is complete and then deletes it
// with its own backup; an uninstall deletes it at once.
class OrphanBackup : public Backup, public ::testing::WithParamInterface<std::optional<std::string>> {
protected:
    void plant() {
        ASSERT_TRUE(platform::tryMakeDirectories(platform::FilePath(inside() + u"\\7-LUMOPROGRAM-Y")));
        writeBytes(inside() + u"\\3-old.dll", "an older installation's module");
        if (GetParam()) writeBytes(manifest(), *GetParam());
    }
};

TEST_P(OrphanBackup, IsKeptForAReinstallUntilItCompletes) {
    plant();
    recoverSetAside(kGroup, {platform::FilePath(directory)}, true, gate);
    EXPECT_EQ(readBytes(inside() + u"\\3-old.dll"), "an older installation's module");
    {
        UndoJournal journal(winJournalFileSystem());
        SetAsideBackup backup(kGroup, platform::FilePath(directory), journal, gate);
        removeThrough(backup);
        // The reinstall fails: its own parts come back, the older folder stays.
        journal.rollback();
        backup.finish(true);
    }
    EXPECT_EQ(readBytes(inside() + u"\\3-old.dll"), "an older installation's module");
    EXPECT_EQ(readBytes(directory + u"\\a.dll"), "previous module");
    {
        UndoJournal journal(winJournalFileSystem());
        SetAsideBackup backup(kGroup, platform::FilePath(directory), journal, gate);
        removeThrough(backup);
        backup.finish(false);  // the installation is complete
    }
    EXPECT_EQ(sortedNames(directory), std::vector<Text>{});
}

TEST_P(OrphanBackup, IsDeletedByAnUninstall) {
    plant();
    recoverSetAside(kGroup, {platform::FilePath(directory)}, false, gate);
    EXPECT_EQ(sortedNames(directory), (std::vector<Text>{u"LUMOPROGRAM-X", u"a.dll"}));
}

INSTANTIATE_TEST_SUITE_P(WithoutOrUnreadableManifest, OrphanBackup,
                         ::testing::Values(std::nullopt, std::optional<std::string>(std::string("X\0\0\0\0", 5))));

// An uninstall takes everything: an earlier run's backup is deleted, not put back.
TEST_F(Backup, ABackupThatAKilledRunLeftIsDeletedBeforeAnUninstall) {
    {
        UndoJournal journal(winJournalFileSystem());
        SetAsideBackup backup(kGroup, platform::FilePath(directory), journal, gate);
        removeThrough(backup);
    }
    ASSERT_TRUE(platform::exists(platform::FilePath(manifest())));

    recoverSetAside(kGroup, {platform::FilePath(directory)}, false, gate);

    expectRemoved();
    EXPECT_EQ(sortedNames(directory), std::vector<Text>{});
    EXPECT_EQ(sortedNames(outside), std::vector<Text>{});
}

}  // namespace
}  // namespace kelvane::app
