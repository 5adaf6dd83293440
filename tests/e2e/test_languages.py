"""The user's default language (the Unix locale of the run) chooses the texts of the
start menu, the recorded language and, without a licence on the command line, the
licence; a licence accepted on the command line is installed whatever the language."""

import unittest

from kelvane_e2e import INSTALLED, KELVANE_EXE, Prefix, licence_text, product_text

PRODUCT = "Quenbrook Streaming Services"

# locale → chosen language
CASES = [
    ("de_DE", "de"),
    ("de_CH", "de"),   # same primary language, other sublanguage
    ("ko_KR", "ko"),
    ("zh_HK", "zht"),
    ("zh_CN", "en"),   # listed under en
    ("fr_FR", "en"),   # no French: the default language
]


class UserLanguage(unittest.TestCase):
    def test_the_default_language_names_the_start_menu_and_the_record(self):
        for locale, language in CASES:
            with self.subTest(locale=locale), Prefix("lang-" + locale) as prefix:
                result = prefix.run(KELVANE_EXE, ["-silent", "-eulaaccepted:0905190.en"], locale=locale)
                prefix.stop()
                self.assertEqual(result.code, INSTALLED, result)
                record = prefix.user_registry().values(f"Software\\Quenbrook\\{PRODUCT}\\Demo Version")
                self.assertEqual(record["Language"], language)
                folder = prefix.programs + "\\" + product_text(language, "ProductName")
                self.assertEqual(prefix.listdir(folder), sorted(
                    product_text(language, key) + ".lnk" for key in ("ProductName", "StartMenuLicense",
                                                                     "StartMenuUninstall")))
                # The accepted licence is installed, not the language's own one.
                self.assertEqual(prefix.read(prefix.install_directory() + "\\eula.rtf"), licence_text("en"))

    def test_a_licence_of_another_language_is_installed_as_accepted(self):
        with Prefix("lang-otherlicence") as prefix:
            result = prefix.run(KELVANE_EXE, ["-silent", "-eulaaccepted:0810240.ko"], locale="de_DE")
            prefix.stop()
            self.assertEqual(result.code, INSTALLED, result)
            record = prefix.user_registry().values(f"Software\\Quenbrook\\{PRODUCT}\\Demo Version")
            self.assertEqual((record["Language"], record["EulaId"]), ("de", "0810240.ko"))
            self.assertEqual(prefix.read(prefix.install_directory() + "\\eula.rtf"), licence_text("ko"))


if __name__ == "__main__":
    unittest.main()
