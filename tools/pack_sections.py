#!/usr/bin/env python3
"""Stores sections of a linked PE image compressed, for the program to decode at start.

    tools/pack_sections.py EXE [--section NAME ...]   (rewrites EXE in place; default:
                                                      .eh_frame, .lsda and .krdata)

The installer's unwind tables (.eh_frame), its exception handlers' tables (.lsda) and
the read-only data of its own code (.krdata; cmake/packed_sections.ld makes the last two
sections) take a third of its program and are read only after the program has started.
Each named section is compressed into one XZ stream (LZMA2, CRC32), which takes the
place of the section's bytes in the file; the section keeps its size and address in
memory (the loader fills the rest with zeros) and becomes writable. An .eh_frame section
is compressed in a form that compresses better (frames_stored: its pointers counted from
the section's start and from the record before). The base relocations inside a section
leave the image's relocation table; their offsets follow the section's bytes in the
stream, and the program moves those addresses as the loader would have. The image's
table "kelvane-packed1" (src/app/main/packed_sections_win.cpp) gets each section's
address, size, stream length, form, the CRC-32 of its linked bytes, the number of its
relocations and the base the image was linked for, and the program decodes the streams
into their sections, and checks them, before any of its C++ code runs. The file
positions that follow move down, and the checksum is written again.

Refused, with the reason: anything that is not a PE image, a signed image (pack before
signing), an image without the table or with two, a section that is not there or is
larger in memory than in the file, one with a base relocation of another kind than a
whole 32-bit address, and more sections than the table holds. An image that is already
packed is left as it is, as is a section that compressing would not make smaller in the
file.
"""

import argparse
import lzma
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from align_resources import pe_checksum  # noqa: E402
from toolkit import SourceError, write_atomically  # noqa: E402

MAGIC = b"kelvane-packed1\0"
# The table: the magic, a count, then per section its address, its size in memory, the
# stream's length, the form of the bytes in the stream, the CRC-32 of the section's
# bytes as linked (the program checks what it decoded and restored against it), the
# number of 32-bit addresses in it that the loader would have relocated (their offsets
# follow the section's bytes in the stream; the program adds to each the distance of
# the image from the base it was linked for) and that base.
TABLE_SLOTS = 4
ENTRY = 28
RELOCATION_HIGHLOW = 3
FORM_PLAIN = 0  # the section's bytes
FORM_FRAMES = 1  # an .eh_frame section in the form of frames_stored
DEFAULT_SECTIONS = (".eh_frame", ".lsda", ".krdata")
SECURITY_DIRECTORY = 4
BASE_RELOCATION_DIRECTORY = 5
DEBUG_DIRECTORY = 6
SCN_UNINITIALIZED_DATA = 0x00000080
SCN_MEM_WRITE = 0x80000000
MAX_DICTIONARY = 1 << 20  # what the program's decoder accepts


def uleb(data, at):
    """(value, position after it) of an unsigned LEB128 number."""
    value = shift = 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, at


PCREL_SDATA4 = 0x1B  # DW_EH_PE_pcrel | DW_EH_PE_sdata4


def frame_records(data):
    """[(position, length, CIE position or None)] of the records of an .eh_frame section,
    as the unwinder walks them (a zero length word is skipped), or None when the section
    is not in the form that frames_stored undoes: 32-bit records whose CIEs give their
    FDEs' addresses as 4-byte pc-relative numbers and whose FDEs carry an augmentation
    size, 4 with a handlers' table pointer of the same form and 0 without."""
    records, cies, at = [], {}, 0
    while at + 4 <= len(data):
        (length,) = struct.unpack_from("<I", data, at)
        if length == 0:
            at += 4
            continue
        if length == 0xFFFFFFFF or at + 4 + length > len(data) or length < 8:
            return None
        (pointer,) = struct.unpack_from("<I", data, at + 4)
        end = at + 4 + length
        if pointer == 0:
            try:
                if data[at + 8] != 1:
                    return None
                terminator = data.index(b"\0", at + 9, end)
                augmentation = bytes(data[at + 9:terminator])
                if not augmentation.startswith(b"z") or b"R" not in augmentation:
                    return None
                _, p = uleb(data, terminator + 1)  # code alignment
                _, p = uleb(data, p)  # data alignment (the same bytes as a signed one)
                p += 1  # return address register (one byte in version 1)
                _, p = uleb(data, p)  # augmentation size
                for letter in augmentation[1:]:
                    encoding = data[p]
                    p += 1
                    if letter == ord("P"):
                        if encoding & 0x0F not in (0x03, 0x0B) and encoding != 0:
                            return None
                        p += 4
                    elif letter in (ord("L"), ord("R")):
                        if encoding != PCREL_SDATA4:
                            return None
                    else:
                        return None
            except IndexError:
                return None
            cies[at] = b"L" in augmentation
            records.append((at, length, None))
        else:
            cie = at + 4 - pointer
            if cie not in cies:
                return None
            extra = 4 if cies[cie] else 0
            if length < 13 + extra or data[at + 16] != extra:
                return None
            records.append((at, length, cie))
        at = end
    return records


