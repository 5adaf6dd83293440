"""What the installer finds on the machine and did not make itself: files far larger than
what they should hold, folders that other programs share, registry text it did not
write, links that lead out of its folders. None of it may fail a run (but a link at the
start-menu folder's name, through which no shortcut is written), and none of it may
make the removal of a previous installation touch what is not the product's."""

import os
import unittest

import time

from kelvane_e2e import INSTALL_FAILED, INSTALLED, KELVANE_EXE, Prefix, vendor_web_host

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


# Names of other programs' files that the product's working-file patterns and generic
# fixed names would match in its own folder.
OTHER_PROGRAMS_FILES = ["tmp-session.txt", "eula-de.rtf", "install.xml", "cache.xml", "lum1A2B.tmp",
                        "hs_err_pid42.log", "uninst.exe", "clientinfo.dat", "custom.ico", "custom-error.ico"]


class SharedFolder(unittest.TestCase):
    """Protected mode installs into LocalAppDataLow itself, which other programs share:
    neither the first installation nor a reinstall removes or defers their files, and
    the folder itself is never deleted or scheduled for deletion."""

    def test_protected_mode_installs_leave_other_programs_files_and_the_folder(self):
        with Prefix("sharedfolder") as prefix:
            low = prefix.profile + "\\AppData\\LocalLow"
            for name in OTHER_PROGRAMS_FILES:
                write(prefix.unix_path(low + "\\" + name))
            write(prefix.unix_path(low + "\\Other\\data.bin"))

            for run in ("first", "reinstall"):
                result = prefix.run(KELVANE_EXE, ["-silent", "-pminstall", LICENCE], env={"QUENBROOK_LOG": "console"})
                self.assertEqual(result.code, INSTALLED, (run, result))
                pending = [p.lower() for p in prefix.pending_deletions()]
                self.assertNotIn(low.lower(), pending, run)
                self.assertFalse([p for p in pending if p.startswith(low.lower() + "\\")
                                  and os.path.basename(p) in OTHER_PROGRAMS_FILES], (run, pending))
                prefix.stop()
                names = prefix.listdir(low)
                for name in OTHER_PROGRAMS_FILES:
                    self.assertIn(name, names, run)
                    self.assertEqual(prefix.read(low + "\\" + name), b"other program's file")
                self.assertIn("Other", names)
                self.assertIn("QuenbrookClient.exe", names, run)  # installed there, as protected mode does
            self.assertIn("Removes only the product's own files from the shared folder", result.log)


    def test_the_clients_uninstall_of_a_protected_mode_installation_leaves_other_programs_files(self):
        with Prefix("sharedfolderclient") as prefix:
            low = prefix.profile + "\\AppData\\LocalLow"
            for name in OTHER_PROGRAMS_FILES:
                write(prefix.unix_path(low + "\\" + name))
            self.assertEqual(prefix.run(KELVANE_EXE, ["-silent", "-pminstall", LICENCE]).code, INSTALLED)
            prefix.stop()

            result = prefix.run(low + "\\QuenbrookClient.exe", ["-uninstall", "-launchrunonce:false", "-silent"],
                                env={"QUENBROOK_LOG": "console"})
            pending = [p.lower() for p in prefix.pending_deletions()]
            cleanup = prefix.wine_command("reg", "query", "HKCU\\Software\\Quenbrook\\Cleanup", "/s")
            prefix.stop()

            self.assertEqual(result.code, 0, result)
            self.assertNotIn(low.lower(), pending)
            self.assertNotIn(low.lower(), cleanup.stdout.decode("utf-8", "replace").lower().split())
            names = prefix.listdir(low)
            self.assertEqual(sorted(n for n in names if n in OTHER_PROGRAMS_FILES), sorted(OTHER_PROGRAMS_FILES))
            for name in OTHER_PROGRAMS_FILES:
                self.assertEqual(prefix.read(low + "\\" + name), b"other program's file")
            # The product's own files went.
            self.assertFalse([n for n in names if n.startswith("tiv-") or n in ("eula.rtf", "QuenbrookClient.exe")],
                             names)

