// The events of unbound threads on Windows: a Win32 auto-reset event per thread, kept in
// a TLS slot and deleted by the C runtime's thread-exit callback for TLS slots.
#include <windows.h>

#include "core/failure.h"
#include "core/monitor_system.h"

// The MinGW-w64 runtime's destructor for a TLS slot, called when a thread ends (its TLS
// callback); declared by no header.
extern "C" int __mingwthr_key_dtor(DWORD key, void (*destructor)(void*));

namespace kelvane {
namespace {

[[noreturn]] void raiseLastError(const char16_t* call) {
    const DWORD code = GetLastError();
    throw OsFailure(static_cast<int32_t>(code), std::nullopt, Text(call) + u" failed");
}

class Win32Waiter final : public ThreadWaiter {
public:
    Win32Waiter() : event_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
        if (event_ == nullptr) raiseLastError(u"CreateEventW");
    }
    ~Win32Waiter() override { CloseHandle(event_); }
    Win32Waiter(const Win32Waiter&) = delete;
    Win32Waiter& operator=(const Win32Waiter&) = delete;

    void block(int32_t millis) override {
        if (WaitForSingleObject(event_, millis <= 0 ? INFINITE : static_cast<DWORD>(millis)) == WAIT_FAILED)
            raiseLastError(u"WaitForSingleObject");
    }
    void signal() override { SetEvent(event_); }
    void reset() override { ResetEvent(event_); }

private:
    HANDLE event_;
};

volatile LONG g_slot = static_cast<LONG>(TLS_OUT_OF_INDEXES);

DWORD ownEventSlot() {
    LONG slot = g_slot;
    if (slot != static_cast<LONG>(TLS_OUT_OF_INDEXES)) return static_cast<DWORD>(slot);
    DWORD made = TlsAlloc();
    if (made == TLS_OUT_OF_INDEXES) raiseLastError(u"TlsAlloc");
    slot = InterlockedCompareExchange(&g_slot, static_cast<LONG>(made), static_cast<LONG>(TLS_OUT_OF_INDEXES));
    if (slot != static_cast<LONG>(TLS_OUT_OF_INDEXES)) {
        // Another thread made the slot first.
        TlsFree(made);
        return static_cast<DWORD>(slot);
    }
    __mingwthr_key_dtor(made, [](void* event) { delete static_cast<Win32Waiter*>(event); });
    return made;
}

}  // namespace

std::unique_ptr<ThreadWaiter> makePortableWaiter() {
    return std::make_unique<Win32Waiter>();
}

ThreadWaiter& ownThreadWaiter() {
    const DWORD saved = GetLastError();  // TlsGetValue clears it; callers may be reading it
    const DWORD slot = ownEventSlot();
    auto* own = static_cast<Win32Waiter*>(TlsGetValue(slot));
    if (own == nullptr) {
        own = new Win32Waiter();
        TlsSetValue(slot, own);
    }
    SetLastError(saved);
    return *own;
}

}  // namespace kelvane
