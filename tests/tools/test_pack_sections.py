"""Tests of tools/pack_sections.py on small PE images made here (test_align_resources'
maker): the unwind tables under a long name, the handlers' tables, the program's table
"kelvane-packed1" in the code, base relocations and a COFF string table behind them."""

import lzma
import os
import random
import struct
import sys
import unittest
import zlib

ROOT = os.environ.get("KELVANE_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import align_resources  # noqa: E402
import pack_sections  # noqa: E402
from test_align_resources import make_pe  # noqa: E402
from toolkit import SourceError  # noqa: E402

TABLE = pack_sections.MAGIC + bytes(4 + pack_sections.ENTRY * pack_sections.TABLE_SLOTS)
TEXT = b"code" * 100 + TABLE + b"more code" * 50


def record(body):
    """A record of an .eh_frame section: its length, then body padded to 4 bytes."""
    body += bytes(-len(body) % 4)
    return struct.pack("<I", len(body)) + body


def eh_frame(pointer_encoding=0x1B, count=300):
    """Unwind tables as GCC writes them for this target: a CIE with a personality and a
    handlers' table pointer ("zPLR") and one without ("zR"), and FDEs of both, whose code
    addresses and table pointers are relative to their own fields."""
    cies = [(b"zPLR", bytes([7, 0x9B]) + struct.pack("<i", 0x1234) + bytes([0x1B, pointer_encoding])),
            (b"zR", bytes([1, pointer_encoding]))]
    out, positions = bytearray(), []
    for augmentation, data in cies:
        positions.append(len(out))
        out += record(struct.pack("<I", 0) + b"\x01" + augmentation + b"\0\x01\x7c\x08" + data + b"\x0c\x04\x04\x88\x01")
    for i in range(count):
        cie = i % 2
        at = len(out)
        code = 0x1000 + 0x40 * i - (at + 8)
        body = struct.pack("<Iii", at + 4 - positions[cie], code, 0x30 + i % 7)
        if cie == 0:
            body += b"\x04" + struct.pack("<i", 0x9000 + 12 * i - (at + 17))
        else:
            body += b"\x00"
        out += record(body + b"\x41\x0e\x08\x85\x02\x42\x0d\x05")
    return bytes(out + bytes(4))


EH_FRAME = eh_frame()
LSDA = b"".join(bytes([0xFF, 0x9B, 0x0D, 0x01, i & 0x7F, 0x05, 0x1C, 0x01]) for i in range(600))
# The program's read-only data: texts and, at 1000, a table of four addresses.
POINTERS_AT = 1000
KRDATA = (b"text " * 200 + struct.pack("<4I", 0x401010, 0x407000, 0x407008, 0x401020) + b"more text " * 60)
RESOURCES = b"package bytes " * 100
# Base relocations: a block for the page at 0x1000 (the code), two HIGHLOW entries, and
# one for the read-only data's table.
CODE_RELOCATIONS = struct.pack("<IIHH", 0x1000, 12, 0x3000 | 0x10, 0x3000 | 0x20)
RELOCATIONS = CODE_RELOCATIONS + struct.pack("<II4H", 0x7000, 16, *(0x3000 | (POINTERS_AT + 4 * k) for k in range(4)))
LONG_NAMES = struct.pack("<I", 4 + 10 + 15) + b".eh_frame\0.gnu_debuglink\0"


def image(relocations=RELOCATIONS, eh_frame=EH_FRAME, table=True, signed=False):
    sections = [(".text", 0x1000, TEXT if table else b"code" * 300), (".lsda", 0x2000, LSDA),
                ("/4", 0x3000, eh_frame), (".krdata", 0x7000, KRDATA), (".rsrc", 0x8000, RESOURCES),
                (".reloc", 0x9000, relocations), ("/14", 0xA000, b"kelvane.exe.debug\0")]
    data = bytearray(make_pe(sections, signed=signed, string_table=LONG_NAMES))
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    optional = pe + 24
    struct.pack_into("<I", data, optional + 28, 0x400000)  # the base it is linked for
    struct.pack_into("<II", data, optional + 96 + 8 * 5, 0x9000, len(relocations))
    struct.pack_into("<I", data, optional + 64, align_resources.pe_checksum(bytes(data), optional + 64))
    return bytes(data)


def sections_of(data):
    """{name: (virtual size, rva, raw size, raw position, characteristics)}, long names
    resolved, and the COFF symbol-table position."""
    parsed = pack_sections.Image(bytearray(data), "x")
    return {name: parsed.header(at) for at, name in parsed.sections}, parsed.symbols


def table_of(data):
    at = data.find(pack_sections.MAGIC) + len(pack_sections.MAGIC)
    (count,) = struct.unpack_from("<I", data, at)
    return [struct.unpack_from("<IIIIIII", data, at + 4 + pack_sections.ENTRY * i) for i in range(count)]


class PackSections(unittest.TestCase):
    def test_the_tables_are_stored_as_streams_that_decode_to_their_bytes_and_the_rest_stays(self):
        original = image()
        packed = pack_sections.pack(original)
        before, _ = sections_of(original)
        after, symbols = sections_of(packed)
        self.assertLess(len(packed), len(original))
        entries = {rva: rest for rva, *rest in table_of(packed)}
        stored = pack_sections.frames_stored(EH_FRAME)
        self.assertNotEqual(stored, EH_FRAME)
        self.assertEqual(pack_sections.frames_restored(stored), EH_FRAME)
        offsets = struct.pack("<4I", *(POINTERS_AT + 4 * k for k in range(4)))
        for name, content, form, in_stream, moved in (
                (".eh_frame", EH_FRAME, pack_sections.FORM_FRAMES, stored, 0),
                (".lsda", LSDA, pack_sections.FORM_PLAIN, LSDA, 0),
                (".krdata", KRDATA, pack_sections.FORM_PLAIN, KRDATA + offsets, 4)):
            with self.subTest(name):
                virtual_size, rva, raw_size, raw_at, characteristics = after[name]
                self.assertEqual((virtual_size, rva), before[name][:2], "the section moved in memory")
                self.assertLess(raw_size, before[name][2])
                self.assertEqual(raw_at % 0x200, 0)
                self.assertTrue(characteristics & pack_sections.SCN_MEM_WRITE)
                size, stream, stored_form, crc, relocations, base = entries[rva]
                self.assertEqual((size, stored_form, crc, relocations, base),
                                 (len(content), form, zlib.crc32(content), moved, 0x400000))
                self.assertLessEqual(stream, raw_size)
                self.assertEqual(lzma.decompress(packed[raw_at:raw_at + stream]), in_stream)
                self.assertEqual(packed[raw_at + stream:raw_at + raw_size], bytes(raw_size - stream))
        # The loader relocates the code still, the read-only data no more.
        _, _, raw_size, raw_at, _ = after[".reloc"]
        self.assertEqual(after[".reloc"][0], len(CODE_RELOCATIONS))
        self.assertEqual(packed[raw_at:raw_at + len(CODE_RELOCATIONS)], CODE_RELOCATIONS)
        (pe,) = struct.unpack_from("<I", packed, 0x3C)
        self.assertEqual(struct.unpack_from("<II", packed, pe + 24 + 96 + 8 * 5), (0x9000, len(CODE_RELOCATIONS)))
        for name in (".text", ".rsrc", ".gnu_debuglink"):
            with self.subTest(name):
                virtual_size, rva, raw_size, raw_at, characteristics = after[name]
                self.assertEqual((virtual_size, rva, raw_size, characteristics),
                                 (before[name][0], before[name][1], before[name][2], before[name][4]))
                old_at = before[name][3]
                now = packed[raw_at:raw_at + raw_size]
                if name == ".text":  # but for the table that the tool fills in
                    self.assertEqual(now.find(TABLE[:16]), TEXT.find(TABLE))
                    now = now.replace(now[TEXT.find(TABLE):TEXT.find(TABLE) + len(TABLE)], TABLE)
                self.assertEqual(now, original[old_at:old_at + raw_size])
        self.assertEqual(packed[symbols:], LONG_NAMES, "the string table of the long names moved with the rest")
        (pe,) = struct.unpack_from("<I", packed, 0x3C)
        checksum_at = pe + 24 + 64
        self.assertEqual(struct.unpack_from("<I", packed, checksum_at)[0],
                         align_resources.pe_checksum(packed, checksum_at))
        self.assertEqual(pack_sections.pack(packed), packed, "a second run changes nothing")

    def test_unwind_tables_in_another_form_are_stored_as_they_are(self):
        cases = [("absolute code addresses", eh_frame(pointer_encoding=0x00)),
                 ("a record past the end", EH_FRAME[:-4] + struct.pack("<I", 400) + bytes(8)),
                 ("not unwind tables", LSDA)]
        for label, content in cases:
            with self.subTest(label):
                self.assertIsNone(pack_sections.frame_records(content))
                packed = pack_sections.pack(image(eh_frame=content))
                after, _ = sections_of(packed)
                _, rva, _, raw_at, _ = after[".eh_frame"]
                entry = next(e for e in table_of(packed) if e[0] == rva)
                self.assertEqual(entry[3], pack_sections.FORM_PLAIN)
                self.assertEqual(lzma.decompress(packed[raw_at:raw_at + entry[2]]), content)

    def test_a_section_that_would_not_shrink_stays_as_it_is(self):
        noise = random.Random(7).randbytes(2048)
        original = image(eh_frame=noise)
        packed = pack_sections.pack(original)
        after, _ = sections_of(packed)
        self.assertEqual([entry[0] for entry in table_of(packed)], [0x2000, 0x7000])
        _, _, raw_size, raw_at, characteristics = after[".eh_frame"]
        self.assertEqual(packed[raw_at:raw_at + raw_size], noise)
        self.assertFalse(characteristics & pack_sections.SCN_MEM_WRITE)

    def test_images_it_cannot_pack_are_refused_with_the_reason(self):
        relocated = struct.pack("<IIHH", 0x7000, 12, 0xA000 | 0x40, 0)  # a 64-bit address in .krdata
        cases = [
            ("not a PE image", b"MZ" + bytes(200), "not a PE image"),
            ("signed", image(signed=True), "signed"),
            ("no table", image(table=False), "kelvane-packed1"),
            ("two tables", image().replace(b"more code" * 2, TABLE[:18]), "kelvane-packed1"),
            ("relocated", image(relocations=relocated), "other than whole 32-bit addresses"),
        ]
        for label, data, problem in cases:
            with self.subTest(label):
                with self.assertRaises(SourceError) as raised:
                    pack_sections.pack(data, "x.exe")
                self.assertIn(problem, str(raised.exception))
                self.assertIn("x.exe", str(raised.exception))
        with self.assertRaises(SourceError) as raised:
            pack_sections.pack(image(), "x.exe", (".eh_frame", ".missing"))
        self.assertIn("no section .missing", str(raised.exception))


if __name__ == "__main__":
    unittest.main()
