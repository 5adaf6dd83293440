#include "support/faults_win.h"

#include <psapi.h>

#include <cstdlib>
#include <cstring>
#include <exception>

#include "core/build_info.h"

namespace kelvane::faults {
namespace {

constexpr size_t kMaxReportModules = 50;
constexpr size_t kModuleNameRoom = 52;

volatile LONG g_translate = 0;
volatile LONG g_report = 0;
// The id of the thread writing the report; 0 while nobody does.
volatile LONG g_reporter = 0;
volatile LONG g_vehInstalled = 0;
std::terminate_handler g_previousTerminate = nullptr;

// What the fault handler leaves for the thrower on the faulting thread.
struct PendingFault {
    EXCEPTION_RECORD record;
    CONTEXT context;
};
thread_local PendingFault t_pending;

// Fixed room for the report: nothing of it is allocated after a fault.
HMODULE g_moduleHandles[kMaxReportModules];
ReportModule g_modules[kMaxReportModules];
char g_moduleNames[kMaxReportModules][kModuleNameRoom];

struct Outputs {
    HANDLE file = INVALID_HANDLE_VALUE;
    HANDLE error = INVALID_HANDLE_VALUE;
};

void ownModuleRange(uintptr_t& base, uintptr_t& size) {
    auto* image = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
    base = reinterpret_cast<uintptr_t>(image);
    size = 0;
    if (image == nullptr) return;
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
    size = nt->OptionalHeader.SizeOfImage;
}

bool inOwnModule(uintptr_t address) {
    uintptr_t base = 0;
    uintptr_t size = 0;
    ownModuleRange(base, size);
    return address >= base && address - base < size;
}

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

void toOutputs(void* context, const char* bytes, size_t length) {
    auto* outputs = static_cast<Outputs*>(context);
    for (HANDLE h : {outputs->file, outputs->error}) {
        if (h == INVALID_HANDLE_VALUE) continue;
        DWORD written = 0;
        WriteFile(h, bytes, static_cast<DWORD>(length), &written, nullptr);
    }
}

uint32_t readStackWord(void*, uintptr_t address) {
    return *reinterpret_cast<const uint32_t*>(address);
}

[[noreturn]] void endProcess() {
    TerminateProcess(GetCurrentProcess(), kReportExitCode);
    ExitProcess(kReportExitCode);
}

// The loaded modules into the fixed table; null when they cannot be read.
const ReportModule* readModules(size_t& count) {
    count = 0;
    DWORD needed = 0;
    HANDLE self = GetCurrentProcess();
    if (!EnumProcessModules(self, g_moduleHandles, sizeof(g_moduleHandles), &needed)) return nullptr;
    size_t listed = needed / sizeof(HMODULE);
    if (listed > kMaxReportModules) listed = kMaxReportModules;
    for (size_t i = 0; i < listed; ++i) {
        MODULEINFO info = {};
        if (!GetModuleInformation(self, g_moduleHandles[i], &info, sizeof(info))) continue;
        char* name = g_moduleNames[count];
        DWORD n = GetModuleBaseNameA(self, g_moduleHandles[i], name, kModuleNameRoom - 1);
        name[n < kModuleNameRoom ? n : kModuleNameRoom - 1] = '\0';
        g_modules[count].base = reinterpret_cast<uintptr_t>(info.lpBaseOfDll);
        g_modules[count].size = info.SizeOfImage;
        g_modules[count].name = name;
        ++count;
    }
    return g_modules;
}

// The emergency report: the process's unhandled-exception filter.
LONG WINAPI reportFilter(EXCEPTION_POINTERS* pointers) {
    if (g_report == 0) return EXCEPTION_CONTINUE_SEARCH;
    const LONG self = static_cast<LONG>(GetCurrentThreadId());
    const LONG reporter = InterlockedCompareExchange(&g_reporter, self, 0);
    if (reporter != 0) {
        // Only one thread writes. The writer itself faulting again ends the process
        // rather than leave it hanging with half a report.
        if (reporter == self) endProcess();
        ExitThread(kReportExitCode);
    }

    Outputs outputs;
    outputs.file = CreateFileW(L"tmp-lrt.err", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error != nullptr && error != INVALID_HANDLE_VALUE) {
        DWORD type = GetFileType(error);
        if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) outputs.error = error;
    }
    if (outputs.file == INVALID_HANDLE_VALUE && outputs.error == INVALID_HANDLE_VALUE) endProcess();

    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    const CONTEXT& context = *pointers->ContextRecord;
    ReportInput input;
    input.program = build::kProgramNameAnsi;
    input.build = build::kBuildNumber;
    input.platform = build::kPlatformNameAnsi;
    input.threadId = GetCurrentThreadId();
    input.code = record.ExceptionCode;
    ownModuleRange(input.ownBase, input.ownSize);

    ReportFailure failureFacts;
    if (const Failure* failure = programFailure(record)) {
        failureFacts.classNumber = failure->typeNumber();
        failureFacts.outOfMemory = dynamic_cast<const OutOfMemoryError*>(failure) != nullptr;
        const std::optional<Text>& message = failure->message();
        if (message && !message->empty()) {
            failureFacts.message = message->data();
            failureFacts.messageLength = message->size();
        }
        failureFacts.hasTrace = failure->stack().captured;
        failureFacts.frames = failure->stack().frames.data();
        failureFacts.frameCount = failure->stack().frames.size();
        input.failure = &failureFacts;
    } else {
        input.parameterCount = record.NumberParameters;
        if (input.parameterCount > ReportInput::kMaxParameters) input.parameterCount = ReportInput::kMaxParameters;
        for (uint32_t i = 0; i < input.parameterCount; ++i) input.parameters[i] = record.ExceptionInformation[i];
        input.registers = {context.Eax, context.Ebx, context.Ecx, context.Edx,
                           context.Esi, context.Edi, context.Esp, context.Ebp};
        input.exceptionAddress = reinterpret_cast<uintptr_t>(record.ExceptionAddress);
        // The thread information block sits at fs:0x18 on 32-bit Windows.
        const NT_TIB* tib = nullptr;
        asm volatile("movl %%fs:0x18, %0" : "=r"(tib));
        input.stackLimit = reinterpret_cast<uintptr_t>(tib->StackLimit);
        input.stackBase = reinterpret_cast<uintptr_t>(tib->StackBase);
        input.readStack = readStackWord;
    }
    input.modules = readModules(input.moduleCount);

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
            } catch (const Failure& failure) {
                raiseToReport(failure);
            } catch (const std::exception& other) {
                raiseToReport(RuntimeFailure(u"Unexpected failure: " + ascii(other.what())));
            } catch (...) {
                raiseToReport(RuntimeFailure(Text(u"Unexpected failure")));
            }
        }
    }
    if (g_previousTerminate != nullptr) g_previousTerminate();
    std::abort();
}

}  // namespace

void installReportHandler() {
    // The thread's translation slot is made now, so that a fault never has to.
    t_pending.record.ExceptionCode = 0;
    SetUnhandledExceptionFilter(reportFilter);
    std::terminate_handler previous = std::set_terminate(onTerminate);
    if (previous != onTerminate) g_previousTerminate = previous;
}

void enableFaultHandling() {
    t_pending.record.ExceptionCode = 0;
    if (InterlockedExchange(&g_vehInstalled, 1) == 0) AddVectoredExceptionHandler(1, translationHandler);
    InterlockedExchange(&g_translate, 1);
    InterlockedExchange(&g_report, 1);
}

bool faultHandlingEnabled() {
    return g_report != 0;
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
