// Pieces of the log tests under Wine: a private current directory per test, file
// helpers, and a clock the tests move by hand over the real file system.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "log/config_win.h"
#include "platform/wide_win.h"
#include "win_files.h"

namespace kelvane::testing {

// Names in a directory that start with `prefix`, sorted.
inline std::vector<std::string> namesStartingWith(const Text& dir, const std::string& prefix) {
    std::vector<std::string> out;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(platform::wide(dir + u"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return out;
    do {
        std::string name = narrow(platform::fromWide(data.cFileName));
        if (name.rfind(prefix, 0) == 0) out.push_back(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    std::sort(out.begin(), out.end());
    return out;
}

// Runs each test in a fresh temporary directory made the current directory, and puts
// the logger back in its new-process state afterwards.
class LogDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t base[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH, base);
        static int counter = 0;
        dir_ = platform::fromWide(base) + u"kelvane-log-" + decimalText(GetCurrentProcessId()) + u"-" +
               decimalText(++counter);
        ASSERT_TRUE(CreateDirectoryW(platform::wide(dir_).c_str(), nullptr));
        wchar_t old[MAX_PATH + 1] = {};
        GetCurrentDirectoryW(MAX_PATH, old);
        oldDir_ = platform::fromWide(old);
        ASSERT_TRUE(SetCurrentDirectoryW(platform::wide(dir_).c_str()));
        NoServerLogInstance::instance().resetForTesting();
    }
    void TearDown() override {
        NoServerLogInstance::instance().resetForTesting();
        SetCurrentDirectoryW(platform::wide(oldDir_).c_str());
        removeTree(dir_);
    }
    const Text& dir() const { return dir_; }
    Text file(const std::string& name) const { return dir_ + u"\\" + ascii(name); }

private:
    Text dir_;
    Text oldDir_;
};

// The real file system with a clock that only moves when the test says so.
class HandClockFileSystem : public WindowsLogFileSystem {
public:
    int64_t now() override { return clock; }
    int64_t clock = 1797500830000;  // 2026-12-17 09:47:10 UTC
};

}  // namespace kelvane::testing