def frames_stored(data):
    """The form of an .eh_frame section that compresses better, or None (frame_records):
    each FDE's CIE pointer becomes the CIE's position plus one, its address the distance
    from the end of the previous FDE's range and its handlers' table pointer the distance
    from the previous one, all relative to the section's start. The program undoes it
    (packed_sections_win.cpp, restoreFrames)."""
    records = frame_records(data)
    if records is None:
        return None
    out = bytearray(data)
    previous_end = previous_table = 0
    for at, _, cie in records:
        if cie is None:
            continue
        (begin,) = struct.unpack_from("<i", data, at + 8)
        (size,) = struct.unpack_from("<I", data, at + 12)
        begin += at + 8
        struct.pack_into("<I", out, at + 4, cie + 1)
        struct.pack_into("<I", out, at + 8, (begin - previous_end) & 0xFFFFFFFF)
        previous_end = begin + size
        if data[at + 16] == 4:
            (table,) = struct.unpack_from("<i", data, at + 17)
            table += at + 17
            struct.pack_into("<I", out, at + 17, (table - previous_table) & 0xFFFFFFFF)
            previous_table = table
    return bytes(out)


def frames_restored(data):
    """frames_stored undone, as the program does it (for the tests)."""
    out = bytearray(data)
    previous_end = previous_table = 0
    at = 0
    while at + 8 <= len(out):
        (length,) = struct.unpack_from("<I", out, at)
        if length == 0:
            at += 4
            continue
        if length > len(out) - at - 4:
            break
        (pointer,) = struct.unpack_from("<I", out, at + 4)
        if pointer != 0 and length >= 13:
            struct.pack_into("<I", out, at + 4, (at + 4 - (pointer - 1)) & 0xFFFFFFFF)
            begin = (struct.unpack_from("<I", out, at + 8)[0] + previous_end) & 0xFFFFFFFF
            struct.pack_into("<I", out, at + 8, (begin - (at + 8)) & 0xFFFFFFFF)
            previous_end = (begin + struct.unpack_from("<I", out, at + 12)[0]) & 0xFFFFFFFF
            if out[at + 16] == 4 and length >= 17:
                table = (struct.unpack_from("<I", out, at + 17)[0] + previous_table) & 0xFFFFFFFF
                struct.pack_into("<I", out, at + 17, (table - (at + 17)) & 0xFFFFFFFF)
                previous_table = table
        at += 4 + length
    return bytes(out)


# Literal and position settings tried for each section (lc, lp, pb): tables of 32-bit
# fields, and byte codes.
SETTINGS = ((1, 2, 2), (2, 1, 0), (3, 0, 0), (0, 2, 2))


def compress(data):
    """One XZ stream of data: LZMA2 with a dictionary just large enough, and of the
    literal and position settings the one that gives the shortest stream."""
    dictionary = 4096
    while dictionary < len(data) and dictionary < MAX_DICTIONARY:
        dictionary *= 2
    streams = []
    for lc, lp, pb in SETTINGS:
        lzma2 = {"id": lzma.FILTER_LZMA2, "preset": 9 | lzma.PRESET_EXTREME, "dict_size": dictionary,
                 "lc": lc, "lp": lp, "pb": pb}
        streams.append(lzma.compress(data, format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC32, filters=[lzma2]))
    return min(streams, key=len)


