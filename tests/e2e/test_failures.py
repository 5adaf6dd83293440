"""Runs that end early: what each one shows in its exit code, and that it leaves
nothing half-written behind."""

import os
import struct
import unittest

from kelvane_e2e import (ALREADY_RUNNING, CRASH_REMOTE, EMERGENCY_REPORT, INSTALL_FAILED, INSTALLED, KELVANE_EXE,
                         LICENCE_DECLINED, RESOURCES, UNCAUGHT, PROBE, Prefix, package_entries, patched_installer,
                         product_text, stamped_installer)

PRODUCT = "Quenbrook Streaming Services"
UNINSTALL = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + PRODUCT
SILENT = ["-silent", "-eulaaccepted:0905190.en"]
LOG = {"QUENBROOK_LOG": "console"}


def resource(name):
    with open(os.path.join(RESOURCES, name), "rb") as f:
        return f.read()


class FailureCase(unittest.TestCase):
    def assert_nothing_installed(self, prefix, directory_contents=None):
        self.assertEqual(prefix.listdir(prefix.install_directory()), directory_contents)
        self.assertIsNone(prefix.listdir(prefix.programs + "\\" + PRODUCT))
        registry = prefix.user_registry()
        self.assertFalse(registry.has_key_below("Software\\Quenbrook"))


class CrashInTheField(FailureCase):
    def test_a_crash_leaves_the_emergency_report_and_ends_with_127(self):
        # While the licence dialog waits, a thread of the installer writes through a wild
        # pointer from code outside every module (the helper puts it there).
        with Prefix("crash") as prefix:
            crasher = prefix.start(CRASH_REMOTE, [product_text("en", "EulaTitle")])
            result = prefix.run(KELVANE_EXE, [], env=LOG, timeout=90)
            self.assertEqual(crasher.wait(timeout=30), 0)
            prefix.stop()
            self.assertEqual(result.code, EMERGENCY_REPORT, result)
            with open(os.path.join(prefix.root, "tmp-lrt.err"), "rb") as f:
                lines = f.read().decode("ascii").split("\r\n")
            self.assertEqual(lines[0], "LumoLRT emergency dump from kelvane (noHttpLog) 1001150")
            self.assertEqual(lines[1], "======================")
            self.assertRegex(lines[2], r"^In thread: [0-9A-F]{8}$")
            self.assertEqual(lines[3:6], ["Exception code: C0000005", "Exception parameter: 00000001",
                                          "Exception parameter: 12345678"])
            self.assertRegex(lines[6], r"^EAX = 12345678  EBX = [0-9A-F]{8}  ECX = [0-9A-F]{8}  EDX = [0-9A-F]{8}$")
            self.assertRegex(lines[7], r"^ESI = [0-9A-F]{8}  EDI = [0-9A-F]{8}  ESP = [0-9A-F]{8}  EBP = [0-9A-F]{8}$")
            self.assertRegex(lines[8], r"^  at 0x[0-9A-F]{8}$")  # the wild code lies in no module
            deobfuscation = lines.index("(Deobfuscation file: win32_i386_ansi:kelvane-1001150.lrtmap)")
            self.assertEqual(lines[deobfuscation + 1], "List of loaded modules:")
            modules = lines[deobfuscation + 2:-1]
            self.assertEqual(lines[-1], "", "the report ends with CR LF")
            for line in modules:
                self.assertRegex(line, r"^  [0-9A-F]{8}\.\.[0-9A-F]{8}: \S+( = @| <- here is [0-9A-F]{8})?$")
            self.assertTrue(modules[-1].endswith(": kelvane.exe = @"), modules[-1])
            # Standard error is a file here: the report goes only to tmp-lrt.err.
            self.assertNotIn("LumoLRT", result.stderr)
            self.assert_nothing_installed(prefix)


class ConcurrentInstaller(FailureCase):
    def test_a_held_installer_mutex_ends_the_run_with_500_before_anything_is_written(self):
        with Prefix("mutex") as prefix:
            prefix.hold_mutex("QuenbrookClientUninstall")
            result = prefix.run(KELVANE_EXE, SILENT, env=LOG)
            prefix.stop()
            self.assertEqual(result.code, ALREADY_RUNNING, result)
            self.assertIn("The semaphore QuenbrookClientUninstall already exists", result.log)
            self.assert_nothing_installed(prefix)
            self.assertIsNone(prefix.user_registry().values(UNINSTALL))

    def test_a_silent_run_without_a_licence_ends_with_200_before_it_looks_at_the_mutex(self):
        with Prefix("mutexnolicence") as prefix:
            prefix.hold_mutex("QuenbrookClientUninstall")
            result = prefix.run(KELVANE_EXE, ["-silent"], env=LOG)
            prefix.stop()
            self.assertEqual(result.code, LICENCE_DECLINED, result)
            self.assertIn("Installer is silent so we cannot show an eula; exists", result.log)
            self.assertNotIn("The semaphore", result.log)
            self.assert_nothing_installed(prefix)

    def test_the_mutex_of_another_group_does_not_block(self):
        with Prefix("othermutex") as prefix:
            prefix.hold_mutex("QuenbrookClientUninstallTEST")
            result = prefix.run(KELVANE_EXE, SILENT)
            prefix.stop()
            self.assertEqual(result.code, INSTALLED, result)


