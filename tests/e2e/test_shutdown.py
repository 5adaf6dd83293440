"""A reinstall while clients run: the installed client is asked to stop and ends, a
client that ignores the request is terminated after the deadline, and clients of other
groups are left alone."""

import os
import unittest

from kelvane_e2e import INSTALLED, KELVANE_EXE, Prefix, licence_text, package_entries

PRODUCT = "Quenbrook Streaming Services"


class RunningClient(unittest.TestCase):
    def install(self, prefix):
        result = prefix.run(KELVANE_EXE, ["-silent", "-eulaaccepted:0905190.en"], env={"QUENBROOK_LOG": "console"})
        self.assertEqual(result.code, INSTALLED, result)
        return result

    def test_the_installed_client_is_stopped_politely_and_every_file_is_written_anew(self):
        with Prefix("politestop") as prefix:
            self.install(prefix)
            # The client that the installation started runs, with its exe open.
            self.assertTrue(prefix.wait_for_key(f"HKCU\\Software\\Quenbrook\\{PRODUCT}\\Client"))
            self.assertTrue(prefix.window_exists("QuenbrookClientMainWindow"))
            directory = prefix.install_directory()
            folder = prefix.unix_path(directory)
            stale = 981173106  # 2001-02-03: any file the reinstall does not write keeps it
            for name in os.listdir(folder):
                path = os.path.join(folder, name)
                if name != "QuenbrookClient.exe":  # the running image stays as it is
                    with open(path, "wb") as f:
                        f.write(b"old")
                os.utime(path, (stale, stale))

            second = self.install(prefix)
            log = second.log
            self.assertIn("indicating it should terminate", log)
            # It ended within the first cycles (300 ms each), long before the deadline.
            self.assertLessEqual(log.count("Sleeps for 300ms before we will try again"), 3, log)
            self.assertIn("No old program running; we continue", log)
            self.assertNotIn("the hard way", log)
            self.assertNotIn("When writing file", log)
            self.assertLess(log.index("No old program running"), log.index("We are finished uninstalling old version"))
            prefix.stop()

            expected = {name: data for name, _time, data in package_entries()}
            expected["eula.rtf"] = licence_text("en")
            self.assertEqual(prefix.listdir(directory), sorted(expected))
            for name, data in expected.items():
                self.assertEqual(prefix.read(f"{directory}\\{name}"), data, name)
                self.assertNotEqual(int(os.stat(os.path.join(folder, name)).st_mtime), stale, name)

    def test_a_client_that_ignores_the_request_is_terminated_after_the_deadline(self):
        with Prefix("forcedstop") as prefix:
            self.install(prefix)
            prefix.stop()  # ends the client of the installation
            stubborn, asked = prefix.start_stubborn_client("", "plain")
            other, other_asked = prefix.start_stubborn_client("TEST", "test")

            second = self.install(prefix)
            log = second.log
            self.assertTrue(os.path.exists(asked), "the client was not asked to stop")
            self.assertGreaterEqual(log.count("indicating it should terminate"), 30, log)
            self.assertIn("Will try to kill everybody else the hard way.", log)
            self.assertIn(f"Will try to kill process {stubborn}\n", log.replace("\r", ""))
            self.assertNotIn(f"Will try to kill process {other}\n", log.replace("\r", ""))
            self.assertGreater(second.seconds, 11)
            # The client of the TEST group was neither asked nor terminated.
            self.assertFalse(os.path.exists(other_asked))
            self.assertTrue(prefix.mutex_exists(f"QuenbrookClientPidTEST{other}"))
            self.assertFalse(prefix.mutex_exists(f"QuenbrookClientPid{stubborn}"))


if __name__ == "__main__":
    unittest.main()
