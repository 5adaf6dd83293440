#include "support/threads.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include "core/assertions.h"
#include "core/log.h"
#include "core/stack.h"
#include "support/system_threads.h"

namespace kelvane {

namespace {
constexpr char16_t kNoGroup[] = u"defbr";
constexpr char16_t kLumoGroup[] = u"lumothread";
}  // namespace

// A daemon system thread of a pool that runs one LumoThread's task after another.
class PooledWorker : public std::enable_shared_from_this<PooledWorker> {
public:
    enum State : int32_t { Idle = 0, Assigned = 1, Retired = 2 };

    PooledWorker(struct WorkerPool& pool, std::unique_ptr<NativeThread> thread)
        : pool_(pool), thread_(std::move(thread)) {}

    // Hands the LumoThread to this worker under the given worker name; false when the
    // worker has retired.
    bool offer(const Text& workerName, const std::shared_ptr<LumoThread>& lumo);
    void body();
    NativeThread& thread() { return *thread_; }

private:
    struct WorkerPool& pool_;
    std::unique_ptr<NativeThread> thread_;
    Monitor monitor_;
    std::shared_ptr<LumoThread> lumo_;
    State state_ = Idle;
};

struct WorkerPool {
    int32_t priority = kNormalPriority;
    Monitor monitor;
    std::vector<std::shared_ptr<PooledWorker>> all;
    std::vector<std::shared_ptr<PooledWorker>> idle;  // a stack: the last one idle goes first
    int64_t created = 0;
    int64_t handedOut = 0;
};

// The process-wide state of the thread layer and the operations on it. Made once by
// initThreads and never destroyed.
class ThreadLayer {
public:
    Monitor tableLock;
    ThreadTable table;
    int64_t threadCounter = 0;  // under tableLock
    std::atomic<int64_t> lumoCounter{1};
    std::atomic<bool> handlingUncaught{false};
    WorkerPool pools[kMaxPriority];
    NativeThread* startup = nullptr;
    std::function<void()> shutdownAction;
    std::function<Text()> memorySummary;
    Monitor hooksLock;  // guards the two hooks above

    explicit ThreadLayer(NativeThread* startupThread) : table(10), startup(startupThread) {
        table.setStartupThread(startupThread);
        startupThread->slot_ = 0;
        for (int32_t i = 0; i < kMaxPriority; ++i) pools[i].priority = i + 1;
    }

    static ThreadNames provideNames() {
        ThreadNameViews views = currentThreadNameViews();
        return {Text(views.name), Text(views.group)};
    }

    // A record named "Thread-" + the next number. Workers are the only threads started,
    // and they are daemons whoever creates them.
    std::unique_ptr<NativeThread> newThreadRecord(bool daemon) {
        int64_t n;
        {
            MonitorLock lock(tableLock);
            n = threadCounter++;
        }
        return std::make_unique<NativeThread>(u"Thread-" + decimalText(n), kNormalPriority, daemon);
    }

    // Starts the system thread of a record whose body is set.
    void startSystemThread(NativeThread& thread) {
        MonitorLock lock(tableLock);
        if (thread.handle_ != 0) throw ThreadStateError(Text(u"Thread already started: ") + thread.textForm());
        Text error;
        thread.event_ = systhreads::makeEvent(error);
        if (!thread.event_) throw NativeFault(error);
        uint32_t id = 0;
        uintptr_t handle = systhreads::start(&thread, &ThreadLayer::entry, id, error);
        if (handle == 0) {
            thread.event_.reset();
            throw NativeFault(u"Cannot start new thread" + error);
        }
        thread.handle_ = handle;
        thread.systemId_ = id;
        systhreads::applyPriority(handle, systemPriorityFor(thread.priority_));
        thread.slot_ = table.store(&thread);
    }

    static void entry(NativeThread* thread);
    static void init();
    static LumoThread* running(NativeThread* thread) { return thread != nullptr ? thread->running_ : nullptr; }
    static int32_t runAs(const std::function<int32_t()>& task, int32_t onFailure);
    static void prioritise(NativeThread& thread, int32_t priority);
    void endSystemThread(NativeThread& thread);

