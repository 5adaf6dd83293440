"""The harness's test modes do what they claim: each mode's prefix makes a program of it
meet the PC it stands for (what MoveFileEx, RegSetValueEx and GetTempPathW answer), and
the plain prefix does not."""

import os
import unittest

from kelvane_e2e import MODE_USERS, PROBE, Prefix

SESSION_MANAGER = "System\\CurrentControlSet\\Control\\Session Manager"
PRE_APPROVED = "Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\PreApproved"
DEFERRED, DENIED, NOT_SAME_DEVICE = "1 0", "0 5", "0 17"


def make_file(prefix, windows_path):
    with open(prefix.unix_path(windows_path), "w") as f:
        f.write("probe")


class Modes(unittest.TestCase):
    def test_the_plain_prefix_is_an_administrator_with_temp_in_the_profile(self):
        with Prefix("mode-plain", mode="") as prefix:
            make_file(prefix, "C:\\deferred.txt")
            self.assertTrue(prefix.can_defer_deletion("C:\\deferred.txt"))
            self.assertEqual(prefix.probe("machine-value", SESSION_MANAGER), "1 0")
            self.assertEqual(prefix.probe("machine-value", "Software\\Classes"), "1 0")
            self.assertEqual(prefix.probe("temp"), prefix.profile + "\\Temp\\")
            self.assertEqual(prefix.temp, prefix.profile + "\\Temp")
            self.assertFalse(prefix.standard_account or prefix.temp_on_other_volume or prefix.short_temp)

    def test_a_standard_account_cannot_defer_a_deletion_nor_write_machine_keys_in_every_session(self):
        with Prefix("mode-standard", mode="standard") as prefix:
            self.assertTrue(prefix.standard_account)
            make_file(prefix, "C:\\deferred.txt")
            for session in ("first", "after a restart"):
                with self.subTest(session):
                    # Wine's MoveFileEx returns FALSE without setting an error of its own.
                    self.assertFalse(prefix.can_defer_deletion("C:\\deferred.txt"))
                    self.assertEqual(prefix.probe("machine-value", SESSION_MANAGER), DENIED)
                    self.assertEqual(prefix.probe("machine-value", "Software\\Classes"), DENIED)
                    self.assertEqual(prefix.probe("machine-value", PRE_APPROVED), DENIED)
                    # The user's own part of the registry stays writable.
                    added = prefix.wine_command("reg", "add", "HKCU\\Software\\Probe", "/v", "x", "/d", "y", "/f")
                    self.assertEqual(added.returncode, 0)
                    prefix.stop()
            # Nothing was scheduled, and the pre-approval entries an administrator's run
            # left are there for the installer to fail on.
            registry = prefix.system_registry()
            self.assertNotIn("PendingFileRenameOperations", registry.values(SESSION_MANAGER) or {})
            self.assertTrue(any(k.startswith(PRE_APPROVED.lower() + "\\{") for k in registry.keys), "no entry")

    @unittest.skipUnless(os.geteuid() == 0, "the temporary volume is a tmpfs mount (root)")
    def test_temp_on_another_volume_is_where_programs_write_and_a_move_there_fails_with_17(self):
        with Prefix("mode-tempvolume", mode="tempvolume") as prefix:
            self.assertTrue(prefix.temp_on_other_volume)
            self.assertEqual(prefix.temp, "D:\\Temp")
            self.assertEqual(prefix.probe("temp"), "D:\\Temp\\")
            self.assertTrue(os.path.ismount(os.path.dirname(prefix.temp_unix)))
            make_file(prefix, "C:\\moved.txt")
            self.assertEqual(prefix.probe("move", "C:\\moved.txt", "D:\\Temp\\moved.txt"), NOT_SAME_DEVICE)
            make_file(prefix, "D:\\Temp\\local.txt")
            self.assertEqual(prefix.probe("move", "D:\\Temp\\local.txt", "D:\\Temp\\renamed.txt"), "1 0")
            self.assertTrue(os.path.exists(os.path.join(prefix.temp_unix, "renamed.txt")))
            volume = prefix.temp_volume
        self.assertFalse(os.path.ismount(volume))
        self.assertFalse(os.path.exists(volume))

    def test_temp_in_8_3_form_is_what_programs_get(self):
        with Prefix("mode-shorttemp", mode="shorttemp") as prefix:
            self.assertTrue(prefix.short_temp)
            self.assertEqual(prefix.user, MODE_USERS["shorttemp"])
            temp = prefix.probe("temp")
            self.assertEqual(temp, prefix.temp + "\\")
            self.assertIn("~", temp)
            self.assertTrue(all(len(part) <= 12 for part in temp.rstrip("\\").split("\\")), temp)
            self.assertEqual(prefix.probe("long", prefix.temp), prefix.long_temp)
            self.assertEqual(prefix.long_temp, f"C:\\users\\{prefix.user}\\Temp")
            self.assertTrue(os.path.isdir(prefix.temp_unix))

    def test_a_profile_with_non_ascii_letters_and_a_space(self):
        with Prefix("mode-unicode", mode="unicode") as prefix:
            self.assertEqual(prefix.user, MODE_USERS["unicode"])
            self.assertIn(" ", prefix.user)
            self.assertTrue(any(ord(c) > 0xFF for c in prefix.user))  # not in the ANSI code page either
            self.assertEqual(prefix.probe("temp"), f"C:\\users\\{prefix.user}\\Temp\\")
            self.assertTrue(os.path.isdir(prefix.unix_path(prefix.roaming)))
            self.assertTrue(os.path.isdir(prefix.temp_unix))


class NextLogon(unittest.TestCase):
    def test_the_run_once_commands_run_as_the_shell_runs_them_and_are_taken_out(self):
        with Prefix("next-logon", mode="") as prefix:
            for name in ("probe.exe", "probe.tmp", "Long Folder\\probe.exe"):
                path = prefix.unix_path("C:\\" + name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(PROBE, "rb") as f, open(path, "wb") as g:
                    g.write(f.read())
            commands = {
                "a program": "C:\\probe.exe machine-value Software\\Classes",
                "a quoted program with a space": '"C:\\Long Folder\\probe.exe" temp',
                "not a program's file type": "C:\\probe.tmp temp",
                "longer than 260 characters": "C:\\probe.exe temp " + "x" * 250,
            }
            for name, command in commands.items():
                added = prefix.wine_command("reg", "add", "HKCU\\" + prefix.RUN_ONCE, "/v", name, "/d", command, "/f")
                self.assertEqual(added.returncode, 0)
            ran = {name: result for name, _command, result in prefix.next_logon()}
            self.assertEqual(sorted(ran), sorted(commands))
            self.assertEqual(ran["a program"].stdout.strip(), "1 0")
            self.assertEqual(ran["a quoted program with a space"].stdout.strip(), prefix.temp + "\\")
            self.assertIsNone(ran["not a program's file type"])
            self.assertIsNone(ran["longer than 260 characters"])
            prefix.stop()
            self.assertEqual(prefix.user_registry().values(prefix.RUN_ONCE) or {}, {})


if __name__ == "__main__":
    unittest.main()
