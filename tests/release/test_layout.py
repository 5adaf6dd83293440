"""The shipped installers' file layout: sections stored at 512-byte alignment, the
resource section (the embedded package) on a page of its own in the file, so that Wine
maps it instead of reading it all at start, and a checksum that fits the bytes."""

import os
import struct
import sys
import unittest

from kelvane_e2e import KELVANE_EXE, KELVANE_TEST_EXE, SOURCE

sys.path.insert(0, os.path.join(SOURCE, "tools"))
import align_resources  # noqa: E402

CLIENT_EXE = os.path.join(os.environ.get("KELVANE_BUILD_DIR", ""), "client", "QuenbrookClient.exe")


def layout(path):
    """(file alignment, resource section's file position, stored checksum, computed checksum)."""
    with open(path, "rb") as f:
        data = f.read()
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    _, count, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
    optional = pe + 24
    (file_alignment,) = struct.unpack_from("<I", data, optional + 36)
    (stored,) = struct.unpack_from("<I", data, optional + 64)
    (resources_rva,) = struct.unpack_from("<I", data, optional + 96 + 8 * 2)
    table = optional + optional_size
    resources_at = None
    for i in range(count):
        virtual_size, rva, raw_size, raw_at = struct.unpack_from("<IIII", data, table + 40 * i + 8)
        if rva <= resources_rva < rva + max(virtual_size, raw_size):
            resources_at = raw_at
    return file_alignment, resources_at, stored, align_resources.pe_checksum(data, optional + 64)


class Layout(unittest.TestCase):
    def test_the_installers_keep_their_resources_on_a_page_and_the_rest_at_512_bytes(self):
        for exe in (KELVANE_EXE, KELVANE_TEST_EXE):
            with self.subTest(os.path.basename(exe)):
                file_alignment, resources_at, stored, computed = layout(exe)
                self.assertEqual(file_alignment, 0x200)
                self.assertIsNotNone(resources_at)
                self.assertEqual(resources_at % 4096, 0)
                self.assertEqual(stored, computed)

    def test_the_checksum_is_the_one_binutils_writes(self):
        # The client is stored as the linker and objcopy left it: the tool's checksum
        # must give the same figure for it.
        _, _, stored, computed = layout(CLIENT_EXE)
        self.assertNotEqual(stored, 0)
        self.assertEqual(computed, stored)


if __name__ == "__main__":
    unittest.main()
