// File helpers for the tests under Wine. They call Win32 directly, so that a test
// observes files independently of the code under test. Windows only.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/text.h"

namespace kelvane::testing {

inline std::wstring wideText(const Text& text) {
    return std::wstring(text.begin(), text.end());
}

// Removes a directory with everything below it (read-only files included).
inline void removeTree(const Text& dir) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(wideText(dir + u"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            Text name(reinterpret_cast<const char16_t*>(data.cFileName));
            if (name == u"." || name == u"..") continue;
            Text child = dir + u"\\" + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                removeTree(child);
            } else {
                SetFileAttributesW(wideText(child).c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(wideText(child).c_str());
            }
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    RemoveDirectoryW(wideText(dir).c_str());
}

// Writes the bytes as the whole file (the test fails when it cannot be created).
inline void writeBytes(const Text& path, const std::string& bytes) {
    HANDLE h = CreateFileW(wideText(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
}

// A file of `size` bytes that holds only zeros and takes no disk space where the file
// system allows it (the end is set without writing).
inline void writeSparseFile(const Text& path, int64_t size) {
    HANDLE h = CreateFileW(wideText(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end;
    end.QuadPart = size;
    const bool sized = SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h);
    CloseHandle(h);
    ASSERT_TRUE(sized);
}

// The file's bytes, also while another handle holds it open; empty when it is missing.
inline std::string readBytes(const Text& path) {
    std::string out;
    HANDLE h = CreateFileW(wideText(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return out;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof(buf), &got, nullptr) && got > 0) out.append(buf, got);
    CloseHandle(h);
    return out;
}

// A fresh, empty directory under the temporary folder for the running test, named by
// `prefix`, the process and the test; removed with everything in it at the end.
class TestDirectory {
public:
    explicit TestDirectory(const std::string& prefix)
        : path_(std::filesystem::temp_directory_path() /
                (prefix + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TestDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TestDirectory(const TestDirectory&) = delete;
    TestDirectory& operator=(const TestDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The system's list of renames and deletions at the next start (what MoveFileEx with
// MOVEFILE_DELAY_UNTIL_REBOOT adds to), as raw REG_MULTI_SZ text; none when empty.
inline constexpr wchar_t kSessionManager[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
inline constexpr wchar_t kPending[] = L"PendingFileRenameOperations";

// Held by a test while it changes the list and puts it back: test executables of one
// prefix run in parallel, and one's restore must not drop another's entries.
class PendingRenamesLock {
public:
    PendingRenamesLock() : mutex_(CreateMutexW(nullptr, FALSE, L"kelvane-test-pending-renames")) {
        if (mutex_ != nullptr) WaitForSingleObject(mutex_, 60000);
    }
    ~PendingRenamesLock() {
        if (mutex_ == nullptr) return;
        ReleaseMutex(mutex_);
        CloseHandle(mutex_);
    }
    PendingRenamesLock(const PendingRenamesLock&) = delete;
    PendingRenamesLock& operator=(const PendingRenamesLock&) = delete;

private:
    HANDLE mutex_;
};

inline std::optional<std::wstring> pendingFileRenameOperations() {
    DWORD type = 0, size = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kSessionManager, kPending, RRF_RT_REG_MULTI_SZ, &type, nullptr, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kSessionManager, kPending, RRF_RT_REG_MULTI_SZ, &type, value.data(), &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    value.resize(size / sizeof(wchar_t));
    return value;
}

inline void restorePendingFileRenameOperations(const std::optional<std::wstring>& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    if (value) {
        RegSetValueExW(key, kPending, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(value->data()),
                       static_cast<DWORD>(value->size() * sizeof(wchar_t)));
    } else {
        RegDeleteValueW(key, kPending);
    }
    RegCloseKey(key);
}

}  // namespace kelvane::testing
