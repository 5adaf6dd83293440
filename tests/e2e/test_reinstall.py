"""Reinstalling over a working installation: what the removal of the previous
installation does with files that another program holds open, that nothing of the new
installation is deleted at the next system start, and that a reinstall that fails puts
the previous installation back exactly, while one that is killed is repaired by the
next run."""

import contextlib
import hashlib
import os
import re
import shutil
import subprocess
import time
import unittest

from kelvane_e2e import (INSTALL_FAILED, INSTALLED, KELVANE_EXE, UNCAUGHT, Prefix, fill_disk, licence_text,
                         package_entries, product_text, snapshot)

PRODUCT = "Quenbrook Streaming Services"
UNINSTALL = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + PRODUCT
RECORD = "Software\\Quenbrook\\" + PRODUCT + "\\Demo Version"
BACKUP = PRODUCT + " previous installation"
MARKER = "tiv-1002012-0-marker.txt"

SILENT = ["-silent", "-eulaaccepted:0905190.en"]
LOG = {"QUENBROOK_LOG": "console"}


def pending_deletions(prefix):
    """The paths the next system start deletes, one a line."""
    return "\n".join(prefix.pending_deletions())


class HeldModuleFile(unittest.TestCase):
    """A scanner or indexer holds a module file open with read and write sharing but
    without delete sharing: it can be neither deleted nor moved, so it cannot be set
    aside, and the reinstall stops before it destroys anything."""

    def test_the_reinstall_stops_and_the_previous_installation_stays_whole(self):
        with Prefix("reinstall-held") as prefix:
            make_previous_installation(prefix)
            before = installation_state(prefix)
            held = prefix.install_directory() + "\\tiv-1002012-0-npquenbrook.dll"
            prefix.hold_open(held)

            second = prefix.run(KELVANE_EXE, SILENT, env=LOG)
            self.assertEqual(second.code, INSTALL_FAILED, second)
            self.assertIn("Cannot set aside " + held, second.log)
            self.assertNotIn("When trying to rename file", second.log)
            self.assertEqual(pending_deletions(prefix), "")
            prefix.stop()
            self.assertEqual(installation_state(prefix), before)
            self.assertEqual(backups_left(prefix), [])


def first_set_aside_name():
    """The backup's name for the first file that the removal sets aside: the first file
    that the module's description lists."""
    description = next(data for name, _t, data in package_entries() if name.endswith("-module.xml"))
    first = re.search(rb'<file name="([^"]+)"', description).group(1).decode()
    return "1-tiv-1002012-0-" + first


def plugin_folder(prefix):
    return prefix.roaming + "\\Mozilla\\Plugins"


def make_previous_installation(prefix):
    """Installs, then gives the installation what a used one has: its first package file
    grown with a time of its own, a program folder the client made, the browser plug-in's
    files that the client registered, a copy of the program shortcut on the desktop, and
    no marker file (so that the reinstall's writing of it can be seen)."""
    result = prefix.run(KELVANE_EXE, SILENT)
    prefix.stop()
    assert result.code == INSTALLED, result
    directory = prefix.install_directory()
    first = prefix.unix_path(directory + "\\" + package_entries()[0][0])
    with open(first, "ab") as f:
        f.write(b"grown since")
    os.utime(first, ns=(1234567890123456789, 1234567890123456789))
    program = prefix.unix_path(directory + "\\LUMOPROGRAM-L03-N00")
    os.makedirs(program)
    with open(os.path.join(program, "content.txt"), "w") as f:
        f.write("name,size\nplugin.bin,4\n")
    with open(os.path.join(program, "plugin.bin"), "wb") as f:
        f.write(b"data")
    os.utime(os.path.join(program, "plugin.bin"), ns=(1000000000000000000, 1000000000000000000))
    os.remove(prefix.unix_path(directory + "\\" + MARKER))
    plugins = prefix.unix_path(plugin_folder(prefix))
    os.makedirs(plugins, exist_ok=True)
    for name, data in (("npquenbrook.dll", b"plug-in"), ("npquenbrook.xpt", b"types")):
        with open(os.path.join(plugins, name), "wb") as f:
            f.write(data)
        os.utime(os.path.join(plugins, name), ns=(1100000000000000000, 1100000000000000000))
    link = product_text("en", "ProductName") + ".lnk"
    shutil.copy2(prefix.unix_path(prefix.programs + "\\" + PRODUCT + "\\" + link),
                 prefix.unix_path(prefix.profile + "\\Desktop\\" + link))


