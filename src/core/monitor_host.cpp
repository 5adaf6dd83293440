// The events of unbound threads on the host build: a mutex and a condition variable,
// one per thread in a POSIX thread-specific slot. The Windows build uses
// monitor_win.cpp instead.
#ifndef _WIN32

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/monitor_system.h"

namespace kelvane {
namespace {

class PortableWaiter final : public ThreadWaiter {
public:
    void block(int32_t millis) override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (millis <= 0) {
            changed_.wait(lock, [this] { return signalled_; });
        } else {
            changed_.wait_for(lock, std::chrono::milliseconds(millis), [this] { return signalled_; });
        }
        signalled_ = false;
    }
    void signal() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            signalled_ = true;
        }
        changed_.notify_one();
    }
    void reset() override {
        std::lock_guard<std::mutex> lock(mutex_);
        signalled_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool signalled_ = false;
};

// The thread's event lives in a thread-specific slot whose destructor deletes it when
// the thread ends, like the TLS slot of the Windows side.
pthread_key_t ownEventKey() {
    static const pthread_key_t key = [] {
        pthread_key_t k;
        pthread_key_create(&k, [](void* event) { delete static_cast<PortableWaiter*>(event); });
        return k;
    }();
    return key;
}

}  // namespace

std::unique_ptr<ThreadWaiter> makePortableWaiter() {
    return std::make_unique<PortableWaiter>();
}

ThreadWaiter& ownThreadWaiter() {
    auto* own = static_cast<PortableWaiter*>(pthread_getspecific(ownEventKey()));
    if (own == nullptr) {
        own = new PortableWaiter();
        pthread_setspecific(ownEventKey(), own);
    }
    return *own;
}

}  // namespace kelvane

#endif
