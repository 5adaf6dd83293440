// A program that crashes on purpose, for the fault-handling tests. It sets fault
// handling up as the installer does (the report handler at start, the switches from
// QUENBROOK_LOG) and then, by mode:
//   wildwrite    writes through a wild pointer in its own code
//   dllfault     faults inside a system library (msvcrt's strlen on a bad pointer)
//   failure      lets a failure escape main
//   divide       divides by zero in its own code and reports what it caught
//   twothreads   two threads write through wild pointers at the same moment
//   heaplocked   another thread holds the C runtime's heap lock, then a wild write
//   processheaplocked  another thread holds the process heap's lock, then a wild write
//   peblocked    another thread holds the process environment block's lock (which the
//                report's look at the current directory takes), then a wild write
//   noveh        the system lacks AddVectoredExceptionHandler: prints "translation off"
//                when fault translation stayed off, then divides by zero
// Before it crashes it prints "thread XXXXXXXX" (its thread id) and "code @+0xN" (where
// the wild-writing function starts inside the program's image) on standard output.
//   oom          allocates 1 MiB blocks until memory runs out, twice, and reports
//   oomearly     allocates more than the limit before the memory limit is set up
// Any allocation through operator new while the report is being written ends the
// process with exit code 99 and "allocated during report" on standard output.
#include <windows.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "core/failure.h"
#include "log/config.h"
#include "platform/system_win.h"
#include "support/faults_win.h"
#include "support/memory_win.h"

using namespace kelvane;

namespace {

int* volatile g_wild = reinterpret_cast<int*>(0x12345678);
volatile int g_zero = 0;
HANDLE g_go = nullptr;

void failIfReporting(size_t) {
    if (faults::reportInProgress()) {
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "allocated during report\n", 24, &written, nullptr);
        TerminateProcess(GetCurrentProcess(), 99);
    }
}

uintptr_t imageBase() {
    return reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr));
}

__attribute__((noinline)) void wildWrite() {
    *g_wild = 7;
}

__attribute__((noinline)) int divide(int a) {
    return a / g_zero;
}

void say(const char* text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

void announce() {
    char line[128];
    std::snprintf(line, sizeof(line), "thread %08lX\ncode @+0x%X\n", GetCurrentThreadId(),
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(&wildWrite) - imageBase()));
    say(line);
}

DWORD WINAPI wildThread(void*) {
    faults::installReportHandler();
    WaitForSingleObject(g_go, INFINITE);
    wildWrite();
    return 0;
}

// What the locker thread holds until the process ends.
enum class Held { CrtHeap, ProcessHeap, EnvironmentBlock };

DWORD WINAPI locker(void* parameter) {
    auto* request = static_cast<std::pair<Held, HANDLE>*>(parameter);
    switch (request->first) {
        case Held::CrtHeap:
            HeapLock(reinterpret_cast<HANDLE>(_get_heap_handle()));
            break;
        case Held::ProcessHeap:
            HeapLock(GetProcessHeap());
            break;
        case Held::EnvironmentBlock: {
            using Acquire = void(WINAPI*)();
            auto acquire = reinterpret_cast<Acquire>(
                reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlAcquirePebLock")));
            if (acquire != nullptr) acquire();
            break;
        }
    }
    SetEvent(request->second);
    Sleep(INFINITE);
    return 0;
}

// A wild write while another thread holds `held`.
void wildWriteWhileHeld(Held held) {
    static std::pair<Held, HANDLE> request;
    request = {held, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    CreateThread(nullptr, 0, locker, &request, 0, nullptr);
    WaitForSingleObject(request.second, INFINITE);
    wildWrite();
}

// The system lookup without AddVectoredExceptionHandler, as on Windows 2000.
faults::SystemFunction withoutVectoredHandlers(const wchar_t* module, const char* name) {
    if (std::strcmp(name, "AddVectoredExceptionHandler") == 0) return nullptr;
    return reinterpret_cast<faults::SystemFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(module), name)));
}

int run(const wchar_t* mode) {
    if (std::wcscmp(mode, L"wildwrite") == 0) {
        announce();
        wildWrite();
    } else if (std::wcscmp(mode, L"dllfault") == 0) {
        using Strlen = size_t(__cdecl*)(const char*);
        auto strlenInDll = reinterpret_cast<Strlen>(
            reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"msvcrt.dll"), "strlen")));
        announce();
        std::printf("length %u\n", static_cast<unsigned>(strlenInDll(reinterpret_cast<const char*>(0x10))));
    } else if (std::wcscmp(mode, L"failure") == 0) {
        announce();
        throw RuntimeFailure(u"Escaped \u00fcber alles");
    } else if (std::wcscmp(mode, L"divide") == 0) {
        try {
            std::printf("quotient %d\n", divide(7));
        } catch (const Failure& failure) {
            std::printf("caught %s\n", failure.what());
            return 3;
        }
    } else if (std::wcscmp(mode, L"twothreads") == 0) {
        g_go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE threads[2];
        for (HANDLE& t : threads) t = CreateThread(nullptr, 0, wildThread, nullptr, 0, nullptr);
        Sleep(100);
        SetEvent(g_go);
        WaitForMultipleObjects(2, threads, TRUE, 30000);
        say("threads ended\n");
        return 4;
    } else if (std::wcscmp(mode, L"oom") == 0) {
        for (int round = 1; round <= 2; ++round) {
            std::vector<std::vector<char>*> blocks;
            try {
                for (;;) blocks.push_back(new std::vector<char>(1 << 20));
            } catch (const OutOfMemoryError& failure) {
                // The handler has room to work: it builds a text and a string.
                const Text more = failure.text() + u" after " + decimalText(static_cast<int64_t>(blocks.size()));
                std::printf("round %d caught %s %u\n", round, failure.what(), static_cast<unsigned>(blocks.size()));
                std::printf("handler text %u\n", static_cast<unsigned>(more.size()));
            }
            for (auto* b : blocks) delete b;
        }
        return 5;
    } else if (std::wcscmp(mode, L"heaplocked") == 0) {
        wildWriteWhileHeld(Held::CrtHeap);
    } else if (std::wcscmp(mode, L"processheaplocked") == 0) {
        announce();
        wildWriteWhileHeld(Held::ProcessHeap);
    } else if (std::wcscmp(mode, L"peblocked") == 0) {
        wildWriteWhileHeld(Held::EnvironmentBlock);
    } else if (std::wcscmp(mode, L"noveh") == 0) {
        if (!faults::faultTranslationEnabled()) say("translation off\n");
        try {
            std::printf("quotient %d\n", divide(7));
        } catch (const Failure& failure) {
            std::printf("caught %s\n", failure.what());
            return 3;
        }
    }
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc >= 2 && std::wcscmp(argv[1], L"oomearly") == 0) {
        std::vector<char> tooMuch(300u << 20);
        return tooMuch[0];
    }
    installMemoryLimit();
    setAllocationHook(failIfReporting);
    if (argc >= 2 && std::wcscmp(argv[1], L"noveh") == 0)
        faults::setSystemFunctionLookupForTesting(withoutVectoredHandlers);
    faults::installReportHandler();
    if (argc < 2) return 1;
    const LogSwitches switches = readLogSwitches(platform::environmentVariable(u"QUENBROOK_LOG"), false);
    if (!switches.noHandler) {
        faults::enableFaultHandling();
    } else {
        // No crash dialog or debugger for the system's own handling.
        SetErrorMode(SEM_NOGPFAULTERRORBOX);
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    return run(argv[1]);
}
