"""The removal's gate: whatever the product's own lists name (a backup's manifest, the
next-logon list) and whatever links a user or another program puts in the way, the
removal, the putting back and the next-logon cleaner change nothing outside the
product's own places. Links are real host symbolic links (Wine shows a link to a folder
as a reparse point)."""

import os
import unittest

from kelvane_e2e import (INSTALL_FAILED, INSTALLED, KELVANE_EXE, LOG, SILENT, Prefix, file_record, folder_record,
                         installed, key_record, link, product_text, reg_add, tree, value_record, write)

PRODUCT = "Quenbrook Streaming Services"
BACKUP = PRODUCT + " previous installation"
MARKER = "tiv-1002012-0-marker.txt"
PROGRAM = "LUMOPROGRAM-L03-N00"
ABORT, YES = 3, 6  # buttons of the boxes


class PlantedManifest(unittest.TestCase):
    """A backup manifest that another program of the user wrote, naming a user's
    document, the system folder, a user's folder, registry keys of other programs and a
    start-up value: the next run puts back none of it and deletes none of it."""

    def test_the_next_run_changes_nothing_the_manifest_names_outside_the_product(self):
        with Prefix("gate-manifest") as prefix:
            directory = installed(prefix)
            inside = directory + "\\" + BACKUP
            documents = prefix.profile + "\\Documents"
            letter = documents + "\\letter.doc"
            write(prefix.unix_path(letter), b"the user's letter")
            write(prefix.unix_path(documents + "\\Pictures\\photo.jpg"), b"the user's photo")
            write(prefix.unix_path(inside + "\\1-letter.doc"), b"other bytes")
            write(prefix.unix_path(inside + "\\2-evil.dll"), b"MZ not the system's")
            system_dll = "C:\\windows\\system32\\evil.dll"
            reg_add(prefix, "HKCU\\Software\\UserApp\\Settings", "keep", "the user's value")
            reg_add(prefix, "HKLM\\Software\\UserMachine", "keep", "the machine's value")
            manifest = (file_record(letter, inside + "\\1-letter.doc") +
                        file_record(system_dll, inside + "\\2-evil.dll") +
                        file_record(directory + "\\stolen", documents + "\\Pictures") +
                        folder_record(documents + "\\Moved", documents + "\\Pictures") +
                        key_record("HKCU", "Software\\UserApp", [("planted", b"x\0")]) +
                        key_record("HKLM", "Software\\UserMachine", []) +
                        value_record("HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "Planted",
                                     "C:\\evil.exe\0".encode("utf-16-le")))
            write(prefix.unix_path(inside + "\\set-aside.dat"), manifest)
            prefix.stop()

            result = prefix.run(KELVANE_EXE, SILENT, env=LOG)
            prefix.stop()

            self.assertEqual(result.code, INSTALLED, result)
            self.assertEqual(prefix.read(letter), b"the user's letter")
            self.assertFalse(os.path.exists(prefix.unix_path(system_dll)))
            self.assertEqual(prefix.read(documents + "\\Pictures\\photo.jpg"), b"the user's photo")
            self.assertFalse(os.path.exists(prefix.unix_path(documents + "\\Moved")))
            self.assertFalse(os.path.exists(prefix.unix_path(directory + "\\stolen")))
            user = prefix.user_registry()
            self.assertEqual(user.values("Software\\UserApp\\Settings"), {"keep": "the user's value"})
            self.assertNotIn("planted", user.values("Software\\UserApp") or {})
            self.assertEqual(prefix.system_registry().values("Software\\UserMachine"), {"keep": "the machine's value"})
            self.assertNotIn("Planted", user.values("Software\\Microsoft\\Windows\\CurrentVersion\\Run") or {})
            self.assertIn("Leaves " + letter + ": it is not the product's own", result.log)
            self.assertIn("Leaves the registry key HKCU\\Software\\UserApp: it is not the product's own", result.log)


