// Shared pieces of the platform tests under Wine: a private temporary directory per
// test, named events, and the helper process.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/files_win.h"
#include "platform/handle_win.h"
#include "platform/path.h"
#include "platform/process_win.h"
#include "platform/wide_win.h"

namespace kelvane::platform::testing {

// A unique directory under the temporary folder, removed with its contents afterwards.
class TempDir {
public:
    TempDir() {
        wchar_t base[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH, base);
        static int counter = 0;
        path_ =
            fromWide(base) + u"kelvane-platform-" + decimalText(GetCurrentProcessId()) + u"-" + decimalText(++counter);
        CreateDirectoryW(wide(path_).c_str(), nullptr);
    }
    ~TempDir() { removeTree(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const Text& text() const { return path_; }
    FilePath path() const { return FilePath(path_); }
    Text file(TextView name) const { return path_ + u"\\" + Text(name); }

    static void removeTree(const Text& dir) {
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW(wide(dir + u"\\*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                Text name = fromWide(data.cFileName);
                if (name == u"." || name == u"..") continue;
                Text child = dir + u"\\" + name;
                if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    removeTree(child);
                } else {
                    SetFileAttributesW(wide(child).c_str(), FILE_ATTRIBUTE_NORMAL);
                    DeleteFileW(wide(child).c_str());
                }
            } while (FindNextFileW(find, &data));
            FindClose(find);
        }
        RemoveDirectoryW(wide(dir).c_str());
    }

private:
    Text path_;
};

inline void writeBytes(const Text& path, const std::string& bytes) {
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
}

inline std::string readBytes(const Text& path) {
    std::string out;
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return out;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof(buf), &got, nullptr) && got > 0) out.append(buf, got);
    CloseHandle(h);
    return out;
}

// A named, manual-reset event with a name unique to this process.
class NamedEvent {
public:
    explicit NamedEvent(const char16_t* purpose) {
        static int counter = 0;
        name_ = u"kelvane-test-" + Text(purpose) + u"-" + decimalText(GetCurrentProcessId()) + u"-" +
                decimalText(++counter);
        handle_ = OsHandle(CreateEventW(nullptr, TRUE, FALSE, wide(name_).c_str()));
    }
    const Text& name() const { return name_; }
    HANDLE get() const { return handle_.get(); }
    void set() { SetEvent(handle_.get()); }

private:
    Text name_;
    OsHandle handle_;
};

// Open handles of this process, found by probing handle values (Wine's
// GetProcessHandleCount always answers 0).
inline DWORD handleCount() {
    DWORD count = 0;
    for (uintptr_t value = 4; value < 0x10000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
    }
    return count;
}

// The helper executable built beside the test executable.
inline Text helperPath() {
    Text self = moduleFileName();
    return self.substr(0, self.rfind(u'\\') + 1) + u"platform_helper.exe";
}

inline Text helperCommand(TextView arguments) {
    return u"\"" + helperPath() + u"\" " + Text(arguments);
}

}  // namespace kelvane::platform::testing
