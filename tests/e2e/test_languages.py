"""The user's default language (the Unix locale of the run) chooses the texts of the
start menu, the recorded language and, without a licence on the command line, the
licence; a licence accepted on the command line is installed whatever the language."""

import json
import os
import unittest

from kelvane_e2e import INSTALLED, KELVANE_EXE, TEXTTABLE, Prefix, licence_text, product_text

PRODUCT = "Quenbrook Streaming Services"


def unlisted_locale():
    """A locale whose language the text table lists under no LANGID (its primary
    language), so that the default language answers it."""
    with open(os.path.join(TEXTTABLE, "languages.json"), encoding="utf-8") as f:
        listed = {int(i, 16) & 0x3FF for language in json.load(f) for i in language["langids"]}
    candidates = [("fr_FR", 0x0C), ("it_IT", 0x10), ("sv_SE", 0x1D), ("fi_FI", 0x0B), ("cs_CZ", 0x05)]
    return next(locale for locale, primary in candidates if primary not in listed)


# locale → chosen language
CASES = [
    ("de_DE", "de"),
    ("de_CH", "de"),   # same primary language, other sublanguage
    ("ko_KR", "ko"),
    ("zh_HK", "zht"),
    ("zh_CN", "en"),   # listed under en
    (unlisted_locale(), "en"),   # a language the table does not have: the default language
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
