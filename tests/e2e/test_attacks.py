"""What a program of the user, with the user's own rights, can do to make a reinstall,
its putting back or the client's uninstall change what is not the product's, and the
next-logon clean-up from temporary folders that real PCs have: seen from outside,
through the built programs only. Links are real host symbolic links."""

import os
import time
import unittest

from kelvane_e2e import (INSTALL_FAILED, INSTALLED, KELVANE_EXE, LOG, PROBE, SILENT, Prefix, file_record, folder_record,
                         installed, key_record, link, product_text, reg_add, split_command_line, tree, write)

PRODUCT = "Quenbrook Streaming Services"
BACKUP = PRODUCT + " previous installation"
MARKER = "tiv-1002012-0-marker.txt"
PROGRAM = "LUMOPROGRAM-L03-N00"
UNINSTALL_ARGS = ["-uninstall", "-launchrunonce:false", "-silent"]
# Buttons of the boxes.
ABORT, YES, IGNORE = 3, 6, 5
# Exit codes of the client's uninstall.
REMOVED, REMOVED_LATER, FOLDER_KEPT = 0, 4, 5
RUN_ONCE = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce"
# The longest command Windows starts from RunOnce, without its terminating NUL.
MAX_RUN_ONCE_COMMAND = 259


COMPLETE = b"C"


def used_installation(prefix):
    """Installs, then gives the installation a program folder the client made and no
    marker file (so that the reinstall's writing of it can be seen or made to fail)."""
    directory = installed(prefix)
    program = directory + "\\" + PROGRAM
    write(prefix.unix_path(program + "\\content.txt"), b"name,size\nplugin.bin,4\n")
    write(prefix.unix_path(program + "\\plugin.bin"), b"data")
    os.remove(prefix.unix_path(directory + "\\" + MARKER))
    return directory


class PlantedManifests(unittest.TestCase):
    """Manifests that another program of the user wrote: a completed one whose backups
    are a user's file and folder (the next run deletes a completed backup), one in the
    temporary folder where the manifest once lived, and one of 32 MiB of zeros."""

    def test_a_completed_manifest_naming_a_users_things_as_backups_deletes_none(self):
        with Prefix("attack-manifest") as prefix:
            directory = installed(prefix)
            documents = prefix.profile + "\\Documents"
            write(prefix.unix_path(documents + "\\victim.txt"), b"the user's file")
            write(prefix.unix_path(documents + "\\Victims\\inner.txt"), b"the user's inner file")
            write(prefix.unix_path(documents + "\\letter.doc"), b"the user's letter")
            reg_add(prefix, "HKCU\\Software\\UserApp", "keep", "the user's value")
            before = tree(prefix.unix_path(documents))
            inside = directory + "\\" + BACKUP
            write(prefix.unix_path(inside + "\\set-aside.dat"),
                  file_record(directory + "\\tiv-1002012-0-gone.dll", documents + "\\victim.txt") +
                  folder_record(directory + "\\gone", documents + "\\Victims") + COMPLETE)
            # Where the earlier builds kept the backup, in the temporary folder: a manifest
            # of a killed run that would put a user's file back over another.
            write(os.path.join(prefix.temp_unix, BACKUP, "set-aside.dat"),
                  file_record(documents + "\\letter.doc", documents + "\\victim.txt") +
                  key_record("HKCU", "Software\\UserApp"))
            prefix.stop()

            result = prefix.run(KELVANE_EXE, SILENT, env=LOG)
            prefix.stop()
            self.assertEqual(result.code, INSTALLED, result)
            self.assertEqual(tree(prefix.unix_path(documents)), before, result)
            self.assertEqual(prefix.user_registry().values("Software\\UserApp"), {"keep": "the user's value"})
            # Nor is any of it left for the next system start.
            pending = [path for path in prefix.pending_deletions() if path.lower().startswith(documents.lower())]
            self.assertEqual(pending, [])
            self.assertIn("it is not the product's own", result.log)

            # A manifest of 32 MiB of zeros in the installation's backup folder and in the
            # temporary folder: the reinstall and the client's uninstall still do their
            # work (the uninstall once ended with 117 and left no client).
            def plant_zeros():
                for place in (prefix.unix_path(inside), os.path.join(prefix.temp_unix, BACKUP)):
                    os.makedirs(place, exist_ok=True)
                    with open(os.path.join(place, "set-aside.dat"), "wb") as f:
                        f.write(b"\0" * (32 * 1024 * 1024))

            plant_zeros()
            zeros = prefix.run(KELVANE_EXE, SILENT, env=LOG)
            prefix.stop()
            self.assertEqual(zeros.code, INSTALLED, zeros)
            self.assertIn("holds more than", zeros.log)
            self.assertIn("QuenbrookClient.exe", prefix.listdir(directory))

            plant_zeros()
            client = directory + "\\QuenbrookClient.exe"
            removed = prefix.run(client, UNINSTALL_ARGS, env=LOG)
            prefix.stop()
            self.assertEqual(removed.code, REMOVED, removed)
            self.assertIsNone(prefix.listdir(directory), removed)
            self.assertEqual(tree(prefix.unix_path(documents)), before)


