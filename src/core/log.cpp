/*
 * Carries a log call from any thread to the console and file senders and formats levels, types and
 * failures as text. The free log functions all lead to the one logger, which numbers the entry,
 * drops it while inactive, adds thread names and time, and hands it to the enabled senders. A
 * short state lock guards counter, switches and senders, while a separate dispatch lock covers the
 * writing. Nothing reaches a sender until activate() has been called and a sender is set.
 */
#include "core/log.h"

#include <atomic>
#include <chrono>

#include "core/log_groups.h"

namespace kelvane {
namespace {

// Null until a provider is installed; atomic because threads read it without a lock.
std::atomic<ThreadNameProvider> g_provider{nullptr};

// Keeps names and groups on one line: "worker\n2" becomes "worker".
Text cutAtLineFeed(const Text& t) {
    auto pos = t.find(u'\n');
    return pos == Text::npos ? t : t.substr(0, pos);
}

}  // namespace

Text levelName(LogLevel level) {
    // Higher bits are ignored for the name but kept in the default text: 133 (128 + 5) gives
    // "ERROR", while 134 gives "UNDEFINED(134)".
    switch (level & 0x7f) {
        case 5:
            return u"ERROR";
        case 10:
            return u"WARNING";
        case 12:
            return u"PROBLEM";
        case 15:
            return u"INFO";
        case 20:
            return u"DEBUG";
        case 100:
            return u"UNIMPORTANT";
        default:
            return u"UNDEFINED(" + decimalText(level) + u")";
    }
}

Text logTypeName(int16_t type) {
    switch (type) {
        case 1:
            return u"NORMAL";
        case 3:
            return u"STATISTIC";
        case 4:
            return u"SESSIONSTAT";
        default:
            return u"UNDEFINED(" + decimalText(type) + u")";
    }
}

Text failureText(const LogMessage& failure) {
    Text out = failure.textForm() + u"\r\n";
    const StackTrace& stack = failure.stack();
    if (!stack.captured) {
        out += u"\t(No stacktrace available)\r\n";
    } else if (stack.frames.empty()) {
        out += u"\t(Empty stacktrace)\r\n";
    } else {
        // Zero addresses are dropped before the lookup, so they get no line of their own.
        std::vector<uintptr_t> frames;
        for (uintptr_t f : stack.frames)
            if (f != 0) frames.push_back(f);
        for (const Text& location : locateFrames(frames)) out += u"\tat " + location + u"\r\n";
    }
    out += u"(Deobfuscation file: " + Text(build::kPlatformName) + u":" + build::kMapFileName + u")\r\n";
    return out;
}

Text failureText(const Failure& failure) {
    return failureText(LogMessage(failure));
}

void setThreadNameProvider(ThreadNameProvider provider) {
    g_provider.store(provider);
}

ThreadNames currentThreadNames() {
    // Loaded once into a local, so the pointer tested is the pointer called even if another thread
    // replaces it meanwhile.
    if (ThreadNameProvider provider = g_provider.load()) return provider();
    return {u"Main", u"defbr"};
}

int64_t systemMillis() {
    using namespace std::chrono;
    // This is the wall clock, so a clock adjustment can make later entries carry earlier times.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

namespace {

// A function-local static is set on first use, so a static initializer elsewhere that asks early
// still gets a valid start time.
std::atomic<int64_t>& startTimeSlot() {
    static std::atomic<int64_t> start{systemMillis()};
    return start;
}

// Taken while the runtime sets up its static data, before anything logs.
[[maybe_unused]] const int64_t kStartTimeTaken = startTimeSlot().load();

}  // namespace

int64_t processStartTime() {
    return startTimeSlot().load();
}

void setProcessStartTimeForTesting(int64_t millis) {
    startTimeSlot().store(millis);
}

NoServerLogInstance& NoServerLogInstance::instance() {
    // Left alive on purpose, so destructors running at process exit can still log.
    static NoServerLogInstance* logger = new NoServerLogInstance();  // never destroyed
    return *logger;
}

// The start time is taken first, should the logger be the first thing made.
NoServerLogInstance::NoServerLogInstance() : creationTime_((processStartTime(), systemMillis())) {}

void NoServerLogInstance::log(const LogMessage& message, const std::optional<Text>& description, LogLevel level,
                              const std::optional<Text>& group) {
    int64_t number;
    bool isActive;
    {
        MonitorLock lock(stateLock_);
        // The number is drawn even while inactive: after three dropped entries, the first one
        // logged after activate() carries 3.
        number = counter_;
        // Added as unsigned because overflow of a signed counter would be undefined.
        counter_ = static_cast<int64_t>(static_cast<uint64_t>(counter_) + 1);
        isActive = active_;
    }
    if (!isActive) return;

    ThreadNames names = currentThreadNames();
    LogEntry entry;
    entry.threadName = cutAtLineFeed(names.name);
    entry.threadGroupName = cutAtLineFeed(names.group);
    entry.group = group ? cutAtLineFeed(*group) : Text();
    entry.message = message;
    entry.description = description.value_or(Text());
    entry.level = level;
    entry.sequenceNumber = number;
    entry.time = systemMillis();

    // Keeps entries from different threads from mixing in the output. Number and time were taken
    // earlier, so two threads racing here can deliver number 8 before number 7.
    MonitorLock dispatch(dispatchLock_);
    std::shared_ptr<LogSender> console;
    std::shared_ptr<LogSender> file;
    bool toConsole;
    bool toFile;
    {
        // Copies the senders and switches, then releases the state lock before writing, since a
        // sender may log or call the logger itself. The shared pointers keep a sender alive even
        // if it is replaced during the write.
        MonitorLock lock(stateLock_);
        console = console_;
        file = file_;
        toConsole = consoleEnabled_;
        toFile = fileEnabled_;
    }
    if (toConsole && console) console->write(entry);
    if (toFile && file) file->write(entry);
}

void NoServerLogInstance::activate() {
    // Entries dropped before this point are not kept or replayed.
    MonitorLock lock(stateLock_);
    active_ = true;
}

bool NoServerLogInstance::active() const {
    MonitorLock lock(stateLock_);
    return active_;
}

int64_t NoServerLogInstance::sequenceCounter() const {
    MonitorLock lock(stateLock_);
    return counter_;
}

void NoServerLogInstance::setConsoleSender(std::shared_ptr<LogSender> sender) {
    // Takes only the state lock, so an entry already being dispatched may still reach the previous
    // sender after this returns. A null sender turns the output off.
    MonitorLock lock(stateLock_);
    console_ = std::move(sender);
}

void NoServerLogInstance::setFileSender(std::shared_ptr<LogSender> sender) {
    MonitorLock lock(stateLock_);
    file_ = std::move(sender);
}

std::shared_ptr<LogSender> NoServerLogInstance::consoleSender() const {
    MonitorLock lock(stateLock_);
    return console_;
}

std::shared_ptr<LogSender> NoServerLogInstance::fileSender() const {
    MonitorLock lock(stateLock_);
    return file_;
}

void NoServerLogInstance::setConsoleEnabled(bool on) {
    // The switch is independent of the sender: enabling an output without a sender writes nothing,
    // and disabling it keeps the sender for later.
    MonitorLock lock(stateLock_);
    consoleEnabled_ = on;
}

void NoServerLogInstance::setFileEnabled(bool on) {
    MonitorLock lock(stateLock_);
    fileEnabled_ = on;
}

bool NoServerLogInstance::consoleEnabled() const {
    MonitorLock lock(stateLock_);
    return consoleEnabled_;
}

bool NoServerLogInstance::fileEnabled() const {
    MonitorLock lock(stateLock_);
    return fileEnabled_;
}

void NoServerLogInstance::resetForTesting() {
    // The creation time and the process start time keep their values.
    MonitorLock lock(stateLock_);
    counter_ = 0;
    active_ = false;
    consoleEnabled_ = true;
    fileEnabled_ = false;
    console_.reset();
    file_.reset();
}

void log(const LogMessage& message) {
    NoServerLogInstance::instance().log(message, std::nullopt, Level::Info, std::nullopt);
}

void log(const LogMessage& message, LogLevel level) {
    NoServerLogInstance::instance().log(message, std::nullopt, level, std::nullopt);
}

void log(const LogMessage& message, LogLevel level, const std::optional<Text>& group) {
    NoServerLogInstance::instance().log(message, std::nullopt, level, group);
}

void log(const LogMessage& message, const std::optional<Text>& description, LogLevel level,
         const std::optional<Text>& group) {
    NoServerLogInstance::instance().log(message, description, level, group);
}

void logFailure(const Failure& failure, const std::optional<Text>& description, LogLevel level) {
    // The group is fixed here; the failure's text and stack are copied into the message, so the
    // entry does not depend on the exception's lifetime.
    NoServerLogInstance::instance().log(LogMessage(failure), description, level, LogGroup::Throwable);
}

}  // namespace kelvane
