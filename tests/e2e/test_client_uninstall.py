"""Uninstalling through the installed client (the uninstall entry and shortcut run it):
nothing of the product stays, a client removes only the installation it belongs to, and
a refused uninstall never ends with 0."""

import os
import time
import unittest

from kelvane_e2e import (ALREADY_RUNNING, INSTALLED, KELVANE_EXE, KELVANE_TEST_EXE, Prefix, not_in_modes,
                         only_in_modes, product_text)

PRODUCT = "Quenbrook Streaming Services"
UNINSTALL_ENTRY = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + PRODUCT
SETTINGS = "lumolauncher-global.txt"
REMOVED, REFUSED, NOT_REMOVED, REMOVED_LATER, FOLDER_KEPT = 0, 1, 2, 4, 5
RUN_ONCE = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce"
# The longest command Windows starts from RunOnce, without its terminating NUL.
MAX_RUN_ONCE_COMMAND = 259
# Cases whose outcome is the same on every PC run only in the plain prefix; the others
# run in each test mode (tests/e2e/CMakeLists.txt) too.
plain_only = only_in_modes("")


def client_text(language, key):
    """The English or German text of the client's own messages, as the client has them."""
    texts = {
        ("en", "removed"): "has been removed from this computer",
        ("en", "restart"): "when Windows restarts",
        ("en", "logon"): "when you next log on",
        ("en", "kept"): "was left in place because it holds files that are not part of",
        ("de", "nothing"): "Es wurde nichts entfernt",
        ("en", "nothing"): "Nothing was removed",
    }
    return texts[(language, key)]