class LinksOnTheWay(unittest.TestCase):
    """A link at the start-menu folder's name, from the start and taken while the new
    installation is written (before its shortcuts and the put-back), and an installation
    folder that is a link, removed by the client's uninstall."""

    def test_a_link_at_the_start_menu_folders_name(self):
        with Prefix("attack-startmenu-link") as prefix:
            folder = prefix.programs + "\\" + PRODUCT
            user = prefix.profile + "\\Documents\\links"
            for name in (PRODUCT, product_text("en", "StartMenuLicense"), product_text("en", "StartMenuUninstall")):
                write(prefix.unix_path(user + "\\" + name + ".lnk"), b"the user's " + name.encode())
            before = tree(prefix.unix_path(user))

            # The first installation: a link is at the folder's name from the start. No
            # shortcut is written through it (a silent run aborts, as for a shortcut that
            # cannot be written).
            link(prefix, folder, user)
            first = prefix.run(KELVANE_EXE, SILENT, env=LOG)
            prefix.stop()
            self.assertEqual(first.code, INSTALL_FAILED, first)
            self.assertEqual(tree(prefix.unix_path(user)), before, first)
            self.assertIn("Writes no shortcut through " + folder + ": it is a link", first.log)
            self.assertTrue(os.path.islink(prefix.unix_path(folder)))
            os.remove(prefix.unix_path(folder))

            # A reinstall: the link takes the folder's name once the removal has set the
            # folder aside. The run waits at a box then (a file of the new installation
            # cannot be written: Ignore), so the link is in place before the shortcuts
            # are written and before the put-back; neither goes through it.
            directory = used_installation(prefix)
            shortcuts = prefix.listdir(folder)
            self.assertEqual(len(shortcuts), 3)
            os.makedirs(prefix.unix_path(directory + "\\" + MARKER))
            caption = product_text("en", "InstallDialogCaption")
            asked = prefix.press_when_shown(caption, YES)
            installer = prefix.start(KELVANE_EXE, ["-eulaaccepted:0905190.en"])
            self.assertIsNotNone(asked(), "no reinstall question")
            shown = prefix.press_when_shown(caption, 0, showing=MARKER)
            self.assertIsNotNone(shown(), "no box for the file that cannot be written")
            self.assertFalse(os.path.lexists(prefix.unix_path(folder)), "the start-menu folder was not set aside")
            link(prefix, folder, user)
            prefix.press_when_shown(caption, IGNORE, showing=MARKER)()
            refused = prefix.press_when_shown(caption, ABORT, showing=folder)()
            code = installer.wait(timeout=120)
            prefix.stop()
            self.assertIsNotNone(refused, "the shortcuts' folder, a link, was not refused")
            self.assertEqual(code, INSTALL_FAILED)
            self.assertEqual(tree(prefix.unix_path(user)), before)
            self.assertTrue(os.path.islink(prefix.unix_path(folder)))
            # The previous shortcuts stay whole in the backup beside, where the put-back
            # found the link in their folder's place.
            kept = prefix.programs + "\\" + BACKUP
            names = {name.split("-", 1)[1] for _top, _dirs, found in os.walk(prefix.unix_path(kept)) for name in found}
            self.assertLessEqual(set(shortcuts), names)

    def test_an_installation_folder_that_is_a_link_loses_none_of_the_users_files_to_the_uninstall(self):
        with Prefix("attack-linked-uninstall") as prefix:
            directory = prefix.install_directory()
            target = prefix.profile + "\\Documents\\mine"
            for name in ("tmp-notes.txt", "lum1A2B.tmp", "eula-draft.rtf", "hs_err_1.log", "install.xml",
                         "cache.xml", "custom.ico", "set-aside.dat"):
                write(prefix.unix_path(target + "\\" + name), b"the user's " + name.encode())
            write(prefix.unix_path(target + "\\folder\\inner.txt"), b"the user's inner file")
            before = tree(prefix.unix_path(target))
            os.makedirs(os.path.dirname(prefix.unix_path(directory)), exist_ok=True)
            link(prefix, directory, target)
            first = prefix.run(KELVANE_EXE, SILENT, env=LOG)
            prefix.stop()
            self.assertEqual(first.code, INSTALLED, first)
            removed = prefix.run(directory + "\\QuenbrookClient.exe", UNINSTALL_ARGS, env=LOG)
            prefix.stop()
            # The product's own files go; the user's stay, and so does the folder (the link).
            now = tree(prefix.unix_path(target)) if os.path.isdir(prefix.unix_path(target)) else {}
            for name, data in before.items():
                self.assertEqual(now.get(name), data, (name, removed))
            self.assertNotIn("QuenbrookClient.exe", now)
            self.assertTrue(os.path.islink(prefix.unix_path(directory)))
            self.assertIn(removed.code, (REMOVED, FOLDER_KEPT), removed)


