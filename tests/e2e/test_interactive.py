"""Interactive runs: the licence dialog, the reinstall question and the error boxes are
shown (headless, Wine's null graphics driver) and answered by a helper process that
clicks their buttons by control id."""

import os
import shutil
import struct
import unittest

from kelvane_e2e import (INSTALL_FAILED, INSTALLED, KELVANE_EXE, LICENCE_DECLINED, REINSTALL_DECLINED, RESOURCES,
                         UNCAUGHT, Prefix, licence_text, package_entries, patched_installer, product_text,
                         stamped_installer)

PRODUCT = "Quenbrook Streaming Services"
RECORD = f"Software\\Quenbrook\\{PRODUCT}\\Demo Version"
ACCEPT, DECLINE = 14, 15   # the licence dialog's buttons
OK, NO = 1, 7


def truncated_package_installer(prefix):
    """A copy of the installer whose package fails at its second entry header, after the
    installer mutex was taken and the first file written: the run ends on top (400)."""
    with open(os.path.join(RESOURCES, "package.bin"), "rb") as f:
        package = f.read()
    first = package_entries()[0]

    def truncate(data):
        # The first entry claims all but two bytes: the next header is cut short.
        length_at = 4 + len(first[0].encode()) + 8
        return data[:length_at] + struct.pack(">I", len(data) - length_at - 4 - 2) + data[length_at + 4:]

    return patched_installer(prefix, KELVANE_EXE, package, truncate)


class LicenceDialog(unittest.TestCase):
    def test_accepting_the_shown_licence_installs_it_with_the_method_installer(self):
        with Prefix("dialog-accept") as prefix:
            shown = prefix.press_when_shown(product_text("en", "EulaTitle"), ACCEPT)
            result = prefix.run(KELVANE_EXE, [])
            texts = shown()
            prefix.stop()
            self.assertEqual(result.code, INSTALLED, result)
            self.assertIsNotNone(texts, "no licence dialog")
            self.assertIn(product_text("en", "EulaDescp"), texts)
            record = prefix.user_registry().values(RECORD)
            self.assertEqual((record["EulaId"], record["EulaMethod"]), ("0905190.en", "installer"))
            self.assertEqual(prefix.read(prefix.install_directory() + "\\eula.rtf"), licence_text("en"))

    def test_declining_it_ends_with_200_and_writes_nothing(self):
        with Prefix("dialog-decline") as prefix:
            shown = prefix.press_when_shown(product_text("de", "EulaTitle"), DECLINE, locale="de_DE")
            result = prefix.run(KELVANE_EXE, ["-eulaaccepted:0000000.xx"], locale="de_DE")
            texts = shown()
            prefix.stop()
            self.assertEqual(result.code, LICENCE_DECLINED, result)
            self.assertIsNotNone(texts, "no licence dialog")
            self.assertIn(product_text("de", "EulaDescp"), texts)
            self.assertIsNone(prefix.listdir(prefix.roaming + "\\Quenbrook"))
            self.assertFalse(prefix.user_registry().has_key_below("Software\\Quenbrook"))


class ReinstallQuestion(unittest.TestCase):
    def test_answering_no_keeps_the_previous_installation(self):
        with Prefix("reinstall-no") as prefix:
            first = prefix.run(KELVANE_EXE, ["-silent", "-eulaaccepted:0810240.de"])
            prefix.stop()
            self.assertEqual(first.code, INSTALLED, first)
            asked = prefix.press_when_shown(product_text("en", "InstallDialogCaption"), NO)
            second = prefix.run(KELVANE_EXE, ["-eulaaccepted:0905190.en"])
            texts = asked()
            prefix.stop()
            self.assertEqual(second.code, REINSTALL_DECLINED, second)
            self.assertIn(product_text("en", "Reinstall"), texts or "")
            self.assertEqual(prefix.user_registry().values(RECORD)["EulaId"], "0810240.de")
            self.assertEqual(prefix.read(prefix.install_directory() + "\\eula.rtf"), licence_text("de"))


