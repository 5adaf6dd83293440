#include "core/monitor.h"

#include "core/failure.h"
#include "core/monitor_system.h"

namespace kelvane {
namespace {

thread_local ThreadWaiter* t_bound = nullptr;

}  // namespace

ThreadWaiter& currentThreadWaiter() {
    if (t_bound != nullptr) return *t_bound;
    return ownThreadWaiter();
}

void bindCurrentThreadWaiter(ThreadWaiter* waiter) {
    t_bound = waiter;
}

void Monitor::append(Queue& queue, ThreadWaiter& waiter) {
    waiter.next_ = nullptr;
    waiter.queue_ = &queue;
    if (queue.tail == nullptr) {
        queue.head = &waiter;
    } else {
        queue.tail->next_ = &waiter;
    }
    queue.tail = &waiter;
    ++queue.length;
}

ThreadWaiter* Monitor::popFront(Queue& queue) {
    ThreadWaiter* first = queue.head;
    if (first == nullptr) return nullptr;
    queue.head = first->next_;
    if (queue.head == nullptr) queue.tail = nullptr;
    first->next_ = nullptr;
    first->queue_ = nullptr;
    --queue.length;
    return first;
}

void Monitor::remove(Queue& queue, ThreadWaiter& waiter) {
    if (waiter.queue_ != &queue) return;
    ThreadWaiter* previous = nullptr;
    for (ThreadWaiter* at = queue.head; at != nullptr; previous = at, at = at->next_) {
        if (at != &waiter) continue;
        if (previous == nullptr) {
            queue.head = at->next_;
        } else {
            previous->next_ = at->next_;
        }
        if (queue.tail == at) queue.tail = previous;
        --queue.length;
        break;
    }
    waiter.next_ = nullptr;
    waiter.queue_ = nullptr;
}

void Monitor::requireOwner(const ThreadWaiter& self, const char16_t* operation) const {
    if (owner_ != &self)
        throw IllegalMonitorStateError(Text(operation) + u" by a thread that does not own the monitor");
}

// Takes the monitor for `self`; queues and blocks while another thread owns it. A woken
// thread tries again: one that arrived meanwhile may have taken the monitor first.
void Monitor::enterLocked(std::unique_lock<SystemLock>& guard, ThreadWaiter& self) {
    for (;;) {
        if (owner_ == nullptr) {
            owner_ = &self;
            remove(entry_, self);
            return;
        }
        if (self.queue_ != &entry_) append(entry_, self);
        guard.unlock();
        try {
            self.block(0);
        } catch (...) {
            // The thread's event failed: it leaves the queue, and a hand-over that was
            // meant for it goes to the next queued thread.
            guard.lock();
            remove(entry_, self);
            if (owner_ == nullptr) {
                if (ThreadWaiter* next = popFront(entry_)) next->signal();
            }
            throw;
        }
        guard.lock();
    }
}

// Clears the owner and hands the monitor to the first queued thread.
void Monitor::releaseLocked() {
    owner_ = nullptr;
    nesting_ = 0;
    if (ThreadWaiter* next = popFront(entry_)) next->signal();
}

void Monitor::enter() {
    ThreadWaiter& self = currentThreadWaiter();
    std::unique_lock<SystemLock> guard(guard_);
    if (owner_ == &self) {
        ++nesting_;
        return;
    }
    enterLocked(guard, self);
}

void Monitor::exit() {
    ThreadWaiter& self = currentThreadWaiter();
    std::lock_guard<SystemLock> guard(guard_);
    requireOwner(self, u"Leaving");
    if (nesting_ > 0) {
        --nesting_;
        return;
    }
    releaseLocked();
}

void Monitor::wait(int32_t millis) {
    ThreadWaiter& self = currentThreadWaiter();
    std::unique_lock<SystemLock> guard(guard_);
    requireOwner(self, u"Waiting");
    const int32_t depth = nesting_;
    append(waiting_, self);
    self.reset();
    releaseLocked();
    guard.unlock();

    try {
        self.block(millis);
    } catch (...) {
        // The thread's event failed: the caller gets the failure holding the monitor as
        // before the wait.
        guard.lock();
        remove(waiting_, self);
        enterLocked(guard, self);
        nesting_ = depth;
        throw;
    }

    guard.lock();
    // Timed out before a notify: the thread no longer waits for one.
    remove(waiting_, self);
    enterLocked(guard, self);
    nesting_ = depth;
}

void Monitor::notify() {
    ThreadWaiter& self = currentThreadWaiter();
    std::lock_guard<SystemLock> guard(guard_);
    requireOwner(self, u"Notifying");
    if (ThreadWaiter* first = popFront(waiting_)) append(entry_, *first);
}

void Monitor::notifyAll() {
    ThreadWaiter& self = currentThreadWaiter();
    std::lock_guard<SystemLock> guard(guard_);
    requireOwner(self, u"Notifying");
    while (ThreadWaiter* first = popFront(waiting_)) append(entry_, *first);
}

bool Monitor::ownedByCurrentThread() const {
    ThreadWaiter& self = currentThreadWaiter();
    std::lock_guard<SystemLock> guard(guard_);
    return owner_ == &self;
}

int32_t Monitor::nestingCount() const {
    std::lock_guard<SystemLock> guard(guard_);
    return nesting_;
}

int32_t Monitor::entryQueueLength() const {
    std::lock_guard<SystemLock> guard(guard_);
    return entry_.length;
}

int32_t Monitor::waitSetLength() const {
    std::lock_guard<SystemLock> guard(guard_);
    return waiting_.length;
}

}  // namespace kelvane
