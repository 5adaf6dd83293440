"""Successful installations: what a run leaves behind, per way of running it."""

import os
import struct
import threading
import time
import unittest

from kelvane_e2e import (INSTALLED, KELVANE_EXE, KELVANE_TEST_EXE, LICENCE_DECLINED, WINDOWS_VERSION, Prefix,
                         licence_text, package_entries, product_text, stamped_package_installer)

LINGERING = os.environ.get("KELVANE_LINGERING", "")

UNINSTALL = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
PRODUCT = "Quenbrook Streaming Services"


def record_key(group=""):
    return f"Software\\Quenbrook\\{PRODUCT}{group}\\Demo Version"


class InstallCase(unittest.TestCase):
    def assert_files(self, prefix, directory, eula, group=""):
        expected = {name: data for name, _time, data in package_entries()}
        expected["eula.rtf"] = eula
        if group:
            expected["lumolauncher-global.txt"] = b"\xef\xbb\xbfgroup:" + group.encode() + b"\r\n"
        self.assertEqual(prefix.listdir(directory), sorted(expected))
        for name, data in expected.items():
            self.assertEqual(prefix.read(f"{directory}\\{name}"), data, name)

    def assert_record(self, prefix, directory, eula_id, method, language="en", group="", uninstaller=None):
        record = prefix.user_registry().values(record_key(group))
        self.assertIsNotNone(record, "no installation record")
        expected = {"EulaAccepted": "true", "EulaId": eula_id, "EulaMethod": method, "InstallDir": directory,
                    "Language": language, "LauncherExe": "QuenbrookClient.exe", "Variant": "RMZ"}
        if uninstaller:
            expected["UninstallerDir"] = uninstaller
        self.assertEqual(record, expected)

    def assert_uninstall_entry(self, prefix, directory, group="", uninstaller=None):
        """uninstaller: the folder of the client's copy that the entry starts (protected
        mode), else the installation's."""
        entry = prefix.user_registry().values(UNINSTALL + PRODUCT + group)
        launcher = f"{uninstaller or directory}\\QuenbrookClient.exe"
        quoted = f'"{launcher}"' if " " in launcher else launcher
        # What the installed-programs list shows: the size of the installed files in KiB.
        size = sum(os.path.getsize(prefix.unix_path(directory + "\\" + name)) for name in prefix.listdir(directory))
        self.assertEqual(entry, {"DisplayName": PRODUCT + group,
                                 "UninstallString": quoted + " -uninstall -launchrunonce:false",
                                 "QuietUninstallString": quoted + " -uninstall -launchrunonce:false -silent",
                                 "Publisher": "Quenbrook", "DisplayVersion": "1.0.1150",
                                 "InstallLocation": directory, "EstimatedSize": f"dword:{(size + 1023) // 1024:08x}",
                                 "NoModify": "dword:00000001", "NoRepair": "dword:00000001"})

    def assert_shortcuts(self, prefix, directory, language="en", group=""):
        folder = prefix.programs + "\\" + product_text(language, "ProductName", group)
        launcher = directory + "\\QuenbrookClient.exe"
        names = {
            product_text(language, "ProductName", group) + ".lnk": (launcher, "-inv:startmenu", None),
            product_text(language, "StartMenuLicense", group) + ".lnk": (directory + "\\eula.rtf", None, None),
            product_text(language, "StartMenuUninstall", group) + ".lnk":
                (launcher, "-inv:startmenu -uninstall -launchrunonce:false", (launcher, 1)),
        }
        self.assertEqual(prefix.listdir(folder), sorted(names))
        for name, (target, arguments, icon) in names.items():
            link = prefix.shortcut(folder + "\\" + name)
            self.assertEqual(link.target, target, name)
            self.assertEqual(link.working_dir, directory, name)
            self.assertEqual(link.arguments, arguments, name)
            if icon:
                self.assertEqual((link.icon_location, link.icon_index), icon, name)
            else:
                self.assertIsNone(link.icon_location, name)

    def wait_for_client(self, prefix, group=""):
        self.assertTrue(prefix.wait_for_key(f"HKCU\\Software\\Quenbrook\\{PRODUCT}{group}\\Client"),
                        "the client did not start")

    def client_record(self, prefix, group=""):
        return prefix.user_registry().values(f"Software\\Quenbrook\\{PRODUCT}{group}\\Client")


