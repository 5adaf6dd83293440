"""Licences accepted on the vendor's web page and left in browser storage: Flash shared
objects and Silverlight isolated storage set up in the prefix before the installer runs,
observed through the installation record, the installed licence and the log.

Wine lists a directory sorted by name without regard to case (as NTFS does); the cases
that depend on the order of two entries in one folder say so."""

import os
import subprocess
import time
import unittest

from kelvane_e2e import (INSTALLED, KELVANE_EXE, SOURCE, TEXTTABLE, Prefix, licence_text, stamped_installer,
                         vendor_web_host)

PRODUCT = "Quenbrook Streaming Services"
RECORD = f"Software\\Quenbrook\\{PRODUCT}\\Demo Version"
HOUR = 3600 * 1000
DAY = 24 * HOUR
RANDOM_FOLDER = "N7RQ2XKD"
# The licence ids of the text table and the files of their texts.
LICENCE_FILES = {"0905190.en": "en", "0810240.de": "de", "0810240.ko": "ko"}


def now_millis():
    return int(time.time() * 1000)


def flash_name(time_millis, version):
    return f"lumoeula_{time_millis}_{version}.sol"


class Storage:
    """The browser storage folders of a prefix's user."""

    def __init__(self, prefix):
        self.prefix = prefix
        self.shared = prefix.profile + "\\AppData\\Roaming\\Macromedia\\Flash Player\\#SharedObjects"
        self.isolated = prefix.profile + "\\AppData\\Local\\Microsoft\\Silverlight\\is"

    def site_folder(self, domain_and_path):
        """The Windows path of a Flash site folder in the player's random folder."""
        return self.shared + "\\" + RANDOM_FOLDER + "\\" + domain_and_path.replace("/", "\\")

    def write(self, windows_path, data=b""):
        path = self.prefix.unix_path(windows_path)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def remove(self, windows_path):
        os.remove(self.prefix.unix_path(windows_path))

    def flash(self, domain_and_path, name):
        """A stored object `name` (a relative path: "#" pieces are directories)."""
        self.write(self.site_folder(domain_and_path) + "\\" + name)
        return self.site_folder(domain_and_path) + "\\" + name

    def silverlight_site(self, site, address):
        """A site's storage folder with its id.dat holding `address`."""
        folder = f"{self.isolated}\\qb4mz1e2.k3x\\t0w5yd1n.vpa\\1\\s\\{site}"
        self.write(folder + "\\id.dat", address.encode("utf-8"))
        return folder

    def silverlight_record(self, folder, attributes):
        xml = "<lumoeula " + " ".join(f'{k}="{v}"' for k, v in attributes.items()) + "/>"
        self.write(folder + "\\lumoeula.xml", xml.encode("utf-8"))
        return folder + "\\lumoeula.xml"


def candidates(*pairs):
    return "{" + ",".join(f"({id},{method})" for id, method in pairs) + "}"


class StoredLicenceCase(unittest.TestCase):
    def assert_decided(self, prefix, result, eula_id, method, listed):
        self.assertEqual(result.code, INSTALLED, result)
        self.assertIn("We DID have a preaccepted eula we could use. Preaccepted eulas are " + listed + " and", result.log)
        record = prefix.user_registry().values(RECORD)
        self.assertIsNotNone(record, "no installation record")
        self.assertEqual((record["EulaId"], record["EulaMethod"]), (eula_id, method))
        directory = prefix.install_directory()
        self.assertEqual(prefix.read(directory + "\\eula.rtf"), licence_text(LICENCE_FILES[eula_id]))


class DefaultChecks(StoredLicenceCase):
    """The vendor's own site, without a configuration: one prefix, one run per state of
    its storage (each run after the first is a silent reinstall)."""

    def test_each_store_and_the_command_line_decide_in_their_order(self):
        host = vendor_web_host()
        flash_site = host + "/plugin/autoinstall/lumoeula.swf"
        with Prefix("storage-default") as prefix:
            storage = Storage(prefix)
            now = now_millis()
            fresh_de = storage.flash(flash_site, flash_name(now - HOUR, "0810240.de"))
            site = storage.silverlight_site("vendor", "HTTP://" + host.upper())

            def flash_goes_stale():
                storage.remove(fresh_de)
                storage.flash(flash_site, flash_name(now - 2 * DAY, "0810240.de"))
                storage.silverlight_record(site + "\\f", {"version": "0810240.ko", "timestamp": now - HOUR})

            def flash_fresh_again():
                storage.flash(flash_site, flash_name(now - HOUR, "0905190.en"))

            flash_de = ("0810240.de", "installerflashcookie")
            flash_en = ("0905190.en", "installerflashcookie")
            silver_ko = ("0810240.ko", "installersilvercookie")
            stale_de = "Found eula version (0810240.de)"
            steps = [
                ("a fresh Flash record", None, [], flash_de, candidates(flash_de), []),
                ("the Flash record two days old, a Silverlight record for the site in capitals",
                 flash_goes_stale, [], silver_ko, candidates(silver_ko), [stale_de]),
                ("the command line wins over both stores", flash_fresh_again, ["-eulaaccepted:0905190.en"],
                 ("0905190.en", "installercmdline"),
                 candidates(("0905190.en", "installercmdline"), flash_en, silver_ko), [stale_de]),
                ("an unknown licence on the command line gives way to storage", None, ["-eulaaccepted:0000001.xx"],
                 flash_en, candidates(("0000001.xx", "installercmdline"), flash_en, silver_ko), [stale_de]),
            ]
            for name, change, args, (eula_id, method), listed, absent in steps:
                with self.subTest(name):
                    if change:
                        change()
                    result = prefix.run(KELVANE_EXE, ["-silent", *args], env={"QUENBROOK_LOG": "console"})
                    prefix.stop()
                    self.assert_decided(prefix, result, eula_id, method, listed)
                    self.assertIn("Trying domainAndPath: " + flash_site, result.log)
                    self.assertIn("Trying domain: " + host, result.log)
                    self.assertIn(f"Found random dir: {storage.shared}\\{RANDOM_FOLDER}", result.log)
                    self.assertIn(f"Found dir: {storage.isolated} exists:true", result.log)
                    # A record that is too old is skipped without a line of its own.
                    self.assertNotIn("Flash cookie file format error", result.log)
                    for line in absent:
                        self.assertNotIn(line, result.log)