def installation_state(prefix):
    """Every file of the installation directory, of the start-menu folder, of the
    plug-in folder and of the desktop (bytes and modification time to the nanosecond)
    and every folder below them (a new empty one would show), the names in the Programs
    folder and in the temporary folder (where a lum*.tmp or a backup folder would show),
    and the uninstall entry's and the record's values. Call after prefix.stop()."""
    files = {}
    folders = []
    for windows_root in (prefix.install_directory(), prefix.programs + "\\" + PRODUCT, plugin_folder(prefix),
                         prefix.profile + "\\Desktop"):
        root = prefix.unix_path(windows_root)
        for top, dirs, names in os.walk(root):
            folders.extend(os.path.relpath(os.path.join(top, name), prefix.path) for name in dirs)
            for name in names:
                path = os.path.join(top, name)
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
                files[os.path.relpath(path, prefix.path)] = (digest, os.stat(path).st_mtime_ns)
    names = {folder: sorted(os.listdir(prefix.unix_path(folder))) if os.path.isdir(prefix.unix_path(folder)) else None
             for folder in (prefix.programs, prefix.long_temp)}
    registry = prefix.user_registry()
    return {"files": files, "folders": sorted(folders), "names": names, "uninstall": registry.values(UNINSTALL),
            "record": registry.values(RECORD)}


def backups_left(prefix):
    """The backup folders that are still there: in the installation directory, beside
    the start-menu folder, on the desktop, beside the plug-in files, and in the
    temporary folder (where no backup goes)."""
    left = []
    for place in (prefix.long_temp, prefix.install_directory(), prefix.programs, prefix.profile + "\\Desktop",
                  prefix.roaming + "\\Mozilla\\Plugins"):
        folder = place + "\\" + BACKUP
        if os.path.exists(prefix.unix_path(folder)):
            left.append(folder)
    return left


def client_starts_from_its_shortcut(prefix):
    """Starts the start-menu shortcut as the shell does and waits until the client it
    points to records a start from the start menu."""
    link = prefix.programs + "\\" + PRODUCT + "\\" + product_text("en", "ProductName") + ".lnk"
    prefix.start_shortcut(link)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        result = prefix.wine_command("reg", "query", "HKCU\\Software\\Quenbrook\\" + PRODUCT + "\\Client", "/v",
                                     "LastCommandLine")
        if b"-inv:startmenu" in result.stdout:
            return True
        time.sleep(0.2)
    return False


