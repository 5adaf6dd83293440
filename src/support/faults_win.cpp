#include "support/faults_win.h"

#include <cstdlib>
#include <cstring>
#include <exception>

#include "core/build_info.h"

namespace kelvane::faults {
namespace {

constexpr size_t kMaxReportModules = 50;
// Room for a module's name in the ANSI code page: 50 characters of up to two bytes.
constexpr size_t kModuleNameRoom = 2 * 50 + 2;
// How long the report may take before the watchdog ends the process without it.
constexpr DWORD kReportDeadlineMillis = 5000;

volatile LONG g_translate = 0;
volatile LONG g_report = 0;
// The id of the thread writing the report; 0 while nobody does.
volatile LONG g_reporter = 0;
volatile LONG g_prepared = 0;
volatile LONG g_armed = 0;
std::terminate_handler g_previousTerminate = nullptr;

// What the fault handler leaves for the thrower on the faulting thread.
struct PendingFault {
    EXCEPTION_RECORD record;
    CONTEXT context;
};
thread_local PendingFault t_pending;

// ---- system functions looked up at run time

// The loaded module of that name in the system folder (nothing is loaded: these are
// modules every process has).
HMODULE systemModule(const wchar_t* name) {
    wchar_t path[MAX_PATH + 32];
    const UINT n = GetSystemDirectoryW(path, MAX_PATH);
    const size_t nameLength = std::wcslen(name);
    if (n > 0 && n < MAX_PATH && n + 1 + nameLength < sizeof(path) / sizeof(path[0])) {
        path[n] = L'\\';
        std::memcpy(path + n + 1, name, (nameLength + 1) * sizeof(wchar_t));
        if (HMODULE module = GetModuleHandleW(path)) return module;
    }
    // A 32-bit process on 64-bit Windows may list its system modules under another
    // folder name; asking for a loaded module by its name alone loads nothing either.
    return GetModuleHandleW(name);
}

SystemFunction systemLookup(const wchar_t* module, const char* name) {
    HMODULE handle = systemModule(module);
    if (handle == nullptr) return nullptr;
    return reinterpret_cast<SystemFunction>(reinterpret_cast<void*>(GetProcAddress(handle, name)));
}

SystemFunctionLookup g_lookup = systemLookup;

template <typename Function>
Function lookUp(const wchar_t* module, const char* name) {
    return reinterpret_cast<Function>(g_lookup(module, name));
}

// ---- what the report needs, prepared before any fault: nothing on its path may wait
// for the process heap, which a crashed thread may hold.

// The native file-creation call, which takes an NT path and allocates nothing (the Win32
// CreateFileW allocates the path it converts).
struct NtText {
    USHORT length;  // bytes
    USHORT room;    // bytes
    wchar_t* buffer;
};
struct NtObjectAttributes {
    ULONG length;
    HANDLE root;
    NtText* name;
    ULONG attributes;
    void* securityDescriptor;
    void* securityQuality;
};
struct NtIoStatus {
    LONG status;
    ULONG_PTR information;
};
using NtCreateFileFunction = LONG(WINAPI*)(HANDLE*, ACCESS_MASK, NtObjectAttributes*, NtIoStatus*, LARGE_INTEGER*,
                                           ULONG, ULONG, ULONG, ULONG, void*, ULONG);
constexpr ULONG kNtCaseInsensitive = 0x40;   // OBJ_CASE_INSENSITIVE
constexpr ULONG kNtOverwriteIf = 5;          // FILE_OVERWRITE_IF: CREATE_ALWAYS
constexpr ULONG kNtSynchronousIo = 0x20;     // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG kNtNonDirectoryFile = 0x40;  // FILE_NON_DIRECTORY_FILE

// The loader's list of modules (the 32-bit layouts of PEB_LDR_DATA and
// LDR_DATA_TABLE_ENTRY, as far as they are read here).
struct LoaderData {
    ULONG length;
    BOOLEAN initialized;
    void* ssHandle;
    LIST_ENTRY inLoadOrder;
};
struct LoaderEntry {
    LIST_ENTRY inLoadOrder;
    LIST_ENTRY inMemoryOrder;
    LIST_ENTRY inInitializationOrder;
    void* base;
    void* entryPoint;
    ULONG imageSize;
    NtText fullName;
    NtText baseName;
};
constexpr size_t kPebLoaderOffset = 0x0C;  // PEB.Ldr
constexpr size_t kTebPebOffset = 0x30;     // TEB.ProcessEnvironmentBlock

struct Prepared {
    uintptr_t ownBase = 0;
    uintptr_t ownSize = 0;
    NtCreateFileFunction ntCreateFile = nullptr;
    HANDLE reportStarted = nullptr;  // set by the report; the watchdog then counts down
};
Prepared g_ready;

// Fixed room for the report: nothing of it is allocated after a fault.
ReportModule g_modules[kMaxReportModules];
char g_moduleNames[kMaxReportModules][kModuleNameRoom];
wchar_t g_path[32768 + 32];
ReportInput g_input;
ReportFailure g_failureFacts;

void readOwnModuleRange(uintptr_t& base, uintptr_t& size) {
    auto* image = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
    base = reinterpret_cast<uintptr_t>(image);
    size = 0;
    if (image == nullptr) return;
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
    size = nt->OptionalHeader.SizeOfImage;
}

[[noreturn]] void endProcess() {
    TerminateProcess(GetCurrentProcess(), kReportExitCode);
    ExitProcess(kReportExitCode);
}

// Of the watchdog's stack, what it keeps above the deepest point it uses.
constexpr uintptr_t kWatchdogStackKept = 64 * 1024;
constexpr uintptr_t kPage = 4096;

// Gives back the pages of the calling thread's stack below the top kWatchdogStackKept
// bytes. Under Wine (8.0) starting a thread writes the top 1 MiB of its stack (a stack
// is at least that large there), and those pages would stay in the process's memory
// for good; on Windows they were never committed, and the call changes nothing. The lowest pages
// (the guard pages) stay as they are.
void releaseUnusedStack() {
    volatile char here = 0;
    MEMORY_BASIC_INFORMATION stack{};
    if (VirtualQuery(const_cast<char*>(&here), &stack, sizeof stack) == 0) return;
    const uintptr_t low = reinterpret_cast<uintptr_t>(stack.AllocationBase) + 3 * kPage;
    const uintptr_t top = reinterpret_cast<uintptr_t>(&here) & ~(kPage - 1);
    if (top < low + kWatchdogStackKept) return;
    VirtualFree(reinterpret_cast<void*>(low), top - kWatchdogStackKept - low, MEM_DECOMMIT);
}

// Ends the process with the report's exit code when the report has not finished in
// time (a system call on its path that waits after all). It uses little of its stack.
DWORD WINAPI watchdog(void* started) {
    releaseUnusedStack();
    WaitForSingleObject(static_cast<HANDLE>(started), INFINITE);
    Sleep(kReportDeadlineMillis);
    endProcess();
}

// Once per process, from the first installReportHandler or enableFaultHandling.
void prepare() {
    if (InterlockedExchange(&g_prepared, 1) != 0) return;
    Prepared& p = g_ready;
    readOwnModuleRange(p.ownBase, p.ownSize);
    p.ntCreateFile = lookUp<NtCreateFileFunction>(L"ntdll.dll", "NtCreateFile");
}

// Once, when the report is switched on: the watchdog thread, waiting for a report.
void startWatchdog() {
    if (InterlockedExchange(&g_armed, 1) != 0) return;
    HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (started == nullptr) return;
    HANDLE thread = CreateThread(nullptr, 64 * 1024, watchdog, started, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) {
        CloseHandle(started);
        return;
    }
    CloseHandle(thread);
    g_ready.reportStarted = started;
}

bool inOwnModule(uintptr_t address) {
    const Prepared& p = g_ready;
    return address >= p.ownBase && address - p.ownBase < p.ownSize;
}

// ---- fault translation

FaultFacts factsOf(const EXCEPTION_RECORD& record, const CONTEXT& context) {
    FaultFacts facts;
    facts.code = record.ExceptionCode;
    facts.parameterCount = record.NumberParameters;
    for (DWORD i = 0; i < 2 && i < record.NumberParameters; ++i) facts.parameters[i] = record.ExceptionInformation[i];
    facts.ecx = context.Ecx;
    return facts;
}

template <typename Action>
auto withFaultFailure(const FaultDescription& d, StackTrace stack, Action action) {
    switch (d.kind) {
        case FaultClass::NullReference: {
            NullReferenceError failure(d.message);
            failure.setStack(std::move(stack));
            return action(failure);
        }
        case FaultClass::Arithmetic: {
            ArithmeticFault failure(d.message);
            failure.setStack(std::move(stack));
            return action(failure);
        }
        default: {
            NativeFault failure(d.message);
            failure.setStack(std::move(stack));
            return action(failure);
        }
    }
}

StackTrace stackOf(const CONTEXT& context) {
    return captureFaultStack(context.Eip, context.Ebp, context.Esp);
}

// Entered on the faulting thread as if the faulting instruction had called it: throws
// the failure the fault stands for, and the frames above unwind as from a throw there.
[[noreturn]] __attribute__((noinline)) void raisePendingFault() {
    const FaultDescription d = describeFault(factsOf(t_pending.record, t_pending.context));
    withFaultFailure(d, stackOf(t_pending.context), [](auto& failure) -> int { throw failure; });
    std::abort();
}

// First in line for every exception: a translatable fault in the program's own code is
// turned into a call of raisePendingFault from the faulting instruction. Faults in
// system libraries cannot be unwound from; they go on to the report.
LONG CALLBACK translationHandler(EXCEPTION_POINTERS* pointers) {
    if (g_translate == 0) return EXCEPTION_CONTINUE_SEARCH;
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    CONTEXT& context = *pointers->ContextRecord;
    if ((record.ExceptionFlags & EXCEPTION_NONCONTINUABLE) != 0) return EXCEPTION_CONTINUE_SEARCH;
    if (classifyFault(factsOf(record, context)) == FaultClass::None) return EXCEPTION_CONTINUE_SEARCH;
    if (!inOwnModule(reinterpret_cast<uintptr_t>(record.ExceptionAddress))) return EXCEPTION_CONTINUE_SEARCH;
    PendingFault& pending = t_pending;
    pending.record = record;
    pending.context = context;
    // Fake a call made from the faulting instruction. The "+1" keeps the return address
    // inside that instruction's range for the unwinder, which looks up address - 1.
    context.Esp -= 4;
    *reinterpret_cast<DWORD*>(context.Esp) = context.Eip + 1;
    context.Eip = reinterpret_cast<DWORD>(&raisePendingFault);
    return EXCEPTION_CONTINUE_EXECUTION;
}

// ---- the emergency report: claim it, open the outputs, gather the facts, write

// Makes the calling thread the one that writes the report. Another thread that arrives
// ends itself; the writer faulting again ends the process rather than leave it hanging
// with half a report.
void claimReport() {
    const LONG self = static_cast<LONG>(GetCurrentThreadId());
    const LONG reporter = InterlockedCompareExchange(&g_reporter, self, 0);
    if (reporter == 0) {
        if (g_ready.reportStarted != nullptr) SetEvent(g_ready.reportStarted);
        return;
    }
    if (reporter == self) endProcess();
    ExitThread(kReportExitCode);
}

struct Outputs {
    HANDLE file = INVALID_HANDLE_VALUE;
    HANDLE error = INVALID_HANDLE_VALUE;
};

// The NT form of "<current directory>\tmp-lrt.err" in g_path; its length, or 0.
size_t reportPath() {
    // The directory is read into the end of the room, so that its NT form can be built
    // in front of it without a second buffer.
    constexpr size_t kRoom = sizeof(g_path) / sizeof(g_path[0]);
    constexpr size_t kDirectoryAt = 16;
    wchar_t* directory = g_path + kDirectoryAt;
    const DWORD room = static_cast<DWORD>(kRoom - kDirectoryAt);
    const DWORD n = GetCurrentDirectoryW(room, directory);
    if (n == 0 || n >= room) return 0;
    const size_t length =
        reportFileNtPath(reinterpret_cast<const char16_t*>(directory), n, reinterpret_cast<char16_t*>(g_path), kRoom);
    // An NT path counts its bytes in 16 bits.
    return length * sizeof(wchar_t) <= 0xFFFE ? length : 0;
}

// "tmp-lrt.err" in the current directory, for writing, replacing any file of that name,
// shared for reading and deletion.
HANDLE createReportFile() {
    const NtCreateFileFunction create = g_ready.ntCreateFile;
    const size_t length = create != nullptr ? reportPath() : 0;
    if (length == 0) {
        // Not expected on any Windows NT; the watchdog guards this path.
        return CreateFileW(L"tmp-lrt.err", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    NtText name = {static_cast<USHORT>(length * sizeof(wchar_t)), static_cast<USHORT>(length * sizeof(wchar_t)),
                   g_path};
    NtObjectAttributes attributes = {sizeof(attributes), nullptr, &name, kNtCaseInsensitive, nullptr, nullptr};
    NtIoStatus status = {};
    HANDLE file = nullptr;
    const LONG result = create(&file, GENERIC_WRITE | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &status, nullptr,
                               FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_DELETE, kNtOverwriteIf,
                               kNtSynchronousIo | kNtNonDirectoryFile, nullptr, 0);
    return result >= 0 && file != nullptr ? file : INVALID_HANDLE_VALUE;
}

// The report file and standard error when that is a character device or a pipe; ends
// the process when neither is there.
Outputs openOutputs() {
    Outputs outputs;
    outputs.file = createReportFile();
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error != nullptr && error != INVALID_HANDLE_VALUE) {
        const DWORD type = GetFileType(error);
        if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) outputs.error = error;
    }
    if (outputs.file == INVALID_HANDLE_VALUE && outputs.error == INVALID_HANDLE_VALUE) endProcess();
    return outputs;
}

// The calling thread's environment block; it starts with the thread information block.
// It sits at fs:0x18 on 32-bit Windows.
const unsigned char* threadEnvironment() {
    const unsigned char* teb = nullptr;
    asm volatile("movl %%fs:0x18, %0" : "=r"(teb));
    return teb;
}

const NT_TIB& threadInformation() {
    return *reinterpret_cast<const NT_TIB*>(threadEnvironment());
}

uint32_t readStackWord(void*, uintptr_t address) {
    return *reinterpret_cast<const uint32_t*>(address);
}

// A module's base name in the ANSI code page, at most 50 characters, into `out`.
void ansiName(const NtText& name, char* out) {
    size_t count = name.buffer != nullptr ? name.length / sizeof(wchar_t) : 0;
    if (count > 50) count = 50;
    int n = count > 0 ? WideCharToMultiByte(CP_ACP, 0, name.buffer, static_cast<int>(count), out,
                                            static_cast<int>(kModuleNameRoom - 1), nullptr, nullptr)
                      : 0;
    if (n <= 0) {
        for (n = 0; static_cast<size_t>(n) < count; ++n) {
            const wchar_t c = name.buffer[n];
            out[n] = c < 0x80 ? static_cast<char>(c) : '?';
        }
    }
    out[n] = '\0';
}

// The first 50 modules of the loader's list, in load order (the order the system
// reports them in), into the fixed table; null when there is no list. The list is read
// without the loader's lock, which a crashed thread may hold: a list that changes at
// that moment can at worst fault, and a fault of the writer ends the process.
const ReportModule* readModules(size_t& count) {
    count = 0;
    const auto* peb = *reinterpret_cast<const unsigned char* const*>(threadEnvironment() + kTebPebOffset);
    if (peb == nullptr) return nullptr;
    const auto* loader = *reinterpret_cast<const LoaderData* const*>(peb + kPebLoaderOffset);
    if (loader == nullptr) return nullptr;
    const LIST_ENTRY* head = &loader->inLoadOrder;
    for (const LIST_ENTRY* link = head->Flink; link != nullptr && link != head && count < kMaxReportModules;
         link = link->Flink) {
        const auto* entry = reinterpret_cast<const LoaderEntry*>(link);
        char* name = g_moduleNames[count];
        ansiName(entry->baseName, name);
        g_modules[count].base = reinterpret_cast<uintptr_t>(entry->base);
        g_modules[count].size = entry->imageSize;
        g_modules[count].name = name;
        ++count;
    }
    return g_modules;
}

void gatherFailure(const Failure& failure, ReportInput& input) {
    ReportFailure& facts = g_failureFacts;
    facts = ReportFailure();
    facts.classNumber = failure.typeNumber();
    facts.outOfMemory = failure.typeNumber() == OutOfMemoryError::kTypeNumber;
    const std::optional<Text>& message = failure.message();
    if (message && !message->empty()) {
        facts.message = message->data();
        facts.messageLength = message->size();
    }
    facts.hasTrace = failure.stack().captured;
    facts.frames = failure.stack().frames.data();
    facts.frameCount = failure.stack().frames.size();
    input.failure = &facts;
}

void gatherException(const EXCEPTION_RECORD& record, const CONTEXT& context, ReportInput& input) {
    input.parameterCount = record.NumberParameters;
    if (input.parameterCount > ReportInput::kMaxParameters) input.parameterCount = ReportInput::kMaxParameters;
    for (uint32_t i = 0; i < input.parameterCount; ++i) input.parameters[i] = record.ExceptionInformation[i];
    input.registers = {context.Eax, context.Ebx, context.Ecx, context.Edx,
                       context.Esi, context.Edi, context.Esp, context.Ebp};
    input.exceptionAddress = reinterpret_cast<uintptr_t>(record.ExceptionAddress);
    const NT_TIB& tib = threadInformation();
    input.stackLimit = reinterpret_cast<uintptr_t>(tib.StackLimit);
    input.stackBase = reinterpret_cast<uintptr_t>(tib.StackBase);
    input.readStack = readStackWord;
}

// Everything the report says, into the fixed input.
const ReportInput& gatherFacts(const EXCEPTION_RECORD& record, const CONTEXT& context) {
    ReportInput& input = g_input;
    input = ReportInput();
    input.program = build::kProgramNameAnsi;
    input.build = build::kBuildNumber;
    input.platform = build::kPlatformNameAnsi;
    input.threadId = GetCurrentThreadId();
    input.code = record.ExceptionCode;
    input.ownBase = g_ready.ownBase;
    input.ownSize = g_ready.ownSize;
    if (const Failure* failure = programFailure(record)) {
        gatherFailure(*failure, input);
    } else {
        gatherException(record, context, input);
    }
    input.modules = readModules(input.moduleCount);
    return input;
}

void toOutputs(void* context, const char* bytes, size_t length) {
    auto* outputs = static_cast<Outputs*>(context);
    for (HANDLE h : {outputs->file, outputs->error}) {
        if (h == INVALID_HANDLE_VALUE) continue;
        DWORD written = 0;
        WriteFile(h, bytes, static_cast<DWORD>(length), &written, nullptr);
    }
}

// The emergency report: the process's unhandled-exception filter.
LONG WINAPI reportFilter(EXCEPTION_POINTERS* pointers) {
    if (g_report == 0) return EXCEPTION_CONTINUE_SEARCH;
    claimReport();
    Outputs outputs = openOutputs();
    const ReportInput& input = gatherFacts(*pointers->ExceptionRecord, *pointers->ContextRecord);
    ReportWriter writer(toOutputs, &outputs);
    writeReport(writer, input);
    if (outputs.file != INVALID_HANDLE_VALUE) CloseHandle(outputs.file);
    endProcess();
}

// A failure that no handler caught ends in std::terminate; while the report is on it
// goes there, as the program failure it is.
[[noreturn]] void onTerminate() {
    if (g_report != 0) {
        if (std::exception_ptr current = std::current_exception()) {
            try {
                std::rethrow_exception(current);
            } catch (...) {
                withCurrentFailure([](const Failure& failure) { raiseToReport(failure); });
            }
        }
    }
    if (g_previousTerminate != nullptr) g_previousTerminate();
    std::abort();
}

}  // namespace

void installReportHandler() {
    prepare();
    // The thread's translation slot is made now, so that a fault never has to.
    t_pending.record.ExceptionCode = 0;
    SetUnhandledExceptionFilter(reportFilter);
    std::terminate_handler previous = std::set_terminate(onTerminate);
    if (previous != onTerminate) g_previousTerminate = previous;
}

void enableFaultHandling() {
    prepare();
    startWatchdog();
    t_pending.record.ExceptionCode = 0;
    static volatile LONG s_vehAsked = 0;
    if (InterlockedExchange(&s_vehAsked, 1) == 0) {
        using AddHandler = PVOID(WINAPI*)(ULONG, PVECTORED_EXCEPTION_HANDLER);
        // Windows XP and later; without it processor faults are not translated.
        if (auto add = lookUp<AddHandler>(L"kernel32.dll", "AddVectoredExceptionHandler")) {
            if (add(1, translationHandler) != nullptr) InterlockedExchange(&g_translate, 1);
        }
    }
    InterlockedExchange(&g_report, 1);
}

bool faultHandlingEnabled() {
    return g_report != 0;
}

bool faultTranslationEnabled() {
    return g_translate != 0;
}

void setSystemFunctionLookupForTesting(SystemFunctionLookup lookup) {
    g_lookup = lookup != nullptr ? lookup : systemLookup;
}

std::unique_ptr<Failure> translateFault(const EXCEPTION_RECORD& record, const CONTEXT& context) {
    if (g_translate == 0) return nullptr;
    const FaultDescription d = describeFault(factsOf(record, context));
    if (d.kind == FaultClass::None) return nullptr;
    return withFaultFailure(d, stackOf(context), [](auto& failure) -> std::unique_ptr<Failure> {
        return std::make_unique<std::decay_t<decltype(failure)>>(failure);
    });
}

const Failure* programFailure(const EXCEPTION_RECORD& record) {
    if (record.ExceptionCode != kProgramFailureCode || record.NumberParameters < 1) return nullptr;
    return reinterpret_cast<const Failure*>(record.ExceptionInformation[0]);
}

void raiseToReport(const Failure& failure) {
    const ULONG_PTR parameter = reinterpret_cast<ULONG_PTR>(&failure);
    RaiseException(kProgramFailureCode, EXCEPTION_NONCONTINUABLE, 1, &parameter);
    std::abort();
}

bool reportInProgress() {
    return g_reporter != 0;
}

}  // namespace kelvane::faults
