"""A build whose text table asks for custom icons and the Korean notice (the table
texttable-custom.bin stamped into a copy of the installer)."""

import os
import unittest

from kelvane_e2e import INSTALLED, KELVANE_EXE, RESOURCES, Prefix, product_text, stamped_installer

PRODUCT = "Quenbrook Streaming Services"
UNINSTALL = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + PRODUCT
NOTICE_CANCEL = 12


def custom_installer(prefix):
    with open(os.path.join(RESOURCES, "texttable-custom.bin"), "rb") as f:
        return stamped_installer(prefix, KELVANE_EXE, 10800, f.read())


class CustomBuild(unittest.TestCase):
    def test_custom_icons_are_used_by_the_shortcuts_and_the_uninstall_entry(self):
        with Prefix("custom-icons") as prefix:
            exe = custom_installer(prefix)
            result = prefix.run(exe, ["-silent", "-eulaaccepted:0905190.en"], env={"QUENBROOK_LOG": "console"})
            prefix.stop()
            self.assertEqual(result.code, INSTALLED, result)
            directory = prefix.install_directory()
            entry = prefix.user_registry().values(UNINSTALL)
            self.assertEqual(entry["DisplayIcon"], directory + "\\custom.ico")
            folder = prefix.programs + "\\" + PRODUCT
            program = prefix.shortcut(folder + "\\" + product_text("en", "ProductName") + ".lnk")
            uninstall = prefix.shortcut(folder + "\\" + product_text("en", "StartMenuUninstall") + ".lnk")
            licence = prefix.shortcut(folder + "\\" + product_text("en", "StartMenuLicense") + ".lnk")
            self.assertEqual((program.icon_location, program.icon_index), (directory + "\\custom.ico", 0))
            self.assertEqual((uninstall.icon_location, uninstall.icon_index), (directory + "\\custom-error.ico", 0))
            self.assertIsNone(licence.icon_location)
            # A silent run shows no dialog, the Korean notice included.
            self.assertNotIn("Shows korean silverlight dialog", result.log)

    def test_the_korean_notice_is_shown_after_the_client_was_started(self):
        with Prefix("korean-notice") as prefix:
            exe = custom_installer(prefix)
            shown = prefix.press_when_shown(product_text("en", "InstallDialogCaption"), NOTICE_CANCEL)
            result = prefix.run(exe, ["-eulaaccepted:0905190.en"], env={"QUENBROOK_LOG": "console"})
            texts = shown()
            prefix.stop()
            self.assertEqual(result.code, INSTALLED, result)
            self.assertIsNotNone(texts, "no notice")
            self.assertIn("Silverlight", texts)
            log = result.log
            self.assertLess(log.index("Plugin successfully invoked"), log.index("Shows korean silverlight dialog"))
            self.assertNotIn("Launches silverlight page", log)


if __name__ == "__main__":
    unittest.main()
