#include "support/memory_win.h"

#include <windows.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <new>

#include "core/failure.h"
#include "support/memory.h"

namespace kelvane {
namespace {

constinit MemoryBudget g_budget;
std::atomic<AllocationHook> g_hook{nullptr};
// The failure every exhaustion raises, made once by installMemoryLimit and never
// destroyed.
alignas(OutOfMemoryError) unsigned char g_failureRoom[sizeof(OutOfMemoryError)];
std::atomic<OutOfMemoryError*> g_failure{nullptr};
// Memory set aside at start, given back at the first exhaustion.
void* g_reserve = nullptr;
// Non-zero while the failure is being copied for a throw: its copy may go over the
// limit.
std::atomic<int> g_raising{0};

[[noreturn]] void endOutOfMemory() {
    static const char text[] = "Out of memory!\r\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, sizeof(text) - 1, &written, nullptr);
    TerminateProcess(GetCurrentProcess(), kOutOfMemoryExitCode);
    ExitProcess(kOutOfMemoryExitCode);
}

[[noreturn]] void raiseOutOfMemory() {
    OutOfMemoryError* failure = g_failure.load();
    if (failure == nullptr) endOutOfMemory();
    if (g_budget.raiseOnce()) {
        std::free(g_reserve);
        g_reserve = nullptr;
    }
    std::exception_ptr copy;
    g_raising.fetch_add(1);
    try {
        copy = std::make_exception_ptr(*failure);
    } catch (...) {
    }
    g_raising.fetch_sub(1);
    if (!copy) endOutOfMemory();
    std::rethrow_exception(copy);
}

}  // namespace

void installMemoryLimit() {
    if (g_failure.load() != nullptr) return;
    g_reserve = std::malloc(kHeapRaise);
    g_failure.store(new (g_failureRoom) OutOfMemoryError(Text(u"Out of memory!")));
}

uint64_t heapBytesInUse() {
    return g_budget.used();
}

uint64_t heapLimit() {
    return g_budget.limit();
}

void setAllocationHook(AllocationHook hook) {
    g_hook.store(hook);
}

}  // namespace kelvane

using kelvane::g_budget;

void* operator new(size_t size) {
    if (kelvane::AllocationHook hook = kelvane::g_hook.load(std::memory_order_relaxed)) hook(size);
    if (size == 0) size = 1;
    if (kelvane::g_raising.load() > 0) {
        if (void* p = std::malloc(size)) {
            g_budget.force(_msize(p));
            return p;
        }
        throw std::bad_alloc();
    }
    if (g_budget.take(size)) {
        if (void* p = std::malloc(size)) {
            // Count what the heap really gave, so that delete can give back the same.
            const size_t real = _msize(p);
            if (real > size) g_budget.force(real - size);
            return p;
        }
        g_budget.give(size);
    }
    kelvane::raiseOutOfMemory();
}

void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    g_budget.give(_msize(p));
    std::free(p);
}

void operator delete(void* p, size_t) noexcept {
    operator delete(p);
}