class ClientUninstall(unittest.TestCase):
    def install(self, prefix, exe=KELVANE_EXE, group=""):
        result = prefix.run(exe, ["-silent", "-eulaaccepted:0905190.en"])
        self.assertEqual(result.code, INSTALLED, result)
        self.assertTrue(prefix.wait_for_key(f"HKCU\\Software\\Quenbrook\\{PRODUCT}{group}\\Client"), "no client started")
        return prefix.install_directory(group) + "\\QuenbrookClient.exe"

    def shortcut_folder(self, group=""):
        return "\\" + product_text("en", "ProductName", group)

    def assert_removed(self, prefix, group=""):
        """Nothing of the group's installation is left: folder, shortcuts, registrations."""
        prefix.stop()
        self.assertIsNone(prefix.listdir(prefix.install_directory(group)))
        self.assertIsNone(prefix.listdir(prefix.programs + self.shortcut_folder(group)))
        registry = prefix.user_registry()
        self.assertFalse(registry.has_key_below(f"Software\\Quenbrook\\{PRODUCT}{group}"))
        self.assertIsNone(registry.values(UNINSTALL_ENTRY + group))

    def run_once_command(self, prefix, group=""):
        """The group's RunOnce command as the registry holds it (the server stopped)."""
        prefix.stop()
        return (prefix.user_registry().values(RUN_ONCE) or {}).get(f"{PRODUCT}{group} cleanup")

    def assert_shell_starts(self, command, folder):
        """Windows NT starts a RunOnce command through the shell, which runs only a
        program of the .exe type, and reads at most 260 characters; the cleaner lies in
        `folder` (compared in either spelling by its last part)."""
        self.assertLessEqual(len(command), MAX_RUN_ONCE_COMMAND, command)
        exe, arguments = (command[1:].split('"', 1) if command.startswith('"') else command.split(" ", 1))
        self.assertTrue(exe.lower().endswith(".exe"), command)
        self.assertTrue(os.path.basename(exe.replace("\\", "/")).lower().startswith("lum"), command)
        return exe, arguments.split()

    def logon(self, prefix, command, group=""):
        """Runs the RunOnce command as the next logon would, then waits until the
        cleaner's own file has gone."""
        exe, arguments = self.assert_shell_starts(command, prefix.temp)
        result = prefix.run(exe, arguments, env={"QUENBROOK_LOG": "console"})
        listed = "HKCU\\Software\\Quenbrook\\Cleanup\\" + PRODUCT + group
        self.assertNotEqual(prefix.wine_command("reg", "query", listed).returncode, 0, "the list stayed")
        return result

    def wait_gone(self, prefix, unix_path, what):
        deadline = time.monotonic() + 60
        while os.path.exists(unix_path):
            self.assertLess(time.monotonic(), deadline, f"{what} stayed")
            time.sleep(0.5)

    def press_result(self, prefix, locale=None, language="en"):
        """Waits for the box of the uninstall, notes its texts and presses OK."""
        self.assertTrue(prefix.wait_for_window("#32770"), "no box")
        texts = prefix.press_when_shown(product_text(language, "InstallDialogCaption"), 1, locale=locale)()
        self.assertIsNotNone(texts, "the box was not found by its caption")
        return texts

    def test_a_silent_uninstall_leaves_nothing_of_the_product_on_the_pcs_users_have(self):
        # Every test mode: where the running exe goes and who deletes it differ.
        with Prefix("clientuninstall") as prefix:
            client = self.install(prefix)  # its client runs from here on
            temp = prefix.temp_unix
            before = set(os.listdir(temp)) if os.path.isdir(temp) else set()
            directory = prefix.install_directory()

            result = prefix.run(client, ["-uninstall", "-launchrunonce:false", "-silent"],
                                env={"QUENBROOK_LOG": "console"})
            # TEMP on another volume: the running exe cannot move there; it is renamed
            # beside itself and waits, with its folder, for the restart.
            self.assertEqual(result.code, REMOVED_LATER if prefix.temp_on_other_volume else REMOVED, result)
            self.assertIn("indicating it should terminate", result.log)  # the running client was asked
            self.assertNotIn("the hard way", result.log)
            self.assertFalse(prefix.mutex_exists("QuenbrookClientRunning"))
            moved = sorted(set(os.listdir(temp)) - before)
            pending = "\n".join(prefix.pending_deletions()).lower()

            if prefix.temp_on_other_volume:
                self.assertEqual(moved, [])
                self.assertIn(directory.lower(), pending)
                left = prefix.listdir(directory)
                self.assertTrue(left and all(n.startswith("lum") and n.endswith(".tmp") for n in left), left)
                prefix.stop()
                prefix.wine_command("reg", "query", "HKCU\\Software")  # the next system start
                self.assertIsNone(prefix.listdir(directory))
            else:
                # The running executable was moved into the temporary folder as an .exe.
                self.assertTrue(moved and all(n.startswith("lum") and n.endswith(".exe") for n in moved), moved)
                command = self.run_once_command(prefix)
                if prefix.standard_account:
                    # Nothing can wait for the restart: it cleans itself at the next logon.
                    self.assertEqual(pending, "")
                    self.assertIsNotNone(command, "no RunOnce command")
                    self.logon(prefix, command)
                    for name in moved:
                        self.wait_gone(prefix, os.path.join(temp, name), name)
                else:
                    self.assertIsNone(command)
                    for name in moved:
                        self.assertIn(name.lower(), pending)
                    prefix.stop()
                    prefix.wine_command("reg", "query", "HKCU\\Software")  # the next system start
                    self.assertEqual(sorted(set(os.listdir(temp)) - before), [])

            self.assert_removed(prefix)
            # The vendor's folder goes with the last installation in it; when that
            # folder itself had to wait, the vendor's stays, empty.
            vendor = prefix.listdir(prefix.roaming + "\\Quenbrook")
            self.assertIn(vendor, ([], None) if prefix.temp_on_other_volume else (None,))
            self.assertFalse(prefix.user_registry().has_key_below("Software\\Quenbrook"))
            self.assertIsNone(self.run_once_command(prefix))

    @plain_only
    def test_a_standard_account_with_temp_on_another_volume_is_cleaned_at_the_next_logon(self):
        # The running exe cannot move to the other volume and nothing can wait for the
        # restart: the exe is renamed beside itself, a copy made from it where it is
        # now cleans at the next logon, and the folder goes then.
        with Prefix("standardtempvolume", mode="standard+tempvolume") as prefix:
            client = self.install(prefix)
            directory = prefix.install_directory()
            result = prefix.run(client, ["-uninstall", "-launchrunonce:false", "-silent"],
                                env={"QUENBROOK_LOG": "console"})
            self.assertEqual(result.code, REMOVED_LATER, result)
            self.assertIn("as the cleaner for the next logon", result.log)
            self.assertEqual(prefix.pending_deletions(), [])
            left = prefix.listdir(directory)
            self.assertTrue(left and all(n.startswith("lum") and n.endswith(".tmp") for n in left), left)
            command = self.run_once_command(prefix)
            self.assertIsNotNone(command, "no RunOnce command")
            exe, _ = self.assert_shell_starts(command, prefix.temp)
            self.assertTrue(exe.upper().startswith("D:\\"), exe)

            logon = self.logon(prefix, command)
            self.assertEqual(logon.code, 0, logon)
            self.assertIsNone(prefix.listdir(directory))
            self.assertIn(prefix.listdir(prefix.roaming + "\\Quenbrook"), ([], None))  # the vendor's, empty
            self.wait_gone(prefix, prefix.unix_path(exe), "the cleaner")
            self.assertIsNone(self.run_once_command(prefix))

    @only_in_modes("standard")
    def test_a_file_the_new_client_wrote_again_stays_at_the_next_logon(self):
        # A program folder's file is held at the uninstall: on a standard account it
        # waits for the next logon. The product is installed again and its client writes
        # that file anew (written here as the client would, after the installation,
        # which did not write it itself): the cleaner must not take the new file.
        with Prefix("stalelogon") as prefix:
            client = self.install(prefix)
            directory = prefix.install_directory()
            program = directory + "\\LUMOPROGRAM-L03-N00"
            os.makedirs(prefix.unix_path(program), exist_ok=True)
            with open(prefix.unix_path(program + "\\content.txt"), "wb") as f:
                f.write(b"name,size\nplugin.bin,4\n")
            with open(prefix.unix_path(program + "\\plugin.bin"), "wb") as f:
                f.write(b"data")
            prefix.stop()
            prefix.hold_open(program + "\\plugin.bin")
            removed = prefix.run(client, ["-uninstall", "-launchrunonce:false", "-silent"],
                                 env={"QUENBROOK_LOG": "console"})
            prefix.stop()
            self.assertEqual(removed.code, REMOVED_LATER, removed)
            listed = prefix.user_registry().values("Software\\Quenbrook\\Cleanup\\" + PRODUCT) or {}
            self.assertIn("f" + program + "\\plugin.bin", listed.values())
            self.assertNotIn("When deleting the list of the deletions for the next logon", removed.log)

            self.install(prefix)
            prefix.stop()
            time.sleep(0.1)  # a later time than the list's, also where the clock is coarse
            with open(prefix.unix_path(program + "\\plugin.bin"), "wb") as f:
                f.write(b"new bytes")
            ran = [run for name, _, run in prefix.next_logon(env={"QUENBROOK_LOG": "console"})
                   if name == PRODUCT + " cleanup"]
            self.assertEqual(len(ran), 1, "no cleaner ran at the logon")
            self.assertIsNotNone(ran[0], "the shell would not start the cleaner")
            self.assertNotIn("Deleted " + program + "\\plugin.bin", ran[0].log)
            with open(prefix.unix_path(program + "\\plugin.bin"), "rb") as f:
                self.assertEqual(f.read(), b"new bytes")
            self.assertTrue(os.path.exists(prefix.unix_path(directory + "\\QuenbrookClient.exe")))
            self.assertIsNone(self.run_once_command(prefix))

    @not_in_modes("tempvolume")  # there the folder waits for the restart (the first case)
    def test_the_uninstall_shortcut_started_as_the_shell_starts_it_leaves_no_folder(self):
        with Prefix("uninstallshortcut") as prefix:
            self.install(prefix)
            link = prefix.shortcut(prefix.programs + self.shortcut_folder() + "\\" +
                                   product_text("en", "StartMenuUninstall") + ".lnk")
            # Its target with its arguments, in its working folder: the installation.
            self.assertEqual(link.working_dir, prefix.install_directory())
            uninstaller = prefix.start(link.target, link.arguments.split(), cwd=prefix.unix_path(link.working_dir),
                                       env={"QUENBROOK_LOG": "file"})
            texts = self.press_result(prefix)
            self.assertEqual(uninstaller.wait(timeout=60), REMOVED)
            self.assertIn(client_text("en", "removed"), texts)
            self.assertNotIn(client_text("en", "restart"), texts)
            self.assert_removed(prefix)
            self.assertIsNone(prefix.listdir(prefix.roaming + "\\Quenbrook"))
            # The log files went to the folder it moved to, outside the installation.
            temp = prefix.long_temp
            logs = [n for n in prefix.listdir(temp) or [] if n.startswith("log_")]
            self.assertTrue(logs, prefix.listdir(temp))
            log = b"".join(prefix.read(temp + "\\" + n) for n in logs).decode("utf-8", "replace")
            self.assertIn("Left the working folder " + prefix.install_directory(), log)

    @plain_only
    def test_an_installation_folder_that_holds_a_users_file_is_left_and_not_promised(self):
        with Prefix("folderkept") as prefix:
            self.install(prefix)
            prefix.stop()
            directory = prefix.install_directory()
            notes = directory + "\\my notes.txt"
            with open(prefix.unix_path(notes), "w") as f:
                f.write("the user's")
            command = prefix.user_registry().values(UNINSTALL_ENTRY)["UninstallString"]
            exe, arguments = command[1:].split('"', 1)
            uninstaller = prefix.start(exe, arguments.split(), cwd=prefix.root)
            texts = self.press_result(prefix)
            self.assertEqual(uninstaller.wait(timeout=60), FOLDER_KEPT)
            self.assertIn(client_text("en", "removed"), texts)
            self.assertIn(client_text("en", "kept"), texts)
            self.assertIn(directory, texts)
            self.assertNotIn(client_text("en", "restart"), texts)
            prefix.stop()
            # Only the user's file is left, and the folder is not scheduled for the
            # restart (a folder that is not empty is never deleted then).
            self.assertEqual(prefix.listdir(directory), ["my notes.txt"])
            self.assertNotIn(directory.lower(), "\n".join(prefix.pending_deletions()).lower())
            registry = prefix.user_registry()
            self.assertFalse(registry.has_key_below(f"Software\\Quenbrook\\{PRODUCT}"))
            self.assertIsNone(registry.values(UNINSTALL_ENTRY))
            self.assertIsNone(prefix.listdir(prefix.programs + self.shortcut_folder()))

    @plain_only
    def test_the_uninstall_entry_started_from_another_folder_removes_everything(self):
        with Prefix("uninstallentry") as prefix:
            self.install(prefix)
            prefix.stop()
            command = prefix.user_registry().values(UNINSTALL_ENTRY)["UninstallString"]
            self.assertTrue(command.startswith('"'), command)
            exe, arguments = command[1:].split('"', 1)
            uninstaller = prefix.start(exe, arguments.split(), cwd=prefix.root)
            texts = self.press_result(prefix)
            self.assertEqual(uninstaller.wait(timeout=60), REMOVED)
            self.assertIn(client_text("en", "removed"), texts)
            self.assert_removed(prefix)
            self.assertIsNone(prefix.listdir(prefix.roaming + "\\Quenbrook"))

    @plain_only
    def test_a_group_installation_is_removed_by_its_own_client_and_the_plain_one_stays(self):
        with Prefix("groupuninstall") as prefix:
            self.install(prefix)
            client = self.install(prefix, KELVANE_TEST_EXE, "TEST")
            prefix.stop()
            plain = prefix.listdir(prefix.install_directory())
            self.assertTrue(plain)

            result = prefix.run(client, ["-uninstall", "-launchrunonce:false", "-silent"],
                                env={"QUENBROOK_LOG": "console"})
            self.assertEqual(result.code, REMOVED, result)
            self.assertIn("Uninstalls Quenbrook Streaming ServicesTEST on request of the client", result.log)
            self.assert_removed(prefix, "TEST")
            self.assertEqual(prefix.listdir(prefix.install_directory()), plain)
            self.assertIsNotNone(prefix.user_registry().values(UNINSTALL_ENTRY))
            self.assertIsNotNone(prefix.listdir(prefix.programs + self.shortcut_folder()))

    @plain_only
    def test_a_client_that_is_not_part_of_its_groups_installation_removes_nothing(self):
        # Files that a climbing group name would reach from the TEST installation: the
        # names the removal knows, one, two and three folders up and in the profile.
        victims = ["\\AppData\\Roaming\\Victim.dll", "\\AppData\\Roaming\\Victim.exe", "\\Victim.exe",
                   "\\AppData\\Victim\\custom.ico", "\\AppData\\Roaming\\Victim\\custom.ico",
                   "\\AppData\\Roaming\\Quenbrook\\Victim\\install.xml"]
        cases = [
            ("a climbing group", "\ufeffgroup:/../../../Victim\r\n", None),
            ("a group that is not letters and digits", "\ufeffgroup:TE_ST\r\n", None),
            ("no settings file in a group installation", None, None),
            ("a climbing group, with its box in German", "\ufeffgroup:\\..\\..\\Victim\r\n", "de_DE"),
            # A valid group line, but not a settings file the installer writes.
            ("a settings file larger than 4096 bytes", "\ufeffgroup:TEST\r\n" + "#" * 5000, None),
            ("a settings file that is not UTF-8", b"group:TEST\r\n\xff\xfe\r\n", None),
        ]
        for what, settings, locale in cases:
            with self.subTest(what), Prefix("notinstallation") as prefix:
                client = self.install(prefix, KELVANE_TEST_EXE, "TEST")
                prefix.stop()
                directory = prefix.install_directory("TEST")
                settings_file = prefix.unix_path(directory + "\\" + SETTINGS)
                if settings is None:
                    os.remove(settings_file)
                else:
                    with open(settings_file, "wb") as f:
                        f.write(settings if isinstance(settings, bytes) else settings.encode("utf-8"))
                for victim in victims:
                    path = prefix.unix_path(prefix.profile + victim)
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    with open(path, "w") as f:
                        f.write("the user's")
                installed = prefix.listdir(directory)

                if locale:
                    uninstaller = prefix.start(client, ["-uninstall", "-launchrunonce:false"], locale=locale)
                    texts = self.press_result(prefix, locale=locale, language="de")
                    self.assertIn(client_text("de", "nothing"), texts)
                    code = uninstaller.wait(timeout=60)
                else:
                    result = prefix.run(client, ["-uninstall", "-launchrunonce:false", "-silent"],
                                        env={"QUENBROOK_LOG": "console"})
                    self.assertIn("Refuses to uninstall", result.log)
                    code = result.code
                self.assertEqual(code, NOT_REMOVED)
                prefix.stop()
                for victim in victims:
                    self.assertTrue(os.path.exists(prefix.unix_path(prefix.profile + victim)), victim)
                self.assertEqual(prefix.listdir(directory), installed)
                registry = prefix.user_registry()
                self.assertIsNotNone(registry.values(UNINSTALL_ENTRY + "TEST"))
                self.assertIsNotNone(registry.values(f"Software\\Quenbrook\\{PRODUCT}TEST\\Demo Version"))

    @plain_only
    def test_a_record_of_another_folder_makes_a_copy_of_the_client_remove_nothing(self):
        with Prefix("otherfolder") as prefix:
            client = self.install(prefix)
            prefix.stop()
            # A copy of the client with its settings, somewhere else in the profile.
            copy_dir = prefix.profile + "\\Downloads\\Copy"
            os.makedirs(prefix.unix_path(copy_dir))
            with open(prefix.unix_path(client), "rb") as f:
                image = f.read()
            with open(prefix.unix_path(copy_dir + "\\QuenbrookClient.exe"), "wb") as f:
                f.write(image)
            with open(prefix.unix_path(copy_dir + "\\custom.ico"), "w") as f:
                f.write("the user's")
            installed = prefix.listdir(prefix.install_directory())

            result = prefix.run(copy_dir + "\\QuenbrookClient.exe", ["-uninstall", "-silent"],
                                env={"QUENBROOK_LOG": "console"})
            self.assertEqual(result.code, NOT_REMOVED, result)
            self.assertIn("Refuses to uninstall: the client runs from " + copy_dir, result.log)
            prefix.stop()
            self.assertEqual(prefix.listdir(copy_dir), ["QuenbrookClient.exe", "custom.ico"])
            self.assertEqual(prefix.listdir(prefix.install_directory()), installed)
            self.assertIsNotNone(prefix.user_registry().values(UNINSTALL_ENTRY))

    @plain_only
    def test_it_holds_the_installer_mutex_so_an_installer_started_meanwhile_ends_with_500(self):
        with Prefix("uninstallmutex") as prefix:
            client = self.install(prefix)
            uninstaller = prefix.start(client, ["-uninstall", "-launchrunonce:false"], locale="de_DE")
            # The result box is up and the mutex still held.
            self.assertTrue(prefix.wait_for_window("#32770"), "no result box")
            self.assertTrue(prefix.mutex_exists("QuenbrookClientUninstall"))
            installer = prefix.run(KELVANE_EXE, ["-silent", "-eulaaccepted:0905190.en"])
            self.assertEqual(installer.code, ALREADY_RUNNING, installer)

            shown = prefix.press_when_shown(product_text("de", "InstallDialogCaption"), 1, locale="de_DE")
            texts = shown()
            self.assertEqual(uninstaller.wait(timeout=60), REMOVED)
            self.assertIsNotNone(texts, "the result box was not found by its caption")
            self.assertIn("wurde von diesem Computer entfernt", texts)
            self.assertFalse(prefix.mutex_exists("QuenbrookClientUninstall"))
            self.assertIsNone(prefix.listdir(prefix.install_directory()))

    @plain_only
    def test_a_refused_uninstall_is_not_ended_by_an_installers_forced_stop(self):
        with Prefix("uninstallrefused") as prefix:
            client = self.install(prefix)
            prefix.stop()  # ends the installation's client
            # A client that ignores the stop request, so that the installer takes the
            # forced stop after its deadline.
            stubborn, _ = prefix.start_stubborn_client("", "stubborn")
            # Install only: the client it starts ends at once, so no window but the box is up.
            installer = prefix.start(KELVANE_EXE, ["-silent", "-installonly", "-eulaaccepted:0905190.en"])
            deadline = time.monotonic() + 60
            while not prefix.mutex_exists("QuenbrookClientUninstall"):
                self.assertLess(time.monotonic(), deadline, "the installer did not start")
                time.sleep(0.1)
            # The installer is at work, so the uninstall is refused; its box stays up.
            uninstaller = prefix.start(client, ["-uninstall", "-launchrunonce:false"])
            self.assertTrue(prefix.wait_for_window("#32770"), "no box")
            # It holds no client mutex: neither the installer's polite nor its forced stop
            # reaches it.
            self.assertEqual(installer.wait(timeout=120), INSTALLED)
            self.assertFalse(prefix.mutex_exists(f"QuenbrookClientPid{stubborn}"))  # the stubborn one was ended
            self.assertIsNone(uninstaller.poll(), "the refused uninstall was ended")
            texts = prefix.press_when_shown(product_text("en", "InstallDialogCaption"), 1)()
            self.assertIn(product_text("en", "AlreadyInstalling"), texts or "")
            self.assertEqual(uninstaller.wait(timeout=60), REFUSED)
            prefix.stop()
            # The reinstallation is complete: the refusal removed nothing of it.
            self.assertIn("QuenbrookClient.exe", prefix.listdir(prefix.install_directory()) or [])
            self.assertIsNotNone(prefix.user_registry().values(UNINSTALL_ENTRY))


    def test_a_run_of_the_next_logons_command_removes_only_what_the_removal_left(self):
        # Every test mode. The list is written here as a removal on a standard account
        # writes it: the leftovers, the RunOnce command of a cleaner copy in the
        # temporary folder (named as TEMP spells it, in 8.3 form in that mode), which is
        # one of the leftovers itself; and entries that are not the product's.
        with Prefix("nextlogon") as prefix:
            client = self.install(prefix, KELVANE_TEST_EXE, "TEST")
            prefix.stop()
            directory = prefix.install_directory("TEST")
            held = directory + "\\tiv-1002012-0-held.dll"
            with open(prefix.unix_path(held), "wb") as f:
                f.write(b"left behind")
            # What is not the product's: a user's document, a user's file listed as a
            # folder, a user's folder with files, a user's empty folder.
            documents = prefix.profile + "\\Documents"
            mine = {"document": documents + "\\letter.doc", "file as folder": documents + "\\notes.txt",
                    "folder": prefix.roaming + "\\Quenbrook\\Shared", "empty folder": documents + "\\Empty"}
            for path in (mine["document"], mine["file as folder"], mine["folder"] + "\\theirs.txt"):
                os.makedirs(os.path.dirname(prefix.unix_path(path)), exist_ok=True)
                with open(prefix.unix_path(path), "w") as f:
                    f.write("the user's")
            os.makedirs(prefix.unix_path(mine["empty folder"]))
            name = "lum5EED.exe"
            cleaner = prefix.temp + "\\" + name  # as TEMP spells it
            with open(prefix.unix_path(client), "rb") as f, open(os.path.join(prefix.temp_unix, name), "wb") as g:
                g.write(f.read())
            product = PRODUCT + "TEST"
            listed = "HKCU\\Software\\Quenbrook\\Cleanup\\" + product
            entries = ["f" + held, "f" + mine["document"], "d" + mine["file as folder"], "d" + mine["folder"],
                       "d" + mine["empty folder"], "f" + cleaner]
            for position, entry in enumerate(entries):
                added = prefix.wine_command("reg", "add", listed, "/v", str(position), "/t", "REG_SZ", "/d", entry, "/f")
                self.assertEqual(added.returncode, 0)
            # Windows deletes the value before it runs the command; the cleaner is started
            # by its long name.
            started = prefix.long_temp + "\\" + name
            # A ping.bat in the temporary folder, the cleaner's working folder: the
            # self-deletion runs the system's ping by its full path, never this one.
            marker = prefix.profile + "\\planted-ping-ran.txt"
            with open(os.path.join(prefix.temp_unix, "ping.bat"), "w") as f:
                f.write(f"@echo ran > \"{marker}\"\r\n")

            # While an installer of the group is at work the cleaner gives up, as the
            # uninstall does, and leaves its command for the next logon.
            prefix.hold_mutex("QuenbrookClientUninstallTEST")
            busy = prefix.run(started, ["-cleanup:TEST"], env={"QUENBROOK_LOG": "console"}, cwd=prefix.temp_unix)
            self.assertEqual(busy.code, REFUSED, busy)
            self.assertTrue(os.path.exists(prefix.unix_path(held)))
            command = self.run_once_command(prefix, "TEST")
            self.assertIsNotNone(command, "the command was not left for the next logon")
            self.assert_shell_starts(command, prefix.temp)
            self.assertEqual(prefix.wine_command("reg", "query", listed).returncode, 0)

            result = prefix.run(started, ["-cleanup:TEST"], env={"QUENBROOK_LOG": "console"}, cwd=prefix.temp_unix)
            self.assertEqual(result.code, REMOVED_LATER, result)  # the user's things stay: not everything went
            self.assertIn("Deleted " + held + " at the logon", result.log)
            self.assertFalse(os.path.exists(prefix.unix_path(held)))
            for what, path in mine.items():
                self.assertTrue(os.path.exists(prefix.unix_path(path)), what)
            self.assertTrue(os.path.exists(prefix.unix_path(mine["folder"] + "\\theirs.txt")))
            # The cleaner found itself in the list and goes once it has ended (before the
            # session ends).
            self.wait_gone(prefix, os.path.join(prefix.temp_unix, name), "the cleaner")
            self.assertFalse(os.path.exists(prefix.unix_path(marker)), "the planted ping.bat ran")
            self.assertNotEqual(prefix.wine_command("reg", "query", listed).returncode, 0)
            self.assertIsNone(self.run_once_command(prefix, "TEST"))

    @plain_only
    def test_a_group_in_other_letter_case_is_refused_and_removes_nothing(self):
        # Mutexes compare case-sensitively, keys and folders do not: "test" would find the
        # TEST installation but not its installer's mutex, and get the plain product's
        # ActiveX identifiers.
        with Prefix("groupcase") as prefix:
            self.install(prefix)
            client = self.install(prefix, KELVANE_TEST_EXE, "TEST")
            prefix.stop()
            # The plain product's ActiveX registration, as its client would have made it.
            ids = dict(item.split("=", 1) for item in os.environ["KELVANE_CLASS_IDS"].split(";") if item)
            class_id = "{" + ids["plain"] + "}"
            com = "HKCU\\Software\\Classes\\CLSID\\" + class_id
            self.assertEqual(prefix.wine_command("reg", "add", com, "/ve", "/d", "client Object", "/f").returncode, 0)
            directory = prefix.install_directory("TEST")
            with open(prefix.unix_path(directory + "\\" + SETTINGS), "w", encoding="utf-8") as f:
                f.write("\ufeffgroup:test\r\n")
            installed = prefix.listdir(directory)
            # An installer of TEST at work: its mutex is the one a "test" uninstall skips.
            prefix.hold_mutex("QuenbrookClientUninstallTEST")
            result = prefix.run(client, ["-uninstall", "-launchrunonce:false", "-silent"],
                                env={"QUENBROOK_LOG": "console"})
            self.assertEqual(result.code, NOT_REMOVED, result)
            self.assertIn("in other letter case", result.log)
            cleanup = prefix.run(client, ["-cleanup:test"], env={"QUENBROOK_LOG": "console"})
            self.assertEqual(cleanup.code, NOT_REMOVED, cleanup)
            prefix.stop()
            self.assertEqual(prefix.listdir(directory), installed)
            registry = prefix.user_registry()
            self.assertIsNotNone(registry.values(UNINSTALL_ENTRY + "TEST"))
            self.assertIsNotNone(registry.values(UNINSTALL_ENTRY))
            self.assertIsNotNone(registry.values(f"Software\\Quenbrook\\{PRODUCT}TEST\\Demo Version"))
            self.assertIsNotNone(registry.values("Software\\Classes\\CLSID\\" + class_id))

    @plain_only
    def test_a_record_that_names_the_folder_in_8_3_form_removes_it_all(self):
        with Prefix("shortrecord") as prefix:
            client = self.install(prefix)
            prefix.stop()
            directory = prefix.install_directory()
            short = prefix.probe("short", directory)
            self.assertIn("~", short)
            record = f"HKCU\\Software\\Quenbrook\\{PRODUCT}\\Demo Version"
            self.assertEqual(prefix.wine_command("reg", "add", record, "/v", "InstallDir", "/d", short, "/f").returncode, 0)
            # Working files that only the product's own folder loses (a shared one keeps them).
            for name in ("tmp-1.dat", "lum1F.tmp"):
                with open(prefix.unix_path(directory + "\\" + name), "w") as f:
                    f.write("work")
            result = prefix.run(client, ["-uninstall", "-launchrunonce:false", "-silent"],
                                env={"QUENBROOK_LOG": "console"})
            self.assertEqual(result.code, REMOVED, result)
            self.assertNotIn("shared folder", result.log)
            self.assert_removed(prefix)

    @plain_only
    def test_a_protected_mode_installation_is_uninstalled_by_a_copy_outside_local_app_data_low(self):
        # Windows runs the uninstall entry at medium integrity, and any low-integrity
        # process can replace what lies in LocalAppDataLow: the entry names the client's
        # copy in the user's (medium-integrity) local application data.
        with Prefix("pmuninstall") as prefix:
            result = prefix.run(KELVANE_EXE, ["-silent", "-pminstall", "-eulaaccepted:0905190.en"],
                                env={"QUENBROOK_LOG": "console"})
            self.assertEqual(result.code, INSTALLED, result)
            prefix.stop()
            low = prefix.profile + "\\AppData\\LocalLow"
            self.assertIn("QuenbrookClient.exe", prefix.listdir(low) or [])
            command = prefix.user_registry().values(UNINSTALL_ENTRY)["UninstallString"]
            exe, arguments = command[1:].split('"', 1)
            copy = prefix.profile + "\\AppData\\Local\\Quenbrook\\" + PRODUCT
            self.assertEqual(exe.lower(), (copy + "\\QuenbrookClient.exe").lower())
            self.assertNotIn("locallow", command.lower())
            uninstaller = prefix.start(exe, arguments.split() + ["-silent"], cwd=prefix.root,
                                       env={"QUENBROOK_LOG": "console"})
            self.assertEqual(uninstaller.wait(timeout=60), REMOVED)
            prefix.stop()
            self.assertNotIn("QuenbrookClient.exe", prefix.listdir(low) or [])
            self.assertNotIn("eula.rtf", prefix.listdir(low) or [])
            self.assertIsNone(prefix.listdir(copy))
            self.assertIsNone(prefix.listdir(prefix.profile + "\\AppData\\Local\\Quenbrook"))
            registry = prefix.user_registry()
            self.assertIsNone(registry.values(UNINSTALL_ENTRY))
            self.assertFalse(registry.has_key_below(f"Software\\Quenbrook\\{PRODUCT}"))


if __name__ == "__main__":
    unittest.main()