def set_install_dir(prefix, data):
    """Writes the previous installation's record with InstallDir as the REG_SZ bytes
    `data` (UTF-16LE, so a NUL may sit inside), through a registry file import."""
    key = "HKEY_CURRENT_USER\\Software\\Quenbrook\\Quenbrook Streaming Services\\Demo Version"
    text = "Windows Registry Editor Version 5.00\r\n\r\n[" + key + "]\r\n"
    text += '"InstallDir"=hex(1):' + ",".join(f"{b:02x}" for b in data) + "\r\n"
    path = os.path.join(prefix.root, "record.reg")
    with open(path, "w", encoding="utf-16") as f:
        f.write(text)
    result = prefix.wine_command("regedit", "/s", prefix.windows_path(path))
    assert result.returncode == 0, result


class UntrustedInstallDir(unittest.TestCase):
    """A record whose InstallDir names a file, or holds a NUL with text after it: nothing
    of the user's is deleted or scheduled for deletion, and the installation succeeds."""

    def check_victim_survives(self, prefix, victim):
        result = prefix.run(KELVANE_EXE, ["-silent", LICENCE], env={"QUENBROOK_LOG": "console"})
        self.assertEqual(result.code, INSTALLED, result)
        pending = [p.lower() for p in prefix.pending_deletions()]
        self.assertFalse([p for p in pending if p.startswith(victim.lower())], pending)
        prefix.stop()
        self.assertEqual(prefix.read(victim), b"the user's file")
        self.assertIn("QuenbrookClient.exe", prefix.listdir(prefix.install_directory()))
        return result

    def test_an_install_dir_that_names_a_file(self):
        with Prefix("installdirfile") as prefix:
            victim = prefix.profile + "\\victim.txt"
            write(prefix.unix_path(victim), b"the user's file")
            set_install_dir(prefix, (victim + "\0").encode("utf-16-le"))
            result = self.check_victim_survives(prefix, victim)
            self.assertIn(f"Leaves {victim}: it is not a directory", result.log)

    def test_an_install_dir_with_a_nul_inside(self):
        with Prefix("installdirnul") as prefix:
            victim = prefix.profile + "\\victim.txt"
            write(prefix.unix_path(victim), b"the user's file")
            set_install_dir(prefix, (victim + "\0junk\0").encode("utf-16-le"))
            result = self.check_victim_survives(prefix, victim)
            self.assertIn("Ignores the registry value InstallDir: it holds text after a NUL", result.log)


