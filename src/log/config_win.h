// Logging for the Windows process: switching it on from the two start-up switches,
// the start-up entries, the shutdown mark, and the real file system under the log files.
#pragma once

#include "log/config.h"
#include "log/senders.h"

namespace kelvane {

// Builds the configuration tree for the two switches and applies it to the process-wide
// logger: the console sender writes through the standard printers, the log file sender
// writes log files in the current directory. Also makes sure that buffered log text is
// written out when the process ends (shutdown() and exit() both flush). Called once.
void configure(bool fileLogging, bool consoleLogging);

// Logs the three start-up entries (INFO, "pinit"): platform, OS version, process id and
// runtime; program, build number and build time; the strings-file key.
void writeStartupEntries();

// The log file sender's view of the file system: TextFileWriter over FileOutput,
// listing, deleting and full paths through the platform layer, the system clock.
class WindowsLogFileSystem : public LogFileSystem {
public:
    std::unique_ptr<platform::TextFileWriter> open(const Text& path, bool append) override;
    std::vector<Text> list(const Text& directory) override;
    bool remove(const Text& path) override;
    Text fullPath(const Text& directory) override;
    int64_t now() override;
};

// Loads this build's strings file from the current directory (for coded builds).
std::unique_ptr<LogTextFilter> loadStringsFile();

}  // namespace kelvane