class SilentInstall(InstallCase):
    def test_without_a_preaccepted_licence_ends_with_200_and_writes_nothing(self):
        with Prefix("nolicence") as prefix:
            # Presence counts: a value or a repetition is still silent.
            for args in (["-silent"], ["-silent:yes", "-silent"]):
                result = prefix.run(KELVANE_EXE, args)
                self.assertEqual(result.code, LICENCE_DECLINED, (args, result))
            prefix.stop()
            self.assertIsNone(prefix.listdir(prefix.roaming + "\\Quenbrook"))
            self.assertIsNone(prefix.listdir(prefix.programs + "\\" + PRODUCT))
            registry = prefix.user_registry()
            self.assertFalse(registry.has_key_below("Software\\Quenbrook"))
            self.assertIsNone(registry.values(UNINSTALL + PRODUCT))

    def test_with_the_licence_on_the_command_line_installs_everything_and_starts_the_client(self):
        with Prefix("cmdline") as prefix:
            result = prefix.run(KELVANE_EXE, ["-silent", "-eulaaccepted:0905190.en"])
            self.assertEqual(result.code, INSTALLED, result)
            self.wait_for_client(prefix)
            # The client keeps running after the installer has ended.
            self.assertTrue(prefix.mutex_exists("QuenbrookClientRunning"))
            self.assertTrue(prefix.window_exists("QuenbrookClientMainWindow"))
            # The mutex by which an installer's forced stop finds the client's process
            # carries that process's id in decimal.
            self.assertTrue(prefix.pid_mutex_exists("QuenbrookClientMainWindow", "QuenbrookClientPid"))
            prefix.stop()
            directory = prefix.install_directory()
            self.assert_files(prefix, directory, licence_text("en"))
            self.assert_record(prefix, directory, "0905190.en", "installercmdline")
            self.assert_uninstall_entry(prefix, directory)
            self.assert_shortcuts(prefix, directory)
            self.assertEqual(self.client_record(prefix),
                             {"LastCommandLine": "-inv:installer -afterinstall:dialog", "LastMode": "window"})

    def test_applet_invocation_records_its_method_and_the_accepted_licence_of_another_language(self):
        with Prefix("applet") as prefix:
            result = prefix.run(KELVANE_EXE, ["-silent", "-inv:applet", "-eulaaccepted:0810240.de"])
            prefix.stop()
            self.assertEqual(result.code, INSTALLED, result)
            directory = prefix.install_directory()
            self.assertEqual(prefix.read(directory + "\\eula.rtf"), licence_text("de"))
            self.assert_record(prefix, directory, "0810240.de", "installerapplet")

    def test_an_unknown_licence_id_counts_as_none(self):
        with Prefix("unknownid") as prefix:
            for args in (["-silent", "-eulaaccepted:0000000.xx"], ["-silent", "-eulaaccepted"],
                         ["-silent", "-inv:Applet", "eulaaccepted:0905190.en"]):
                result = prefix.run(KELVANE_EXE, args)
                self.assertEqual(result.code, LICENCE_DECLINED, (args, result))
            prefix.stop()
            self.assertIsNone(prefix.listdir(prefix.roaming + "\\Quenbrook"))


class ElevationCheck(InstallCase):
    def test_without_a_shell_window_the_installer_goes_on_in_its_own_account(self):
        # Under Wine every process has a full administrator token and there is no
        # "Progman" window: the check logs its failed lookup and no relaunch happens.
        with Prefix("elevation") as prefix:
            result = prefix.run(KELVANE_EXE, ["-silent", "-eulaaccepted:0905190.en"],
                                env={"QUENBROOK_LOG": "console"})
            prefix.stop()
            self.assertEqual(result.code, INSTALLED, result)
            steps = ["Elevation is: true and type is 2",
                     "Impersonation may be needed; we will look for Prgman window",
                     "When trying determine if we are elevated. We are most likely not on vista so no reason "
                     "to impersonate.",
                     "We DID have a preaccepted eula we could use."]
            positions = [result.log.find(step) for step in steps]
            self.assertNotIn(-1, positions, result.log)
            self.assertEqual(positions, sorted(positions), "the check comes before the licence candidates")
            self.assertNotIn("In order to impersonate", result.log)
            directory = prefix.install_directory()
            self.assert_files(prefix, directory, licence_text("en"))
            self.assert_record(prefix, directory, "0905190.en", "installercmdline")


# The CurrentVersion of the prefix versions the suite runs in (winecfg -v names).
PREFIX_VERSIONS = {"winxp": "5.1", "win7": "6.1", "win10": "10.0"}


