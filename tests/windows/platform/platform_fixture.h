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
#include "win_files.h"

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

    static void removeTree(const Text& dir) { kelvane::testing::removeTree(dir); }

private:
    Text path_;
};

using kelvane::testing::readBytes;
using kelvane::testing::writeBytes;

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
