"""The shipped installer works wherever the system loads it. Windows moves an image with
ASLR; Wine keeps it at its base, so here the image is rebased for another base (every
address the loader's relocation table names moved, as the loader moves them) and runs
there: the addresses inside the sections that the build stores compressed are no longer
in that table (tools/pack_sections.py), and the program must move them itself for the
distance from the base it was linked for."""

import os
import struct
import sys
import unittest

from kelvane_e2e import INSTALLED, KELVANE_EXE, SOURCE, Prefix

sys.path.insert(0, os.path.join(SOURCE, "tools"))
import align_resources  # noqa: E402
import pack_sections  # noqa: E402

# Free in a Wine process of this test, and far from the linked 0x400000.
OTHER_BASE = 0x10000000


def rebased(data, base):
    """The image for `base`: each base relocation's 32-bit address moved by the distance."""
    data = bytearray(data)
    image = pack_sections.Image(data, "kelvane.exe")
    (linked,) = struct.unpack_from("<I", data, image.optional + 28)
    distance = (base - linked) & 0xFFFFFFFF
    for rva, kind in image.relocations():
        assert kind == pack_sections.RELOCATION_HIGHLOW, kind
        at = image.file_position(rva)
        (value,) = struct.unpack_from("<I", data, at)
        struct.pack_into("<I", data, at, (value + distance) & 0xFFFFFFFF)
    struct.pack_into("<I", data, image.optional + 28, base)
    checksum_at = image.optional + 64
    struct.pack_into("<I", data, checksum_at, align_resources.pe_checksum(bytes(data), checksum_at))
    return bytes(data)


class Relocated(unittest.TestCase):
    def test_the_installer_at_another_base_moves_the_addresses_of_its_packed_data_and_installs(self):
        with open(KELVANE_EXE, "rb") as f:
            original = f.read()
        table = original.find(pack_sections.MAGIC) + len(pack_sections.MAGIC)
        (count,) = struct.unpack_from("<I", original, table)
        moved = sum(struct.unpack_from("<I", original, table + 4 + pack_sections.ENTRY * i + 20)[0]
                    for i in range(count))
        self.assertGreater(moved, 0, "no packed section holds addresses: this case shows nothing")
        with Prefix("relocated") as prefix:
            exe = os.path.join(prefix.root, "kelvane.exe")
            with open(exe, "wb") as f:
                f.write(rebased(original, OTHER_BASE))
            result = prefix.run(exe, ["-silent", "-eulaaccepted:0905190.en"], env={"QUENBROOK_LOG": "console"})
            prefix.stop()
            self.assertEqual(result.code, INSTALLED, result)
            self.assertTrue(prefix.listdir(prefix.install_directory()), result.log)


if __name__ == "__main__":
    unittest.main()