class WindowsVersion(InstallCase):
    def test_the_start_up_entries_name_the_windows_of_the_prefix_and_the_install_is_complete(self):
        with Prefix("version") as prefix:
            version, build, service_pack = prefix.windows_version()
            if WINDOWS_VERSION:
                self.assertEqual(version, PREFIX_VERSIONS[WINDOWS_VERSION], "the prefix reports another version")
            result = prefix.run(KELVANE_EXE, ["-silent", "-eulaaccepted:0905190.en"], env={"QUENBROOK_LOG": "console"})
            prefix.stop()
            self.assertEqual(result.code, INSTALLED, result)
            self.assertIn(f"Platform:win32_i386_ansi. Version:{version}.{build}.2.{service_pack}. Processid:", result.log)
            # Where the token has no elevation facts (before Vista) or no shell window
            # is found (Wine), the check gives up and the installer goes on.
            self.assertIn("We are most likely not on vista so no reason to impersonate.", result.log)
            # The shell folders of this version: the local application data (browser
            # storage), the desktop (old shortcuts removed first), then files, record,
            # entry and shortcuts.
            self.assertIn(f"Found dir: {prefix.profile}\\AppData\\Local\\Microsoft\\Silverlight\\is exists:false",
                          result.log)
            self.assertIn(f"File {prefix.profile}\\Desktop\\{PRODUCT}.lnk did not exists", result.log)
            directory = prefix.install_directory()
            self.assert_files(prefix, directory, licence_text("en"))
            self.assert_record(prefix, directory, "0905190.en", "installercmdline")
            self.assert_uninstall_entry(prefix, directory)
            self.assert_shortcuts(prefix, directory)


class RelaunchedCopy(InstallCase):
    def test_skips_the_elevation_check_and_installs_as_usual(self):
        with Prefix("restarted") as prefix:
            result = prefix.run(KELVANE_EXE, ["-restarted", "-silent", "-eulaaccepted:0905190.en"],
                                env={"QUENBROOK_LOG": "console"})
            prefix.stop()
            self.assertEqual(result.code, INSTALLED, result)
            self.assertIn("We are restarted; we will assume we have correct priviliges", result.log)
            self.assertNotIn("Elevation is:", result.log)
            directory = prefix.install_directory()
            self.assert_files(prefix, directory, licence_text("en"))
            self.assert_record(prefix, directory, "0905190.en", "installercmdline")


class ProtectedModeInstall(InstallCase):
    def test_installs_into_local_app_data_low_without_shortcuts(self):
        with Prefix("pminstall") as prefix:
            result = prefix.run(KELVANE_EXE, ["-silent", "-pminstall", "-eulaaccepted:0905190.en"])
            prefix.stop()
            self.assertEqual(result.code, INSTALLED, result)
            directory = prefix.profile + "\\AppData\\LocalLow"
            self.assert_files(prefix, directory, licence_text("en"))
            # The uninstall entry, which Windows runs at medium integrity, starts the
            # client's copy outside LocalAppDataLow (which low-integrity processes write).
            uninstaller = prefix.profile + "\\AppData\\Local\\Quenbrook\\" + PRODUCT
            self.assert_record(prefix, directory, "0905190.en", "installercmdline", uninstaller=uninstaller)
            self.assert_uninstall_entry(prefix, directory, uninstaller=uninstaller)
            self.assertEqual(prefix.listdir(uninstaller), ["QuenbrookClient.exe"])
            self.assertEqual(prefix.read(uninstaller + "\\QuenbrookClient.exe"),
                             prefix.read(directory + "\\QuenbrookClient.exe"))
            self.assertIsNone(prefix.listdir(prefix.programs + "\\" + PRODUCT))
            self.assertIsNone(prefix.listdir(prefix.roaming + "\\Quenbrook"))


