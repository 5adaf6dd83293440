// The system side of the thread layer on the host build (the portable unit tests): the
// standard library's threads and the portable event of core/monitor.h. The Windows build uses
// threads_win.cpp instead.
#ifndef _WIN32

#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "support/system_threads.h"

namespace kelvane::systhreads {
namespace {

thread_local NativeThread* t_current = nullptr;

}  // namespace

void initSlot() {}
NativeThread* current() noexcept {
    return t_current;
}
void setCurrent(NativeThread* thread) noexcept {
    t_current = thread;
}

std::unique_ptr<ThreadWaiter> makeEvent(Text&) {
    return makePortableWaiter();
}

uintptr_t currentHandle(Text&) {
    return static_cast<uintptr_t>(pthread_self());
}

uintptr_t start(NativeThread* thread, void (*entry)(NativeThread*), uint32_t& systemId, Text& error) {
    static uint32_t nextId = 1;
    try {
        std::thread t([thread, entry] { entry(thread); });
        uintptr_t handle = static_cast<uintptr_t>(t.native_handle());
        t.detach();
        systemId = __atomic_add_fetch(&nextId, 1, __ATOMIC_RELAXED);
        return handle;
    } catch (const std::system_error& e) {
        error = u": error " + decimalText(e.code().value());
        return 0;
    }
}

// The host build runs its threads at one priority.
void applyPriority(uintptr_t, SystemPriority) {}
void closeHandle(uintptr_t) {}

uint32_t currentId() {
    return static_cast<uint32_t>(std::hash<std::thread::id>()(std::this_thread::get_id()));
}

void sleepMillis(uint32_t millis) {
    std::this_thread::sleep_for(std::chrono::milliseconds(millis));
}

void exitProcess(int32_t code) {
    std::_Exit(code);
}

}  // namespace kelvane::systhreads

#endif
