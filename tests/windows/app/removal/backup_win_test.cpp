// The backup of a previous installation against the real file system and registry under
// Wine: what the removal ladder and the registry removers set aside comes back exactly
// (bytes, times, attributes, value types and bytes), over what a new installation wrote
// in the meantime; and a backup that a killed run left is put back by the next run.
#include "app/removal/backup_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/install_record.h"
#include "app/install_services_win.h"
#include "app/removal/removal_files_win.h"
#include "capture_sender.h"
#include "platform/files_win.h"
#include "platform/registry_win.h"
#include "win_files.h"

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
        directory = root + u"\\install";
        outside = root + u"\\menu";
        ASSERT_TRUE(CreateDirectoryW(wideText(directory).c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW(wideText(outside).c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW(wideText(directory + u"\\LUMOPROGRAM-X").c_str(), nullptr));
        makeFile(directory + u"\\a.dll", "previous module", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
        makeFile(directory + u"\\LUMOPROGRAM-X\\b.txt", "program file", FILE_ATTRIBUTE_ARCHIVE);
        makeFile(outside + u"\\link.lnk", "shortcut", FILE_ATTRIBUTE_ARCHIVE);
        setFolderTime(directory + u"\\LUMOPROGRAM-X");
        programFolderTime = folderTime(directory + u"\\LUMOPROGRAM-X");
        base = u"Software\\KelvaneBackupTest-" + ascii(std::to_string(GetCurrentProcessId()));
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
        RegDeleteTreeW(HKEY_CURRENT_USER, wideText(base).c_str());
        removeTree(backupHomeFolder(kGroup));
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
        // No backup folder is left, in the installation directory or the temporary folder.
        EXPECT_EQ(sortedNames(directory), (std::vector<Text>{u"LUMOPROGRAM-X", u"a.dll"}));
        EXPECT_FALSE(platform::exists(platform::FilePath(backupHomeFolder(kGroup))));
    }

    TestDirectory scratch{"kelvane-backup"};
    Text directory, outside, base;
    std::vector<FileFacts> files;
    std::vector<Values> keys;
    FILETIME programFolderTime{};
};

TEST_F(Backup, WhatIsSetAsideComesBackExactlyOverWhatTheNewInstallationWrote) {
    ScopedLogCapture capture;
    UndoJournal journal(winJournalFileSystem());
    SetAsideBackup backup(kGroup, platform::FilePath(directory), journal);
    removeThrough(backup);
    expectRemoved();
    EXPECT_TRUE(journal.holdsSetAside());
    // The new installation writes a file of the same name and the key again.
    writeBytes(directory + u"\\a.dll", "new module");
    setValue(base + u"\\K", u"New", REG_SZ, wideBytes(u"new"s + u'\0'));
    setValue(base + u"\\K\\Added", u"x", REG_SZ, wideBytes(u"x"s + u'\0'));

    journal.rollback();
    backup.finish(true);

    expectPutBack();
    EXPECT_FALSE(keyExists(base + u"\\K\\Added"));
    EXPECT_TRUE(capture.sender().contains(u"Sets aside " + directory + u"\\a.dll in "));
    EXPECT_TRUE(capture.sender().contains(u"Puts back " + directory + u"\\a.dll"));
}

TEST_F(Backup, ASuccessfulRunDeletesTheBackup) {
    UndoJournal journal(winJournalFileSystem());
    SetAsideBackup backup(kGroup, platform::FilePath(directory), journal);
    removeThrough(backup);
    const DeferredDeletionList left = backup.finish(false);
    EXPECT_TRUE(left.entries.empty());
    expectRemoved();
    EXPECT_EQ(sortedNames(directory), std::vector<Text>{});
    EXPECT_FALSE(platform::exists(platform::FilePath(backupHomeFolder(kGroup))));
}

TEST_F(Backup, ABackupThatAKilledRunLeftIsPutBackByTheNextRun) {
    {
        UndoJournal journal(winJournalFileSystem());
        SetAsideBackup backup(kGroup, platform::FilePath(directory), journal);
        removeThrough(backup);
        // Ends here, as a run that is terminated: no finish, no rollback.
    }
    expectRemoved();
    writeBytes(directory + u"\\a.dll", "half-written new module");

    recoverSetAside(kGroup, true);

    expectPutBack();
}

// An uninstall takes everything: an earlier run's backup is deleted, not put back.
TEST_F(Backup, ABackupThatAKilledRunLeftIsDeletedBeforeAnUninstall) {
    {
        UndoJournal journal(winJournalFileSystem());
        SetAsideBackup backup(kGroup, platform::FilePath(directory), journal);
        removeThrough(backup);
    }
    ASSERT_TRUE(platform::exists(platform::FilePath(backupHomeFolder(kGroup))));

    recoverSetAside(kGroup, false);

    expectRemoved();
    EXPECT_EQ(sortedNames(directory), std::vector<Text>{});
    EXPECT_FALSE(platform::exists(platform::FilePath(backupHomeFolder(kGroup))));
}

}  // namespace
}  // namespace kelvane::app
