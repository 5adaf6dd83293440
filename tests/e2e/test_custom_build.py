"""A build whose text table asks for custom icons and the Korean notice (the table
texttable-custom.bin stamped into a copy of the installer)."""

import json
import os
import shutil
import subprocess
import sys
import unittest

from kelvane_e2e import (INSTALLED, KELVANE_EXE, RESOURCES, SOURCE, TEXTTABLE, Prefix, product_text, stamped_installer,
                         vendor_web_host)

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


class TranslatedProductName(unittest.TestCase):
    GERMAN = "Quenbrook Streaming-Dienste%1"

    def translated_table(self, prefix):
        """The text table of group TEST whose German product name differs from the
        fixed name that the registry keys use."""
        sources = os.path.join(prefix.root, "texttable")
        shutil.copytree(TEXTTABLE, sources)
        german = os.path.join(sources, "lang", "de.json")
        with open(german, encoding="utf-8") as f:
            texts = json.load(f)
        old_uninstall = texts["StartMenuUninstall"]
        texts["ProductName"] = self.GERMAN
        texts["StartMenuUninstall"] = self.GERMAN + " deinstallieren"
        with open(german, "w", encoding="utf-8") as f:
            json.dump(texts, f, ensure_ascii=False, indent=2)
        shortcuts_file = os.path.join(sources, "shortcuts.json")
        with open(shortcuts_file, encoding="utf-8") as f:
            shortcuts = json.load(f)
        for entry in shortcuts:
            if entry["uninstall"] == old_uninstall:
                entry["program"], entry["uninstall"] = texts["ProductName"], texts["StartMenuUninstall"]
        with open(shortcuts_file, "w", encoding="utf-8") as f:
            json.dump(shortcuts, f, ensure_ascii=False, indent=2)
        table = os.path.join(prefix.root, "texttable-translated.bin")
        subprocess.run([sys.executable, os.path.join(SOURCE, "tools", "make_texttable.py"), "--sources", sources,
                        "--output", table, "--group", "TEST", "--vendor-web-host", vendor_web_host()], check=True)
        with open(table, "rb") as f:
            return f.read()

    def test_the_uninstall_entry_and_the_start_menu_show_the_translated_name(self):
        with Prefix("translated-name") as prefix:
            exe = stamped_installer(prefix, KELVANE_EXE, 10800, self.translated_table(prefix))
            result = prefix.run(exe, ["-silent", "-eulaaccepted:0810240.de"], locale="de_DE")
            prefix.stop()
            self.assertEqual(result.code, INSTALLED, result)
            shown = self.GERMAN.replace("%1", "TEST")
            # The key keeps the fixed name; what the user sees is the translation.
            entry = prefix.user_registry().values(UNINSTALL + "TEST")
            self.assertIsNotNone(entry, "no uninstall entry under the fixed name")
            self.assertEqual(entry["DisplayName"], shown)
            self.assertIsNone(prefix.listdir(prefix.programs + "\\" + PRODUCT + "TEST"))
            self.assertEqual(prefix.listdir(prefix.programs + "\\" + shown),
                             sorted([shown + ".lnk", shown + " deinstallieren.lnk",
                                     product_text("de", "StartMenuLicense") + ".lnk"]))
            # The installation directory keeps the fixed name too.
            self.assertIn("QuenbrookClient.exe", prefix.listdir(prefix.install_directory("TEST")))


if __name__ == "__main__":
    unittest.main()