class WriteFailure(FailureCase):
    def test_a_file_that_cannot_be_written_rolls_back_everything_this_run_wrote(self):
        with Prefix("rollback") as prefix:
            # A folder where a late file of the package must go. It is no name that the
            # removal of a previous installation takes away (its module has no
            # description here), so the write fails after most files were written.
            directory = prefix.install_directory()
            blocker_name = "tiv-1002012-0-tivpack-versions.txt"
            blocker = prefix.unix_path(directory + "\\" + blocker_name)
            os.makedirs(blocker)
            with open(os.path.join(blocker, "keep.txt"), "w") as f:
                f.write("kept")
            result = prefix.run(KELVANE_EXE, SILENT, env=LOG)
            prefix.stop()
            self.assertEqual(result.code, INSTALL_FAILED, result)
            self.assertIn("When writing file", result.log)
            # Only what was there before the run is left.
            self.assert_nothing_installed(prefix, [blocker_name])
            self.assertEqual(os.listdir(blocker), ["keep.txt"])
            self.assertIsNone(prefix.user_registry().values(UNINSTALL))

    def test_an_installation_folder_that_cannot_be_made_ends_with_300(self):
        with Prefix("nofolder") as prefix:
            # A file stands where the installation folder must go.
            parent = prefix.roaming + "\\Quenbrook"
            os.makedirs(prefix.unix_path(parent))
            with open(prefix.unix_path(prefix.install_directory()), "w") as f:
                f.write("in the way")
            result = prefix.run(KELVANE_EXE, SILENT, env=LOG)
            prefix.stop()
            self.assertEqual(result.code, INSTALL_FAILED, result)
            self.assertIn("Could not create directory", result.log)
            self.assertEqual(prefix.listdir(parent), [PRODUCT])
            self.assertEqual(prefix.read(prefix.install_directory()), b"in the way")
            self.assertFalse(prefix.user_registry().has_key_below("Software\\Quenbrook"))

    def test_a_shortcut_that_cannot_be_written_removes_the_folders_and_files_of_the_run(self):
        with Prefix("rollbacklink") as prefix:
            # A file where the shortcuts' folder must go (the removal of a previous
            # installation only defers a folder of that name): every file is written
            # before the first link fails.
            folder = prefix.programs + "\\" + PRODUCT
            os.makedirs(prefix.unix_path(prefix.programs), exist_ok=True)
            with open(prefix.unix_path(folder), "w") as f:
                f.write("in the way")
            result = prefix.run(KELVANE_EXE, SILENT, env=LOG)
            prefix.stop()
            self.assertEqual(result.code, INSTALL_FAILED, result)
            self.assertIsNone(prefix.listdir(prefix.roaming + "\\Quenbrook"))
            self.assertEqual(prefix.read(folder), b"in the way")
            self.assertFalse(prefix.user_registry().has_key_below("Software\\Quenbrook"))
            # The uninstall entry was written before the shortcuts and stays.
            self.assertIsNotNone(prefix.user_registry().values(UNINSTALL))


class RegistryFailure(FailureCase):
    def block_record(self, prefix):
        # A volatile vendor key takes no lasting keys below it, so writing the record
        # fails (the removal of a previous installation keeps that shared key). A
        # volatile key lives as long as the prefix's wineserver: a helper keeps it up.
        prefix.hold_mutex("kelvane-e2e-keep-server")
        made = prefix.wine_command(PROBE, "volatile", "Software\\Quenbrook")
        self.assertEqual(made.returncode, 0)

    def test_a_record_that_cannot_be_written_ends_with_300_and_rolls_back(self):
        with Prefix("recordfail") as prefix:
            self.block_record(prefix)
            result = prefix.run(KELVANE_EXE, SILENT, env=LOG)
            prefix.stop()
            self.assertEqual(result.code, INSTALL_FAILED, result)
            self.assertIn("ErrorWritingRegistry", result.log)
            self.assertIsNone(prefix.listdir(prefix.roaming + "\\Quenbrook"))
            self.assertIsNone(prefix.listdir(prefix.programs + "\\" + PRODUCT))
            self.assertIsNotNone(prefix.user_registry().values(UNINSTALL))

    def test_in_a_protected_mode_install_it_is_reported_and_the_run_goes_on(self):
        with Prefix("recordfailpm") as prefix:
            self.block_record(prefix)
            result = prefix.run(KELVANE_EXE, SILENT + ["-pminstall"], env=LOG)
            prefix.stop()
            self.assertEqual(result.code, INSTALLED, result)
            self.assertIn("ErrorWritingRegistry", result.log)
            self.assertIn("Plugin successfully invoked", result.log)
            self.assertIn("QuenbrookClient.exe", prefix.listdir(prefix.profile + "\\AppData\\LocalLow"))