def link(prefix, windows_path, target_windows_path):
    """A folder link that Wine shows as a reparse point (a directory with
    FILE_ATTRIBUTE_REPARSE_POINT): a host symbolic link inside the prefix's drive. Wine 8
    can make no junction itself (FSCTL_SET_REPARSE_POINT fails with 50, and
    CreateSymbolicLinkW makes nothing)."""
    path = prefix.unix_path(windows_path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    os.symlink(os.path.relpath(prefix.unix_path(target_windows_path), os.path.dirname(path)), path)


def tree(root):
    """Every file below root with its bytes."""
    found = {}
    for top, _dirs, names in os.walk(root):
        for name in names:
            with open(os.path.join(top, name), "rb") as f:
                found[os.path.relpath(os.path.join(top, name), root)] = f.read()
    return found


class Links(unittest.TestCase):
    """Junctions and symbolic links are never followed: the browser-storage walk skips
    them, and the removal deletes nothing below one."""

    def test_a_link_loop_in_silverlight_storage_ends_the_walk_and_a_record_beside_it_counts(self):
        with Prefix("linkloop") as prefix:
            store = prefix.profile + "\\AppData\\Local\\Microsoft\\Silverlight\\is"
            # Two links that point back at their parents: followed, the walk never ends.
            link(prefix, store + "\\a\\back", store)
            link(prefix, store + "\\a\\b\\up", store + "\\a")
            site = store + "\\c\\1\\s\\vendor"
            write(prefix.unix_path(site + "\\id.dat"), ("http://" + vendor_web_host()).encode())
            now = int(time.time() * 1000)
            write(prefix.unix_path(site + "\\f\\lumoeula.xml"),
                  f'<lumoeula version="0905190.en" timestamp="{now - 3600000}"/>'.encode())

            result = prefix.run(KELVANE_EXE, ["-silent"], env={"QUENBROOK_LOG": "console"}, timeout=120)
            prefix.stop()

            self.assertEqual(result.code, INSTALLED, result)
            self.assertIn("Skips the link " + store + "\\a\\back", result.log)
            self.assertIn("Skips the link " + store + "\\a\\b\\up", result.log)
            record = prefix.user_registry().values("Software\\Quenbrook\\Quenbrook Streaming Services\\Demo Version")
            self.assertEqual(record["EulaMethod"], "installersilvercookie")

    def test_links_inside_the_installation_directory_lead_to_nothing_that_is_deleted(self):
        with Prefix("linkinside") as prefix:
            self.assertEqual(prefix.run(KELVANE_EXE, ["-silent", LICENCE]).code, INSTALLED)
            prefix.stop()
            install = prefix.install_directory()
            documents = prefix.profile + "\\Documents"
            # A program folder that is a link to the user's folder, with a content list
            # naming the user's files; a module whose description names a file through a
            # link; a fixed name and an extra name that are links to folders.
            write(prefix.unix_path(documents + "\\programs\\content.txt"), b"name\nletter.doc\nphoto.jpg\n")
            write(prefix.unix_path(documents + "\\programs\\letter.doc"), b"the user's letter")
            write(prefix.unix_path(documents + "\\programs\\photo.jpg"), b"the user's photo")
            write(prefix.unix_path(documents + "\\notes\\victim.txt"), b"the user's notes")
            write(prefix.unix_path(documents + "\\cache\\kept.bin"), b"the user's cache")
            link(prefix, install + "\\LUMOPROGRAM-L09-N00", documents + "\\programs")
            write(prefix.unix_path(install + "\\cor-7-1-module.xml"),
                  b"<module><file name='sub\\victim.txt'/><file name='data.bin'/></module>")
            write(prefix.unix_path(install + "\\cor-7-1-data.bin"))
            link(prefix, install + "\\cor-7-1-sub", documents + "\\notes")
            link(prefix, install + "\\cache.xml", documents + "\\cache")
            link(prefix, install + "\\PLWstreaming.exe", documents + "\\cache")
            before = tree(prefix.unix_path(documents))

            result = prefix.run(KELVANE_EXE, ["-silent", LICENCE], env={"QUENBROOK_LOG": "console"})
            pending = [p.lower() for p in prefix.pending_deletions()]
            prefix.stop()

            self.assertEqual(result.code, INSTALLED, result)
            self.assertEqual(tree(prefix.unix_path(documents)), before)
            self.assertFalse([p for p in pending if p.startswith(documents.lower())
                              or p.startswith(install.lower() + "\\lumoprogram-l09-n00")
                              or p.startswith(install.lower() + "\\cor-7-1-sub")], pending)
            self.assertIn("Skips the name cor-7-1-sub\\victim.txt: it leads through the link", result.log)
            names = prefix.listdir(install)
            self.assertNotIn("cor-7-1-data.bin", names)  # the module's own file went


    def test_a_start_menu_folder_that_is_a_link_loses_no_file_of_its_target(self):
        with Prefix("linkstartmenu") as prefix:
            self.assertEqual(prefix.run(KELVANE_EXE, ["-silent", LICENCE]).code, INSTALLED)
            prefix.stop()
            folder = prefix.programs + "\\Quenbrook Streaming Services"
            elsewhere = prefix.profile + "\\Documents\\menu"
            write(prefix.unix_path(elsewhere + "\\Quenbrook Streaming Services.lnk"), b"the user's file")
            write(prefix.unix_path(elsewhere + "\\other.txt"), b"the user's file")
            for name in os.listdir(prefix.unix_path(folder)):
                os.remove(os.path.join(prefix.unix_path(folder), name))
            os.rmdir(prefix.unix_path(folder))
            link(prefix, folder, elsewhere)

            result = prefix.run(KELVANE_EXE, ["-silent", LICENCE], env={"QUENBROOK_LOG": "console"})
            pending = [p.lower() for p in prefix.pending_deletions()]
            prefix.stop()

            # No shortcut is written through the link (a silent run aborts there, and the
            # previous installation is put back).
            self.assertEqual(result.code, INSTALL_FAILED, result)
            self.assertIn("Writes no shortcut through " + folder + ": it is a link", result.log)
            self.assertFalse([p for p in pending if p.startswith(folder.lower()) or p.startswith(elsewhere.lower())],
                             pending)
            self.assertEqual(prefix.read(elsewhere + "\\other.txt"), b"the user's file")
            self.assertEqual(prefix.read(elsewhere + "\\Quenbrook Streaming Services.lnk"), b"the user's file")
            # The link itself stays too: logged, never deferred.
            self.assertIn("Leaves the link " + folder, result.log)
            self.assertNotIn("Successfully deleted file " + folder, result.log)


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
