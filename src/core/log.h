// The logger front: levels, entries, the sender interface, the process-wide logger and
// the log calls. Every layer logs through these; the formatters, the console and file
// senders and the configuration live in src/log.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/build_info.h"
#include "core/failure.h"
#include "core/monitor.h"
#include "core/text.h"

namespace kelvane {

using LogLevel = int32_t;

namespace Level {
inline constexpr LogLevel Error = 5;
inline constexpr LogLevel Warning = 10;
inline constexpr LogLevel Problem = 12;
inline constexpr LogLevel Info = 15;
inline constexpr LogLevel Debug = 20;
inline constexpr LogLevel Unimportant = 100;
}  // namespace Level

// The name chosen by the low seven bits; any other value gives "UNDEFINED(" + the
// whole level word + ")".
Text levelName(LogLevel level);

// LogType of the logger (1 NORMAL, 3 STATISTIC, 4 SESSIONSTAT).
Text logTypeName(int16_t type);

// What was logged: a text, a failure (its text form and stack), or nothing.
class LogMessage {
public:
    enum class Kind { Null, Text, Failure };

    LogMessage() = default;
    LogMessage(std::nullptr_t) {}
    LogMessage(Text text) : kind_(Kind::Text), text_(std::move(text)) {}
    LogMessage(const char16_t* text) {
        if (text != nullptr) {
            kind_ = Kind::Text;
            text_ = text;
        }
    }
    LogMessage(TextView text) : kind_(Kind::Text), text_(text) {}
    LogMessage(const std::optional<Text>& text) {
        if (text) {
            kind_ = Kind::Text;
            text_ = *text;
        }
    }
    LogMessage(const Failure& failure) : kind_(Kind::Failure), text_(failure.text()), stack_(failure.stack()) {}

    static LogMessage number(int64_t value) { return LogMessage(decimalText(value)); }

    Kind kind() const { return kind_; }
    bool isFailure() const { return kind_ == Kind::Failure; }
    // The text form: the text itself, a failure's text form, or "(null)".
    Text textForm() const { return kind_ == Kind::Null ? Text(u"(null)") : text_; }
    const StackTrace& stack() const { return stack_; }

private:
    Kind kind_ = Kind::Null;
    Text text_;
    StackTrace stack_;
};

struct LogEntry {
    Text threadGroupName;
    Text description;
    LogMessage message;
    Text group;
    Text threadName;
    LogLevel level = Level::Info;
    int64_t sequenceNumber = 0;
    int64_t time = 0;  // milliseconds since 1970-01-01 UTC
};

// An output of the logger. write() is called under the logger's dispatch lock and may log
// itself (the nested entry is dispatched at once, on the same thread).
class LogSender {
public:
    virtual ~LogSender() = default;
    virtual void write(const LogEntry& entry) = 0;
};

// The failure text of a message that is a failure: text form + "\r\n", its frames, and
// the deobfuscation line.
Text failureText(const LogMessage& failure);
Text failureText(const Failure& failure);

// The current thread's name and its group's name, as log entries show them. The thread
// layer (support/threads.h) installs its provider when it starts; until then, and on a
// thread it does not know, they are "Main" and "defbr".
struct ThreadNames {
    Text name;
    Text group;
};
using ThreadNameProvider = ThreadNames (*)();
void setThreadNameProvider(ThreadNameProvider provider);
ThreadNames currentThreadNames();

// The system clock in milliseconds since 1970 (UTC).
int64_t systemMillis();

// When the process's runtime started (its static data was set up), milliseconds since
// 1970: a few milliseconds before the logger's creation time, fixed for the life of the
// process. The date part of every log file name of one run.
int64_t processStartTime();
// For tests: replaces the start time that processStartTime() gives from now on.
void setProcessStartTimeForTesting(int64_t millis);

// The one logger of the process. Created on first use and never destroyed.
class NoServerLogInstance {
public:
    static NoServerLogInstance& instance();

    // The core log operation (4.1): draws a sequence number, drops the entry while
    // inactive, otherwise dispatches it to the enabled senders.
    void log(const LogMessage& message, const std::optional<Text>& description, LogLevel level,
             const std::optional<Text>& group);

    int16_t logType() const { return 1; }
    const Text& programName() const { return programName_; }
    int64_t creationTime() const { return creationTime_; }

    void activate();
    bool active() const;
    int64_t sequenceCounter() const;

    void setConsoleSender(std::shared_ptr<LogSender> sender);
    void setFileSender(std::shared_ptr<LogSender> sender);
    std::shared_ptr<LogSender> consoleSender() const;
    std::shared_ptr<LogSender> fileSender() const;
    void setConsoleEnabled(bool on);
    void setFileEnabled(bool on);
    bool consoleEnabled() const;
    bool fileEnabled() const;

    // The dispatch lock, for senders that must not interleave with entries (shutdown).
    Monitor& dispatchLock() { return dispatchLock_; }

    // For tests: back to the state of a new process (inactive, counter 0, no senders).
    void resetForTesting();

private:
    NoServerLogInstance();

    Text programName_ = build::kProgramName;
    int64_t creationTime_;
    // The state lock guards the fields below and is held alone, never around another
    // lock; the dispatch lock is held around the senders, which take their own lock
    // inside it (and may log, re-entering both).
    mutable Monitor stateLock_;
    Monitor dispatchLock_;
    int64_t counter_ = 0;
    bool active_ = false;
    bool consoleEnabled_ = true;
    bool fileEnabled_ = false;
    std::shared_ptr<LogSender> console_;
    std::shared_ptr<LogSender> file_;
};

// The log calls.
void log(const LogMessage& message);
void log(const LogMessage& message, LogLevel level);
void log(const LogMessage& message, LogLevel level, const std::optional<Text>& group);
void log(const LogMessage& message, const std::optional<Text>& description, LogLevel level,
         const std::optional<Text>& group);
void logFailure(const Failure& failure, const std::optional<Text>& description, LogLevel level);

}  // namespace kelvane