class MissingFolders(FailureCase):
    def test_no_application_data_folder_ends_with_300_before_anything_is_written(self):
        with Prefix("noappdata") as prefix:
            prefix.set_shell_folder("AppData", "Q:\\nowhere\\AppData")
            result = prefix.run(KELVANE_EXE, SILENT, env=LOG)
            prefix.stop()
            self.assertEqual(result.code, INSTALL_FAILED, result)
            self.assertIn("ErrorLocatingAppDataDirectoy", result.log)
            self.assertNotIn("The semaphore", result.log)
            self.assert_nothing_installed(prefix)
            self.assertIsNone(prefix.user_registry().values(UNINSTALL))

    def test_no_programs_folder_in_a_silent_run_aborts_with_300_and_keeps_the_files(self):
        with Prefix("noprograms") as prefix:
            prefix.set_shell_folder("Programs", "Q:\\nowhere\\Programs")
            result = prefix.run(KELVANE_EXE, SILENT, env=LOG)
            prefix.stop()
            self.assertEqual(result.code, INSTALL_FAILED, result)
            self.assertIn("ErrorLocatingProgramsDirectory", result.log)
            # No rollback: the files and the uninstall entry stay, no record is written.
            self.assertIn("QuenbrookClient.exe", prefix.listdir(prefix.install_directory()))
            self.assertIsNotNone(prefix.user_registry().values(UNINSTALL))
            self.assertFalse(prefix.user_registry().has_key_below("Software\\Quenbrook"))


class ClientStart(FailureCase):
    def test_a_client_that_cannot_be_started_is_reported_and_the_run_still_ends_with_100(self):
        entries = [e for e in package_entries() if e[0] != "QuenbrookClient.exe"]
        package = b"".join(struct.pack(">I", len(n.encode())) + n.encode() + struct.pack(">qI", t, len(d)) + d
                           for n, t, d in entries)
        for args in ([], ["-installonly"]):
            with self.subTest(args=args), Prefix("noclient") as prefix:
                exe = stamped_installer(prefix, KELVANE_EXE, 10700, package)
                result = prefix.run(exe, SILENT + args, env=LOG)
                prefix.stop()
                self.assertEqual(result.code, INSTALLED, result)
                self.assertIn("When launching process", result.log)
                self.assertIn("CouldNotExecute_program_errormsg", result.log)
                self.assertNotIn("Plugin successfully invoked", result.log)


class BrokenResources(FailureCase):
    def test_a_malformed_text_table_ends_with_400_before_anything_is_written(self):
        table = resource("texttable.bin")
        with Prefix("badtable") as prefix:
            # The settings block claims more bytes than the table holds.
            # (The same bytes are inside the packaged client too, so the resource itself
            # is replaced rather than the bytes patched.)
            exe = stamped_installer(prefix, KELVANE_EXE, 10800, struct.pack(">I", 0x7FFFFFF0) + table[4:])
            result = prefix.run(exe, SILENT, env=LOG)
            prefix.stop()
            self.assertEqual(result.code, UNCAUGHT, result)
            self.assertIn("Caught on toplevel", result.log)
            self.assert_nothing_installed(prefix)

    def test_a_truncated_package_ends_with_400_and_removes_what_was_already_written(self):
        package = resource("package.bin")
        entries = package_entries()
        with Prefix("truncated") as prefix:
            # The third entry claims everything up to two bytes before the end, so the
            # header after it is cut short: the first three files are written first.
            def truncate(data):
                pos = 0
                for name, _time, content in entries[:2]:
                    pos += 4 + len(name.encode()) + 12 + len(content)
                name = entries[2][0].encode()
                length_at = pos + 4 + len(name) + 8
                claimed = len(data) - (length_at + 4) - 2
                return data[:length_at] + struct.pack(">I", claimed) + data[length_at + 4:]

            exe = patched_installer(prefix, KELVANE_EXE, package, truncate)
            result = prefix.run(exe, SILENT, env=LOG)
            prefix.stop()
            self.assertEqual(result.code, UNCAUGHT, result)
            self.assertIn("Caught on toplevel", result.log)
            self.assertIn(entries[2][0], result.log)  # the log shows it was written
            parent = prefix.listdir(prefix.roaming + "\\Quenbrook")
            self.assertIn(parent, (None, []))
            self.assert_nothing_installed(prefix)


if __name__ == "__main__":
    unittest.main()
