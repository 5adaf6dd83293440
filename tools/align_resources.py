#!/usr/bin/env python3
"""Moves the resource section of a PE image to a page boundary in the file.

    tools/align_resources.py EXE     (rewrites EXE in place)

Wine maps a section of an image straight from its file only when the section starts on
a page in the file; any other section it reads into fresh memory when the image loads.
The installer's resource section holds the whole file package, so it must be mapped
(read while the installer runs, it costs no memory of the process), while the rest may
be stored with the usual 512-byte file alignment instead of 4096 bytes per section.

The tool inserts zeros before the resource section's bytes until they start on a 4096-
byte boundary and moves the file positions that follow (the later sections', the COFF
string table's that holds long section names, debug directory entries'), then writes
the image checksum again. Addresses in memory do not change, so the image loads as
before and its debug information still fits. An image whose resource section is already
aligned is left as it is. Refused, with the reason: anything that is not a PE image, an
image without a resource section, an image that carries a signature (its file positions
and its hash would no longer fit: align before signing).
"""

import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from toolkit import SourceError, write_atomically  # noqa: E402

PAGE = 4096
RESOURCE_DIRECTORY = 2
SECURITY_DIRECTORY = 4
DEBUG_DIRECTORY = 6


def pe_checksum(data, checksum_at):
    """The image checksum: the sum of the file's 16-bit words with the carries folded
    back in (the field itself counted as zero), plus the file's length."""
    padded = data + b"\0" if len(data) % 2 else data
    total = sum(word for (word,) in struct.iter_unpack("<H", padded))
    low, high = struct.unpack_from("<HH", data, checksum_at)
    total -= low + high
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def align(data, path="image"):
    """The image `data` with its resource section on a page boundary in the file."""
    data = bytearray(data)
    if data[:2] != b"MZ" or len(data) < 0x40:
        raise SourceError(path, "not a PE image")
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        raise SourceError(path, "not a PE image")
    coff = pe + 4
    _, count, _, symbols, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, coff)
    optional = coff + 20
    (magic,) = struct.unpack_from("<H", data, optional)
    if magic not in (0x10B, 0x20B):
        raise SourceError(path, "not a PE image")
    (file_alignment,) = struct.unpack_from("<I", data, optional + 36)
    checksum_at = optional + 64
    directories = optional + (96 if magic == 0x10B else 112)
    (directory_count,) = struct.unpack_from("<I", data, directories - 4)

    def directory(index):
        if index >= directory_count:
            return 0, 0
        return struct.unpack_from("<II", data, directories + 8 * index)

    if directory(SECURITY_DIRECTORY)[1]:
        raise SourceError(path, "the image is signed: align it before signing")
    resources_rva, resources_size = directory(RESOURCE_DIRECTORY)
    if not resources_size:
        raise SourceError(path, "no resource section")
    if file_alignment == 0 or PAGE % file_alignment:
        raise SourceError(path, f"file alignment {file_alignment:#x} does not divide a page")

    table = optional + optional_size
    sections = []
    for i in range(count):
        at = table + 40 * i
        virtual_size, rva, raw_size, raw_at = struct.unpack_from("<IIII", data, at + 8)
        sections.append((at, rva, max(virtual_size, raw_size), raw_size, raw_at))
    holding = [s for s in sections if s[1] <= resources_rva < s[1] + s[2] and s[3]]
    if not holding:
        raise SourceError(path, "no resource section")
    start = holding[0][4]
    if start % PAGE == 0:
        return bytes(data)
    shift = PAGE - start % PAGE

    def moved(position):
        return position + shift if position >= start else position

    for at, _, _, raw_size, raw_at in sections:
        if raw_size:
            struct.pack_into("<I", data, at + 20, moved(raw_at))
    if symbols:
        struct.pack_into("<I", data, coff + 8, moved(symbols))
    debug_rva, debug_size = directory(DEBUG_DIRECTORY)
    if debug_size:
        for _, rva, span, raw_size, raw_at in sections:
            if rva <= debug_rva < rva + min(span, raw_size):
                entries = raw_at + (debug_rva - rva)
                for entry in range(entries, entries + debug_size - 27, 28):
                    (pointer,) = struct.unpack_from("<I", data, entry + 24)
                    if pointer:
                        struct.pack_into("<I", data, entry + 24, moved(pointer))
                break
    data[start:start] = bytes(shift)
    struct.pack_into("<I", data, checksum_at, pe_checksum(bytes(data), checksum_at))
    return bytes(data)


def main(argv=None):
    args = sys.argv[1:] if argv is None else argv
    if len(args) != 1:
        print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
        return 2
    path = args[0]
    try:
        with open(path, "rb") as f:
            original = f.read()
        aligned = align(original, path)
    except (OSError, SourceError) as e:
        print(f"align_resources: {e}", file=sys.stderr)
        return 1
    if aligned != original:
        write_atomically(path, aligned)
    return 0


if __name__ == "__main__":
    sys.exit(main())
