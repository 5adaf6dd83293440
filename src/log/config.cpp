#include "log/config.h"

#include "core/build_info.h"
#include "core/log_groups.h"
#include "core/monitor.h"
#include "data/xml/attributes.h"
#include "support/dates.h"

namespace kelvane {
namespace {

XmlNodePtr switchNode(const char16_t* name, bool enabled) {
    auto node = std::make_shared<XmlNode>(Text(name));
    node->setAttribute(u"enabled", enabled ? u"true" : u"false");
    return node;
}

// The shutdown state: 10000 running, 10002 shutting down, 40001 shut down.
constexpr int kRunning = 10000;
constexpr int kShuttingDown = 10002;
constexpr int kShutDown = 40001;

// One Monitor guards state, actions and flusher. The state moves from kRunning to kShuttingDown to
// kShutDown, and goes back only through resetShutdownForTesting.
struct ShutdownState {
    Monitor lock;  // also notified when the state changes
    int state = kRunning;
    std::vector<std::function<void()>> actions;
    std::function<void()> flusher;
};

// Created on first use and kept on the heap, so that no static destructor can remove it while an
// exit handler still flushes through it.
ShutdownState& shutdownState() {
    static auto* state = new ShutdownState();  // never destroyed: used until exit
    return *state;
}

}  // namespace

// The environment value can add file logging but cannot take away what the option switched on.
// Matching is by substring: "logfile,console" sets file and console, while "File" sets nothing.
LogSwitches readLogSwitches(const std::optional<Text>& environmentValue, bool logfileOption) {
    LogSwitches switches;
    switches.file = logfileOption;
    if (environmentValue) {
        const Text& value = *environmentValue;
        switches.file = switches.file || value.find(u"file") != Text::npos;
        switches.console = value.find(u"console") != Text::npos;
        switches.noHandler = value.find(u"nohandler") != Text::npos;
    }
    return switches;
}

XmlNodePtr buildLogConfiguration(bool fileEnabled, bool consoleEnabled) {
    auto log = std::make_shared<XmlNode>(Text(u"log"));
    log->addChild(switchNode(u"console", consoleEnabled));
    log->addChild(switchNode(u"file", fileEnabled));
    auto root = std::make_shared<XmlNode>(Text(u"e"));
    root->addChild(log);
    return root;
}

// The initial field values of LogFileSettings serve as the defaults passed to the readers, so
// changing a default there changes it here too.
LogFileSettings readLogFileSettings(const XmlNode& file) {
    LogFileSettings settings;
    settings.nodate = booleanAttributeAt(file, u"nodate", settings.nodate);
    settings.rotationSize = longAttribute(file, u"rotationsize", settings.rotationSize);
    settings.rotationCount = intAttribute(file, u"rotationcount", settings.rotationCount);
    settings.logPath = file.getAttribute(u"logpath");
    return settings;
}

void applyLogConfiguration(const XmlNode& root, NoServerLogInstance& logger, LogOutputs& outputs) {
    XmlNodePtr log = root.findChild(u"log");
    if (!log) return;
    XmlNodePtr console = log->findChild(u"console");
    const bool consoleOn = console && booleanAttribute(*console, u"enabled", false);
    logger.setConsoleEnabled(consoleOn);
    if (consoleOn && !logger.consoleSender()) logger.setConsoleSender(outputs.makeConsole());
    XmlNodePtr file = log->findChild(u"file");
    bool fileOn = false;
    if (file && booleanAttribute(*file, u"enabled", false)) {
        logger.setFileSender(outputs.makeFile(readLogFileSettings(*file)));
        logger.setFileEnabled(true);
        fileOn = true;
    }
    if (consoleOn || fileOn) logger.activate();
    kelvane::log(u"NoServerLogInstance start for " + decimalText(logger.logType()), Level::Debug,
                 LogGroup::LogInstance);
}

LogFileSender::Identity logFileIdentity(const NoServerLogInstance& logger) {
    return {logTypeName(logger.logType()), logger.programName(), processStartTime(), logger.creationTime()};
}

std::vector<Text> startupEntryTexts(TextView osVersionText, uint32_t processId) {
    return {
        u"Platform:" + Text(build::kPlatformName) + u". Version:" + Text(osVersionText) + u". Processid:" +
            decimalText(processId) + u". Runtime:LumoLRT 100115. RuntimeArgs:NA",
        u"This is " + Text(build::kProgramName) + u" (noHttpLog) " + build::kBuildNumberText + u" built " +
            formatDate(build::kBuildTimeMillis, u"yyyy-MM-dd HH:mm:ss z") + u" from tiv100",
        u"@#$ Log obfuscation key " + Text(build::kPlatformName) + u":" + build::kStringsFileName + u" $#@",
    };
}

// Actions run on the first caller's thread without the lock. An action must not call shutdown()
// itself: the state stays kShuttingDown until the actions have returned, so that call would wait
// for its own caller.
bool shutdown() {
    log(Text(u"Shutdown called"), Level::Info, LogGroup::LogShutdown);
    ShutdownState& s = shutdownState();
    bool first = false;
    std::vector<std::function<void()>> actions;
    {
        MonitorLock lock(s.lock);
        while (s.state == kShuttingDown) s.lock.wait(0);
        if (s.state == kRunning) {
            s.state = kShuttingDown;
            // Taking the whole list leaves s.actions empty, so an action that registers another
            // one does not change the vector being looped over.
            actions.swap(s.actions);
            first = true;
        }
    }
    if (first) {
        for (auto& action : actions) action();
        MonitorLock lock(s.lock);
        s.state = kShutDown;
        // Wakes the callers waiting above, which then see kShutDown, leave first false and go on
        // to the flush.
        s.lock.notifyAll();
    }
    flushLogOutputs();
    return first;
}

void addShutdownAction(std::function<void()> action) {
    ShutdownState& s = shutdownState();
    MonitorLock lock(s.lock);
    s.actions.push_back(std::move(action));
}

void setLogFlusher(std::function<void()> flusher) {
    ShutdownState& s = shutdownState();
    MonitorLock lock(s.lock);
    s.flusher = std::move(flusher);
}

// The flusher is copied under the lock and called outside it, so a slow flush does not block other
// users of the shutdown state.
void flushLogOutputs() {
    std::function<void()> flusher;
    {
        ShutdownState& s = shutdownState();
        MonitorLock lock(s.lock);
        flusher = s.flusher;
    }
    if (flusher) flusher();
}

void resetShutdownForTesting() {
    ShutdownState& s = shutdownState();
    MonitorLock lock(s.lock);
    s.state = kRunning;
    s.actions.clear();
    s.flusher = nullptr;
}

}  // namespace kelvane
