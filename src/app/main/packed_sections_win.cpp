// The sections that the release build stores compressed (tools/pack_sections.py): the
// unwind tables (.eh_frame) and the exception handlers' tables (.lsda), together a fifth
// of the program, read only when an exception is thrown and compressing to about a
// third, and the read-only data of the program's own code (.krdata: texts, tables,
// vtables), which no code before the C++ initialisers reads. The tool leaves each such
// section's size in memory as it was, stores one XZ stream at its start in the file and
// names it in kelvanePackedSections below; this file decodes every stream into its
// section before any C++ code runs, from the C runtime's first table of initialisers
// (.CRT$XC, before the constructors and before the unwinder is handed .eh_frame), and
// makes the section read-only again.
//
// The tables hold no address that the loader moves (their pointers are relative to
// themselves); the addresses in the read-only data are moved here as the loader would
// have moved them, the tool having taken them out of the image's base relocations. Each
// section is checked against the CRC-32 of its linked bytes before that. An image that
// the tool did not touch (count 0) has nothing to do here. A stream that does not decode
// to the linked bytes is a damaged file: the program stops before it does anything.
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
    uint32_t form;    // kPlain or kFrames
    uint32_t crc;     // CRC-32 of the section's bytes as linked
    // The 32-bit addresses in the section that the loader would relocate: their offsets
    // follow the section's bytes in the stream, for an image at `base`.
    uint32_t relocations;
    uint32_t base;
};
struct PackedSections {
    char magic[16];
    uint32_t count;
    PackedSection sections[4];
};

// The stream holds the section's bytes, or an .eh_frame section whose pointers are
// counted from the section's start and from the record before (restoreFrames).
constexpr uint32_t kPlain = 0;
constexpr uint32_t kFrames = 1;

}  // namespace

// Written by tools/pack_sections.py, which finds it by its magic text in the file; read
// through volatile, as the compiler sees only the zeros here.
extern "C" __attribute__((used)) const volatile PackedSections kelvanePackedSections = {"kelvane-packed1", 0, {}};

namespace {

// The largest dictionary a stream may ask for (the tool asks for less).
constexpr uint32_t kMaxDictionary = uint32_t{1} << 20;

uint32_t load32(const uint8_t* at) {
    uint32_t value = 0;
    std::memcpy(&value, at, sizeof value);
    return value;
}
void store32(uint8_t* at, uint32_t value) {
    std::memcpy(at, &value, sizeof value);
}

// Undoes the tool's frames_stored: in each FDE the CIE pointer was the CIE's position
// plus one, the code address the distance from the end of the previous FDE's range,
// the handlers' table pointer (an augmentation of 4 bytes) the distance from the
// previous FDE's; each becomes again the distance from its own field.
void restoreFrames(uint8_t* frames, uint32_t size) {
    uint32_t previousEnd = 0;
    uint32_t previousTable = 0;
    for (uint32_t at = 0; at + 8 <= size;) {
        const uint32_t length = load32(frames + at);
        if (length == 0) {
            at += 4;
            continue;
        }
        if (length > size - at - 4) break;
        const uint32_t pointer = load32(frames + at + 4);
        if (pointer != 0 && length >= 13) {
            store32(frames + at + 4, at + 4 - (pointer - 1));
            const uint32_t begin = load32(frames + at + 8) + previousEnd;
            store32(frames + at + 8, begin - (at + 8));
            previousEnd = begin + load32(frames + at + 12);
            if (frames[at + 16] == 4 && length >= 17) {
                const uint32_t table = load32(frames + at + 17) + previousTable;
                store32(frames + at + 17, table - (at + 17));
                previousTable = table;
            }
        }
        at += 4 + length;
    }
}

// Decodes the stream into out (size bytes), then into more (moreSize bytes).
bool decode(const uint8_t* stream, uint32_t packed, uint8_t* out, uint32_t size, uint8_t* more, uint32_t moreSize) {
    xz_dec* decoder = xz_dec_init(XZ_DYNALLOC, kMaxDictionary);
    if (decoder == nullptr) return false;
    xz_buf buffer = {stream, 0, packed, out, 0, size};
    xz_ret result = xz_dec_run(decoder, &buffer);
    if (result == XZ_OK && buffer.out_pos == size) {
        buffer.out = more;
        buffer.out_pos = 0;
        buffer.out_size = moreSize;
        result = xz_dec_run(decoder, &buffer);
    }
    xz_dec_end(decoder);
    return result == XZ_STREAM_END && buffer.out_pos == buffer.out_size && buffer.in_pos == packed;
}

bool unpack(uint8_t* base, const PackedSection& section) {
    uint8_t* const at = base + section.rva;
    // The stream is decoded over itself: it is read from a copy.
    const size_t offsetBytes = size_t{section.relocations} * 4;
    auto* copy = static_cast<uint8_t*>(std::malloc(section.packed + offsetBytes));
    if (copy == nullptr) return false;
    uint8_t* const offsets = copy + section.packed;
    std::memcpy(copy, at, section.packed);
    bool done = decode(copy, section.packed, at, section.size, offsets, static_cast<uint32_t>(offsetBytes)) &&
                (section.form == kPlain || section.form == kFrames);
    if (done && section.form == kFrames) restoreFrames(at, section.size);
    done = done && xz_crc32(at, section.size, 0) == section.crc;
    // The addresses as the loader would have moved them, for where the image is.
    const uint32_t distance = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base)) - section.base;
    for (uint32_t i = 0; done && i < section.relocations; ++i) {
        const uint32_t offset = load32(offsets + size_t{i} * 4);
        done = offset <= section.size - 4;
        if (done) store32(at + offset, load32(at + offset) + distance);
    }
    std::free(copy);
    DWORD previous = 0;
    return done && VirtualProtect(at, section.size, PAGE_READONLY, &previous) != 0;
}

void unpackSections() {
    const uint32_t count = kelvanePackedSections.count;
    if (count == 0) return;
    xz_crc32_init();
    auto* base = reinterpret_cast<uint8_t*>(GetModuleHandleW(nullptr));
    for (uint32_t i = 0; i < count && i < sizeof kelvanePackedSections.sections / sizeof(PackedSection); ++i) {
        const volatile PackedSection& entry = kelvanePackedSections.sections[i];
        const PackedSection section = {entry.rva, entry.size,        entry.packed, entry.form,
                                       entry.crc, entry.relocations, entry.base};
        if (!unpack(base, section)) std::abort();
    }
}

}  // namespace

// Run by the C runtime's start-up with its other C++ initialisers, before __main runs
// the constructors (the first of which hands .eh_frame to the unwinder).
__attribute__((used, section(".CRT$XCB"))) void (*const kelvaneUnpackSections)() = unpackSections;
