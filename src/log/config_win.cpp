#include "log/config_win.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>

#include "core/build_info.h"
#include "core/log_groups.h"
#include "core/monitor.h"
#include "data/buffer.h"
#include "platform/files_win.h"
#include "platform/system_win.h"
#include "platform/wide_win.h"

namespace kelvane {
namespace {

// The senders made by configure, kept to flush them at process end. Never destroyed.
struct ConfiguredSenders {
    Monitor lock;
    std::shared_ptr<ConsoleSender> console;
    std::shared_ptr<LogFileSender> file;
};

ConfiguredSenders& configured() {
    static auto* senders = new ConfiguredSenders();
    return *senders;
}

// The pointers are copied first, so that this lock is not held while the senders take their own
// locks and write. Either may be null when that output was not configured; the standard printers
// are flushed regardless.
void flushConfiguredSenders() {
    std::shared_ptr<ConsoleSender> console;
    std::shared_ptr<LogFileSender> file;
    {
        ConfiguredSenders& s = configured();
        MonitorLock lock(s.lock);
        console = s.console;
        file = s.file;
    }
    if (file) file->flush();
    if (console) console->flush();
    platform::standardOutput().flush();
    platform::standardError().flush();
}

// Runs as an atexit handler, where an exception that escapes would end the process through
// std::terminate.
void flushAtExit() {
    try {
        flushLogOutputs();
    } catch (...) {
        // Nothing can be reported any more.
    }
}

}  // namespace

std::unique_ptr<platform::TextFileWriter> WindowsLogFileSystem::open(const Text& path, bool append) {
    return std::make_unique<platform::TextFileWriter>(path, append);
}

std::vector<Text> WindowsLogFileSystem::list(const Text& directory) {
    return platform::list(platform::FilePath(directory));
}

bool WindowsLogFileSystem::remove(const Text& path) {
    // Pruning deletes log files only: a directory that happens to carry a log file's
    // name is left alone.
    return DeleteFileW(platform::wide(platform::FilePath(path).text()).c_str()) != FALSE;
}

Text WindowsLogFileSystem::fullPath(const Text& directory) {
    return platform::absoluteText(platform::FilePath(directory));
}

int64_t WindowsLogFileSystem::now() {
    return platform::currentTimeMillis();
}

std::unique_ptr<LogTextFilter> loadStringsFile() {
    std::vector<uint8_t> bytes = readFileBytes(platform::FilePath(Text(build::kStringsFileName)), kStringsFileMaxBytes);
    return std::make_unique<StringsFileDecoder>(Text(build::kStringsFileName), bytes);
}

namespace {

// The senders over the platform's standard streams and log files, each kept in
// configured() for the flush at exit.
class WinLogOutputs : public LogOutputs {
public:
    WinLogOutputs(NoServerLogInstance& logger, WindowsLogFileSystem& files) : logger_(logger), files_(files) {}

    std::shared_ptr<LogSender> makeConsole() override {
        auto sender =
            std::make_shared<ConsoleSender>(platform::standardOutput(), platform::standardError(), loadStringsFile);
        ConfiguredSenders& s = configured();
        MonitorLock lock(s.lock);
        s.console = sender;
        return sender;
    }
    std::shared_ptr<LogSender> makeFile(const LogFileSettings& settings) override {
        auto sender = std::make_shared<LogFileSender>(settings, logFileIdentity(logger_), files_, writeStartupEntries,
                                                      loadStringsFile);
        ConfiguredSenders& s = configured();
        MonitorLock lock(s.lock);
        s.file = sender;
        return sender;
    }

private:
    NoServerLogInstance& logger_;
    WindowsLogFileSystem& files_;
};

}  // namespace

void configure(bool fileLogging, bool consoleLogging) {
    static WindowsLogFileSystem* files = new WindowsLogFileSystem();  // used until exit
    NoServerLogInstance& logger = NoServerLogInstance::instance();
    WinLogOutputs outputs(logger, *files);
    setLogFlusher(flushConfiguredSenders);
    static std::atomic<bool> flushRegistered{false};
    if (!flushRegistered.exchange(true)) std::atexit(flushAtExit);
    applyLogConfiguration(*buildLogConfiguration(fileLogging, consoleLogging), logger, outputs);
}

// A failed version query must not cost the entries: the version text becomes "unknown (...)" with
// the failure's text, and all the entries are still logged.
void writeStartupEntries() {
    Text version;
    try {
        version = platform::osVersionText();
    } catch (const OrdinaryFailure& failure) {
        version = u"unknown (" + failure.text() + u")";
    }
    for (const Text& text : startupEntryTexts(version, GetCurrentProcessId()))
        log(text, Level::Info, LogGroup::StartupEntries);
}

}  // namespace kelvane
