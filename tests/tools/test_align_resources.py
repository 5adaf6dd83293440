"""Tests of tools/align_resources.py on small PE images made here: sections at 512-byte
file alignment, a resource section off a page, a COFF string table with a long section
name after the sections, a debug directory entry pointing behind the resources."""

import os
import struct
import subprocess
import sys
import tempfile
import unittest

ROOT = os.environ.get("KELVANE_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TOOL = os.path.join(ROOT, "tools", "align_resources.py")
sys.path.insert(0, os.path.join(ROOT, "tools"))
import align_resources  # noqa: E402
from toolkit import SourceError  # noqa: E402

PE_AT = 0x80
HEADERS = 0x400
FILE_ALIGNMENT = 0x200


def make_pe(sections, resources=".rsrc", debug_into=None, signed=False, string_table=b""):
    """A PE32 image with `sections` [(name, rva, bytes)] laid out one after the other from
    0x400 at 512-byte alignment. `resources` names the section the resource directory
    points to; `debug_into` names a section whose bytes a debug directory entry (kept in
    the first section) points to; `string_table` follows the last section."""
    optional_size = 96 + 16 * 8
    raw = []
    at = HEADERS
    for name, rva, data in sections:
        size = -(-len(data) // FILE_ALIGNMENT) * FILE_ALIGNMENT
        raw.append((name, rva, data, size, at))
        at += size
    symbols = at if string_table else 0
    image = bytearray(at + len(string_table))
    image[0:2] = b"MZ"
    struct.pack_into("<I", image, 0x3C, PE_AT)
    image[PE_AT:PE_AT + 4] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", image, PE_AT + 4, 0x14C, len(sections), 0, symbols, 0, optional_size, 0x102)
    optional = PE_AT + 24
    struct.pack_into("<H", image, optional, 0x10B)
    struct.pack_into("<II", image, optional + 32, 0x1000, FILE_ALIGNMENT)
    struct.pack_into("<I", image, optional + 60, HEADERS)
    struct.pack_into("<I", image, optional + 92, 16)
    directories = optional + 96
    table = optional + optional_size
    for i, (name, rva, data, size, raw_at) in enumerate(raw):
        encoded = name.encode() if len(name) <= 8 else f"/{4}".encode()
        image[table + 40 * i:table + 40 * i + 8] = encoded.ljust(8, b"\0")
        struct.pack_into("<IIII", image, table + 40 * i + 8, len(data), rva, size, raw_at)
        image[raw_at:raw_at + len(data)] = data
        if name == resources:
            struct.pack_into("<II", image, directories + 8 * 2, rva, len(data))
    if debug_into is not None:
        first = raw[0]
        target = next(r for r in raw if r[0] == debug_into)
        entry = first[4] + 16  # 28 bytes inside the first section
        struct.pack_into("<II", image, entry + 20, target[1], target[4])  # AddressOfRawData, PointerToRawData
        struct.pack_into("<II", image, directories + 8 * 6, first[1] + 16, 28)
    if signed:
        struct.pack_into("<II", image, directories + 8 * 4, len(image), 8)
    image[at:at + len(string_table)] = string_table
    struct.pack_into("<I", image, optional + 64, align_resources.pe_checksum(bytes(image), optional + 64))
    return bytes(image)


def section_table(image):
    """{name field: (rva, raw size, raw position)} and the COFF symbol-table position."""
    (pe,) = struct.unpack_from("<I", image, 0x3C)
    _, count, _, symbols, _, optional_size, _ = struct.unpack_from("<HHIIIHH", image, pe + 4)
    table = pe + 24 + optional_size
    out = {}
    for i in range(count):
        name = image[table + 40 * i:table + 40 * i + 8].rstrip(b"\0").decode()
        _, rva, raw_size, raw_at = struct.unpack_from("<IIII", image, table + 40 * i + 8)
        out[name] = (rva, raw_size, raw_at)
    return out, symbols


def section_bytes(image):
    sections, _ = section_table(image)
    return {name: image[raw_at:raw_at + raw_size] for name, (_, raw_size, raw_at) in sections.items()}


TEXT = bytes(range(256)) * 3            # 768 bytes: two 512-byte blocks
RESOURCES = b"package bytes " * 100     # 1400 bytes
RELOCATIONS = b"relocations" * 10
LONG_NAME_TABLE = struct.pack("<I", 4 + 16) + b".gnu_debuglink\0\0"


class AlignResources(unittest.TestCase):
    def test_the_resources_move_to_a_page_and_every_section_keeps_its_bytes(self):
        cases = [
            ("resources then relocations", [(".text", 0x1000, TEXT), (".rsrc", 0x2000, RESOURCES),
                                            (".reloc", 0x3000, RELOCATIONS)], None),
            ("a debug entry and a long name behind them", [(".text", 0x1000, TEXT), (".rsrc", 0x2000, RESOURCES),
                                                           (".reloc", 0x3000, RELOCATIONS),
                                                           ("/4", 0x4000, b"kelvane.exe.debug\0")], LONG_NAME_TABLE),
            ("resources last", [(".text", 0x1000, TEXT), (".rsrc", 0x2000, RESOURCES)], None),
        ]
        for what, sections, strings in cases:
            with self.subTest(what):
                debug = ".reloc" if any(s[0] == ".reloc" for s in sections) else None
                original = make_pe(sections, debug_into=debug, string_table=strings or b"")
                aligned = align_resources.align(original)
                before, symbols_before = section_table(original)
                after, symbols_after = section_table(aligned)
                self.assertEqual(after[".rsrc"][2] % 4096, 0)
                self.assertEqual(after[".text"], before[".text"])
                moved_bytes, original_bytes = section_bytes(aligned), section_bytes(original)
                if debug:
                    # The debug entry in .text names a file position: only that field may change.
                    pointer = slice(16 + 24, 16 + 28)
                    for image_bytes in (moved_bytes, original_bytes):
                        image_bytes[".text"] = image_bytes[".text"][:pointer.start] + image_bytes[".text"][pointer.stop:]
                self.assertEqual(moved_bytes, original_bytes)
                shift = after[".rsrc"][2] - before[".rsrc"][2]
                self.assertGreater(shift, 0)
                for name in before:
                    if before[name][2] >= before[".rsrc"][2]:
                        self.assertEqual(after[name][2], before[name][2] + shift, name)
                if strings:
                    self.assertEqual(symbols_after, symbols_before + shift)
                    self.assertEqual(aligned[symbols_after:], strings)
                self.assertEqual(aligned[before[".rsrc"][2]:after[".rsrc"][2]], bytes(shift), "only zeros are inserted")
                if debug:
                    entry = after[".text"][2] + 16
                    (pointer,) = struct.unpack_from("<I", aligned, entry + 24)
                    self.assertEqual(pointer, after[".reloc"][2])
                (pe,) = struct.unpack_from("<I", aligned, 0x3C)
                checksum_at = pe + 24 + 64
                (stored,) = struct.unpack_from("<I", aligned, checksum_at)
                self.assertEqual(stored, align_resources.pe_checksum(aligned, checksum_at))
                self.assertEqual(align_resources.align(aligned), aligned, "a second run changes nothing")

    def test_an_image_whose_resources_start_on_a_page_is_left_as_it_is(self):
        padding = bytes(4096 - HEADERS - 2 * FILE_ALIGNMENT)
        original = make_pe([(".text", 0x1000, TEXT + padding), (".rsrc", 0x3000, RESOURCES)])
        self.assertEqual(section_table(original)[0][".rsrc"][2] % 4096, 0)
        self.assertEqual(align_resources.align(original), original)

    def test_images_it_cannot_align_are_refused_with_the_reason(self):
        plain = [(".text", 0x1000, TEXT), (".rsrc", 0x2000, RESOURCES)]
        cases = [
            ("not a PE image", b"MZ" + bytes(200), "not a PE image"),
            ("no resources", make_pe(plain, resources=None), "no resource section"),
            ("signed", make_pe(plain, signed=True), "align it before signing"),
        ]
        for what, image, reason in cases:
            with self.subTest(what):
                with self.assertRaises(SourceError) as caught:
                    align_resources.align(image, "x.exe")
                self.assertIn(reason, str(caught.exception))

    def test_the_command_rewrites_the_file_in_place_and_names_a_refused_one(self):
        with tempfile.TemporaryDirectory() as folder:
            good = os.path.join(folder, "good.exe")
            bad = os.path.join(folder, "bad.exe")
            with open(good, "wb") as f:
                f.write(make_pe([(".text", 0x1000, TEXT), (".rsrc", 0x2000, RESOURCES)]))
            with open(bad, "wb") as f:
                f.write(b"not an image")
            done = subprocess.run([sys.executable, TOOL, good], capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(good, "rb") as f:
                self.assertEqual(section_table(f.read())[0][".rsrc"][2] % 4096, 0)
            refused = subprocess.run([sys.executable, TOOL, bad], capture_output=True, text=True)
            self.assertEqual(refused.returncode, 1)
            self.assertIn("bad.exe", refused.stderr)
            with open(bad, "rb") as f:
                self.assertEqual(f.read(), b"not an image")
            self.assertEqual(sorted(os.listdir(folder)), ["bad.exe", "good.exe"])


if __name__ == "__main__":
    unittest.main()