class ErrorBoxes(unittest.TestCase):
    def test_a_failure_before_the_texts_are_read_is_shown_in_plain_english(self):
        with open(os.path.join(RESOURCES, "texttable.bin"), "rb") as f:
            table = f.read()
        with Prefix("box-plain") as prefix:
            # The resource is replaced, not its bytes patched: the packaged client holds them too.
            exe = stamped_installer(prefix, KELVANE_EXE, 10800, struct.pack(">I", 0x7FFFFFF0) + table[4:])
            shown = prefix.press_when_shown(PRODUCT, OK, locale="de_DE")
            result = prefix.run(exe, [], locale="de_DE")
            texts = shown()
            prefix.stop()
            self.assertEqual(result.code, UNCAUGHT, result)
            self.assertIn("An error occured during installation: quenbrook.LRT", texts or "")

    def test_a_later_failure_is_shown_in_the_users_language(self):
        with Prefix("box-localized") as prefix:
            exe = truncated_package_installer(prefix)
            shown = prefix.press_when_shown(product_text("de", "InstallDialogCaption"), OK, locale="de_DE")
            result = prefix.run(exe, ["-eulaaccepted:0905190.en"], locale="de_DE")
            texts = shown()
            prefix.stop()
            self.assertEqual(result.code, UNCAUGHT, result)
            self.assertIn(product_text("de", "ErrorDuringInstallation").replace("%1", ""), texts or "")

    def test_the_installer_mutex_stays_held_while_a_failure_is_shown(self):
        with Prefix("box-mutex") as prefix:
            exe = truncated_package_installer(prefix)
            installer = prefix.start(exe, ["-eulaaccepted:0905190.en"])
            self.assertTrue(prefix.wait_for_window("#32770"), "no box was shown")
            # The failure box is up: a second installer of the group must still be kept out.
            held = prefix.mutex_exists("QuenbrookClientUninstall")
            shown = prefix.press_when_shown(product_text("en", "InstallDialogCaption"), OK)
            texts = shown()
            code = installer.wait(timeout=60)
            prefix.stop()
            self.assertIn(product_text("en", "ErrorDuringInstallation").replace("%1", ""), texts or "")
            self.assertTrue(held, "the installer mutex was released while the failure was shown")
            self.assertEqual(code, UNCAUGHT)


class ShortcutBox(unittest.TestCase):
    RETRY, IGNORE = 4, 5

    def test_a_shortcut_that_cannot_be_written_is_made_on_retry_and_left_out_on_ignore(self):
        for answer in (self.RETRY, self.IGNORE):
            with self.subTest(answer=answer), Prefix(f"link-box-{answer}") as prefix:
                # A folder where the first shortcut must go makes its save fail. It is
                # held open, so that the removal of a previous installation can neither
                # delete nor move it away before.
                folder = prefix.programs + "\\" + PRODUCT
                blocked = folder + "\\" + PRODUCT + ".lnk"
                os.makedirs(prefix.unix_path(blocked))
                prefix.hold_open(blocked)
                installer = prefix.start(KELVANE_EXE, ["-eulaaccepted:0905190.en"])
                self.assertTrue(prefix.wait_for_window("#32770"), "no box was shown")
                if answer == self.RETRY:
                    os.rmdir(prefix.unix_path(blocked))  # the user cleared the way
                shown = prefix.press_when_shown(product_text("en", "InstallDialogCaption"), answer)
                texts = shown()
                code = installer.wait(timeout=60)
                prefix.stop()
                self.assertEqual(code, INSTALLED)
                self.assertIn(blocked, texts or "")
                others = [product_text("en", "StartMenuLicense") + ".lnk",
                          product_text("en", "StartMenuUninstall") + ".lnk"]
                self.assertEqual(prefix.listdir(folder), sorted(others + [PRODUCT + ".lnk"]))
                if answer == self.RETRY:
                    link = prefix.shortcut(blocked)
                    self.assertEqual(link.target, prefix.install_directory() + "\\QuenbrookClient.exe")
                else:
                    self.assertTrue(os.path.isdir(prefix.unix_path(blocked)))
                self.assertIsNotNone(prefix.user_registry().values(RECORD))


class ProgramsFolderBox(unittest.TestCase):
    ABORT, RETRY, IGNORE = 3, 4, 5

    def test_each_answer_to_a_missing_programs_folder(self):
        # answer: (exit code, shortcuts made)
        cases = {self.ABORT: (INSTALL_FAILED, False), self.RETRY: (INSTALLED, True), self.IGNORE: (INSTALLED, False)}
        for answer, (expected_code, links) in cases.items():
            with self.subTest(answer=answer), Prefix(f"programs-box-{answer}") as prefix:
                programs = prefix.programs
                # The Programs folder points to a drive that does not exist.
                prefix.set_shell_folder("Programs", "Q:\\nowhere\\Programs")
                shutil.rmtree(prefix.unix_path(programs))
                installer = prefix.start(KELVANE_EXE, ["-eulaaccepted:0905190.en"])
                self.assertTrue(prefix.wait_for_window("#32770"), "no box was shown")
                if answer == self.RETRY:
                    # The user repairs the folder setting before answering.
                    os.makedirs(prefix.unix_path(programs))
                    prefix.set_shell_folder("Programs", programs)
                shown = prefix.press_when_shown(product_text("en", "InstallDialogCaption"), answer)
                texts = shown()
                code = installer.wait(timeout=60)
                prefix.stop()
                self.assertEqual(code, expected_code)
                self.assertIn(product_text("en", "ErrorLocatingProgramsDirectory"), texts or "")
                made = prefix.listdir(programs + "\\" + PRODUCT)
                self.assertEqual(made is not None and len(made) == 3, links, made)
                # Nothing is rolled back: the files stay, also after Abort.
                self.assertIn("QuenbrookClient.exe", prefix.listdir(prefix.install_directory()))
                self.assertEqual(prefix.user_registry().values(RECORD) is not None, expected_code == INSTALLED)


if __name__ == "__main__":
    unittest.main()
