// Windows benchmark, run under Wine (scripts/wine-run): log file entries per second
// through the logger against a plain buffered stdio writer, and the cost of one
// rotation (close, prune, open, start-up entries). Prints figures; asserts nothing.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

#include "core/log.h"
#include "log/config.h"
#include "log/config_win.h"
#include "platform/wide_win.h"

namespace {

using namespace kelvane;

// Runs its timed parts one after the other in a scratch folder under the temporary directory,
// which main makes the current directory. Both logger parts go through activate, which resets the
// one shared logger before giving it a new file sender, so they cannot overlap. The stdio part
// writes blocks shaped like the logger's entries to give its rate a yardstick. Log files are
// removed before, between and after the parts, so that no part starts among another's files.
double seconds(LARGE_INTEGER from, LARGE_INTEGER to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    // Ticks divided by ticks per second: 5,000,000 ticks at 10,000,000 a second are 0.5 s.
    return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

LARGE_INTEGER now() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t;
}

class HandClock : public WindowsLogFileSystem {
public:
    // Time stands still until the caller moves clock, so the rotation part decides the time of
    // each entry itself.
    int64_t now() override { return clock; }
    int64_t clock = 1797500830000;
};

void removeMatching(const std::wstring& pattern) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    // FindFirstFileW has already filled in the first match, so the deletion comes before the next
    // search. cFileName is a bare name without its folder, so the pattern must refer to the
    // current directory.
    do DeleteFileW(data.cFileName);
    while (FindNextFileW(find, &data));
    FindClose(find);
}

std::shared_ptr<LogFileSender> activate(LogFileSettings settings, LogFileSystem& files) {
    auto& logger = NoServerLogInstance::instance();
    logger.resetForTesting();
    logger.setConsoleEnabled(false);
    auto sender = std::make_shared<LogFileSender>(
        settings, LogFileSender::Identity{u"NORMAL", u"kelvane", 0, 1797500820123}, files, writeStartupEntries);
    logger.setFileSender(sender);
    logger.setFileEnabled(true);
    logger.activate();
    return sender;
}

}  // namespace

int main() {
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, temp);
    std::wstring dir = std::wstring(temp) + L"kelvane-log-bench";
    CreateDirectoryW(dir.c_str(), nullptr);
    SetCurrentDirectoryW(dir.c_str());
    removeMatching(L"log_*");

    constexpr int kEntries = 20000;
    const Text message = u"Writing file C:\\Users\\me\\AppData\\Local\\Quenbrook\\QuenbrookClient.exe";

    {
        WindowsLogFileSystem files;
        auto sender = activate({}, files);
        LARGE_INTEGER start = now();
        for (int i = 0; i < kEntries; ++i) log(message, Text(u"When extracting: "), Level::Info, Text(u"installer"));
        // Flushed before the clock is read, so that entries still waiting count towards the time;
        // the stdio part does the same with fflush.
        sender->flush();
        double s = seconds(start, now());
        std::printf("log file entries through the logger: %d in %.3f s = %.0f entries/s\n", kEntries, s, kEntries / s);
    }
    {
        std::FILE* f = std::fopen("plain_stdio.txt", "wb");
        std::string line = narrow(message);
        LARGE_INTEGER start = now();
        for (int i = 0; i < kEntries; ++i)
            std::fprintf(
                f,
                "[installer Main ]  #:%d | 2026-12-17 09:47:01.250 | Level: INFO | Thread: Main-1 | Desc: When "
                "extracting: \r\n[installer Main ]  %s\r\n[installer Main ]  \r\n\r\n",
                i, line.c_str());
        std::fflush(f);
        double s = seconds(start, now());
        std::fclose(f);
        DeleteFileW(L"plain_stdio.txt");
        std::printf("plain buffered stdio lines of the same shape: %d in %.3f s = %.0f entries/s\n", kEntries, s,
                    kEntries / s);
    }
    removeMatching(L"log_*");
    {
        constexpr int kRotations = 300;
        HandClock files;
        LogFileSettings settings;
        settings.rotationSize = 1;  // every entry ends its file
        auto sender = activate(settings, files);
        LARGE_INTEGER start = now();
        for (int i = 0; i < kRotations; ++i) {
            // Puts the entries one second apart, however fast the loop runs.
            files.clock += 1000;
            log(message, Level::Info, Text(u"installer"));
        }
        double s = seconds(start, now());
        std::printf("one rotation (prune 10 files, open, entry, start-up entry, close): %.1f us\n",
                    s * 1e6 / kRotations);
    }
    NoServerLogInstance::instance().resetForTesting();
    removeMatching(L"log_*");
    // Windows does not remove a folder that is a process's current directory, so the process
    // leaves it first. RemoveDirectoryW also needs it empty, hence the deletion above.
    SetCurrentDirectoryW(temp);
    RemoveDirectoryW(dir.c_str());
    return 0;
}
