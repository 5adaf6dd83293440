/*
 * Starts system threads, keeps their records in a slot table and ends them, with one lock around
 * the table. start holds that lock from its first check until the record is stored, and entry, on
 * the new thread, takes it once before running the body, so the body finds its record in place.
 * Afterwards end empties the slot, closes the handle and decides whether the process exits.
 * setSystemThreads has to come before a start, because entry finds the shared object through
 * systemThreads.
 */
#include "support/thread_table.h"

#include <algorithm>
#include <atomic>

#include "core/log.h"
#include "core/stack.h"
#include "support/system_threads.h"
#include "support/uncaught_failure.h"

namespace kelvane {

// ---- NativeThread, ThreadTable, priorities

NativeThread::NativeThread(Text name, int32_t priority, bool daemon)
    : name_(std::move(name)), priority_(priority), daemon_(daemon) {}

NativeThread::~NativeThread() = default;

void NativeThread::attach(uintptr_t handle, uint32_t systemId, int32_t slot) {
    handle_ = handle;
    systemId_ = systemId;
    slot_ = slot;
}

uintptr_t NativeThread::detach() {
    const uintptr_t handle = handle_;
    handle_ = 0;
    return handle;
}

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
    // Growing keeps the old indices, so the slots that records remember stay valid. A full table
    // of 10 becomes 20, the record goes to slot 10 and the hint to 11.
    slots_.resize(static_cast<size_t>(n) * 2, nullptr);
    slots_[static_cast<size_t>(n)] = thread;
    nextFree_ = n + 1;
    return n;
}

void ThreadTable::clear(int32_t slot, const NativeThread* thread) {
    // A slot out of range reads as empty, so a record that was never stored, with slot -1, raises
    // the fault instead of indexing the vector.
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

// The bands are 1, 2 to 4, 5, 6 to 9 and 10. Values outside 1 to 10 are not rejected here: 0 gives
// Lowest and 12 gives Highest.
SystemPriority systemPriorityFor(int32_t priority) {
    if (priority <= 1) return SystemPriority::Lowest;
    if (priority <= 4) return SystemPriority::BelowNormal;
    if (priority == 5) return SystemPriority::Normal;
    if (priority <= 9) return SystemPriority::AboveNormal;
    return SystemPriority::Highest;
}

namespace threadlayer {
namespace {

std::atomic<SystemThreads*> g_threads{nullptr};
std::atomic<void (*)()> g_startHook{nullptr};

}  // namespace

SystemThreads& systemThreads() {
    SystemThreads* threads = g_threads.load();
    if (threads == nullptr) throw ThreadStateError(Text(u"The thread layer has not been set up"));
    return *threads;
}

void setSystemThreads(SystemThreads* threads) {
    g_threads.store(threads);
}

void exitProcess(int32_t code) {
    std::function<void(int32_t)> hook = threadSettings().exitProcess;
    if (hook) {
        hook(code);
        return;
    }
    systhreads::exitProcess(code);
}

uintptr_t currentStackTop() {
    uintptr_t low = 0;
    uintptr_t high = 0;
    currentStackBounds(low, high);
    return high;
}

SystemThreads::SystemThreads(NativeThread& startup) : table_(10) {
    table_.setStartupThread(&startup);
}

std::unique_ptr<NativeThread> SystemThreads::newRecord(int32_t priority, bool daemon) {
    int64_t n;
    {
        MonitorLock lock(lock_);
        // The first record is Thread-0. The lock covers the number alone; the record enters the
        // table only in start.
        n = counter_++;
    }
    return std::make_unique<NativeThread>(u"Thread-" + decimalText(n), priority, daemon);
}

void SystemThreads::start(NativeThread& thread, std::function<void()> body) {
    MonitorLock lock(lock_);
    if (thread.started()) throw ThreadStateError(Text(u"Thread already started: ") + thread.textForm());
    Text error;
    std::unique_ptr<ThreadWaiter> event = systhreads::makeEvent(error);
    if (!event) throw NativeFault(error);
    thread.setEvent(std::move(event));
    thread.setBody(std::move(body));
    uint32_t id = 0;
    const uintptr_t handle = systhreads::start(&thread, &SystemThreads::entry, id, error);
    if (handle == 0) {
        // Leaves the record without event or body and still not started, so a later start can try
        // again; the table has not been touched yet.
        thread.setEvent(nullptr);
        thread.setBody(nullptr);
        throw NativeFault(u"Cannot start new thread" + error);
    }
    // The handle is still open here: the new thread closes it in end, which it cannot reach while
    // this lock is held.
    systhreads::applyPriority(handle, systemPriorityFor(thread.priority()));
    thread.attach(handle, id, table_.store(&thread));
}

void SystemThreads::entry(NativeThread* thread) {
    thread->setStackTop(currentStackTop());
    if (void (*hook)() = g_startHook.load()) hook();
    systhreads::setCurrent(thread);
    bindCurrentThreadWaiter(thread->event());
    SystemThreads& threads = systemThreads();
    {
        // Runs only once the starter has put the record in the table.
        MonitorLock lock(threads.lock_);
    }
    // The body owns what owns the record (a worker); it is dropped last.
    std::function<void()> body = thread->takeBody();
    runAtToplevel(body, nullptr, nullptr);
    threads.end(*thread);
    // The body may own the record and with it the event, so both thread-local pointers are cleared
    // before the body is dropped.
    bindCurrentThreadWaiter(nullptr);
    systhreads::setCurrent(nullptr);
    body = nullptr;
}

void SystemThreads::end(NativeThread& thread) {
    bool lastProgramThread = false;
    {
        MonitorLock lock(lock_);
        table_.clear(thread.slot(), &thread);
        lastProgramThread = !thread.daemon() && !table_.hasOtherNonDaemon(&thread);
        // Detaching and closing under the table lock keeps setPriority, which checks started()
        // under the same lock, from using a closed handle.
        systhreads::closeHandle(thread.detach());
    }
    // Called outside the lock, so a slow exit hook does not hold up other threads that start or
    // end. If the hook returns, entry goes on with its clean-up.
    if (lastProgramThread) exitProcess(0);
}

void SystemThreads::setPriority(NativeThread& thread, int32_t priority) {
    MonitorLock lock(lock_);
    thread.setPriorityValue(priority);
    // A record not yet started only keeps the value; start applies it once there is a handle.
    if (thread.started()) systhreads::applyPriority(thread.handle(), systemPriorityFor(priority));
}

int32_t SystemThreads::liveCount() {
    MonitorLock lock(lock_);
    int32_t count = 0;
    for (int32_t i = 0; i < table_.size(); ++i)
        if (table_.at(i) != nullptr) ++count;
    return count;
}

}  // namespace threadlayer

void setThreadStartHook(void (*hook)()) {
    threadlayer::g_startHook.store(hook);
}

}  // namespace kelvane