class Image:
    """The headers of a PE image that packing reads and changes."""

    def __init__(self, data, path):
        self.data = data
        if data[:2] != b"MZ" or len(data) < 0x40:
            raise SourceError(path, "not a PE image")
        (pe,) = struct.unpack_from("<I", data, 0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise SourceError(path, "not a PE image")
        self.coff = pe + 4
        _, count, _, self.symbols, nsymbols, optional_size, _ = struct.unpack_from("<HHIIIHH", data, self.coff)
        self.optional = self.coff + 20
        (magic,) = struct.unpack_from("<H", data, self.optional)
        if magic not in (0x10B, 0x20B):
            raise SourceError(path, "not a PE image")
        (self.file_alignment,) = struct.unpack_from("<I", data, self.optional + 36)
        self.directories = self.optional + (96 if magic == 0x10B else 112)
        (self.directory_count,) = struct.unpack_from("<I", data, self.directories - 4)
        strings = self.symbols + nsymbols * 18
        table = self.optional + optional_size
        self.sections = []  # [header position, name]
        for i in range(count):
            at = table + 40 * i
            name = bytes(data[at:at + 8]).rstrip(b"\0").decode("ascii", "replace")
            if name.startswith("/") and name[1:].isdigit() and self.symbols:
                start = strings + int(name[1:])
                name = bytes(data[start:data.index(b"\0", start)]).decode("ascii", "replace")
            self.sections.append((at, name))

    def directory(self, index):
        if index >= self.directory_count:
            return 0, 0
        return struct.unpack_from("<II", self.data, self.directories + 8 * index)

    def header(self, at):
        """(virtual size, rva, raw size, raw position, characteristics) of a section."""
        virtual_size, rva, raw_size, raw_at = struct.unpack_from("<IIII", self.data, at + 8)
        (characteristics,) = struct.unpack_from("<I", self.data, at + 36)
        return virtual_size, rva, raw_size, raw_at, characteristics

    def file_position(self, rva):
        for at, _ in self.sections:
            virtual_size, start, raw_size, raw_at, _ = self.header(at)
            if start <= rva < start + min(virtual_size, raw_size):
                return raw_at + rva - start
        return None

    def relocations(self):
        """[(rva, type)] of the loader's base relocations (the padding entries left out)."""
        rva, size = self.directory(BASE_RELOCATION_DIRECTORY)
        at = self.file_position(rva) if size else None
        out = []
        if at is None:
            return out
        end = at + size
        while at + 8 <= end:
            page, block = struct.unpack_from("<II", self.data, at)
            if block < 8:
                break
            for i in range(at + 8, min(at + block, end) - 1, 2):
                (entry,) = struct.unpack_from("<H", self.data, i)
                if entry >> 12:  # type 0 only pads a block
                    out.append((page + (entry & 0xFFF), entry >> 12))
            at += block
        return out

    def resize(self, at, content):
        """Puts content in place of the raw bytes of the section whose header is at `at`
        (padded to the file alignment) and moves the file positions behind them."""
        _, _, raw_size, raw_at, _ = self.header(at)
        alignment = self.file_alignment or 1
        new_raw = -(-len(content) // alignment) * alignment
        self.data[raw_at:raw_at + raw_size] = content + bytes(new_raw - len(content))
        removed = raw_size - new_raw
        for other, _ in self.sections:
            _, _, other_raw, other_at, _ = self.header(other)
            if other_raw and other_at > raw_at:
                struct.pack_into("<I", self.data, other + 20, other_at - removed)
        if self.symbols > raw_at:
            self.symbols -= removed
            struct.pack_into("<I", self.data, self.coff + 8, self.symbols)
        debug_rva, debug_size = self.directory(DEBUG_DIRECTORY)
        debug_at = self.file_position(debug_rva) if debug_size else None
        if debug_at is not None:
            for entry in range(debug_at, debug_at + debug_size - 27, 28):
                (pointer,) = struct.unpack_from("<I", self.data, entry + 24)
                if pointer > raw_at:
                    struct.pack_into("<I", self.data, entry + 24, pointer - removed)
        struct.pack_into("<I", self.data, at + 16, new_raw)
        (initialized,) = struct.unpack_from("<I", self.data, self.optional + 8)
        struct.pack_into("<I", self.data, self.optional + 8, max(0, initialized - removed))


def relocation_blocks(relocations):
    """The bytes of a base relocation section for [(rva, type)]: one block per page, each
    padded to four bytes."""
    out = bytearray()
    pages = {}
    for rva, kind in sorted(relocations):
        pages.setdefault(rva & ~0xFFF, []).append((kind << 12) | (rva & 0xFFF))
    for page, entries in sorted(pages.items()):
        if len(entries) % 2:
            entries.append(0)
        out += struct.pack("<II", page, 8 + 2 * len(entries)) + struct.pack(f"<{len(entries)}H", *entries)
    return bytes(out)


def pack(original, path="image", names=DEFAULT_SECTIONS):
    """The image `original` with the named sections stored compressed."""
    data = bytearray(original)
    image = Image(data, path)
    if image.directory(SECURITY_DIRECTORY)[1]:
        raise SourceError(path, "the image is signed: pack it before signing")
    found = data.find(MAGIC)
    if found < 0 or data.find(MAGIC, found + 1) >= 0:
        raise SourceError(path, "no table \"kelvane-packed1\", or more than one: not the installer's image")
    (packed_count,) = struct.unpack_from("<I", data, found + len(MAGIC))
    if packed_count:
        return bytes(original)
    if len(names) > TABLE_SLOTS:
        raise SourceError(path, f"more than {TABLE_SLOTS} sections to pack")
    relocations = image.relocations()
    (image_base,) = struct.unpack_from("<I", data, image.optional + 28)
    moved = set()  # the relocations that the program applies now
    entries = []
    for name in names:
        matches = [at for at, n in image.sections if n == name]
        if not matches:
            raise SourceError(path, f"no section {name}")
        at = matches[0]
        virtual_size, rva, raw_size, raw_at, characteristics = image.header(at)
        if characteristics & SCN_UNINITIALIZED_DATA or not raw_size:
            raise SourceError(path, f"section {name} holds no bytes in the file")
        if virtual_size > raw_size:
            raise SourceError(path, f"section {name} is larger in memory than in the file")
        inside = [(r, kind) for r, kind in relocations if rva <= r < rva + virtual_size]
        if any(kind != RELOCATION_HIGHLOW or r + 4 > rva + virtual_size for r, kind in inside):
            raise SourceError(path, f"section {name} has base relocations other than whole 32-bit addresses")
        size = virtual_size
        content = bytes(data[raw_at:raw_at + size])
        stored = frames_stored(content) if name == ".eh_frame" and not inside else None
        form = FORM_PLAIN if stored is None else FORM_FRAMES
        offsets = [r - rva for r, _ in sorted(inside)]
        stream = compress((content if stored is None else stored) + struct.pack(f"<{len(offsets)}I", *offsets))
        alignment = image.file_alignment or 1
        if -(-len(stream) // alignment) * alignment >= raw_size:
            continue
        image.resize(at, stream)
        # The program decodes into it; it makes it read-only again.
        struct.pack_into("<I", data, at + 36, characteristics | SCN_MEM_WRITE)
        moved.update(inside)
        entries.append((rva, size, len(stream), form, zlib.crc32(content), len(offsets), image_base))
    if moved:
        # The loader no longer relocates what the streams hold: the program does it.
        reloc_rva, _ = image.directory(BASE_RELOCATION_DIRECTORY)
        holder = next(at for at, _ in image.sections
                      if image.header(at)[1] <= reloc_rva < image.header(at)[1] + image.header(at)[0])
        blocks = relocation_blocks([r for r in relocations if r not in moved])
        image.resize(holder, blocks)
        struct.pack_into("<I", data, holder + 8, len(blocks))
        struct.pack_into("<I", data, image.directories + 8 * BASE_RELOCATION_DIRECTORY + 4, len(blocks))
    if not entries:
        return bytes(original)
    found = data.find(MAGIC)
    struct.pack_into("<I", data, found + len(MAGIC), len(entries))
    for i, entry in enumerate(entries):
        struct.pack_into("<IIIIIII", data, found + len(MAGIC) + 4 + ENTRY * i, *entry)
    checksum_at = image.optional + 64
    struct.pack_into("<I", data, checksum_at, pe_checksum(bytes(data), checksum_at))
    return bytes(data)


def main(argv=None):
    p = argparse.ArgumentParser(description="Stores sections of a PE image compressed, decoded by the program.")
    p.add_argument("exe")
    p.add_argument("--section", action="append", help="a section to pack (default: .eh_frame and .lsda)")
    args = p.parse_args(argv)
    try:
        with open(args.exe, "rb") as f:
            original = f.read()
        packed = pack(original, args.exe, tuple(args.section or DEFAULT_SECTIONS))
    except (OSError, SourceError) as e:
        print(f"pack_sections: {e}", file=sys.stderr)
        return 1
    if packed != original:
        write_atomically(args.exe, packed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
