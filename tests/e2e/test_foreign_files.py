"""What the installer finds on the machine and did not make itself: files far larger than
what they should hold, folders that other programs share, registry text it did not
write, links that lead out of its folders. None of it may fail a run, and none of it may
make the removal of a previous installation touch what is not the product's."""

import os
import unittest

from kelvane_e2e import INSTALLED, KELVANE_EXE, Prefix

LICENCE = "-eulaaccepted:0905190.en"
HUGE = 300 << 20  # bytes; written sparse, so it costs no disk


def sparse(path, size=HUGE):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.truncate(size)


def write(path, data=b"other program's file"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


class HugeFiles(unittest.TestCase):
    """A content list, a module description and a Silverlight site file of 300 MiB are
    handled as files that cannot be read: the reinstall ends with 100."""

    def test_a_reinstall_with_huge_files_in_the_folder_and_in_browser_storage_succeeds(self):
        with Prefix("hugefiles") as prefix:
            self.assertEqual(prefix.run(KELVANE_EXE, ["-silent", LICENCE]).code, INSTALLED)
            prefix.stop()
            install = prefix.install_directory()
            sparse(prefix.unix_path(install + "\\LUMOPROGRAM-L03-N00\\content.txt"))
            sparse(prefix.unix_path(install + "\\cor-7-1-module.xml"))
            write(prefix.unix_path(install + "\\cor-7-1-data.bin"))
            sparse(prefix.unix_path(prefix.profile + "\\AppData\\Local\\Microsoft\\Silverlight\\is\\a\\1\\s\\site\\id.dat"))

            result = prefix.run(KELVANE_EXE, ["-silent", LICENCE], env={"QUENBROOK_LOG": "console"})
            prefix.stop()

            self.assertEqual(result.code, INSTALLED, result)
            self.assertIn("When reading module.xml for module cor-7-1: ", result.log)
            self.assertIn("Error reading idFile at: ", result.log)
            self.assertNotIn("Out of memory", result.log)
            names = prefix.listdir(install)
            # The module whose description cannot be read stays; the program folder goes.
            self.assertIn("cor-7-1-data.bin", names)
            self.assertIn("cor-7-1-module.xml", names)
            self.assertNotIn("LUMOPROGRAM-L03-N00", names)


if __name__ == "__main__":
    unittest.main()