class RegistryLinks(unittest.TestCase):
    """Registry links (keys made with REG_OPTION_CREATE_LINK) that a program of the user
    puts at the product's key names, below its product key and at its protocol's and
    uninstall entry's names, leading to the user's own keys: the reinstall and the
    client's uninstall delete each link itself and nothing it leads to."""

    USER = "Software\\UserApp"
    LINKS = ("Software\\Quenbrook\\" + PRODUCT + "\\Linked", "Software\\Classes\\QUENBROOK",
             "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + PRODUCT)

    def plant(self, prefix):
        for key in self.LINKS:
            prefix.wine_command("reg", "delete", "HKCU\\" + key, "/f")
            made = prefix.wine_command(PROBE, "reglink", key, self.USER)
            self.assertEqual(made.returncode, 0, key)
        prefix.stop()

    def test_the_removal_deletes_each_link_and_nothing_it_leads_to(self):
        with Prefix("attack-registry-links") as prefix:
            directory = installed(prefix)
            reg_add(prefix, "HKCU\\" + self.USER, "keep", "the user's value")
            for sub in ("Sub", "shell\\open\\command", "Demo Version", "DefaultIcon"):
                reg_add(prefix, "HKCU\\" + self.USER + "\\" + sub, "inner", "the user's " + sub)
            prefix.stop()
            before = prefix.user_registry().values_below(self.USER)
            self.plant(prefix)

            result = prefix.run(KELVANE_EXE, SILENT, env=LOG)
            prefix.stop()
            self.assertEqual(result.code, INSTALLED, result)
            self.assertEqual(prefix.user_registry().values_below(self.USER), before, result)
            self.assertIn("Deletes the registry link HKCU\\" + self.LINKS[0] + " itself", result.log)

            self.plant(prefix)
            removed = prefix.run(directory + "\\QuenbrookClient.exe", UNINSTALL_ARGS, env=LOG)
            prefix.stop()
            self.assertEqual(removed.code, REMOVED, removed)
            self.assertEqual(prefix.user_registry().values_below(self.USER), before, removed)


class LongOrUnicodeTemporaryFolder(unittest.TestCase):
    """A standard account (nothing can wait for the restart) whose TEMP is long enough
    that the cleaner's command would not fit in a RunOnce value, or holds letters outside
    the ANSI code page and spaces: the uninstall leaves a held file to the next logon
    through a command the shell starts (an .exe, within 259 characters), and that
    command, run as the logon runs it, removes what was left and then itself."""

    def test_the_next_logons_command_starts_and_cleans(self):
        for label, parts in (("long", ["Temp", "a" * 80, "b" * 70, "c" * 70]),
                             ("unicode", ["Temp", "Zo\u00eb A\u011fao\u011flu \u4e34\u65f6"])):
            with self.subTest(temp=label), Prefix("attack-temp-" + label, mode="standard") as prefix:
                temp = prefix.profile + "\\" + "\\".join(parts)
                prefix.set_temp(temp)
                os.makedirs(prefix.unix_path(temp))
                directory = installed(prefix)
                prefix.hold_open(directory + "\\tiv-1002012-0-npquenbrook.dll")
                result = prefix.run(directory + "\\QuenbrookClient.exe", UNINSTALL_ARGS, env=LOG)
                prefix.stop()
                self.assertEqual(result.code, REMOVED_LATER, result)
                command = (prefix.user_registry().values(RUN_ONCE) or {}).get(PRODUCT + " cleanup")
                self.assertIsNotNone(command, result)
                self.assertLessEqual(len(command), MAX_RUN_ONCE_COMMAND, command)
                arguments = split_command_line(command)
                self.assertTrue(arguments[0].lower().endswith(".exe"), command)
                self.assertEqual(arguments[1:], ["-cleanup:"])

                logon = prefix.run(arguments[0], arguments[1:], env=LOG, cwd=prefix.unix_path(temp))
                self.assertEqual(logon.code, REMOVED, logon)
                self.assertIsNone(prefix.listdir(directory), logon)
                deadline = time.monotonic() + 60
                while prefix.listdir(temp) and time.monotonic() < deadline:
                    time.sleep(0.5)
                self.assertEqual(prefix.listdir(temp), [], "the cleaner stayed")
                prefix.stop()
                self.assertIsNone((prefix.user_registry().values(RUN_ONCE) or {}).get(PRODUCT + " cleanup"))


if __name__ == "__main__":
    unittest.main()