class FailedReinstall(unittest.TestCase):
    """A reinstall over a used installation fails after the removal: every file of the
    previous installation and of its start-menu folder is back with its bytes and
    times, the uninstall entry and the record with their values, no backup is left, and
    the old client starts from its shortcut."""

    def check_put_back(self, prefix, before, result, code=INSTALL_FAILED, set_aside=True):
        self.assertEqual(result.code, code, result)
        if set_aside:
            self.assertIn("Sets aside ", result.log)
            self.assertIn("Puts back ", result.log)
        self.assertNotIn("into temporary folder", result.log)
        self.assertNotIn("into temporary file", result.log)
        prefix.stop()
        self.assertEqual(installation_state(prefix), before)
        self.assertEqual(backups_left(prefix), [])
        self.assertTrue(client_starts_from_its_shortcut(prefix), "the old client did not start from its shortcut")

    def test_a_licence_file_held_without_sharing(self):
        with Prefix("putback-held") as prefix:
            make_previous_installation(prefix)
            before = installation_state(prefix)
            prefix.hold_open(prefix.install_directory() + "\\eula.rtf", share=False)
            result = prefix.run(KELVANE_EXE, SILENT, env=LOG)
            self.check_put_back(prefix, before, result)

    def test_a_shortcut_that_cannot_be_written_in_a_silent_run_aborts(self):
        with Prefix("putback-link") as prefix:
            make_previous_installation(prefix)
            before = installation_state(prefix)
            link = prefix.programs + "\\" + PRODUCT + "\\" + product_text("en", "StartMenuUninstall") + ".lnk"
            prefix.hold_open(link, share=False)
            result = prefix.run(KELVANE_EXE, SILENT, env=LOG)
            self.assertIn("ErrorWritingFile", result.log)
            self.check_put_back(prefix, before, result)

    def test_a_record_that_cannot_be_written(self):
        with Prefix("putback-record") as prefix:
            make_previous_installation(prefix)
            before = installation_state(prefix)
            # Once the new installation writes, the product key (which the removal took
            # away) comes back as a volatile key, below which the record cannot be made.
            prefix.make_volatile_when("Software\\Quenbrook\\" + PRODUCT, prefix.install_directory() + "\\" + MARKER)
            result = prefix.run(KELVANE_EXE, SILENT, env=LOG)
            self.assertIn("ErrorWritingRegistry", result.log)
            self.check_put_back(prefix, before, result)

    @unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0, "mounting a small filesystem needs root")
    def test_a_full_disk_that_holds_the_temporary_folder_too(self):
        # The ordinary layout of a full system drive: the installation and TEMP on one
        # volume. With a little room the set-aside goes through and the writing of the
        # client fails; with none the first record of the manifest cannot be written and
        # the removal stops before anything moved.
        for leave_free, stops in ((100 * 1024, False), (0, True)):
            with self.subTest(leave_free=leave_free), Prefix("putback-disk") as prefix:
                with prefix.small_disk(prefix.roaming + "\\Quenbrook") as vendor:
                    temp = prefix.roaming + "\\Quenbrook\\Temp"
                    os.makedirs(prefix.unix_path(temp))
                    prefix.set_temp(temp)
                    make_previous_installation(prefix)
                    before = installation_state(prefix)
                    fill_disk(vendor, leave_free)
                    result = prefix.run(KELVANE_EXE, SILENT, env=LOG)
                    self.assertIn("Cannot set aside " if stops else "When writing file", result.log)
                    self.check_put_back(prefix, before, result, set_aside=not stops)

    @unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0, "a second volume needs root")
    def test_a_temporary_folder_on_another_volume(self):
        with Prefix("putback-tempvolume", mode="tempvolume") as prefix:
            make_previous_installation(prefix)
            before = installation_state(prefix)
            link = prefix.programs + "\\" + PRODUCT + "\\" + product_text("en", "StartMenuLicense") + ".lnk"
            prefix.hold_open(link, share=False)
            result = prefix.run(KELVANE_EXE, SILENT, env=LOG)
            self.assertIn("ErrorWritingFile", result.log)
            self.check_put_back(prefix, before, result)

    def test_a_temporary_folder_that_names_a_file(self):
        with Prefix("putback-tempfile") as prefix:
            make_previous_installation(prefix)
            temp = prefix.profile + "\\temp.txt"
            with open(prefix.unix_path(temp), "wb") as f:
                f.write(b"not a folder")
            prefix.set_temp(temp)
            before = installation_state(prefix)
            # Nothing new beside the file either (where a temporary name would go).
            beside = prefix.listdir(prefix.profile)
            prefix.make_volatile_when("Software\\Quenbrook\\" + PRODUCT, prefix.install_directory() + "\\" + MARKER)
            result = prefix.run(KELVANE_EXE, SILENT, env=LOG)
            self.assertIn("ErrorWritingRegistry", result.log)
            self.check_put_back(prefix, before, result)
            self.assertEqual(prefix.read(temp), b"not a folder")
            self.assertEqual(prefix.listdir(prefix.profile), beside)

    def test_an_uninstall_entry_that_cannot_be_written_ends_on_top(self):
        # The entry's key is one the user may only read, and something else made a key
        # below it: the removal can delete it no more than the new installation can
        # write it, and that failure is one no step handles.
        with Prefix("putback-uninstall") as prefix:
            make_previous_installation(prefix)
            added = prefix.wine_command("reg", "add", "HKCU\\" + UNINSTALL + "\\Other", "/v", "x", "/d", "y", "/f")
            self.assertEqual(added.returncode, 0)
            prefix.stop()
            before = installation_state(prefix)
            prefix.refuse_user_writes(UNINSTALL)
            result = prefix.run(KELVANE_EXE, SILENT, env=LOG)
            self.assertIn("Caught on toplevel", result.log)
            self.check_put_back(prefix, before, result, code=UNCAUGHT)


