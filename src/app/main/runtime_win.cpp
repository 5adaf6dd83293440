// Lean replacements for two corners of the C++ runtime, linked into the installer
// executables as objects of their own so that the linker takes them before libstdc++'s.
//
// - The terminate handler. libstdc++'s verbose handler demangles the type name of the
//   uncaught exception, which brings in the whole demangler and, through it, a printf
//   engine with floating-point formatting (together about 80 KiB of a 500 KiB program).
//   This one prints the same two lines with the type's mangled name.
// - The throw helpers that the standard containers and strings call on misuse
//   (std::__throw_length_error and the rest of their object file). The library's own
//   versions construct std::logic_error and friends, whose constructors carry the
//   reference-counted string of the old ABI and, with it, std::random_device (about
//   50 KiB). Here they throw the plain std types that need no string (bad_alloc,
//   bad_cast, ...) unchanged and, for the rest, a LibraryMisuse that keeps the text.
//   Nothing in the installer catches those types by name: they reach the top-level
//   handler, which reports any std::exception by its what() text.
//
// - (runtime_shared_ptr_win.cpp) the shared pointers' two library functions.
// - The unwinder's search for a frame's unwind table (libgcc's unwind-dw2-fde, 10 KiB):
//   the registration of .eh_frame by the start-up indexes its FDEs once, sorted by
//   address, and each lookup is a binary search in that index. libgcc's own does the
//   same, with code for every pointer encoding and for tables registered later; the
//   program's tables give their addresses in one encoding (relative, 4 bytes), and a
//   table in another stops the program at its start.
// - The start-up's pseudo-relocation pass (MinGW-w64's _pei386_runtime_relocator), which
//   patches references to data that other DLLs export where the linker imported it
//   automatically. The programs link with neither automatic data imports nor pseudo-
//   relocations (src/app/CMakeLists.txt: a data import is a link error), so the pass has
//   nothing to do; the library's, with its error reporting and section lookup, is 3 KiB.
// - The math library's error hook (_matherr), which the start-up hands to msvcrt.dll.
//   MinGW-w64's prints the failed call to standard error with fprintf; the program calls
//   no function of the math library, and this one asks for the library's own handling
//   (errno) without the print.
//
// The signatures are libstdc++'s (bits/functexcept.h); a missing one would pull the
// library's object back in and fail the link with a duplicate definition.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <typeinfo>

#include <cxxabi.h>

namespace {

/// A misuse of the standard library (an index out of range, a length over the maximum):
/// a fault of the program. what() is the library's text, with its %s and %zu filled in.
class LibraryMisuse final : public std::exception {
public:
    explicit LibraryMisuse(const char* text) { append(text); }
    LibraryMisuse(const char* format, va_list arguments);
    const char* what() const noexcept override { return text_; }

