"""Reinstalling over a working installation: what the removal of the previous
installation does with files that another program holds open, and that nothing of the
new installation is deleted at the next system start."""

import os
import unittest

from kelvane_e2e import INSTALLED, KELVANE_EXE, Prefix, licence_text, package_entries

SILENT = ["-silent", "-eulaaccepted:0905190.en"]
LOG = {"QUENBROOK_LOG": "console"}
SESSION_MANAGER = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager"


def pending_deletions(prefix):
    """The live PendingFileRenameOperations text (empty when there is none)."""
    result = prefix.wine_command("reg", "query", SESSION_MANAGER, "/v", "PendingFileRenameOperations")
    return result.stdout.decode("utf-8", "replace") if result.returncode == 0 else ""


class HeldModuleFile(unittest.TestCase):
    """A scanner or indexer holds a module file open with read and write sharing but
    without delete sharing: it can be neither deleted nor moved, but it can be written."""

    def test_the_held_file_is_rewritten_and_no_path_of_the_installation_waits_for_the_restart(self):
        with Prefix("reinstall-held") as prefix:
            first = prefix.run(KELVANE_EXE, SILENT)
            prefix.stop()
            self.assertEqual(first.code, INSTALLED, first)
            directory = prefix.install_directory()
            held = directory + "\\tiv-1002012-0-npquenbrook.dll"
            with open(prefix.unix_path(held), "ab") as f:
                f.write(b"previous installation")
            prefix.hold_open(held)

            second = prefix.run(KELVANE_EXE, SILENT, env=LOG)
            self.assertEqual(second.code, INSTALLED, second)
            # The removal could neither delete nor move it.
            self.assertIn("When trying to rename file; we will try to delete it when we exit", second.log)
            self.assertIn("Does not delete " + held + " at the next start", second.log)
            pending = pending_deletions(prefix)
            self.assertNotIn(directory.lower(), pending.lower())

            # After the next system start (a fresh wineserver runs what was scheduled) the
            # new installation is whole.
            prefix.stop()
            prefix.wine_command("reg", "query", "HKCU\\Software")
            prefix.stop()
            expected = {name: data for name, _time, data in package_entries()}
            expected["eula.rtf"] = licence_text("en")
            self.assertEqual(prefix.listdir(directory), sorted(expected))
            for name, data in expected.items():
                self.assertEqual(prefix.read(directory + "\\" + name), data, name)


if __name__ == "__main__":
    unittest.main()
