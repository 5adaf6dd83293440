// The system side of the thread layer on Windows: a thread-local slot for the records,
// Win32 auto-reset events, CreateThread, thread priorities, Sleep and ExitProcess.
#include <windows.h>

#include "support/system_threads.h"

namespace kelvane::systhreads {
namespace {

// Holds TLS_OUT_OF_INDEXES until initSlot succeeds; current() and setCurrent() test for that value
// before they touch the slot.
DWORD g_slot = TLS_OUT_OF_INDEXES;

// ": [code] system text", or ": error code" when the system has no text for it.
Text errorText(DWORD code) {
    wchar_t buffer[512];
    // IGNORE_INSERTS is needed because no arguments are passed for the %1-style places a system
    // text may contain. The result counts characters without the terminating NUL, and 0 means
    // failure.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                             static_cast<DWORD>(sizeof buffer / sizeof buffer[0]), nullptr);
    while (n > 0 && (buffer[n - 1] == L'\r' || buffer[n - 1] == L'\n' || buffer[n - 1] == L' ')) --n;
    // Widening to 64 bits keeps codes above 0x7FFFFFFF positive in the text.
    if (n == 0) return u": error " + decimalText(static_cast<int64_t>(code));
    return u": [" + decimalText(static_cast<int64_t>(code)) + u"] " +
           Text(reinterpret_cast<const char16_t*>(buffer), n);
}

// Owns its event handle and closes it on destruction, so no thread may still be blocked on it
// then.
class Win32Event final : public ThreadWaiter {
public:
    explicit Win32Event(HANDLE event) : event_(event) {}
    ~Win32Event() override { CloseHandle(event_); }
    // Returns normally both on a signal and on a timeout, so the caller has to check its own
    // condition afterwards. Zero or a negative time waits without limit.
    void block(int32_t millis) override {
        if (WaitForSingleObject(event_, millis <= 0 ? INFINITE : static_cast<DWORD>(millis)) != WAIT_FAILED) return;
        const DWORD code = GetLastError();
        throw OsFailure(static_cast<int32_t>(code), std::nullopt, u"Waiting for the thread's event" + errorText(code));
    }
    // The event is auto-reset: a signal with nobody waiting is kept for the next block(), and
    // several such signals count as one.
    void signal() override { SetEvent(event_); }
    void reset() override { ResetEvent(event_); }

private:
    HANDLE event_;
};

struct StartRequest {
    NativeThread* thread;
    void (*entry)(NativeThread*);
};

DWORD WINAPI threadProc(LPVOID parameter) {
    // Copied and freed before entry runs, so the request is not held for the thread's whole life,
    // nor leaked if entry ends the thread without returning.
    StartRequest request = *static_cast<StartRequest*>(parameter);
    delete static_cast<StartRequest*>(parameter);
    request.entry(request.thread);
    return 0;
}

}  // namespace

void initSlot() {
    // A second call keeps the existing slot. If TlsAlloc fails it returns TLS_OUT_OF_INDEXES, so
    // the slot stays unset and current() keeps returning null.
    if (g_slot == TLS_OUT_OF_INDEXES) g_slot = TlsAlloc();
}

NativeThread* current() noexcept {
    if (g_slot == TLS_OUT_OF_INDEXES) return nullptr;
    DWORD saved = GetLastError();  // TlsGetValue clears it; callers may be reading it
    auto* thread = static_cast<NativeThread*>(TlsGetValue(g_slot));
    SetLastError(saved);
    return thread;
}

void setCurrent(NativeThread* thread) noexcept {
    if (g_slot != TLS_OUT_OF_INDEXES) TlsSetValue(g_slot, thread);
}

std::unique_ptr<ThreadWaiter> makeEvent(Text& error) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr) {
        error = errorText(GetLastError());
        return nullptr;
    }
    return eventOf(reinterpret_cast<uintptr_t>(event));
}

// Takes over the handle: the returned waiter closes it, so the caller must not.
std::unique_ptr<ThreadWaiter> eventOf(uintptr_t event) {
    return std::make_unique<Win32Event>(reinterpret_cast<HANDLE>(event));
}

uintptr_t currentHandle(Text& error) {
    HANDLE handle = nullptr;
    // GetCurrentThread gives a pseudo handle that means whichever thread uses it. The duplicate is
    // a real handle that other threads can use, and it has to be closed with closeHandle.
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &handle, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        error = errorText(GetLastError());
        return 0;
    }
    return reinterpret_cast<uintptr_t>(handle);
}

// Returns a handle the caller must close, or 0 with error set. The new thread may run entry before
// systemId is written, so entry cannot count on it.
uintptr_t start(NativeThread* thread, void (*entry)(NativeThread*), uint32_t& systemId, Text& error) {
    auto* request = new StartRequest{thread, entry};
    DWORD id = 0;
    HANDLE handle = CreateThread(nullptr, 0, threadProc, request, 0, &id);
    if (handle == nullptr) {
        error = errorText(GetLastError());
        // threadProc frees the request only when a thread was created; here it still belongs to
        // this function.
        delete request;
        return 0;
    }
    systemId = id;
    return reinterpret_cast<uintptr_t>(handle);
}

void applyPriority(uintptr_t handle, SystemPriority priority) {
    int value = THREAD_PRIORITY_NORMAL;
    switch (priority) {
        case SystemPriority::Lowest:
            value = THREAD_PRIORITY_LOWEST;
            break;
        case SystemPriority::BelowNormal:
            value = THREAD_PRIORITY_BELOW_NORMAL;
            break;
        case SystemPriority::Normal:
            value = THREAD_PRIORITY_NORMAL;
            break;
        case SystemPriority::AboveNormal:
            value = THREAD_PRIORITY_ABOVE_NORMAL;
            break;
        case SystemPriority::Highest:
            value = THREAD_PRIORITY_HIGHEST;
            break;
    }
    SetThreadPriority(reinterpret_cast<HANDLE>(handle), value);
}

void closeHandle(uintptr_t handle) {
    // 0 is what start and currentHandle return on failure, so it is skipped.
    if (handle != 0) CloseHandle(reinterpret_cast<HANDLE>(handle));
}

uint32_t currentId() {
    return GetCurrentThreadId();
}

void sleepMillis(uint32_t millis) {
    Sleep(millis);
}

void exitProcess(int32_t code) {
    // A negative code wraps: -1 becomes 0xFFFFFFFF.
    ExitProcess(static_cast<UINT>(code));
}

}  // namespace kelvane::systhreads
