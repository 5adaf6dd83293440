// The portable half of fault handling: which processor faults become which failures,
// and the text of the emergency report. faults_win.h gathers the facts from Windows
// and hands them here.
//
// The report's layout, line by line ("XXXXXXXX": eight upper-case hex digits, "x…":
// upper-case hex without leading zeros; every line ends in CR LF):
//
//   LumoLRT emergency dump from <program> (noHttpLog) <build>
//   ======================
//   In thread: XXXXXXXX
//   Exception code: XXXXXXXX
//   -- a failure of the program's own (code 0xEC5EBD11):
//   quenbrook.LRT<class number>
//   <message in UTF-8>                     (not for OutOfMemoryError; only when present)
//     at @+0x…  |  at 0xXXXXXXXX           (one per frame: own module | elsewhere)
//   (Deobfuscation file: <platform>:<program>-<build>.lrtmap)
//   -- any other exception:
//   Exception parameter: XXXXXXXX          (one per parameter)
//   EAX = XXXXXXXX  EBX = XXXXXXXX  ECX = XXXXXXXX  EDX = XXXXXXXX
//   ESI = XXXXXXXX  EDI = XXXXXXXX  ESP = XXXXXXXX  EBP = XXXXXXXX
//     at …                                 (the exception address, then the chain)
//   (Deobfuscation file: …)
//   -- then, when the module list could be read:
//   List of loaded modules:
//     XXXXXXXX..XXXXXXXX: name = @         (last module first; " = @" marks the program,
//     XXXXXXXX..XXXXXXXX: name <- here is XXXXXXXX    this the module of the fault)
//
// Nothing here allocates: every piece goes straight to the sink.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/text.h"

namespace kelvane::faults {

// The system exception code with which the program raises its own failures; the
// failure object is the exception's first parameter.
inline constexpr uint32_t kProgramFailureCode = 0xEC5EBD11;
// The process exit code after an emergency report.
inline constexpr int kReportExitCode = 127;

// --- Fault translation ----------------------------------------------------------------

enum class FaultClass {
    None,           // not translated: the fault goes on to the emergency report
    NullReference,  // NullReferenceError
    Arithmetic,     // ArithmeticFault
    Native,         // NativeFault
};

// What translation looks at of one system exception.
struct FaultFacts {
    uint32_t code = 0;
    uint32_t parameterCount = 0;
    uintptr_t parameters[2] = {0, 0};  // the first two exception parameters
    uint32_t ecx = 0;                  // the ECX register of the faulting context
};

struct FaultDescription {
    FaultClass kind = FaultClass::None;
    Text message;
};

// The failure class and message of a processor fault (hex in lower case without leading
// zeros): an access violation except a write to 0x10000 or above → NullReference,
// "c0000005," + access kind + ",0x" + address; a breakpoint → Native, "80000003 with 0x"
// + ECX (the code alone when ECX is 0); an in-page error → Native, code + " with 0x" +
// address; illegal instruction, invalid disposition, array bounds, integer overflow,
// privileged instruction → Native, the code; floating-point faults and integer division
// by zero (0xC000008D to 0xC0000094) → Arithmetic, the code; anything else → None.
FaultDescription describeFault(const FaultFacts& facts);
// The class alone; builds no text (safe inside an exception handler).
FaultClass classifyFault(const FaultFacts& facts);

// --- The emergency report -------------------------------------------------------------

// The name of the report file.
inline constexpr char16_t kReportFileName[] = u"tmp-lrt.err";

// Writes the NT path of the report file in `directory` (a Win32 path of `length` code
// units: "C:\dir", "\\server\share\dir", "\\?\C:\dir") into `out`, which holds `room`
// code units, with a terminating zero; returns its length, or 0 when the directory is
// empty or the path does not fit. `out` may overlap `directory` (the directory is moved
// into place before anything is written in front of it). Allocates nothing.
size_t reportFileNtPath(const char16_t* directory, size_t length, char16_t* out, size_t room);

// Receives the report's bytes; called once per piece.
using ReportSink = void (*)(void* context, const char* bytes, size_t length);

// How a number of the report is written: upper-case hexadecimal, either exactly eight
// digits (leading zeros kept) or without leading zeros (at least one digit).
enum class Digits { Eight, Significant };
// Whether CR LF follows the number.
enum class LineEnd { None, CrLf };

// Writes pieces of the report to a sink.
class ReportWriter {
public:
    ReportWriter(ReportSink sink, void* context) : sink_(sink), context_(context) {}

    void text(const char* text);
    void bytes(const char* bytes, size_t length);
    // The label as it is, then the value in upper-case hex with `digits`, then `end`.
    void number(const char* label, uint32_t value, Digits digits, LineEnd end = LineEnd::None);
    // A signed number in decimal.
    void decimal(int32_t value);
    // UTF-16 text as UTF-8 (an unpaired surrogate becomes U+FFFD).
    void utf8(const char16_t* text, size_t length);

private:
    ReportSink sink_;
    void* context_;
};

struct ReportModule {
    uintptr_t base = 0;
    uintptr_t size = 0;
    const char* name = "";  // ANSI base name; at most 50 characters are written
};

// A failure of the program's own that reached the report.
struct ReportFailure {
    int classNumber = 0;
    bool outOfMemory = false;
    const char16_t* message = nullptr;  // null: no message
    size_t messageLength = 0;
    bool hasTrace = false;
    const uintptr_t* frames = nullptr;
    size_t frameCount = 0;
};

struct ReportRegisters {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0, esp = 0, ebp = 0;
};

// Reads one 32-bit word of the faulting thread's stack (only called for addresses
// between the stack limit and the stack base).
using StackReader = uint32_t (*)(void* context, uintptr_t address);

// Everything the report says, gathered before it is written.
struct ReportInput {
    static constexpr uint32_t kMaxParameters = 15;
    const char* program = "";
    int32_t build = 0;
    const char* platform = "";
    uint32_t threadId = 0;
    uint32_t code = 0;
    // Set for the program failure code; then the parameters and registers are unused.
    const ReportFailure* failure = nullptr;
    uint32_t parameterCount = 0;  // at most kMaxParameters
    uintptr_t parameters[15] = {};
    ReportRegisters registers;
    uintptr_t exceptionAddress = 0;
    // The faulting thread's stack: lowest and highest address.
    uintptr_t stackLimit = 0;
    uintptr_t stackBase = 0;
    StackReader readStack = nullptr;
    void* stackContext = nullptr;
    // The program's own module.
    uintptr_t ownBase = 0;
    uintptr_t ownSize = 0;
    // The loaded modules in the order the system lists them; absent (null) when the
    // list could not be read.
    const ReportModule* modules = nullptr;
    size_t moduleCount = 0;
};

// The whole report, in the layout above.
void writeReport(ReportWriter& out, const ReportInput& input);

}  // namespace kelvane::faults
