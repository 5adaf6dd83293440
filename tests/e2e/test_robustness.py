"""Runs that do not end well: the installer killed at points spread over its work, and
an installation directory on a disk that fills up. Whatever happened, a later run must
install cleanly, and a failed run must leave nothing of its own behind."""

import contextlib
import os
import re
import subprocess
import threading
import time
import unittest

from kelvane_e2e import (INSTALL_FAILED, INSTALLED, KELVANE_EXE, Prefix, fill_disk, language_texts, licence_text,
                         package_entries, product_text, snapshot)

PRODUCT = "Quenbrook Streaming Services"
LICENCE = "-eulaaccepted:0905190.en"
RETRY = 4  # the Abort/Retry/Ignore box's Retry button


class KilledInstaller(unittest.TestCase):
    """The installer is ended with TerminateProcess at a point of its work; a silent
    rerun must then end with 100 and leave exactly what a fresh installation leaves."""

    # Where to kill: the file or folder whose appearance triggers the kill, relative to
    # the user's profile. The installer writes them in this order.
    POINTS = [
        ("first module file", "AppData\\Roaming\\Quenbrook\\" + PRODUCT + "\\tiv-1002012-0-apquenbrook.dll"),
        ("middle of the package", "AppData\\Roaming\\Quenbrook\\" + PRODUCT + "\\tiv-1002012-0-npquenbrook.dll"),
        ("client executable", "AppData\\Roaming\\Quenbrook\\" + PRODUCT + "\\QuenbrookClient.exe"),
        ("generated package, then registration", "AppData\\Roaming\\Quenbrook\\" + PRODUCT + "\\eula.rtf"),
        ("start-menu folder", "AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\" + PRODUCT),
        ("first shortcut", "AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\" + PRODUCT + "\\"
         + PRODUCT + ".lnk"),
    ]

    @classmethod
    def setUpClass(cls):
        with Prefix("kill-fresh") as prefix:
            result = prefix.run(KELVANE_EXE, ["-silent", LICENCE])
            prefix.stop()
            assert result.code == INSTALLED, result
            cls.fresh = snapshot(prefix)

    def kill_at(self, prefix, trigger, gone=False):
        """Runs a silent install and terminates it as soon as `trigger` exists (with gone:
        as soon as it no longer exists); returns the run's result and whether the
        installer was terminated."""
        killer = prefix.terminate_when("kelvane.exe", prefix.profile + "\\" + trigger, gone)
        result = prefix.run(KELVANE_EXE, ["-silent", LICENCE])
        try:
            terminated = killer.wait(timeout=5) == 0
        except subprocess.TimeoutExpired:
            terminated = False
        return result, terminated

    def test_a_rerun_after_a_kill_installs_as_a_fresh_run_does(self):
        killed = 0
        for point, trigger in self.POINTS:
            with self.subTest(point=point), Prefix("kill") as prefix:
                first, terminated = self.kill_at(prefix, trigger)
                # A point late in the run may be passed before the kill lands; the rerun
                # must install cleanly either way.
                if terminated:
                    killed += 1
                    self.assertNotEqual(first.code, INSTALLED, first)
                else:
                    self.assertEqual(first.code, INSTALLED, first)
                prefix.stop()
                rerun = prefix.run(KELVANE_EXE, ["-silent", LICENCE])
                prefix.stop()
                self.assertEqual(rerun.code, INSTALLED, rerun)
                self.assertEqual(snapshot(prefix), self.fresh)
        # The points are far enough apart that most kills land inside the run.
        self.assertGreaterEqual(killed, len(self.POINTS) - 2, "too few runs were killed before they ended")

    # Where to kill a reinstall while it removes the previous installation: the file or
    # folder whose disappearance triggers the kill.
    REMOVAL_POINTS = [
        ("removing the module files", "AppData\\Roaming\\Quenbrook\\" + PRODUCT + "\\tiv-1002012-0-apquenbrook.dll"),
        ("removing the shortcuts", "AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\" + PRODUCT),
    ]

    def test_a_reinstall_killed_while_it_removes_the_previous_installation_is_repaired_by_the_next_run(self):
        for point, trigger in self.REMOVAL_POINTS:
            with self.subTest(point=point), Prefix("kill-removal") as prefix:
                first = prefix.run(KELVANE_EXE, ["-silent", LICENCE])
                prefix.stop()
                self.assertEqual(first.code, INSTALLED, first)
                second, terminated = self.kill_at(prefix, trigger, gone=True)
                prefix.stop()
                self.assertTrue(terminated, second)
                third = prefix.run(KELVANE_EXE, ["-silent", LICENCE])
                prefix.stop()
                self.assertEqual(third.code, INSTALLED, third)
                self.assertEqual(snapshot(prefix), self.fresh)


@unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0, "mounting a small filesystem needs root")
class FullDisk(unittest.TestCase):
    """The vendor's folder lies on a 2 MiB filesystem (the whole package fits) filled up
    to 100 KiB: room for the small module files but not for the client executable."""

    FREE = 100 * 1024

    @contextlib.contextmanager
    def small_disk(self, prefix):
        with prefix.small_disk(prefix.roaming + "\\Quenbrook") as vendor:
            yield fill_disk(vendor, self.FREE)

    def test_abort_in_a_silent_run_ends_with_300_and_removes_what_the_run_wrote(self):
        with Prefix("disk-full-abort") as prefix, self.small_disk(prefix) as filler:
            result = prefix.run(KELVANE_EXE, ["-silent", LICENCE], env={"QUENBROOK_LOG": "console"})
            prefix.stop()
            self.assertEqual(result.code, INSTALL_FAILED, result)
            client = prefix.install_directory() + "\\QuenbrookClient.exe"
            # The short write is reported with the file and what was written of it.
            self.assertRegex(result.log, r"When writing file " + re.escape(client) + r": quenbrook\.LRT\d+: .*wrote \d+ of")
            # Only the filler is left: the installation directory and its files are gone.
            self.assertEqual(os.listdir(os.path.dirname(filler)), ["filler.bin"])
            self.assertIsNone(prefix.listdir(prefix.programs + "\\" + PRODUCT))
            self.assertFalse(prefix.user_registry().has_key_below("Software\\Quenbrook"))

    def test_retry_after_space_was_freed_completes_the_installation(self):
        with Prefix("disk-full-retry") as prefix, self.small_disk(prefix) as filler:
            out = os.path.join(prefix.root, "run1.out")
            pressed = []

            def free_space_then_retry():
                # When the failed write is logged the box is about to show: make room,
                # then answer Retry.
                deadline = time.monotonic() + 60
                while time.monotonic() < deadline:
                    logged = False
                    with contextlib.suppress(FileNotFoundError), open(out, "rb") as f:
                        logged = b"When writing file" in f.read()
                    if logged:
                        os.remove(filler)
                        pressed.append(prefix.press_when_shown(product_text("en", "InstallDialogCaption"), RETRY))
                        return
                    time.sleep(0.05)

            helper = threading.Thread(target=free_space_then_retry)
            helper.start()
            result = prefix.run(KELVANE_EXE, [LICENCE], env={"QUENBROOK_LOG": "console"})
            helper.join()
            texts = pressed[0]() if pressed else None
            prefix.stop()
            self.assertEqual(result.code, INSTALLED, result)
            self.assertIsNotNone(texts, "no error box was answered")
            client = prefix.install_directory() + "\\QuenbrookClient.exe"
            self.assertIn(language_texts("en")["ErrorWritingFile"].split("%1")[0] + client, texts)
            expected = {name: data for name, _t, data in package_entries()}
            expected["eula.rtf"] = licence_text("en")
            self.assertEqual(prefix.listdir(prefix.install_directory()), sorted(expected))
            for name, data in expected.items():
                self.assertEqual(prefix.read(prefix.install_directory() + "\\" + name), data, name)


if __name__ == "__main__":
    unittest.main()