    std::shared_ptr<PooledWorker> takeWorker(int32_t priority) {
        WorkerPool& pool = pools[priority - 1];
        MonitorLock lock(pool.monitor);
        ++pool.handedOut;
        if (!pool.idle.empty()) {
            std::shared_ptr<PooledWorker> worker = std::move(pool.idle.back());
            pool.idle.pop_back();
            return worker;
        }
        std::unique_ptr<NativeThread> record = newThreadRecord(true);
        record->priority_ = pool.priority;
        auto worker = std::make_shared<PooledWorker>(pool, std::move(record));
        worker->thread().body_ = [worker] { worker->body(); };
        pool.all.push_back(worker);
        try {
            startSystemThread(worker->thread());
        } catch (...) {
            pool.all.pop_back();
            worker->thread().body_ = nullptr;
            throw;
        }
        ++pool.created;
        return worker;
    }

    void exitProcess(int32_t code) {
        std::function<void(int32_t)> hook = threadSettings().exitProcess;
        if (hook) {
            hook(code);
            return;
        }
        systhreads::exitProcess(code);
    }
};

namespace {

uintptr_t currentStackTop() {
    uintptr_t low = 0;
    uintptr_t high = 0;
    currentStackBounds(low, high);
    return high;
}

ThreadSettings& settingsObject() {
    static auto* settings = new ThreadSettings();  // never destroyed
    return *settings;
}

std::atomic<ThreadLayer*> g_layer{nullptr};
std::atomic<void (*)()> g_startHook{nullptr};

ThreadLayer& layer() {
    ThreadLayer* l = g_layer.load();
    if (l == nullptr) throw ThreadStateError(Text(u"The thread layer has not been set up"));
    return *l;
}

// Logs, or does nothing when logging itself fails (memory may have run out): what the
// caller does next must happen all the same.
// The description is the text, followed by the current thread's name when asked for.
void logGuarded(const Failure& failure, const char16_t* description, bool withThreadName,
                const char16_t* group) noexcept {
    try {
        Text text(description);
        if (withThreadName) text += currentThreadName();
        log(LogMessage(failure), text, Level::Error, Text(group));
    } catch (...) {
    }
}

// The failure that escaped a task, as a Failure of this system.
template <typename Handler>
void runGuarded(const std::function<void()>& task, Handler onFailure) {
    try {
        task();
    } catch (...) {
        withCurrentFailure(onFailure);
    }
}

}  // namespace

// ---- NativeThread, ThreadTable, priorities

NativeThread::NativeThread(Text name, int32_t priority, bool daemon)
    : name_(std::move(name)), priority_(priority), daemon_(daemon) {}

NativeThread::~NativeThread() = default;

ThreadTable::ThreadTable(int32_t slots) : slots_(static_cast<size_t>(std::max<int32_t>(slots, 2)), nullptr) {}

void ThreadTable::setStartupThread(NativeThread* thread) {
    slots_[0] = thread;
}

int32_t ThreadTable::store(NativeThread* thread) {
    const int32_t n = size();
    for (int32_t i = 0; i < n; ++i) {
        const int32_t slot = (nextFree_ + i) % n;
        if (slots_[static_cast<size_t>(slot)] == nullptr) {
            slots_[static_cast<size_t>(slot)] = thread;
            nextFree_ = (slot + 1) % n;
            return slot;
        }
    }
    slots_.resize(static_cast<size_t>(n) * 2, nullptr);
    slots_[static_cast<size_t>(n)] = thread;
    nextFree_ = n + 1;
    return n;
}

void ThreadTable::clear(int32_t slot, const NativeThread* thread) {
    NativeThread* held = slot >= 0 && slot < size() ? slots_[static_cast<size_t>(slot)] : nullptr;
    if (held != thread) {
        throw NativeFault(u"Thread table slot " + decimalText(slot) + u" holds " +
                          (held != nullptr ? held->textForm() : Text(u"nothing")) + u", not " +
                          (thread != nullptr ? thread->textForm() : Text(u"nothing")));
    }
    slots_[static_cast<size_t>(slot)] = nullptr;
}

NativeThread* ThreadTable::at(int32_t slot) const {
    return slot >= 0 && slot < size() ? slots_[static_cast<size_t>(slot)] : nullptr;
}

bool ThreadTable::hasOtherNonDaemon(const NativeThread* except) const {
    return std::any_of(slots_.begin(), slots_.end(),
                       [except](NativeThread* t) { return t != nullptr && t != except && !t->daemon(); });
}

SystemPriority systemPriorityFor(int32_t priority) {
    if (priority <= 1) return SystemPriority::Lowest;
    if (priority <= 4) return SystemPriority::BelowNormal;
    if (priority == 5) return SystemPriority::Normal;
    if (priority <= 9) return SystemPriority::AboveNormal;
    return SystemPriority::Highest;
}

// ---- system threads

void ThreadLayer::entry(NativeThread* thread) {
    thread->stackTop_ = currentStackTop();
    if (void (*hook)() = g_startHook.load()) hook();
    systhreads::setCurrent(thread);
    bindCurrentThreadWaiter(thread->event_.get());
    ThreadLayer& l = *g_layer.load();
    {
        // Runs only once the starter has put the record in the table.
        MonitorLock lock(l.tableLock);
    }
    // The body owns what owns the record (a worker); it is dropped last.
    std::function<void()> body = std::move(thread->body_);
    runGuarded(body, [](const Failure& failure) { uncaughtFailure(failure); });
    l.endSystemThread(*thread);
    bindCurrentThreadWaiter(nullptr);
    systhreads::setCurrent(nullptr);
    body = nullptr;
}

void ThreadLayer::endSystemThread(NativeThread& thread) {
    bool lastProgramThread = false;
    {
        MonitorLock lock(tableLock);
        table.clear(thread.slot_, &thread);
        lastProgramThread = !thread.daemon_ && !table.hasOtherNonDaemon(&thread);
        systhreads::closeHandle(thread.handle_);
        thread.handle_ = 0;
    }
    if (lastProgramThread) exitProcess(0);
}

// ---- LumoThread

LumoThread::LumoThread(int32_t priority, Text name, std::shared_ptr<ThreadGroup> group, std::function<void()> task)
    : priority_(priority), name_(std::move(name)), group_(std::move(group)), task_(std::move(task)) {}

std::shared_ptr<LumoThread> LumoThread::create(int32_t priority, const Text& namePrefix, std::function<void()> task) {
    if (priority < kMinPriority || priority > kMaxPriority)
        failAssertion(u"Thread priority out of range: " + decimalText(priority));
    ThreadLayer* l = g_layer.load();
    const int64_t number = l != nullptr ? l->lumoCounter.fetch_add(1) : 0;
    std::shared_ptr<ThreadGroup> group;
    if (LumoThread* running = currentLumoThread()) {
        group = running->group_;
    } else {
        NativeThread* native = currentNativeThread();
        group = std::make_shared<ThreadGroup>(native != nullptr ? native->name() : Text());
    }
    return std::shared_ptr<LumoThread>(
        new LumoThread(priority, namePrefix + u"-" + decimalText(number), std::move(group), std::move(task)));
}

LumoThread::State LumoThread::state() {
    MonitorLock lock(monitor_);
    return state_;
}

void LumoThread::join(int32_t millis) {
    MonitorLock lock(monitor_);
    if (millis <= 0) {
        while (state_ != Finished) monitor_.wait(0);
    } else if (state_ != Finished) {
        monitor_.wait(millis);
    }
}

// ---- workers

bool PooledWorker::offer(const Text& workerName, const std::shared_ptr<LumoThread>& lumo) {
    MonitorLock lock(monitor_);
    if (state_ == Retired) return false;
    if (state_ != Idle) failAssertion(Text(u"Not in waiting state"));
    thread_->name_ = workerName;
    lumo_ = lumo;
    state_ = Assigned;
    monitor_.notify();
    return true;
}

void PooledWorker::body() {
    std::shared_ptr<PooledWorker> self = shared_from_this();
    for (;;) {
        std::shared_ptr<LumoThread> lumo;
        {
            MonitorLock lock(monitor_);
            if (state_ == Idle) monitor_.wait(threadSettings().workerIdleMillis);
            if (state_ != Assigned) {
                state_ = Retired;
                break;
            }
            lumo = lumo_;
        }
        thread_->running_ = lumo.get();
        runGuarded(lumo->task_, [](const Failure& failure) {
            logGuarded(failure, u"Caught on toplevel in reusablethread ", true, kLumoGroup);
            uncaughtFailure(failure);
        });
        thread_->running_ = nullptr;
        {
            MonitorLock lock(lumo->monitor_);
            thread_->name_ = u"Sleeping LumoThread";
            lumo->state_ = LumoThread::Finished;
            lumo->monitor_.notifyAll();
        }
        {
            MonitorLock lock(monitor_);
            lumo_.reset();
            state_ = Idle;
        }
        MonitorLock lock(pool_.monitor);
        pool_.idle.push_back(self);
    }
    MonitorLock lock(pool_.monitor);
    auto drop = [&self](std::vector<std::shared_ptr<PooledWorker>>& list) {
        list.erase(std::remove(list.begin(), list.end(), self), list.end());
    };
    drop(pool_.idle);
    drop(pool_.all);
}

void LumoThread::start() {
    ThreadLayer& l = layer();
    MonitorLock lock(monitor_);
    if (state_ != New) throw ThreadStateError(u"Thread " + name_ + u" was started before");
    state_ = Started;
    const Text workerName = group_->name().empty() ? name_ : group_->name() + u"/" + name_;
    for (;;) {
        std::shared_ptr<PooledWorker> worker = l.takeWorker(priority_);
        if (worker->offer(workerName, shared_from_this())) {
            worker_ = worker;
            return;
        }
    }
}

// ---- process-wide operations

ThreadSettings& threadSettings() {
    return settingsObject();
}

void initThreads() {
    ThreadLayer::init();
}

void ThreadLayer::init() {
    if (g_layer.load() != nullptr) return;
    systhreads::initSlot();
    auto* startup = new NativeThread(u"Main", kNormalPriority, false);  // never destroyed
    Text error;
    startup->event_ = systhreads::makeEvent(error);
    if (!startup->event_)
        throw SystemError(u"Creating main-thread semaphore", 0, error, u"Creating main-thread semaphore" + error);
    startup->handle_ = systhreads::currentHandle(error);
    if (startup->handle_ == 0)
        throw SystemError(u"Getting main-thread handle", 0, error, u"Getting main-thread handle" + error);
    startup->stackTop_ = currentStackTop();
    startup->systemId_ = systhreads::currentId();
    systhreads::setCurrent(startup);
    bindCurrentThreadWaiter(startup->event_.get());
    g_layer.store(new ThreadLayer(startup));  // never destroyed
    setThreadNameProvider(&ThreadLayer::provideNames);
}

NativeThread* currentNativeThread() noexcept {
    return g_layer.load() != nullptr ? systhreads::current() : nullptr;
}

LumoThread* currentLumoThread() noexcept {
    return ThreadLayer::running(currentNativeThread());
}

ThreadNameViews currentThreadNameViews() noexcept {
    NativeThread* native = currentNativeThread();
    if (native == nullptr) return {std::u16string_view(), kNoGroup};
    if (LumoThread* lumo = currentLumoThread()) return {lumo->name(), lumo->group()->name()};
    return {native->name(), kNoGroup};
}

Text currentThreadName() {
    return Text(currentThreadNameViews().name);
}
Text currentThreadGroupName() {
    return Text(currentThreadNameViews().group);
}

int32_t runAsLumoThread(const std::function<int32_t()>& task, int32_t onFailure) {
    return ThreadLayer::runAs(task, onFailure);
}

int32_t ThreadLayer::runAs(const std::function<int32_t()>& task, int32_t onFailure) {
    NativeThread* native = currentNativeThread();
    if (native == nullptr) throw ThreadStateError(Text(u"The thread layer has not been set up"));
    if (native->running_ != nullptr) return task();
    std::shared_ptr<LumoThread> lumo = LumoThread::create(native->priority(), native->name(), nullptr);
    native->running_ = lumo.get();
    {
        MonitorLock lock(lumo->monitor_);
        lumo->state_ = LumoThread::Started;
    }
    int32_t result = onFailure;
    runGuarded([&] { result = task(); },
               [&](const Failure& failure) {
                   logGuarded(failure, u"Caught on toplevel in lumothread ", true, u"LumoThread");
                   uncaughtFailure(failure);
                   result = onFailure;
               });
    {
        MonitorLock lock(lumo->monitor_);
        lumo->state_ = LumoThread::Finished;
        lumo->monitor_.notifyAll();
    }
    native->running_ = nullptr;
    return result;
}

void uncaughtFailure(const Failure& failure) {
    logGuarded(failure, u"In LumoThread default uncaughtException handler", false, kLumoGroup);
    ThreadLayer& l = layer();
    if (l.handlingUncaught.exchange(true)) return;
    try {
        std::function<void()> action;
        std::function<Text()> summary;
        {
            MonitorLock lock(l.hooksLock);
            action = l.shutdownAction;
            summary = l.memorySummary;
        }
        std::shared_ptr<LumoThread> shutdownThread = LumoThread::create(kNormalPriority, u"shutdownlog", [action, &l] {
            if (action) action();
            l.exitProcess(0);
        });
        shutdownThread->start();
        if (dynamic_cast<const OutOfMemoryError*>(&failure) != nullptr && summary)
            log(LogMessage(summary()), Level::Info, kLumoGroup);
    } catch (...) {
        l.exitProcess(0);
        return;
    }
    sleep(threadSettings().uncaughtGraceMillis);
    l.exitProcess(0);
}

void setShutdownAction(std::function<void()> action) {
    ThreadLayer& l = layer();
    MonitorLock lock(l.hooksLock);
    l.shutdownAction = std::move(action);
}

void setMemorySummary(std::function<Text()> summary) {
    ThreadLayer& l = layer();
    MonitorLock lock(l.hooksLock);
    l.memorySummary = std::move(summary);
}

void setThreadStartHook(void (*hook)()) {
    g_startHook.store(hook);
}

void setPriority(NativeThread& thread, int32_t priority) {
    ThreadLayer::prioritise(thread, priority);
}

void ThreadLayer::prioritise(NativeThread& thread, int32_t priority) {
    if (priority < kMinPriority || priority > kMaxPriority)
        throw InvalidArgumentError(u"Thread priority " + decimalText(priority) + u" is not between 1 and 10");
    ThreadLayer& l = layer();
    MonitorLock lock(l.tableLock);
    thread.priority_ = priority;
    if (thread.handle_ != 0) systhreads::applyPriority(thread.handle_, systemPriorityFor(priority));
}

void sleep(int64_t millis) {
    if (millis < 0) {
        check(false, Text(u"Negative sleep parameter"));
        return;
    }
    if (millis == 0) return;
    systhreads::sleepMillis(static_cast<uint32_t>(static_cast<uint64_t>(millis) & 0xffffffffu));
}

void waitOn(Monitor& monitor, int64_t millis) {
    if (millis < 0) throw InvalidArgumentError(u"Negative wait time-out: " + decimalText(millis));
    const auto low = static_cast<uint32_t>(static_cast<uint64_t>(millis) & 0xffffffffu);
    monitor.wait(static_cast<int32_t>(low));
}

PoolFigures poolFigures(int32_t priority) {
    if (priority < kMinPriority || priority > kMaxPriority)
        throw InvalidArgumentError(u"Thread priority " + decimalText(priority) + u" is not between 1 and 10");
    WorkerPool& pool = layer().pools[priority - 1];
    MonitorLock lock(pool.monitor);
    return {static_cast<int32_t>(pool.all.size()), static_cast<int32_t>(pool.idle.size()), pool.created,
            pool.handedOut};
}

int32_t liveThreadCount() {
    ThreadLayer& l = layer();
    MonitorLock lock(l.tableLock);
    int32_t count = 0;
    for (int32_t i = 0; i < l.table.size(); ++i)
        if (l.table.at(i) != nullptr) ++count;
    return count;
}

void resetThreadsForTesting() {
    ThreadLayer& l = layer();
    l.handlingUncaught.store(false);
    l.lumoCounter.store(1);
}

}  // namespace kelvane