class InstallOnly(InstallCase):
    def test_the_installer_waits_for_the_client_started_to_install_only(self):
        with Prefix("installonly") as prefix:
            result = prefix.run(KELVANE_EXE, ["-silent", "-installonly", "-eulaaccepted:0905190.en"],
                                env={"QUENBROOK_LOG": "console"})
            # The client ran to its end before the installer did: no client is left.
            client_left = prefix.mutex_exists("QuenbrookClientRunning")
            prefix.stop()
            self.assertEqual(result.code, INSTALLED, result)
            self.assertFalse(client_left)
            self.assertEqual(self.client_record(prefix),
                             {"LastCommandLine": "-inv:installer -launcherwait -installonly -afterinstall:dialog",
                              "LastMode": "installonly"})
            log = result.log
            self.assertIn("Waits for plugin to exit", log)
            self.assertIn("Plugin has exit", log)
            self.assertLess(log.index("Waits for plugin to exit"), log.index("Plugin has exit"))


    def test_the_installer_ends_only_after_a_lingering_client_has_ended(self):
        # The package's client is a helper that stays until the test releases it.
        with open(LINGERING, "rb") as f:
            helper = f.read()
        entries = [(n, t, helper if n == "QuenbrookClient.exe" else d) for n, t, d in package_entries()]
        package = b"".join(struct.pack(">I", len(n.encode())) + n.encode() + struct.pack(">qI", t, len(d)) + d
                           for n, t, d in entries)
        with Prefix("installonly-wait") as prefix:
            exe = stamped_package_installer(prefix, KELVANE_EXE, package)
            directory = prefix.unix_path(prefix.install_directory())
            results = []
            runner = threading.Thread(target=lambda: results.append(
                prefix.run(exe, ["-silent", "-installonly", "-eulaaccepted:0905190.en"],
                           env={"QUENBROOK_LOG": "console"})))
            runner.start()
            deadline = time.monotonic() + 60
            while not os.path.exists(os.path.join(directory, "started.txt")) and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertTrue(os.path.exists(os.path.join(directory, "started.txt")), "the client was not started")
            time.sleep(2)
            still_waiting = runner.is_alive()
            with open(os.path.join(directory, "release.txt"), "w") as f:
                f.write("go")
            runner.join(timeout=60)
            prefix.stop()
            self.assertTrue(still_waiting, "the installer ended while its client was still running")
            self.assertFalse(runner.is_alive())
            result = results[0]
            self.assertEqual(result.code, INSTALLED, result)
            log = result.log
            self.assertLess(log.index("Waits for plugin to exit"), log.index("Plugin has exit"))


class TestChannel(InstallCase):
    def test_the_test_channel_installs_under_its_own_names(self):
        with Prefix("channel") as prefix:
            result = prefix.run(KELVANE_TEST_EXE, ["-silent", "-eulaaccepted:0905190.en"])
            self.assertEqual(result.code, INSTALLED, result)
            # The client finds its group in lumolauncher-global.txt.
            self.wait_for_client(prefix, "TEST")
            prefix.stop()
            directory = prefix.install_directory("TEST")
            self.assert_files(prefix, directory, licence_text("en"), group="TEST")
            self.assert_record(prefix, directory, "0905190.en", "installercmdline", group="TEST")
            self.assert_uninstall_entry(prefix, directory, group="TEST")
            self.assert_shortcuts(prefix, directory, group="TEST")
            registry = prefix.user_registry()
            self.assertIsNone(registry.values(record_key()))
            self.assertIsNone(registry.values(UNINSTALL + PRODUCT))


class Reinstall(InstallCase):
    def test_a_silent_reinstall_replaces_the_previous_installation(self):
        with Prefix("reinstall") as prefix:
            first = prefix.run(KELVANE_EXE, ["-silent", "-eulaaccepted:0810240.de"])
            prefix.stop()  # ends the client that the first run started
            self.assertEqual(first.code, INSTALLED, first)
            key = "HKCU\\" + record_key()
            added = prefix.wine_command("reg", "add", key, "/v", "Stale", "/d", "old", "/f")
            self.assertEqual(added.returncode, 0)
            # A neighbour under the vendor's key is not the product's; a working file left
            # in the installation directory is.
            neighbour = "HKCU\\Software\\Quenbrook\\Another Product"
            added = prefix.wine_command("reg", "add", neighbour, "/v", "my value", "/d", "foreign", "/f")
            self.assertEqual(added.returncode, 0)
            with open(prefix.unix_path(prefix.install_directory() + "\\tmp-crash.txt"), "wb") as f:
                f.write(b"left over")
            second = prefix.run(KELVANE_EXE, ["-silent", "-eulaaccepted:0905190.en"],
                                env={"QUENBROOK_LOG": "console"})
            prefix.stop()
            self.assertEqual(second.code, INSTALLED, second)
            self.assertIn("Reinstall", second.log)
            directory = prefix.install_directory()
            self.assert_files(prefix, directory, licence_text("en"))
            registry = prefix.user_registry()
            record = registry.values(record_key())
            self.assertEqual(record["EulaId"], "0905190.en")
            self.assertNotIn("Stale", record)
            self.assertEqual(registry.values("Software\\Quenbrook\\Another Product"), {"my value": "foreign"})
            self.assert_shortcuts(prefix, directory)


if __name__ == "__main__":
    unittest.main()
