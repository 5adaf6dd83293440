"""The installer with its package compressed (RCDATA 10701), as scripts/make-installer
builds it: the stamped form installs the package's files, and a damaged download (a
changed byte, a stream cut short, a wrong checksum) ends the run with 400, taking back
what it wrote and putting the previous installation back as it was; so does an
installer that carries both forms, before it changes anything."""

import os
import sys
import unittest

from kelvane_e2e import (COMPRESSED_PACKAGE, INSTALLED, KELVANE_EXE, RESOURCES, SOURCE, UNCAUGHT, Prefix,
                         package_entries, snapshot, stamped_installer, stamped_package_installer)

sys.path.insert(0, os.path.join(SOURCE, "tools"))
from make_package import compress  # noqa: E402

SILENT = ["-silent", "-eulaaccepted:0905190.en"]
LOG = {"QUENBROOK_LOG": "console"}


def block_check_at(stream):
    """Where the (one) block's CRC32 lies: before the index, whose length the 12-byte
    stream footer gives."""
    footer = len(stream) - 12
    backward = int.from_bytes(stream[footer + 4:footer + 8], "little")
    return footer - (backward + 1) * 4 - 4


class CompressedPackage(unittest.TestCase):
    def test_a_damaged_download_ends_with_400_and_leaves_the_previous_installation_as_it_was(self):
        with open(os.path.join(RESOURCES, "package.bin"), "rb") as f:
            package = f.read()
        good = compress(package)
        changed = bytearray(good)
        changed[len(good) // 2] ^= 0x55
        wrong_check = bytearray(good)
        wrong_check[block_check_at(good)] ^= 0x01
        cases = [("a changed byte", bytes(changed), "damaged"),
                 ("a stream cut short", good[:len(good) * 2 // 3], "ends early"),
                 ("a wrong checksum", bytes(wrong_check), "checksum")]
        with Prefix("damaged-download") as prefix:
            first = prefix.run(KELVANE_EXE, SILENT)
            prefix.stop()
            self.assertEqual(first.code, INSTALLED, first)
            before = snapshot(prefix)
            for name, stream, message in cases:
                with self.subTest(name):
                    exe = stamped_package_installer(prefix, KELVANE_EXE, package, compressed=stream)
                    result = prefix.run(exe, SILENT, env=LOG)
                    prefix.stop()
                    self.assertEqual(result.code, UNCAUGHT, result)
                    self.assertIn("Caught on toplevel", result.log)
                    self.assertIn(message, result.log)
                    self.assertEqual(snapshot(prefix), before)

            # Both forms in one installer: which one to install is not known, so none is.
            exe = stamped_package_installer(prefix, KELVANE_EXE, package, stored=True)
            exe = stamped_installer(prefix, exe, COMPRESSED_PACKAGE, good)
            result = prefix.run(exe, SILENT, env=LOG)
            prefix.stop()
            self.assertEqual(result.code, UNCAUGHT, result)
            self.assertIn("holds its package twice", result.log)
            self.assertEqual(snapshot(prefix), before)

            # The same stamping with the stream intact installs the package's files.
            exe = stamped_package_installer(prefix, KELVANE_EXE, package)
            result = prefix.run(exe, SILENT, env=LOG)
            prefix.stop()
            self.assertEqual(result.code, INSTALLED, result)
            directory = prefix.install_directory()
            for entry, _time, data in package_entries():
                self.assertEqual(prefix.read(f"{directory}\\{entry}"), data, entry)


if __name__ == "__main__":
    unittest.main()
