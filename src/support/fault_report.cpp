#include "support/fault_report.h"

#include <cstring>

#include "support/strings.h"

namespace kelvane::faults {
namespace {

constexpr uint32_t kAccessViolation = 0xC0000005;
constexpr uint32_t kBreakpoint = 0x80000003;
constexpr uint32_t kInPageError = 0xC0000006;
constexpr uint32_t kFirstArithmetic = 0xC000008D;  // EXCEPTION_FLT_DENORMAL_OPERAND
constexpr uint32_t kLastArithmetic = 0xC0000094;   // EXCEPTION_INT_DIVIDE_BY_ZERO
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

void frameLine(ReportWriter& out, const ReportInput& input, uintptr_t address) {
    if (address >= input.ownBase && address - input.ownBase < input.ownSize) {
        out.number("  at @+0x\n", static_cast<uint32_t>(address - input.ownBase));
    } else {
        out.number("  at 0x0\n", static_cast<uint32_t>(address));
    }
}

void decimalPiece(ReportWriter& out, int32_t number) {
    char digits[16];
    size_t d = 0;
    uint32_t value = number < 0 ? 0u - static_cast<uint32_t>(number) : static_cast<uint32_t>(number);
    do {
        digits[d++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (number < 0) digits[d++] = '-';
    char text[16];
    size_t n = 0;
    while (d > 0) text[n++] = digits[--d];
    out.bytes(text, n);
}

void deobfuscationLine(ReportWriter& out, const ReportInput& input) {
    out.text("(Deobfuscation file: ");
    out.text(input.platform);
    out.text(":");
    out.text(input.program);
    out.text("-");
    decimalPiece(out, input.build);
    out.text(".lrtmap)\r\n");
}

// The frame-pointer chain from the faulting EBP: each frame pointer must be four-byte
// aligned, above the previous one (the first above the stack limit) and leave room for
// the return address below the stack base.
void chainLines(ReportWriter& out, const ReportInput& input) {
    if (input.readStack == nullptr) return;
    uintptr_t previous = input.stackLimit;
    uintptr_t fp = input.registers.ebp;
    while (fp % 4 == 0 && fp > previous && fp <= input.stackBase && input.stackBase - fp >= 8) {
        uint32_t ret = input.readStack(input.stackContext, fp + 4);
        if (ret != 0) frameLine(out, input, ret - 1);
        previous = fp;
        fp = input.readStack(input.stackContext, fp);
    }
}

}  // namespace

FaultClass classifyFault(const FaultFacts& facts) {
    const uint32_t code = facts.code;
    if (code == kAccessViolation) {
        const uintptr_t kind = facts.parameterCount > 0 ? facts.parameters[0] : 0;
        const uintptr_t address = facts.parameterCount > 1 ? facts.parameters[1] : 0;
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
        d.message += u"," + decimalText(static_cast<int64_t>(kind)) + u",0x" + hexOf(address);
    } else if (code == kBreakpoint) {
        if (facts.ecx != 0) d.message += u" with 0x" + hexOf(facts.ecx);
    } else if (code == kInPageError) {
        d.message += u" with 0x" + hexOf(facts.parameterCount > 1 ? facts.parameters[1] : 0);
    }
    return d;
}

void ReportWriter::text(const char* text) {
    bytes(text, std::strlen(text));
}

void ReportWriter::bytes(const char* bytes, size_t length) {
    if (length > 0) sink_(context_, bytes, length);
}

void ReportWriter::number(const char* label, uint32_t value) {
    size_t length = std::strlen(label);
    bool lineEnd = false;
    if (length > 0 && label[length - 1] == '\n') {
        lineEnd = true;
        --length;
    }
    bool fixed = false;
    if (length > 0 && label[length - 1] == '0') {
        fixed = true;
        --length;
    }
    bytes(label, length);
    static const char digits[] = "0123456789ABCDEF";
    char buffer[10];
    int pos = 8;
    for (int i = 7; i >= 0; --i) {
        buffer[i] = digits[value & 0xF];
        value >>= 4;
    }
    int first = 0;
    if (!fixed) {
        while (first < 7 && buffer[first] == '0') ++first;
    }
    if (lineEnd) {
        buffer[pos++] = '\r';
        buffer[pos++] = '\n';
    }
    bytes(buffer + first, static_cast<size_t>(pos - first));
}

void ReportWriter::utf8(const char16_t* text, size_t length) {
    char chunk[64];
    size_t n = 0;
    auto put = [&](uint32_t c) {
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
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        put(c);
    }
    bytes(chunk, n);
}

void writeReport(ReportWriter& out, const ReportInput& input) {
    out.text("LumoLRT emergency dump from ");
    out.text(input.program);
    out.text(" (noHttpLog) ");
    decimalPiece(out, input.build);
    out.text("\r\n======================\r\n");
    out.number("In thread: 0\n", input.threadId);
    out.number("Exception code: 0\n", input.code);

    uintptr_t faultAddress = 0;
    bool haveFaultAddress = false;
    if (input.failure != nullptr) {
        const ReportFailure& f = *input.failure;
        out.text("quenbrook.LRT");
        decimalPiece(out, f.classNumber);
        out.text("\r\n");
        if (!f.outOfMemory && f.message != nullptr) {
            out.utf8(f.message, f.messageLength);
            out.text("\r\n");
        }
        if (f.hasTrace) {
            for (size_t i = 0; i < f.frameCount; ++i) frameLine(out, input, f.frames[i]);
            deobfuscationLine(out, input);
            if (f.frameCount > 0) {
                faultAddress = f.frames[0];
                haveFaultAddress = true;
            }
        }
    } else {
        for (uint32_t i = 0; i < input.parameterCount; ++i) {
            out.number("Exception parameter: 0\n", static_cast<uint32_t>(input.parameters[i]));
        }
        const ReportRegisters& r = input.registers;
        out.number("EAX = 0", r.eax);
        out.number("  EBX = 0", r.ebx);
        out.number("  ECX = 0", r.ecx);
        out.number("  EDX = 0\n", r.edx);
        out.number("ESI = 0", r.esi);
        out.number("  EDI = 0", r.edi);
        out.number("  ESP = 0", r.esp);
        out.number("  EBP = 0\n", r.ebp);
        faultAddress = input.exceptionAddress;
        haveFaultAddress = true;
        frameLine(out, input, faultAddress);
        chainLines(out, input);
        deobfuscationLine(out, input);
    }

    if (input.modules == nullptr) return;
    out.text("List of loaded modules:");
    for (size_t i = input.moduleCount; i-- > 0;) {
        const ReportModule& m = input.modules[i];
        out.number("\r\n  0", static_cast<uint32_t>(m.base));
        out.number("..0", static_cast<uint32_t>(m.base + m.size - 1));
        out.text(": ");
        out.bytes(m.name, strnlen(m.name, kMaxModuleName));
        if (m.base == input.ownBase) {
            out.text(" = @");
        } else if (haveFaultAddress && faultAddress >= m.base && faultAddress - m.base < m.size) {
            out.number(" <- here is 0", static_cast<uint32_t>(faultAddress));
        }
    }
    out.text("\r\n");
}

}  // namespace kelvane::faults
