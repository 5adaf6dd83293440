"""Uninstalling through the installed client (the uninstall entry and shortcut run it):
nothing of the product stays but what waits for the next system start, and an
installer started meanwhile ends with 500."""

import os
import time
import unittest

from kelvane_e2e import ALREADY_RUNNING, INSTALLED, KELVANE_EXE, Prefix, product_text

PRODUCT = "Quenbrook Streaming Services"
UNINSTALL_ENTRY = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + PRODUCT


class ClientUninstall(unittest.TestCase):
    def install(self, prefix):
        result = prefix.run(KELVANE_EXE, ["-silent", "-eulaaccepted:0905190.en"])
        self.assertEqual(result.code, INSTALLED, result)
        self.assertTrue(prefix.wait_for_key(f"HKCU\\Software\\Quenbrook\\{PRODUCT}\\Client"), "no client started")
        return prefix.install_directory() + "\\QuenbrookClient.exe"

    def pending_deletions(self, prefix):
        result = prefix.wine_command("reg", "query", "HKLM\\System\\CurrentControlSet\\Control\\Session Manager",
                                     "/v", "PendingFileRenameOperations")
        return result.stdout.decode("utf-8", "replace") if result.returncode == 0 else ""

    def test_a_silent_uninstall_leaves_nothing_of_the_product_but_what_waits_for_the_restart(self):
        with Prefix("clientuninstall") as prefix:
            client = self.install(prefix)  # its client runs from here on
            temp = prefix.unix_path(prefix.profile + "\\Temp")
            before = set(os.listdir(temp)) if os.path.isdir(temp) else set()

            result = prefix.run(client, ["-uninstall", "-launchrunonce:false", "-silent"],
                                env={"QUENBROOK_LOG": "console"})
            self.assertEqual(result.code, 0, result)
            self.assertIn("indicating it should terminate", result.log)  # the running client was asked
            self.assertNotIn("the hard way", result.log)
            self.assertFalse(prefix.mutex_exists("QuenbrookClientRunning"))

            # The running executable was moved into the temporary folder and waits there.
            moved = sorted(set(os.listdir(temp)) - before)
            self.assertTrue(moved and all(n.startswith("lum") and n.endswith(".tmp") for n in moved), moved)
            pending = self.pending_deletions(prefix)
            for name in moved:
                self.assertIn(name, pending)

            prefix.stop()
            self.assertIsNone(prefix.listdir(prefix.roaming + "\\Quenbrook"))
            self.assertIsNone(prefix.listdir(prefix.programs + "\\" + product_text("en", "ProductName")))
            registry = prefix.user_registry()
            self.assertFalse(registry.has_key_below("Software\\Quenbrook"))
            self.assertIsNone(registry.values(UNINSTALL_ENTRY))

            # The next system start (a fresh wineserver here) deletes what waited.
            prefix.wine_command("reg", "query", "HKCU\\Software")
            self.assertEqual(sorted(set(os.listdir(temp)) - before), [])

    def test_it_holds_the_installer_mutex_so_an_installer_started_meanwhile_ends_with_500(self):
        with Prefix("uninstallmutex") as prefix:
            client = self.install(prefix)
            uninstaller = prefix.start(client, ["-uninstall", "-launchrunonce:false"], locale="de_DE")
            # The result box is up and the mutex still held.
            deadline = time.monotonic() + 60
            while not prefix.window_exists("#32770"):
                self.assertLess(time.monotonic(), deadline, "no result box")
                time.sleep(0.2)
            self.assertTrue(prefix.mutex_exists("QuenbrookClientUninstall"))
            installer = prefix.run(KELVANE_EXE, ["-silent", "-eulaaccepted:0905190.en"])
            self.assertEqual(installer.code, ALREADY_RUNNING, installer)

            shown = prefix.press_when_shown(product_text("de", "InstallDialogCaption"), 1, locale="de_DE")
            texts = shown()
            self.assertEqual(uninstaller.wait(timeout=60), 0)
            self.assertIsNotNone(texts, "the result box was not found by its caption")
            self.assertIn("wurde von diesem Computer entfernt", texts)
            self.assertFalse(prefix.mutex_exists("QuenbrookClientUninstall"))
            self.assertIsNone(prefix.listdir(prefix.install_directory()))

    def test_refused_while_an_installer_works_it_holds_its_mutexes_while_it_says_so(self):
        with Prefix("uninstallrefused") as prefix:
            client = self.install(prefix)
            prefix.stop()  # ends the installation's client
            prefix.hold_mutex("QuenbrookClientUninstall")  # an installer of the group at work
            uninstaller = prefix.start(client, ["-uninstall", "-launchrunonce:false"])
            deadline = time.monotonic() + 60
            while not prefix.window_exists("#32770"):
                self.assertLess(time.monotonic(), deadline, "no box")
                time.sleep(0.2)
            # While its box is shown, the installer's shutdown can find it.
            self.assertTrue(prefix.mutex_exists("QuenbrookClientRunning"))
            shown = prefix.press_when_shown(product_text("en", "InstallDialogCaption"), 1)
            texts = shown()
            self.assertEqual(uninstaller.wait(timeout=60), 1)
            self.assertIn(product_text("en", "AlreadyInstalling"), texts or "")
            self.assertIsNotNone(prefix.listdir(prefix.install_directory()))  # nothing was removed


if __name__ == "__main__":
    unittest.main()