class LinksOnTheWay(unittest.TestCase):
    """A program folder swapped for a link once the removal has read its content list,
    and a link put at a program folder's name while the new installation is written
    (before the put-back): no file outside the installation changes, and the previous
    installation's file stays in its backup rather than being written through the link.
    Both moments are held, not raced: the run stops at the close of content.txt (after
    its reading), and waits at a box once the removal is done."""

    def test_no_file_outside_changes_through_a_link_at_a_program_folders_name(self):
        with Prefix("gate-links") as prefix:
            directory = installed(prefix)
            program = directory + "\\" + PROGRAM
            user = prefix.profile + "\\Documents\\work"
            write(prefix.unix_path(user + "\\plugin.bin"), b"the user's file")
            write(prefix.unix_path(user + "\\content.txt"), b"the user's list")
            before = tree(prefix.unix_path(user))

            def used():
                write(prefix.unix_path(program + "\\content.txt"), b"name,size\nplugin.bin,4\n")
                write(prefix.unix_path(program + "\\plugin.bin"), b"data")
                os.remove(prefix.unix_path(directory + "\\" + MARKER))

            # The content list is read; then the folder is swapped for a link to the
            # user's folder, before the removal acts on what the list names.
            used()

            def swap():
                os.rename(prefix.unix_path(program), prefix.unix_path(program) + "-gone")
                link(prefix, program, user)

            swapped, paused = prefix.run_paused_after_reading(program + "\\content.txt", swap, KELVANE_EXE, SILENT,
                                                              env=LOG)
            prefix.stop()
            self.assertTrue(paused, "the removal never read the content list")
            self.assertEqual(swapped.code, INSTALLED, swapped)
            self.assertEqual(tree(prefix.unix_path(user)), before, swapped)
            self.assertIn("Leaves " + program + "\\plugin.bin: it lies through the link " + program, swapped.log)
            self.assertTrue(os.path.islink(prefix.unix_path(program)))

            # The program folder is set aside (renamed into the backup); a link takes its
            # name while the run waits at the box of a file it cannot write, before the
            # put-back.
            os.remove(prefix.unix_path(program))
            used()
            os.makedirs(prefix.unix_path(directory + "\\" + MARKER))
            caption = product_text("en", "InstallDialogCaption")
            asked = prefix.press_when_shown(caption, YES)
            installer = prefix.start(KELVANE_EXE, ["-eulaaccepted:0905190.en"])
            self.assertIsNotNone(asked(), "no reinstall question")
            self.assertIsNotNone(prefix.press_when_shown(caption, 0, showing=MARKER)(), "no box for the marker")
            self.assertFalse(os.path.lexists(prefix.unix_path(program)), "the program folder was not set aside")
            link(prefix, program, user)
            prefix.press_when_shown(caption, ABORT, showing=MARKER)()
            code = installer.wait(timeout=120)
            prefix.stop()
            self.assertEqual(code, INSTALL_FAILED)
            self.assertEqual(tree(prefix.unix_path(user)), before)
            self.assertTrue(os.path.islink(prefix.unix_path(program)))
            kept = tree(prefix.unix_path(directory + "\\" + BACKUP))
            self.assertIn(b"data", kept.values(), "the previous installation's file left its backup")


class InstallationFolderThatIsALink(unittest.TestCase):
    """The installation folder is itself a link to a user's folder: it counts as a
    shared folder, so the user's files there that look like the product's working files
    stay, and so do the user's folders named like the product's program folders (with a
    content list naming the user's files in them)."""

    def test_the_users_files_in_its_target_are_untouched(self):
        with Prefix("gate-linked-folder") as prefix:
            directory = prefix.install_directory()
            target = prefix.profile + "\\Documents\\mine"
            for name in ("tmp-notes.txt", "lum1A2B.tmp", "eula-draft.rtf", "hs_err_1.log", "install.xml",
                         "cache.xml", "custom.ico"):
                write(prefix.unix_path(target + "\\" + name), b"the user's " + name.encode())
            write(prefix.unix_path(target + "\\folder\\inner.txt"), b"the user's inner file")
            write(prefix.unix_path(target + "\\" + PROGRAM + "\\content.txt"), b"name,size\nmine.bin,4\n")
            write(prefix.unix_path(target + "\\" + PROGRAM + "\\mine.bin"), b"mine")
            before = tree(prefix.unix_path(target))
            link(prefix, directory, target)

            for run in range(2):
                result = prefix.run(KELVANE_EXE, SILENT, env=LOG)
                prefix.stop()
                self.assertEqual(result.code, INSTALLED, result)
                now = tree(prefix.unix_path(target))
                for name, data in before.items():
                    self.assertEqual(now.get(name), data, (run, name))
                self.assertIn("Leaves the program folder " + directory + "\\" + PROGRAM, result.log)


class NextLogonList(unittest.TestCase):
    """A next-logon list that names a user's document, a user's file as "d", a user's
    folder with files and a user's empty folder: the cleaner leaves all four."""

    def test_the_cleaner_leaves_what_is_not_the_products(self):
        with Prefix("gate-logon-list") as prefix:
            directory = installed(prefix)
            documents = prefix.profile + "\\Documents"
            write(prefix.unix_path(documents + "\\letter.doc"), b"the user's letter")
            write(prefix.unix_path(documents + "\\notes.txt"), b"the user's notes")
            write(prefix.unix_path(documents + "\\Album\\photo.jpg"), b"the user's photo")
            os.makedirs(prefix.unix_path(documents + "\\Empty"))
            before = tree(prefix.unix_path(documents))
            entries = ["f" + documents + "\\letter.doc", "d" + documents + "\\notes.txt", "d" + documents + "\\Album",
                       "d" + documents + "\\Empty"]
            key = "HKCU\\Software\\Quenbrook\\Cleanup\\" + PRODUCT
            for position, entry in enumerate(entries):
                reg_add(prefix, key, str(position), entry)
            prefix.stop()

            result = prefix.run(prefix.install_directory() + "\\QuenbrookClient.exe", ["-cleanup:"], env=LOG)
            prefix.stop()

            self.assertEqual(tree(prefix.unix_path(documents)), before, result)
            self.assertTrue(os.path.isdir(prefix.unix_path(directory)))
            self.assertIn("it is not the product's own", result.log)


if __name__ == "__main__":
    unittest.main()
