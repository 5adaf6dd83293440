// Switching logging on: the configuration tree made from the two switches, how it is
// applied to the process-wide logger, the start-up entries and the shutdown mark.
//
// The tree:  <e><log><console enabled="true|false"/><file enabled="true|false"/></log></e>
// The "file" node may also carry nodate, rotationsize, rotationcount and logpath.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "data/xml/xml_node.h"
#include "log/senders.h"

namespace kelvane {

// True when the value of QUENBROOK_LOG switches on file logging ("file"), console
// logging ("console"), or keeps the fault handlers off ("nohandler"); case-sensitive
// substrings anywhere. An absent variable switches nothing on.
struct LogSwitches {
    bool file = false;
    bool console = false;
    bool noHandler = false;
};
LogSwitches readLogSwitches(const std::optional<Text>& environmentValue, bool logfileOption);

// The configuration tree for the two switches.
XmlNodePtr buildLogConfiguration(bool fileEnabled, bool consoleEnabled);

// The "file" node's settings (attribute rules of the attribute readers: a bad "nodate" or
// "rotationcount" is logged and gives the default, a bad "rotationsize" silently does).
LogFileSettings readLogFileSettings(const XmlNode& file);

// The makers of the two senders: the platform's in config_win.cpp, tests' own.
class LogOutputs {
public:
    virtual ~LogOutputs() = default;

    // The console sender, made when the logger has none yet.
    virtual std::shared_ptr<LogSender> makeConsole() = 0;
    // The log file sender for these settings (it opens its first file at once).
    virtual std::shared_ptr<LogSender> makeFile(const LogFileSettings& settings) = 0;
};

// Applies the tree to the logger: without a "log" child nothing changes; otherwise the
// console switch is set, a file sender is made when "file" is enabled, the logger is
// activated when either output is on, and "NoServerLogInstance start for 1" is logged
// (DEBUG, "SLogInst").
void applyLogConfiguration(const XmlNode& root, NoServerLogInstance& logger, LogOutputs& outputs);

// The name parts of the log files of this process: the logger's type and program name,
// the process start time and the logger's creation time.
LogFileSender::Identity logFileIdentity(const NoServerLogInstance& logger);

// The three start-up entry texts (logged at INFO in group "pinit").
std::vector<Text> startupEntryTexts(TextView osVersionText, uint32_t processId);

// ---- shutdown

// Marks the end of the process: logs "Shutdown called" (INFO, "LogShtdown"); the first
// caller runs the shutdown actions and returns true; later callers (and callers that
// come while it runs, after waiting) return false. Every call then flushes the log
// outputs (see setLogFlusher), so that no entry is lost at exit.
bool shutdown();
// An action for the first shutdown call, run in order of registration.
void addShutdownAction(std::function<void()> action);
// What shutdown() calls to write out buffered log text (installed by configure).
void setLogFlusher(std::function<void()> flusher);
// Writes out buffered log text now (the installed flusher; nothing without one).
void flushLogOutputs();
// For tests: back to the running state, no actions, no flusher.
void resetShutdownForTesting();

}  // namespace kelvane
