// The sections that the release build stores compressed (tools/pack_sections.py): the
// unwind tables (.eh_frame) and the exception handlers' tables (.lsda), together a fifth
// of the program, read only when an exception is thrown and compressing to about a third.
// The tool leaves each such section's size in memory as it was, stores one XZ stream at
// its start in the file and names it in kelvanePackedSections below; this file decodes
// every stream into its section before any C++ code runs, from the C runtime's first
// table of initialisers (.CRT$XC, before the constructors and before the unwinder is
// handed .eh_frame), and makes the section read-only again.
//
// The tables hold no address that the loader moves (their pointers are relative to
// themselves), so the decoded bytes are those of the linked image wherever it loads. An
// image that the tool did not touch (count 0) has nothing to do here. A stream that does
// not decode is a damaged file: the program stops before it does anything.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <xz.h>
}

namespace {

struct PackedSection {
    uint32_t rva;     // the section's start, relative to the image base
    uint32_t size;    // its bytes in memory: what the stream decodes to
    uint32_t packed;  // the stream's bytes, at the section's start
};
struct PackedSections {
    char magic[16];
    uint32_t count;
    PackedSection sections[4];
};

}  // namespace

// Written by tools/pack_sections.py, which finds it by its magic text in the file; read
// through volatile, as the compiler sees only the zeros here.
extern "C" __attribute__((used)) const volatile PackedSections kelvanePackedSections = {"kelvane-packed1", 0, {}};

namespace {

// The largest dictionary a stream may ask for (the tool asks for less).
constexpr uint32_t kMaxDictionary = uint32_t{1} << 20;

bool unpack(uint8_t* at, uint32_t size, uint32_t packed) {
    // The stream is decoded over itself: it is read from a copy.
    auto* copy = static_cast<uint8_t*>(std::malloc(packed));
    if (copy == nullptr) return false;
    std::memcpy(copy, at, packed);
    bool done = false;
    if (xz_dec* decoder = xz_dec_init(XZ_DYNALLOC, kMaxDictionary)) {
        xz_buf buffer = {copy, 0, packed, at, 0, size};
        done = xz_dec_run(decoder, &buffer) == XZ_STREAM_END && buffer.out_pos == size && buffer.in_pos == packed;
        xz_dec_end(decoder);
    }
    std::free(copy);
    DWORD previous = 0;
    return done && VirtualProtect(at, size, PAGE_READONLY, &previous) != 0;
}

void unpackSections() {
    const uint32_t count = kelvanePackedSections.count;
    if (count == 0) return;
    xz_crc32_init();
    auto* base = reinterpret_cast<uint8_t*>(GetModuleHandleW(nullptr));
    for (uint32_t i = 0; i < count && i < sizeof kelvanePackedSections.sections / sizeof(PackedSection); ++i) {
        const uint32_t rva = kelvanePackedSections.sections[i].rva;
        const uint32_t size = kelvanePackedSections.sections[i].size;
        const uint32_t packed = kelvanePackedSections.sections[i].packed;
        if (!unpack(base + rva, size, packed)) std::abort();
    }
}

}  // namespace

// Run by the C runtime's start-up with its other C++ initialisers, before __main runs
// the constructors (the first of which hands .eh_frame to the unwinder).
__attribute__((used, section(".CRT$XCB"))) void (*const kelvaneUnpackSections)() = unpackSections;
