// The thread layer's front: LumoThreads, runAsLumoThread, the set-up, the names log
// entries show, sleep and waits. Its pieces: the thread table and the system threads
// (thread_table.h), the worker pools (worker_pools.h), the uncaught-failure handler
// (uncaught_failure.h).
#include "support/threads.h"

#include <atomic>

#include "core/assertions.h"
#include "core/log.h"
#include "core/log_groups.h"
#include "support/system_threads.h"
#include "support/thread_table.h"
#include "support/uncaught_failure.h"
#include "support/worker_pools.h"

namespace kelvane {

namespace {

constexpr char16_t kNoGroup[] = u"defbr";

std::atomic<bool> g_setUp{false};
std::atomic<int64_t> g_lumoCounter{1};

ThreadSettings& settingsObject() {
    static auto* settings = new ThreadSettings();  // never destroyed
    return *settings;
}

ThreadNames provideNames() {
    ThreadNameViews views = currentThreadNameViews();
    return {Text(views.name), Text(views.group)};
}

}  // namespace

// ---- LumoThread

LumoThread::LumoThread(int32_t priority, Text name, std::shared_ptr<ThreadGroup> group, std::function<void()> task)
    : priority_(priority), name_(std::move(name)), group_(std::move(group)), task_(std::move(task)) {}

std::shared_ptr<LumoThread> LumoThread::create(int32_t priority, const Text& namePrefix, std::function<void()> task) {
    if (priority < kMinPriority || priority > kMaxPriority)
        failAssertion(u"Thread priority out of range: " + decimalText(priority));
    // A number is taken only after the priority check, so a rejected call uses none up. Before the
    // set-up the suffix is 0 and the counter stays put, so the first thread after it still gets 1.
    const int64_t number = g_setUp.load() ? g_lumoCounter.fetch_add(1) : 0;
    std::shared_ptr<ThreadGroup> group;
    if (LumoThread* running = currentLumoThread()) {
        group = running->group_;
    } else {
        NativeThread* native = currentNativeThread();
        // A thread without a record gives a group with an empty name; start then names the worker
        // net-3 instead of, say, Main/net-3.
        group = std::make_shared<ThreadGroup>(native != nullptr ? native->name() : Text());
    }
    return std::shared_ptr<LumoThread>(
        new LumoThread(priority, namePrefix + u"-" + decimalText(number), std::move(group), std::move(task)));
}

LumoThread::State LumoThread::state() {
    MonitorLock lock(monitor_);
    return state_;
}

void LumoThread::begin() {
    MonitorLock lock(monitor_);
    if (state_ != New) throw ThreadStateError(u"Thread " + name_ + u" was started before");
    state_ = Started;
}

// runHere passes null, because its system thread is not a pooled worker and keeps its own name.
void LumoThread::finish(NativeThread* worker) {
    MonitorLock lock(monitor_);
    if (worker != nullptr) worker->rename(Text(u"Sleeping LumoThread"));
    state_ = Finished;
    monitor_.notifyAll();
}

void LumoThread::join(int32_t millis) {
    MonitorLock lock(monitor_);
    // Without a limit the state is tested again after each wake-up, and joining a thread that
    // nobody starts blocks for good. With a limit there is a single wait, so join(50) can return
    // while the task still runs; the caller has to ask state() to tell.
    if (millis <= 0) {
        while (state_ != Finished) monitor_.wait(0);
    } else if (state_ != Finished) {
        monitor_.wait(millis);
    }
}

void LumoThread::start() {
    threadlayer::WorkerPools& pools = threadlayer::workerPools();
    MonitorLock lock(monitor_);
    if (state_ != New) throw ThreadStateError(u"Thread " + name_ + u" was started before");
    state_ = Started;
    const Text workerName = group_->name().empty() ? name_ : group_->name() + u"/" + name_;
    // The monitor stays held until worker_ is set, so finish on a fast worker has to wait and
    // cannot mark the thread Finished before that.
    worker_ = pools.run(shared_from_this(), workerName);
}

void LumoThread::runOn(NativeThread& worker) {
    worker.setRunning(this);
    threadlayer::runAtToplevel(task_, u"Caught on toplevel in reusablethread ", LogGroup::LumoThread);
    // Cleared before finish wakes the joiners, so the worker no longer points at this object when
    // one of them lets go of it.
    worker.setRunning(nullptr);
    finish(&worker);
}

int32_t LumoThread::runHere(NativeThread& native, const std::function<int32_t()>& task, int32_t onFailure) {
    // runAsLumoThread comes here only when nothing is running on this thread, so create makes a
    // new group named after it: Main gives Main-1 in group Main. The object gets no task of its
    // own, since the lambda below calls the one passed in.
    std::shared_ptr<LumoThread> lumo = create(native.priority(), native.name(), nullptr);
    native.setRunning(lumo.get());
    lumo->begin();
    int32_t result = onFailure;
    if (!threadlayer::runAtToplevel([&] { result = task(); }, u"Caught on toplevel in lumothread ",
                                    LogGroup::LumoThreadTask))
        result = onFailure;
    lumo->finish(nullptr);
    native.setRunning(nullptr);
    return result;
}

// ---- process-wide operations

ThreadSettings& threadSettings() {
    return settingsObject();
}

void initThreads() {
    if (g_setUp.load()) return;
    systhreads::initSlot();
    auto* startup = new NativeThread(u"Main", kNormalPriority, false);  // never destroyed
    Text error;
    startup->setEvent(systhreads::makeEvent(error));
    if (startup->event() == nullptr)
        throw SystemError(u"Creating main-thread semaphore", 0, error, u"Creating main-thread semaphore" + error);
    const uintptr_t handle = systhreads::currentHandle(error);
    if (handle == 0) throw SystemError(u"Getting main-thread handle", 0, error, u"Getting main-thread handle" + error);
    // The non-zero handle makes the record count as started, so setPriority reaches the start-up
    // thread too. Slot 0 matches the place the SystemThreads constructor gives it.
    startup->attach(handle, systhreads::currentId(), 0);
    startup->setStackTop(threadlayer::currentStackTop());
    systhreads::setCurrent(startup);
    bindCurrentThreadWaiter(startup->event());
    threadlayer::setSystemThreads(new threadlayer::SystemThreads(*startup));  // never destroyed
    threadlayer::setWorkerPools(new threadlayer::WorkerPools());              // never destroyed
    // Set only once the record, table and pools are in place: until then currentNativeThread gives
    // null without touching the slot. The name provider follows because it reads names through
    // this flag. A throw above leaves the flag false.
    g_setUp.store(true);
    setThreadNameProvider(&provideNames);
}

NativeThread* currentNativeThread() noexcept {
    return g_setUp.load() ? systhreads::current() : nullptr;
}

LumoThread* currentLumoThread() noexcept {
    NativeThread* native = currentNativeThread();
    return native != nullptr ? native->running() : nullptr;
}

ThreadNameViews currentThreadNameViews() noexcept {
    NativeThread* native = currentNativeThread();
    if (native == nullptr) return {std::u16string_view(), kNoGroup};
    if (LumoThread* lumo = native->running()) return {lumo->name(), lumo->group()->name()};
    return {native->name(), kNoGroup};
}

Text currentThreadName() {
    return Text(currentThreadNameViews().name);
}
Text currentThreadGroupName() {
    return Text(currentThreadNameViews().group);
}

int32_t runAsLumoThread(const std::function<int32_t()>& task, int32_t onFailure) {
    NativeThread* native = currentNativeThread();
    if (native == nullptr) throw ThreadStateError(Text(u"The thread layer has not been set up"));
    // A nested call adds no LumoThread and no handler: a failure passes through to the outer call,
    // and this onFailure is not used.
    if (native->running() != nullptr) return task();
    return LumoThread::runHere(*native, task, onFailure);
}

void setPriority(NativeThread& thread, int32_t priority) {
    // Checked here because systemPriorityFor takes any number and would quietly map 12 to Highest.
    if (priority < kMinPriority || priority > kMaxPriority)
        throw InvalidArgumentError(u"Thread priority " + decimalText(priority) + u" is not between 1 and 10");
    threadlayer::systemThreads().setPriority(thread, priority);
}

void sleep(int64_t millis) {
    if (millis < 0) {
        check(false, Text(u"Negative sleep parameter"));
        return;
    }
    if (millis == 0) return;
    // Longer times wrap: 4294967297, which is 2 to the power 32 plus 1, sleeps for 1 ms.
    systhreads::sleepMillis(static_cast<uint32_t>(static_cast<uint64_t>(millis) & 0xffffffffu));
}

void waitOn(Monitor& monitor, int64_t millis) {
    if (millis < 0) throw InvalidArgumentError(u"Negative wait time-out: " + decimalText(millis));
    // 2147483648 turns negative as a signed value and so waits without limit, while 4294967297
    // wraps to 1 ms.
    const auto low = static_cast<uint32_t>(static_cast<uint64_t>(millis) & 0xffffffffu);
    monitor.wait(static_cast<int32_t>(low));
}

PoolFigures poolFigures(int32_t priority) {
    return threadlayer::workerPools().figures(priority);
}

int32_t liveThreadCount() {
    return threadlayer::systemThreads().liveCount();
}

void resetThreadsForTesting() {
    threadlayer::systemThreads();  // ThreadStateError before initThreads
    threadlayer::resetUncaughtForTesting();
    // LumoThreads made earlier keep their names, so a new one can repeat a name still in use.
    g_lumoCounter.store(1);
}

}  // namespace kelvane