class ConfiguredChecks(StoredLicenceCase):
    """A build whose text table names the checks: each check finds at most one licence,
    so one run shows every check's outcome in the logged candidate list."""

    def installer(self, prefix, checks):
        config = os.path.join(prefix.root, "storage-checks.xml")
        with open(config, "w", encoding="utf-8") as f:
            f.write("<storage>\n" + "".join(f"  {check}\n" for check in checks) + "</storage>\n")
        table = os.path.join(prefix.root, "texttable-storage.bin")
        subprocess.run(["python3", os.path.join(SOURCE, "tools", "make_texttable.py"), "--sources", TEXTTABLE,
                        "--output", table, "--vendor-web-host", vendor_web_host(), "--storage-check-config", config],
                       check=True)
        with open(table, "rb") as f:
            return stamped_installer(prefix, KELVANE_EXE, 10800, f.read())

    def test_every_check_runs_in_order_and_skips_what_does_not_count(self):
        with Prefix("storage-configured") as prefix:
            storage = Storage(prefix)
            now = now_millis()
            fresh = str(now - HOUR)
            storage.flash("plain.example/a/lumoeula.swf", flash_name(now - HOUR, "0810240.de"))
            # The player split this name over directories, each piece ending in "#".
            storage.flash("split.example/b/lumoeula.swf", f"lumoeula_{fresh[:5]}#\\{fresh[5:]}#\\_0905190.zht.sol")
            stale = storage.flash("stale.example/c/lumoeula.swf", flash_name(now - 2 * DAY, "0905190.en"))
            storage.flash("broken.example/d/lumoeula.swf", "lumoeula_abc.sol")
            storage.flash("broken.example/d/lumoeula.swf", "lumoeula_12x_0905190.en.sol")
            caps = storage.silverlight_site("caps", "HTTP://CAPS.EXAMPLE")
            storage.silverlight_record(caps + "\\f", {"version": "0810240.ko", "timestamp": now - HOUR})
            notime = storage.silverlight_site("notime", "http://notime.example")
            # Listed before "g": the record without a timestamp is read first, and the
            # search goes on to the next folder.
            broken_record = storage.silverlight_record(notime + "\\f", {"version": "0810240.de"})
            storage.silverlight_record(notime + "\\g", {"version": "0905190.en", "timestamp": now - HOUR})
            exe = self.installer(prefix, [
                '<check kind="oph" directory="plain.example/a/lumoeula.swf"/>',
                '<check kind="flash" directory="plain.example/a/lumoeula.swf"/>',
                '<check kind="oph" directory="split.example/b/lumoeula.swf"/>',
                '<check kind="oph" directory="stale.example/c/lumoeula.swf"/>',
                '<check kind="oph" directory="broken.example/d/lumoeula.swf"/>',
                '<check kind="silver" domain="caps.example"/>',
                '<check kind="silver" domain="notime.example"/>',
                '<check kind="oph"/>',
            ])
            result = prefix.run(exe, ["-silent"], env={"QUENBROOK_LOG": "console"})
            prefix.stop()
            self.assert_decided(prefix, result, "0810240.de", "installerflashcookie", candidates(
                ("0810240.de", "installerflashcookie"), ("0905190.zht", "installerflashcookie"),
                ("0810240.ko", "installersilvercookie"), ("0905190.en", "installersilvercookie")))
            log = result.log
            # The Flash folders are listed once for all the Flash checks; the default
            # checks are not made.
            self.assertEqual(log.count("Found random dir: "), 1)
            self.assertEqual(log.count("Found dir: "), 1)
            self.assertNotIn("Trying domain: " + vendor_web_host(), log)
            glued = "lumoeula_" + fresh[:5]
            expected_lines = [
                ("flashcook", f"Flash cookie glueing back string: '{glued}' (added {glued})"),
                ("flashcook", f"Flash cookie glueing back string: '{glued}{fresh[5:]}' (added {fresh[5:]})"),
                ("flashcook", f"Flash cookie glueing back string finished: '{flash_name(now - HOUR, '0905190.zht')}'"),
                ("flashcook", "Flash cookie file format error: lumoeula_abc.sol"),
                # The failure of a time value has a group of its own.
                ("FlashCook", "Flash cookie file format error: quenbrook.LRT1021: "),
                ("FlashCook", "Bad long '12x'"),
                ("silvercook", f"Error parsing xmlFile at: {broken_record}. quenbrook.LRT1021: "),
                ("silvercook", "A 'timestamp' attribute is required in this node:"),
                ("flashcook", "No directory attribute in flash cookie node <check kind=\"oph\"/>"),
                ("flashcook", "Trying domainAndPath: null"),
            ]
            for group, text in expected_lines:
                self.assertTrue(logged(log, group, text), (group, text))
            self.assertNotIn(os.path.basename(stale.replace("\\", "/")), log)
            self.assertNotIn("Found eula version (0905190.en) in " + storage.site_folder("stale.example/c"), log)


def logged(log, group, text):
    """Whether a console log line of `group` holds `text`."""
    return any(line.startswith("[" + group.ljust(10)) and text in line for line in log.splitlines())

if __name__ == "__main__":
    unittest.main()
