#include "support/uncaught_failure.h"

#include <atomic>

#include "core/log.h"
#include "core/log_groups.h"
#include "support/thread_table.h"
#include "support/threads.h"

namespace kelvane {
namespace threadlayer {
namespace {

// The handler's process-wide state: made on first use, never destroyed.
struct Handler {
    std::atomic<bool> handling{false};
    Monitor hooksLock;  // guards the two hooks
    std::function<void()> shutdownAction;
    std::function<Text()> memorySummary;
};

Handler& handler() {
    static auto* state = new Handler();
    return *state;
}

// Logs, or does nothing when logging itself fails (memory may have run out): what the
// caller does next must happen all the same. The description is the text, followed by
// the current thread's name when asked for.
void logGuarded(const Failure& failure, const char16_t* description, bool withThreadName,
                const char16_t* group) noexcept {
    try {
        Text text(description);
        if (withThreadName) text += currentThreadName();
        log(LogMessage(failure), text, Level::Error, Text(group));
    } catch (...) {
    }
}

// Starts the thread that shuts the log down and exits, and logs the memory summary of
// an OutOfMemoryError.
void startShutdown(const Failure& failure) {
    Handler& h = handler();
    std::function<void()> action;
    std::function<Text()> summary;
    {
        MonitorLock lock(h.hooksLock);
        action = h.shutdownAction;
        summary = h.memorySummary;
    }
    std::shared_ptr<LumoThread> shutdownThread = LumoThread::create(kNormalPriority, u"shutdownlog", [action] {
        if (action) action();
        exitProcess(0);
    });
    shutdownThread->start();
    if (failure.typeNumber() == OutOfMemoryError::kTypeNumber && summary)
        log(LogMessage(summary()), Level::Info, LogGroup::LumoThread);
}

}  // namespace

bool runAtToplevel(const std::function<void()>& task, const char16_t* description, const char16_t* group) {
    try {
        task();
        return true;
    } catch (...) {
        withCurrentFailure([&](const Failure& failure) {
            if (description != nullptr) logGuarded(failure, description, true, group);
            uncaughtFailure(failure);
        });
        return false;
    }
}

void resetUncaughtForTesting() {
    handler().handling.store(false);
}

}  // namespace threadlayer

void uncaughtFailure(const Failure& failure) {
    using namespace threadlayer;
    logGuarded(failure, u"In LumoThread default uncaughtException handler", false, LogGroup::LumoThread);
    systemThreads();  // ThreadStateError before initThreads
    if (handler().handling.exchange(true)) return;
    try {
        startShutdown(failure);
    } catch (...) {
        exitProcess(0);
        return;
    }
    sleep(threadSettings().uncaughtGraceMillis);
    exitProcess(0);
}

void setShutdownAction(std::function<void()> action) {
    threadlayer::systemThreads();  // ThreadStateError before initThreads
    threadlayer::Handler& h = threadlayer::handler();
    MonitorLock lock(h.hooksLock);
    h.shutdownAction = std::move(action);
}

void setMemorySummary(std::function<Text()> summary) {
    threadlayer::systemThreads();  // ThreadStateError before initThreads
    threadlayer::Handler& h = threadlayer::handler();
    MonitorLock lock(h.hooksLock);
    h.memorySummary = std::move(summary);
}

}  // namespace kelvane