class SuccessfulReinstall(unittest.TestCase):
    def test_it_leaves_no_backup_and_schedules_nothing_for_it(self):
        with Prefix("reinstall-clean") as prefix:
            make_previous_installation(prefix)
            result = prefix.run(KELVANE_EXE, SILENT, env=LOG)
            self.assertEqual(result.code, INSTALLED, result)
            self.assertIn("Deletes the backup of the previous installation", result.log)
            pending = pending_deletions(prefix)
            self.assertNotIn(BACKUP.lower(), pending.lower())
            prefix.stop()
            self.assertEqual(backups_left(prefix), [])
            with Prefix("reinstall-fresh") as fresh:
                fresh.run(KELVANE_EXE, SILENT)
                fresh.stop()
                expected = snapshot(fresh)
            self.assertEqual(snapshot(prefix)["files"], expected["files"])


class KilledReinstall(unittest.TestCase):
    """A reinstall over a used installation is terminated while it sets the previous
    installation aside, while it writes the new one and while it deletes the backup; a
    silent run afterwards ends with 100 and leaves what a fresh installation leaves, no
    backup included."""

    @classmethod
    def setUpClass(cls):
        with Prefix("killed-fresh") as prefix:
            result = prefix.run(KELVANE_EXE, SILENT)
            prefix.stop()
            assert result.code == INSTALLED, result
            cls.fresh = snapshot(prefix)

    def test_the_next_run_puts_back_or_deletes_the_backup_and_installs_as_a_fresh_run_does(self):
        inside = "\\" + BACKUP + "\\" + first_set_aside_name()
        points = [
            ("setting aside", inside, "appears"),
            ("new installation", "\\" + MARKER, "appears"),
            ("deleting the backup", inside, "appears-then-gone"),
        ]
        killed = 0
        for point, trigger, when in points:
            with self.subTest(point=point), Prefix("killed-reinstall") as prefix:
                make_previous_installation(prefix)
                killer = prefix.terminate_when("kelvane.exe", prefix.install_directory() + trigger, when=when)
                first = prefix.run(KELVANE_EXE, SILENT)
                with contextlib.suppress(subprocess.TimeoutExpired):
                    if killer.wait(timeout=5) == 0:
                        killed += 1
                        self.assertNotEqual(first.code, INSTALLED, first)
                prefix.stop()
                rerun = prefix.run(KELVANE_EXE, SILENT, env=LOG)
                prefix.stop()
                self.assertEqual(rerun.code, INSTALLED, rerun)
                self.assertEqual(snapshot(prefix), self.fresh)
                self.assertEqual(backups_left(prefix), [])
        self.assertGreaterEqual(killed, len(points) - 1, "too few runs were killed before they ended")


if __name__ == "__main__":
    unittest.main()
