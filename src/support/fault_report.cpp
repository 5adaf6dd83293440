/*
 * Sorts system exceptions into failure classes and writes the emergency report piece by piece to a
 * sink. Translation starts from FaultFacts: classifyFault picks the class and describeFault adds
 * the text. The report starts from a filled ReportInput: writeReport prints the header, then
 * either the program's own failure or the raw exception, and passes the fault address found there
 * on to the module list. The writer formats in small stack buffers, so the report needs no heap.
 * reportFileNtPath builds the path of the report file in the caller's buffer.
 */
#include "support/fault_report.h"

#include <cstring>
#include <string>

#include "support/strings.h"

namespace kelvane::faults {
namespace {

constexpr uint32_t kAccessViolation = 0xC0000005;
constexpr uint32_t kBreakpoint = 0x80000003;
constexpr uint32_t kInPageError = 0xC0000006;
constexpr uint32_t kFirstArithmetic = 0xC000008D;  // EXCEPTION_FLT_DENORMAL_OPERAND
constexpr uint32_t kLastArithmetic = 0xC0000094;   // EXCEPTION_INT_DIVIDE_BY_ZERO
// Array bounds and integer overflow lie directly on either side of the arithmetic range, so
// widening that range would make the two sets overlap.
constexpr uint32_t kPlainNativeCodes[] = {
    0xC000001D,  // illegal instruction
    0xC0000026,  // invalid disposition
    0xC000008C,  // array bounds exceeded
    0xC0000095,  // integer overflow
    0xC0000096,  // privileged instruction
};
// A write at or above this address is a wild write, never an absent object.
constexpr uintptr_t kLowestWildAddress = 0x10000;
constexpr size_t kMaxModuleName = 50;

Text hexOf(uint64_t value) {
    return hex(static_cast<int64_t>(value));
}

bool plainNative(uint32_t code) {
    for (uint32_t c : kPlainNativeCodes) {
        if (c == code) return true;
    }
    return false;
}

// "  at @+0x" + offset for an address in the program's own module, else "  at 0x" +
// the address in eight digits.
void frameLine(ReportWriter& out, const ReportInput& input, uintptr_t address) {
    // The first test keeps the subtraction from wrapping, and comparing the offset with the size
    // avoids computing an end address that could overflow. With base 0x400000 and size 0x20000,
    // address 0x401234 prints as "@+0x1234", which does not depend on where the module was loaded.
    if (address >= input.ownBase && address - input.ownBase < input.ownSize) {
        out.number("  at @+0x", static_cast<uint32_t>(address - input.ownBase), Digits::Significant, LineEnd::CrLf);
    } else {
        out.number("  at 0x", static_cast<uint32_t>(address), Digits::Eight, LineEnd::CrLf);
    }
}

void deobfuscationLine(ReportWriter& out, const ReportInput& input) {
    out.text("(Deobfuscation file: ");
    out.text(input.platform);
    out.text(":");
    out.text(input.program);
    out.text("-");
    out.decimal(input.build);
    out.text(".lrtmap)\r\n");
}

// The frame-pointer chain from the faulting EBP: each frame pointer must be four-byte
// aligned, above the previous one (the first above the stack limit) and leave room for
// the return address below the stack base.
void chainLines(ReportWriter& out, const ReportInput& input) {
    if (input.readStack == nullptr) return;
    uintptr_t previous = input.stackLimit;
    uintptr_t fp = input.registers.ebp;
    // The stack may be damaged, so each frame pointer is checked before it is read. Strict growth
    // guarantees that the loop ends, even on a chain that points to itself. The eight bytes are
    // the saved frame pointer at fp and the return address at fp + 4; fp <= stackBase must be
    // tested first, or the subtraction would wrap.
    while (fp % 4 == 0 && fp > previous && fp <= input.stackBase && input.stackBase - fp >= 8) {
        uint32_t ret = input.readStack(input.stackContext, fp + 4);
        // A return address points behind its call, so one less falls inside the call instruction.
        // A zero return address prints nothing, but the walk goes on.
        if (ret != 0) frameLine(out, input, ret - 1);
        previous = fp;
        fp = input.readStack(input.stackContext, fp);
    }
}

// Where the fault happened, for the module list: the first frame of a failure's trace,
// or the exception address of any other exception.
struct FaultAddress {
    // Stays false for a failure without a trace or with no frames; the module list then marks no
    // module as the place of the fault.
    bool known = false;
    uintptr_t address = 0;
};

void headerLines(ReportWriter& out, const ReportInput& input) {
    out.text("LumoLRT emergency dump from ");
    out.text(input.program);
    out.text(" (noHttpLog) ");
    out.decimal(input.build);
    out.text("\r\n======================\r\n");
    out.number("In thread: ", input.threadId, Digits::Eight, LineEnd::CrLf);
    out.number("Exception code: ", input.code, Digits::Eight, LineEnd::CrLf);
}

// The class line, the message and the trace of a failure of the program's own.
FaultAddress failureLines(ReportWriter& out, const ReportInput& input, const ReportFailure& f) {
    out.text("quenbrook.LRT");
    out.decimal(f.classNumber);
    out.text("\r\n");
    if (!f.outOfMemory && f.message != nullptr) {
        out.utf8(f.message, f.messageLength);
        out.text("\r\n");
    }
    FaultAddress fault;
    if (!f.hasTrace) return fault;
    // These frames print exactly as stored, without the step back by one that chainLines makes for
    // return addresses.
    for (size_t i = 0; i < f.frameCount; ++i) frameLine(out, input, f.frames[i]);
    deobfuscationLine(out, input);
    if (f.frameCount > 0) fault = {true, f.frames[0]};
    return fault;
}

// The parameters, the registers and the frames of any other exception.
FaultAddress exceptionLines(ReportWriter& out, const ReportInput& input) {
    // The caller must keep parameterCount within the fixed array, as it is not checked here.
    for (uint32_t i = 0; i < input.parameterCount; ++i) {
        out.number("Exception parameter: ", static_cast<uint32_t>(input.parameters[i]), Digits::Eight, LineEnd::CrLf);
    }
    const ReportRegisters& r = input.registers;
    out.number("EAX = ", r.eax, Digits::Eight);
    out.number("  EBX = ", r.ebx, Digits::Eight);
    out.number("  ECX = ", r.ecx, Digits::Eight);
    out.number("  EDX = ", r.edx, Digits::Eight, LineEnd::CrLf);
    out.number("ESI = ", r.esi, Digits::Eight);
    out.number("  EDI = ", r.edi, Digits::Eight);
    out.number("  ESP = ", r.esp, Digits::Eight);
    out.number("  EBP = ", r.ebp, Digits::Eight, LineEnd::CrLf);
    frameLine(out, input, input.exceptionAddress);
    chainLines(out, input);
    deobfuscationLine(out, input);
    return {true, input.exceptionAddress};
}

// The loaded modules, the last one listed first, marking the program and the module
// that holds the fault address.
void moduleLines(ReportWriter& out, const ReportInput& input, const FaultAddress& fault) {
    out.text("List of loaded modules:");
    // Tests before it decrements, so the unsigned index counts down to 0 without wrapping and an
    // empty list prints no entry.
    for (size_t i = input.moduleCount; i-- > 0;) {
        const ReportModule& m = input.modules[i];
        out.number("\r\n  ", static_cast<uint32_t>(m.base), Digits::Eight);
        // The end is inclusive: base 0x400000 with size 0x20000 prints as 00400000..0041FFFF.
        out.number("..", static_cast<uint32_t>(m.base + m.size - 1), Digits::Eight);
        out.text(": ");
        out.bytes(m.name, strnlen(m.name, kMaxModuleName));
        // The program's own module gets this mark even when it holds the fault; the "here is" mark
        // is for other modules.
        if (m.base == input.ownBase) {
            out.text(" = @");
        } else if (fault.known && fault.address >= m.base && fault.address - m.base < m.size) {
            out.number(" <- here is ", static_cast<uint32_t>(fault.address), Digits::Eight);
        }
    }
    // Each entry begins with its own line break, so the last one still has to be ended here.
    out.text("\r\n");
}

}  // namespace

FaultClass classifyFault(const FaultFacts& facts) {
    const uint32_t code = facts.code;
    if (code == kAccessViolation) {
        // Parameter 0 is the kind of access (1 is a write) and parameter 1 the address. Missing
        // parameters count as 0, which leads to NullReference.
        const uintptr_t kind = facts.parameterCount > 0 ? facts.parameters[0] : 0;
        const uintptr_t address = facts.parameterCount > 1 ? facts.parameters[1] : 0;
        // A write to 0xFFFF is still a null reference and one to 0x10000 is not, while a read
        // counts as one at whatever address it happened.
        return kind == 1 && address >= kLowestWildAddress ? FaultClass::None : FaultClass::NullReference;
    }
    if (code == kBreakpoint || code == kInPageError || plainNative(code)) return FaultClass::Native;
    if (code >= kFirstArithmetic && code <= kLastArithmetic) return FaultClass::Arithmetic;
    return FaultClass::None;
}

FaultDescription describeFault(const FaultFacts& facts) {
    FaultDescription d;
    d.kind = classifyFault(facts);
    if (d.kind == FaultClass::None) return d;
    const uint32_t code = facts.code;
    d.message = hexOf(code);
    if (code == kAccessViolation) {
        const uintptr_t kind = facts.parameterCount > 0 ? facts.parameters[0] : 0;
        const uintptr_t address = facts.parameterCount > 1 ? facts.parameters[1] : 0;
        // A write to address 0x10 gives "c0000005,1,0x10".
        d.message += u"," + decimalText(static_cast<int64_t>(kind)) + u",0x" + hexOf(address);
    } else if (code == kBreakpoint) {
        if (facts.ecx != 0) d.message += u" with 0x" + hexOf(facts.ecx);
    } else if (code == kInPageError) {
        d.message += u" with 0x" + hexOf(facts.parameterCount > 1 ? facts.parameters[1] : 0);
    }
    return d;
}

size_t reportFileNtPath(const char16_t* directory, size_t length, char16_t* out, size_t room) {
    if (length == 0) return 0;
    // Must be tested before the share form, since both begin with two backslashes.
    const bool local = length >= 4 && directory[0] == u'\\' && directory[1] == u'\\' &&
                       (directory[2] == u'?' || directory[2] == u'.') && directory[3] == u'\\';
    const bool share = !local && length >= 2 && directory[0] == u'\\' && directory[1] == u'\\';
    // "\\server\share" loses its two backslashes and gains the UNC prefix, "C:\dir" just gets the
    // short prefix in front, and a "\\?\" directory has its four units replaced by four others, so
    // its rest keeps its position.
    const char16_t* prefix = share ? u"\\??\\UNC\\" : u"\\??\\";
    const size_t prefixLength = share ? 8 : 4;
    const size_t skip = local ? 4 : share ? 2 : 0;
    const size_t rest = length - skip;
    // Read before the move below, which may overwrite the directory when the buffers overlap.
    const bool separator = directory[length - 1] != u'\\';
    const size_t nameLength = std::char_traits<char16_t>::length(kReportFileName);
    const size_t total = prefixLength + rest + (separator ? 1 : 0) + nameLength;
    // One more unit is needed for the terminating zero. "C:\dir" gives 4 + 6 + 1 + 11 = 22, so
    // room must be at least 23.
    if (total + 1 > room) return 0;
    // The directory first: the prefix may be written over what was in front of it.
    std::memmove(out + prefixLength, directory + skip, rest * sizeof(char16_t));
    std::memcpy(out, prefix, prefixLength * sizeof(char16_t));
    size_t at = prefixLength + rest;
    if (separator) out[at++] = u'\\';
    // The extra unit copies the name's terminating zero.
    std::memcpy(out + at, kReportFileName, (nameLength + 1) * sizeof(char16_t));
    return total;
}

void ReportWriter::text(const char* text) {
    bytes(text, std::strlen(text));
}

void ReportWriter::bytes(const char* bytes, size_t length) {
    // The sink is not called for an empty piece.
    if (length > 0) sink_(context_, bytes, length);
}

void ReportWriter::number(const char* label, uint32_t value, Digits digits, LineEnd end) {
    text(label);
    static const char hexDigits[] = "0123456789ABCDEF";
    // Eight digits plus CR LF fill this exactly.
    char buffer[10];
    for (int i = 7; i >= 0; --i) {
        buffer[i] = hexDigits[value & 0xF];
        value >>= 4;
    }
    int first = 0;
    // Stops at the last digit, so 0 still prints as "0"; 0x1234 skips four zeros and prints
    // "1234".
    if (digits == Digits::Significant) {
        while (first < 7 && buffer[first] == '0') ++first;
    }
    int length = 8;
    if (end == LineEnd::CrLf) {
        buffer[length++] = '\r';
        buffer[length++] = '\n';
    }
    bytes(buffer + first, static_cast<size_t>(length - first));
}

void ReportWriter::decimal(int32_t number) {
    char digits[16];
    size_t d = 0;
    // Negating as unsigned is defined for INT32_MIN too and gives 2147483648, where a signed
    // negation would overflow.
    uint32_t value = number < 0 ? 0u - static_cast<uint32_t>(number) : static_cast<uint32_t>(number);
    // Runs at least once, so that 0 prints a digit. Digits come out lowest first, with the sign
    // last, and are reversed below.
    do {
        digits[d++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (number < 0) digits[d++] = '-';
    char out[16];
    size_t n = 0;
    while (d > 0) out[n++] = digits[--d];
    bytes(out, n);
}

void ReportWriter::utf8(const char16_t* text, size_t length) {
    char chunk[64];
    size_t n = 0;
    auto put = [&](uint32_t c) {
        // Flushes while fewer than four bytes are free, the longest UTF-8 form, so a character is
        // never split between two sink calls.
        if (n + 4 > sizeof(chunk)) {
            bytes(chunk, n);
            n = 0;
        }
        if (c < 0x80) {
            chunk[n++] = static_cast<char>(c);
        } else if (c < 0x800) {
            chunk[n++] = static_cast<char>(0xC0 | (c >> 6));
            chunk[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            chunk[n++] = static_cast<char>(0xE0 | (c >> 12));
            chunk[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            chunk[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            chunk[n++] = static_cast<char>(0xF0 | (c >> 18));
            chunk[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            chunk[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            chunk[n++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    };
    for (size_t i = 0; i < length; ++i) {
        uint32_t c = text[i];
        // The length test keeps a high surrogate at the end of the text from reading past it. The
        // pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // Just the lone surrogate is replaced; the unit after it is handled in its own turn.
            c = 0xFFFD;
        }
        put(c);
    }
    bytes(chunk, n);
}

void writeReport(ReportWriter& out, const ReportInput& input) {
    headerLines(out, input);
    const FaultAddress fault =
        input.failure != nullptr ? failureLines(out, input, *input.failure) : exceptionLines(out, input);
    if (input.modules != nullptr) moduleLines(out, input, fault);
}

}  // namespace kelvane::faults