    void append(const char* text) {
        while (*text != '\0') put(*text++);
    }
    void appendDecimal(unsigned long long value) {
        char digits[24];
        int d = 0;
        do {
            digits[d++] = char('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (d > 0) put(digits[--d]);
    }

private:
    void put(char c) {
        if (length_ + 1 < sizeof text_) {
            text_[length_++] = c;
            text_[length_] = '\0';
        }
    }

    char text_[256] = {};
    std::size_t length_ = 0;
};

// The library formats its range messages with %s, %zu and %% only (__snprintf_lite);
// they are filled in by hand, since the C library's printf would bring its engine back.
LibraryMisuse::LibraryMisuse(const char* format, va_list arguments) {
    for (const char* p = format; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            append(va_arg(arguments, const char*));
            ++p;
        } else if (p[0] == '%' && p[1] == 'z' && p[2] == 'u') {
            appendDecimal(va_arg(arguments, std::size_t));
            p += 2;
        } else if (p[0] == '%' && p[1] == '%') {
            put('%');
            ++p;
        } else {
            put(*p);
        }
    }
}

}  // namespace

namespace __gnu_cxx {

void __verbose_terminate_handler() {
    static bool terminating = false;
    if (terminating) {
        std::fputs("terminate called recursively\n", stderr);
        std::abort();
    }
    terminating = true;
    if (const std::type_info* type = abi::__cxa_current_exception_type()) {
        std::fputs("terminate called after throwing an instance of '", stderr);
        std::fputs(type->name(), stderr);
        std::fputs("'\n", stderr);
        try {
            throw;
        } catch (const std::exception& e) {
            std::fputs("  what():  ", stderr);
            std::fputs(e.what(), stderr);
            std::fputs("\n", stderr);
        } catch (...) {
        }
    } else {
        std::fputs("terminate called without an active exception\n", stderr);
    }
    std::abort();
}

}  // namespace __gnu_cxx

namespace std {

// The names are the library's own (reserved to it), since these definitions replace its.
// NOLINTBEGIN(bugprone-reserved-identifier)
[[noreturn]] void __throw_bad_exception() {
    throw bad_exception();
}
[[noreturn]] void __throw_bad_alloc() {
    throw bad_alloc();
}
[[noreturn]] void __throw_bad_array_new_length() {
    throw bad_array_new_length();
}
[[noreturn]] void __throw_bad_cast() {
    throw bad_cast();
}
[[noreturn]] void __throw_bad_typeid() {
    throw bad_typeid();
}
[[noreturn]] void __throw_logic_error(const char* text) {
    throw LibraryMisuse(text);
}
[[noreturn]] void __throw_domain_error(const char* text) {
    throw LibraryMisuse(text);
}
[[noreturn]] void __throw_invalid_argument(const char* text) {
    throw LibraryMisuse(text);
}
[[noreturn]] void __throw_length_error(const char* text) {
    throw LibraryMisuse(text);
}
[[noreturn]] void __throw_out_of_range(const char* text) {
    throw LibraryMisuse(text);
}
[[noreturn]] void __throw_runtime_error(const char* text) {
    throw LibraryMisuse(text);
}
[[noreturn]] void __throw_range_error(const char* text) {
    throw LibraryMisuse(text);
}
[[noreturn]] void __throw_overflow_error(const char* text) {
    throw LibraryMisuse(text);
}
[[noreturn]] void __throw_underflow_error(const char* text) {
    throw LibraryMisuse(text);
}

[[noreturn]] void __throw_out_of_range_fmt(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    LibraryMisuse misuse(format, arguments);
    va_end(arguments);
    throw misuse;
}

// A failed std::mutex or std::thread call: the library would throw std::system_error,
// whose category and message text bring in FormatMessageA and the strings of both ABIs.
[[noreturn]] void __throw_system_error(int code) {
    LibraryMisuse misuse("system error ");
    if (code < 0) {
        misuse.append("-");
    }
    misuse.appendDecimal(code < 0 ? 0ULL - static_cast<unsigned long long>(code)
                                  : static_cast<unsigned long long>(code));
    throw misuse;
}
// NOLINTEND(bugprone-reserved-identifier)

}  // namespace std

// The names are the C runtime's own (reserved to it), since these definitions replace its.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" void _pei386_runtime_relocator() {}

struct _exception;
extern "C" int _matherr(struct _exception* /*error*/) {
    return 0;
}
// NOLINTEND(bugprone-reserved-identifier)

// ---- the unwinder's table search (libgcc's unwind-dw2-fde.h interface)

namespace {

constexpr uint8_t kPcrelSdata4 = 0x1B;  // DW_EH_PE_pcrel | DW_EH_PE_sdata4

struct FrameEntry {
    uintptr_t begin;
    uintptr_t end;
    const uint8_t* fde;
};
FrameEntry* g_frameEntries = nullptr;
size_t g_frameCount = 0;

uint32_t frameWord(const uint8_t* at) {
    uint32_t value = 0;
    std::memcpy(&value, at, sizeof value);
    return value;
}

const uint8_t* skipLeb128(const uint8_t* at) {
    while ((*at++ & 0x80) != 0) {
    }
    return at;
}

// The encoding of the FDE addresses a CIE gives (augmentation "z...R..."), or 0xFF when
// it gives none.
uint8_t addressEncoding(const uint8_t* cie) {
    const uint8_t version = cie[8];
    const char* augmentation = reinterpret_cast<const char*>(cie + 9);
    if (augmentation[0] != 'z') return 0xFF;
    const uint8_t* at = reinterpret_cast<const uint8_t*>(augmentation) + std::strlen(augmentation) + 1;
    at = skipLeb128(skipLeb128(at));              // code and data alignment
    at = version == 1 ? at + 1 : skipLeb128(at);  // return address register
    at = skipLeb128(at);                          // augmentation size
    for (const char* letter = augmentation + 1; *letter != '\0'; ++letter) {
        if (*letter == 'R') return *at;
        if (*letter == 'P') {
            if ((*at & 0x0F) != 0x0B && (*at & 0x0F) != 0x03 && *at != 0) return 0xFF;
            at += 1 + 4;
        } else if (*letter == 'L') {
            at += 1;
        } else if (*letter != 'S') {
            return 0xFF;
        }
    }
    return 0xFF;
}

}  // namespace

extern "C" {

struct dwarf_eh_bases {
    void* tbase;
    void* dbase;
    void* func;
};

// The names are libgcc's own (reserved to it), since these definitions replace its.
// NOLINTBEGIN(bugprone-reserved-identifier)

// Called once by the start-up (crtbegin's first constructor, before any thread) with the
// start of .eh_frame.
void __register_frame_info(const void* begin, void* /*object*/) {
    const auto* frames = static_cast<const uint8_t*>(begin);
    if (frames == nullptr || frameWord(frames) == 0 || g_frameEntries != nullptr) return;
    size_t count = 0;
    for (const uint8_t* at = frames; frameWord(at) != 0; at += 4 + frameWord(at)) {
        if (frameWord(at + 4) != 0) ++count;
    }
    auto* entries = static_cast<FrameEntry*>(std::malloc((count + 1) * sizeof(FrameEntry)));
    if (entries == nullptr) std::abort();
    size_t n = 0;
    for (const uint8_t* at = frames; frameWord(at) != 0; at += 4 + frameWord(at)) {
        const uint32_t pointer = frameWord(at + 4);
        if (pointer == 0) continue;  // a CIE
        if (addressEncoding(at + 4 - pointer) != kPcrelSdata4) std::abort();
        const uint32_t offset = frameWord(at + 8);
        if (offset == 0) continue;  // as libgcc: an FDE of code the linker dropped
        const uintptr_t start = reinterpret_cast<uintptr_t>(at + 8) + offset;
        entries[n++] = {start, start + frameWord(at + 12), at};
    }
    // Shell sort by address: the index is built once, and most runs of FDEs are in order.
    for (size_t gap = n / 2; gap > 0; gap /= 2) {
        for (size_t i = gap; i < n; ++i) {
            const FrameEntry entry = entries[i];
            size_t j = i;
            for (; j >= gap && entries[j - gap].begin > entry.begin; j -= gap) entries[j] = entries[j - gap];
            entries[j] = entry;
        }
    }
    g_frameCount = n;
    g_frameEntries = entries;
}

void* __deregister_frame_info(const void* /*begin*/) {
    return nullptr;  // the index stays for the threads that may still unwind at exit
}

// The FDE whose code holds pc, or null; bases->func is the code's start.
const void* _Unwind_Find_FDE(void* pc, dwarf_eh_bases* bases) {
    const auto address = reinterpret_cast<uintptr_t>(pc);
    size_t low = 0;
    size_t high = g_frameCount;
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (g_frameEntries[middle].begin <= address) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (low == 0 || address >= g_frameEntries[low - 1].end) return nullptr;
    const FrameEntry& entry = g_frameEntries[low - 1];
    bases->tbase = nullptr;
    bases->dbase = nullptr;
    bases->func = reinterpret_cast<void*>(entry.begin);
    return entry.fde;
}
// NOLINTEND(bugprone-reserved-identifier)

}  // extern "C"
