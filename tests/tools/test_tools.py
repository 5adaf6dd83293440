"""Tests of the build-time tools: the text table and the file package are read back
with an independent reader written here, and bad sources must be rejected with a
message naming the file and the problem."""

import io
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
import zipfile

ROOT = os.environ.get("KELVANE_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TOOLS = os.path.join(ROOT, "tools")
SOURCES = os.path.join(ROOT, "resources", "texttable")
PAYLOAD = os.path.join(ROOT, "resources", "payload")


def write_text(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def run(tool, *args):
    return subprocess.run([sys.executable, os.path.join(TOOLS, tool), *args], capture_output=True, text=True)


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, n):
        if self.at + n > len(self.data):
            raise ValueError("truncated")
        piece = self.data[self.at:self.at + n]
        self.at += n
        return piece

    def int32(self):
        return struct.unpack(">i", self.take(4))[0]

    def int16(self):
        return struct.unpack(">h", self.take(2))[0]

    def uint16(self):
        return struct.unpack(">H", self.take(2))[0]

    def int64(self):
        return struct.unpack(">q", self.take(8))[0]

    def boolean(self):
        return self.take(1) != b"\0"

    def string(self):
        return self.take(self.int32()).decode("utf-8")

    def string_map(self):
        return dict((self.string(), self.string()) for _ in range(self.int32()))


def read_table(data):
    r = Reader(data)
    block = Reader(r.take(r.int32()))
    settings = {"group": block.string(), "launcher": block.string()}
    settings["action"] = block.string() if block.boolean() else None
    settings["default"] = block.string()
    settings["customIcons"], settings["uninstallNotice"], settings["koreanNotice"] = (
        block.boolean(), block.boolean(), block.boolean())
    settings["attributes"] = block.string_map()
    languages = []
    for _ in range(r.int32()):
        name, licence = r.string(), r.string()
        ids = [r.uint16() for _ in range(r.int16())]
        languages.append({"name": name, "licence": licence, "ids": ids, "texts": r.string_map()})
    licences = [(r.string(), r.string(), r.take(r.int32())) for _ in range(r.int32())]
    storage = None
    if r.boolean():
        end = r.data.index(b"\0", r.at)
        storage = r.take(end - r.at)
        r.take(1)
    shortcuts = [(r.string(), r.string(), r.string()) for _ in range(r.int32())]
    extras = [r.string() for _ in range(r.int32())]
    assert r.at == len(data), "bytes after the last part"
    return {"settings": settings, "languages": languages, "licences": licences, "storage": storage,
            "shortcuts": shortcuts, "extras": extras}


def load_source(relative, sources=SOURCES):
    with open(os.path.join(sources, relative), encoding="utf-8") as f:
        return json.load(f)


def language_texts(name):
    """A language file's texts as a table of this build holds them: the vendor's web host
    (the tool's default) in place of its token."""
    return {key: text.replace("@VENDOR_WEB_HOST@", "www.quenbrook.example")
            for key, text in load_source(os.path.join("lang", name + ".json")).items()}


def absent_name(taken):
    """A language or licence name (lower-case letters) that `taken` does not hold."""
    return next(a + b for a in "xyz" for b in "abcdefghijklmnopqrstuvwxyz" if a + b not in taken)


# The client's sentences, as the text table's sources carry them beside the installer's.
CLIENT_KEYS = {"ClientUninstalled", "ClientFilesAtRestart", "ClientFilesAtLogon", "ClientFolderKept",
               "ClientUninstallFailed", "ClientUninstallBadSettings", "ClientUninstallNotInstallation"}


def client_messages(sentences, separator):
    """The client's messages that a table built with --client-texts holds, made of one
    language's sentences and the separator between sentences."""
    removed = sentences["ClientUninstalled"]
    restart, logon, kept = (sentences[k] for k in ("ClientFilesAtRestart", "ClientFilesAtLogon", "ClientFolderKept"))
    later = {"ClientUninstalled": removed,
             "ClientUninstalledAtRestart": removed + separator + restart,
             "ClientUninstalledAtLogon": removed + separator + logon,
             "ClientUninstalledAtRestartAndLogon": removed + separator + restart + separator + logon}
    messages = dict(later)
    messages.update({key + "FolderKept": text + separator + kept for key, text in later.items()})
    for key in ("ClientUninstallFailed", "ClientUninstallBadSettings", "ClientUninstallNotInstallation"):
        messages[key] = sentences[key]
    return messages


def read_package(data):
    r, entries = Reader(data), []
    while r.at < len(data):
        name = r.take(struct.unpack(">I", r.take(4))[0]).decode("utf-8")
        time = r.int64()
        entries.append((name, time, r.take(struct.unpack(">I", r.take(4))[0])))
    return entries


class TextTableTool(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kelvane-tools-")
        self.sources = os.path.join(self.work, "texttable")
        shutil.copytree(SOURCES, self.sources)
        self.output = os.path.join(self.work, "out", "texttable.bin")

    def tearDown(self):
        shutil.rmtree(self.work)

    def build(self, *extra):
        return run("make_texttable.py", "--sources", self.sources, "--output", self.output, *extra)

    def edit_json(self, relative, change):
        path = os.path.join(self.sources, relative)
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        change(data)
        with open(path, "w", encoding="utf-8") as f:
            json.dump(data, f, ensure_ascii=False)

    def test_this_builds_table_reads_back_in_order(self):
        result = self.build()
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.output, "rb") as f:
            table = read_table(f.read())
        s = table["settings"]
        self.assertEqual((s["group"], s["launcher"], s["action"], s["default"]), ("", "QuenbrookClient.exe", "dialog", "en"))
        self.assertEqual((s["customIcons"], s["uninstallNotice"], s["koreanNotice"]), (False, False, False))
        self.assertEqual(s["attributes"], {"Variant": "RMZ"})
        # The languages and licences as their sources list them, in that order.
        languages = load_source("languages.json")
        self.assertEqual([l["name"] for l in table["languages"]], [l["name"] for l in languages])
        self.assertEqual([l["ids"] for l in table["languages"]],
                         [[int(i, 16) for i in l["langids"]] for l in languages])
        self.assertEqual([l["licence"] for l in table["languages"]], [l["licence"] for l in languages])
        self.assertEqual([(n, i) for n, i, _ in table["licences"]],
                         [(l["name"], l["id"]) for l in load_source("licences.json")])
        for _, _, rtf in table["licences"]:
            self.assertTrue(rtf.startswith(b"{\\rtf"))
        self.assertIsNone(table["storage"])
        self.assertEqual(len(table["shortcuts"]), len(load_source("shortcuts.json")))
        self.assertIn(("Quenbrook Streaming Services%1", "License", "Uninstall Quenbrook Streaming Services%1"),
                      table["shortcuts"])
        self.assertEqual(table["extras"], ["PLWstreaming.exe"])
        # The installer's table holds the installer's texts, exactly as the language files
        # give them, and none of the client's.
        for language in table["languages"]:
            source = language_texts(language["name"])
            self.assertEqual(language["texts"], {k: v for k, v in source.items() if k not in CLIENT_KEYS},
                             language["name"])
            self.assertEqual(len(language["texts"]), 18, language["name"])

    def test_the_clients_table_holds_the_clients_texts_too(self):
        result = self.build("--client-texts")
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.output, "rb") as f:
            table = read_table(f.read())
        self.assertEqual([l["name"] for l in table["languages"]], [l["name"] for l in load_source("languages.json")])
        for language in table["languages"]:
            source = language_texts(language["name"])
            # Sentences follow each other after a space, but not after a full-width stop.
            separator = "" if source["ClientUninstalled"].endswith("\u3002") else " "
            installer = {k: v for k, v in source.items() if k not in CLIENT_KEYS}
            self.assertEqual(language["texts"], {**installer, **client_messages(source, separator)}, language["name"])
        texts = {l["name"]: l["texts"] for l in table["languages"]}
        self.assertEqual(texts["en"]["ClientUninstalledAtLogon"],
                         "Quenbrook Streaming Services%1 has been removed from this computer. "
                         "A few files will be deleted when you next log on to Windows.")
        self.assertEqual(texts["zht"]["ClientUninstalledAtLogon"],
                         "已從這部電腦移除 Quenbrook Streaming Services%1。部分檔案將在您下次登入 Windows 時刪除。")

    def test_overrides_make_the_channel_variants(self):
        config = os.path.join(self.work, "check.xml")
        with open(config, "w") as f:
            f.write("<storagecheck><flash/></storagecheck>")
        result = self.build("--group", "TEST", "--custom-icons", "on", "--korean-notice", "on",
                            "--after-install-action", "", "--storage-check-config", config)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.output, "rb") as f:
            table = read_table(f.read())
        s = table["settings"]
        self.assertEqual(s["group"], "TEST")
        self.assertTrue(s["customIcons"])
        self.assertTrue(s["koreanNotice"])
        self.assertFalse(s["uninstallNotice"])
        self.assertIsNone(s["action"])
        self.assertEqual(table["storage"], b"<storagecheck><flash/></storagecheck>")

    def test_vendor_web_host_is_put_in_every_text_and_licence(self):
        result = self.build("--vendor-web-host", "downloads.example.org")
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.output, "rb") as f:
            table = read_table(f.read())
        for language in table["languages"]:
            self.assertIn("https://downloads.example.org/", language["texts"]["InstallStandard"], language["name"])
            for text in language["texts"].values():
                self.assertNotIn("@VENDOR_WEB_HOST@", text)
        for name, _, rtf in table["licences"]:
            self.assertIn(b"downloads.example.org", rtf, name)
            self.assertNotIn(b"@VENDOR_WEB_HOST@", rtf)
        english = next(l for l in table["languages"] if l["name"] == "en")
        self.assertEqual(english["texts"]["InstallStandard"],
                         "This installation method is not supported. Please use a standard installer from "
                         "https://downloads.example.org/")
        bad = self.build("--vendor-web-host", "evil.example/\"><x")
        self.assertNotEqual(bad.returncode, 0)
        self.assertIn("--vendor-web-host", bad.stderr)

    def test_same_sources_give_the_same_bytes(self):
        self.assertEqual(self.build().returncode, 0)
        with open(self.output, "rb") as f:
            first = f.read()
        os.remove(self.output)
        self.assertEqual(self.build().returncode, 0)
        with open(self.output, "rb") as f:
            self.assertEqual(f.read(), first)

    def test_bad_sources_are_rejected_naming_file_and_problem(self):
        def drop_key(data):
            del data["Reinstall"]

        languages = [l["name"] for l in load_source("languages.json")]
        licences = [l["name"] for l in load_source("licences.json")]
        unused = absent_name(languages + licences)  # neither a language nor a licence

        def extra_licence(data):
            data.append({"name": unused, "id": "0905190." + unused})

        def unknown_licence(data):
            data[1]["licence"] = "sl"

        cases = [
            ("missing key", lambda: self.edit_json("lang/de.json", drop_key), [],
             "de.json", 'the text key "Reinstall" is missing'),
            ("placeholder", lambda: self.edit_json("lang/nl.json", lambda d: d.update(ErrorWritingFile="Fout %1")), [],
             "nl.json", "placeholders %1, English has %1 %2"),
            ("extra placeholder", lambda: self.edit_json("lang/ko.json", lambda d: d.update(StartMenuLicense="%1")), [],
             "ko.json", '"StartMenuLicense" has the placeholders %1, English has none'),
            ("unused licence", lambda: (self.edit_json("licences.json", extra_licence),
                                        shutil.copy(os.path.join(self.sources, "licences", "en.rtf"),
                                                    os.path.join(self.sources, "licences", unused + ".rtf"))), [],
             "licences.json", f'no language uses the licence "{unused}"'),
            ("licence not listed", lambda: self.edit_json("languages.json", unknown_licence), [],
             "languages.json", 'uses the licence "sl", which licences.json does not list'),
            ("unknown key", lambda: self.edit_json("lang/da.json", lambda d: d.update(Typo="x")), [],
             "da.json", 'unknown text key "Typo"'),
            ("bad json", lambda: write_text(os.path.join(self.sources, "shortcuts.json"), "[{"), [],
             "shortcuts.json", "is not valid JSON"),
            ("bad langid", lambda: self.edit_json("languages.json", lambda d: d[0].update(langids=["german"])), [],
             "languages.json", 'the LANGID "german"'),
            ("missing rtf", lambda: os.remove(os.path.join(self.sources, "licences", "ko.rtf")), [],
             "ko.rtf", "cannot be read"),
            ("group with a path", lambda: None, ["--group", "..\\x"], "--group", "only letters and digits"),
            ("default language", lambda: None, ["--default-language", unused], "settings.json",
             f'the default language "{unused}" is not in languages.json'),
            ("bad storage xml", lambda: write_text(os.path.join(self.work, "bad.xml"), "<a><b></a>"),
             ["--storage-check-config", os.path.join(self.work, "bad.xml")], "bad.xml", "not well-formed XML"),
            # Start-menu names: a translation that Windows cannot use as a file name.
            ("colon in a shortcut", lambda: self.edit_json("lang/de.json", lambda d: d.update(
                StartMenuLicense="Lizenz: Vertrag")), [], "de.json", '"StartMenuLicense" names a Start-menu entry '
             "and holds :"),
            ("quote and star", lambda: self.edit_json("lang/pl.json", lambda d: d.update(
                StartMenuUninstall='Odinstaluj "Quenbrook*" %1')), [], "pl.json", 'holds " *'),
            ("folder ending in a dot", lambda: self.edit_json("lang/nl.json", lambda d: d.update(
                ProductName="Quenbrook Streaming Services%1.")), [], "nl.json", "ends in a dot or a space"),
            ("ends in a space without a group", lambda: self.edit_json("lang/da.json", lambda d: d.update(
                StartMenuUninstall="Afinstaller Quenbrook Streaming Services %1")), [], "da.json",
             "ends in a dot or a space"),
            ("lone percent", lambda: self.edit_json("lang/es.json", lambda d: d.update(
                ErrorWritingFile="100 % %1 %2")), [], "es.json", '"ErrorWritingFile" has a lone %'),
            ("lone percent at the end", lambda: self.edit_json("lang/sl.json", lambda d: d.update(
                EulaDescp="Preberite 100%")), [], "sl.json", '"EulaDescp" has a lone %'),
            ("shortcuts out of date", lambda: self.edit_json("lang/pt.json", lambda d: d.update(
                StartMenuLicense="Licença")), [], "shortcuts.json",
             'no entry with the Start-menu names of the language "pt"'),
            ("shortcut entry", lambda: self.edit_json("shortcuts.json", lambda d: d[3].update(licence="Lic?n")), [],
             "shortcuts.json", 'entry #4: "licence" holds ?'),
            # The client's sentences: every language has them, with English's placeholders.
            ("missing client key", lambda: self.edit_json("lang/nb.json", lambda d: d.pop("ClientUninstallFailed")),
             [], "nb.json", 'the text key "ClientUninstallFailed" is missing'),
            ("client placeholder", lambda: self.edit_json("lang/pl.json", lambda d: d.update(
                ClientUninstallNotInstallation="%1")), [], "pl.json",
             '"ClientUninstallNotInstallation" has the placeholders %1, English has %1 %2'),
            ("client folder without it", lambda: self.edit_json("lang/de.json", lambda d: d.update(
                ClientFolderKept="Ein Ordner bleibt.")), ["--client-texts"], "de.json",
             '"ClientFolderKept" has the placeholders none, English has %1 %2'),
        ]
        pristine = os.path.join(self.work, "pristine")
        shutil.copytree(self.sources, pristine)
        for label, breaks, flags, file_name, problem in cases:
            with self.subTest(label):
                shutil.rmtree(self.sources)
                shutil.copytree(pristine, self.sources)
                breaks()
                result = self.build(*flags)
                written = os.path.exists(self.output)
                if written:  # so that a case that wrongly passes fails only itself
                    os.remove(self.output)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(file_name, result.stderr)
                self.assertIn(problem, result.stderr)
                self.assertFalse(written, "a table was written")

    def test_a_language_is_added_by_the_files_the_readme_lists(self):
        """The steps of README.md's "Adding a language", done for a test language: its
        language file (the installer's texts and the client's sentences), its row in
        languages.json and its Start-menu names in shortcuts.json. Both tables then hold
        it; nothing else needs to change."""
        languages = load_source("languages.json")
        name = absent_name([l["name"] for l in languages])
        english = load_source("lang/en.json")
        # Every text marked as the new language's own, its placeholders and its one
        # accelerator left as they are.
        texts = {key: f"[{name}] {text}" for key, text in english.items()}
        write_text(os.path.join(self.sources, "lang", name + ".json"), json.dumps(texts, ensure_ascii=False))
        self.edit_json("languages.json", lambda d: d.append({"name": name, "licence": "en", "langids": ["0x0436"]}))
        # Without its Start-menu names the tool refuses it, naming the file to change.
        refused = self.build()
        self.assertEqual(refused.returncode, 1, refused.stderr)
        self.assertIn("shortcuts.json", refused.stderr)
        self.assertIn(f'the language "{name}"', refused.stderr)
        self.edit_json("shortcuts.json", lambda d: d.append(
            {"program": texts["ProductName"], "licence": texts["StartMenuLicense"],
             "uninstall": texts["StartMenuUninstall"]}))
        own = {key: text.replace("@VENDOR_WEB_HOST@", "www.quenbrook.example") for key, text in texts.items()}
        installer = {key: text for key, text in own.items() if key not in CLIENT_KEYS}
        for flags, expected in (([], installer), (["--client-texts"], {**installer, **client_messages(own, " ")})):
            with self.subTest(flags=flags):
                result = self.build(*flags)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(self.output, "rb") as f:
                    table = read_table(f.read())
                os.remove(self.output)
                self.assertEqual([l["name"] for l in table["languages"]], [l["name"] for l in languages] + [name])
                added = table["languages"][-1]
                self.assertEqual((added["licence"], added["ids"]), ("en", [0x0436]))
                self.assertEqual(added["texts"], expected)
                self.assertIn((texts["ProductName"], texts["StartMenuLicense"], texts["StartMenuUninstall"]),
                              table["shortcuts"])


class PackageTool(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kelvane-tools-")
        self.payload = os.path.join(self.work, "payload")
        os.makedirs(os.path.join(self.payload, "data", "sub"))
        with open(os.path.join(self.payload, "a.txt"), "wb") as f:
            f.write(b"alpha")
        with open(os.path.join(self.payload, "data", "x.cfg"), "wb") as f:
            f.write(b"x=1\n")
        with open(os.path.join(self.payload, "data", "sub", "y.cfg"), "wb") as f:
            f.write(b"y=2\n")
        with open(os.path.join(self.work, "client.exe"), "wb") as f:
            f.write(b"MZclient")
        self.output = os.path.join(self.work, "package.bin")

    def tearDown(self):
        shutil.rmtree(self.work)

    def write_list(self, entries):
        path = os.path.join(self.work, "entries.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(entries, f, ensure_ascii=False)
        return path

    def build(self, entries, *extra):
        return run("make_package.py", "--payload", self.payload, "--list", self.write_list(entries),
                   "--output", self.output, *extra)

    def read(self):
        with open(self.output, "rb") as f:
            return f.read()

    def test_entries_follow_the_list_with_their_times(self):
        result = self.build([{"name": "tiv-1-0-a.txt", "time": "2010-02-01T16:31:28Z", "source": "a.txt"},
                             {"name": "Grüße.txt", "time": None, "source": "a.txt"},
                             {"name": "QuenbrookClient.exe", "time": 1000}],
                            "--file", "QuenbrookClient.exe=" + os.path.join(self.work, "client.exe"))
        self.assertEqual(result.returncode, 0, result.stderr)
        data = self.read()
        self.assertEqual(data[:4 + 13 + 8 + 4], b"\0\0\0\x0dtiv-1-0-a.txt" + struct.pack(">q", 1265041888000) +
                         b"\0\0\0\x05")
        self.assertEqual(read_package(data), [("tiv-1-0-a.txt", 1265041888000, b"alpha"),
                                              ("Grüße.txt", -1, b"alpha"),
                                              ("QuenbrookClient.exe", 1000, b"MZclient")])

    def test_zip_entries_are_reproducible_and_hold_the_folder(self):
        entries = [{"name": "dyn.zip", "time": "2026-12-10T09:30:00Z", "zip": "data"}]
        self.assertEqual(self.build(entries).returncode, 0)
        first = self.read()
        os.utime(os.path.join(self.payload, "data", "x.cfg"), (0, 0))  # file times do not matter
        self.assertEqual(self.build(entries).returncode, 0)
        self.assertEqual(self.read(), first)
        (name, _, archive), = read_package(first)
        with zipfile.ZipFile(io.BytesIO(archive)) as z:
            self.assertEqual(z.namelist(), ["x.cfg", "sub/y.cfg"])
            self.assertEqual(z.read("sub/y.cfg"), b"y=2\n")
            self.assertEqual(z.getinfo("x.cfg").date_time, (2026, 12, 10, 9, 30, 0))

    def test_bad_entries_are_rejected(self):
        cases = [
            ("parent", [{"name": "..\\evil.dll", "time": None, "source": "a.txt"}], [], "is not a bare file name"),
            ("directory", [{"name": "sub/a.txt", "time": None, "source": "a.txt"}], [], "is not a bare file name"),
            ("drive", [{"name": "C:a.txt", "time": None, "source": "a.txt"}], [], "is not a bare file name"),
            ("dot dot", [{"name": "..", "time": None, "source": "a.txt"}], [], "is not a bare file name"),
            ("device", [{"name": "nul.txt", "time": None, "source": "a.txt"}], [], "is not a bare file name"),
            ("device with space", [{"name": "COM1 .log", "time": None, "source": "a.txt"}], [],
             "is not a bare file name"),
            ("twice", [{"name": "a", "source": "a.txt"}, {"name": "A", "source": "a.txt"}], [], "listed twice"),
            ("no source", [{"name": "x.dll", "time": None}], [], "give it with --file x.dll=PATH"),
            ("missing file", [{"name": "x", "source": "nothing.txt"}], [], "cannot be read"),
            ("bad time", [{"name": "x", "time": "yesterday", "source": "a.txt"}], [], "is not a UTC text"),
            ("unknown --file", [{"name": "x", "source": "a.txt"}], ["--file", "y=" + os.path.join(self.work, "client.exe")],
             '"y" is not an entry'),
        ]
        for label, entries, extra, problem in cases:
            with self.subTest(label):
                result = self.build(entries, *extra)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn("entries.json" if label != "missing file" else "nothing.txt", result.stderr)
                self.assertIn(problem, result.stderr)
                self.assertFalse(os.path.exists(self.output))

    def test_skip_missing_leaves_out_entries_without_a_file(self):
        result = self.build([{"name": "a", "source": "a.txt"}, {"name": "client.exe"}], "--skip-missing")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([e[0] for e in read_package(self.read())], ["a"])


class CompressedPackageTool(unittest.TestCase):
    """--compress: the package as one .xz stream (CRC32, x86 + LZMA2), decoded here by
    Python's lzma; the installer's own decoder reads the same streams in unit_data."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kelvane-tools-")
        self.package = os.path.join(self.work, "package.bin")
        with open(self.package, "wb") as f:
            f.write(struct.pack(">I", 5) + b"a.dll" + struct.pack(">qI", -1, 3000) + b"MZ" + (bytes(range(250)) * 12)[:2998])

    def tearDown(self):
        shutil.rmtree(self.work)

    def test_the_compressed_form_holds_the_package_unchanged_with_a_crc32_and_a_fitting_dictionary(self):
        import lzma
        out = os.path.join(self.work, "package.xz")
        result = run("make_package.py", "--package", self.package, "--compress", "--output", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(out, "rb") as f:
            stream = f.read()
        with open(self.package, "rb") as f:
            self.assertEqual(lzma.decompress(stream, format=lzma.FORMAT_XZ), f.read())
        self.assertEqual(stream[:8], b"\xfd7zXZ\x00\x00\x01")  # the CRC32 check
        sys.path.insert(0, TOOLS)
        from make_package import dictionary_size
        self.assertEqual(dictionary_size(3022), 4096)  # the smallest LZMA2 has
        self.assertEqual([dictionary_size(n) for n in (4097, 6145, 3 << 20)], [6144, 8192, 3 << 20])
        # No further back than the installer's decoder holds, a size LZMA2 cannot name
        self.assertEqual(dictionary_size(70_000_000), 7 << 20)
        self.assertEqual(dictionary_size(6 << 20), 6 << 20)

    def test_a_dictionary_larger_than_the_installer_decodes_is_refused(self):
        out = os.path.join(self.work, "package.xz")
        result = run("make_package.py", "--package", self.package, "--compress", "--dictionary", str(8 << 20),
                     "--output", out)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("--dictionary", result.stderr)
        self.assertFalse(os.path.exists(out))


class ModuleFolderPackage(unittest.TestCase):
    """An integrator's payload: a folder of one module's files and its module.xml."""

    MODULE = ('<?xml version="1.0" encoding="UTF-8"?>\n<module name="acme" version="2001" index="3">\n'
              '  <file name="core.dll"/>\n  <file name="Grüße.txt" description="greetings"/>\n  <file name="empty.dat"/>\n'
              '</module>\n')

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kelvane-module-")
        self.folder = os.path.join(self.work, "payload")
        os.makedirs(self.folder)
        self.files = {"core.dll": b"MZcore", "Grüße.txt": b"hallo", "empty.dat": b""}
        for i, (name, data) in enumerate(self.files.items()):
            path = os.path.join(self.folder, name)
            with open(path, "wb") as f:
                f.write(data)
            os.utime(path, ns=(0, (1265041888 + i) * 10 ** 9 + 500_000_000))
        write_text(os.path.join(self.folder, "module.xml"), self.MODULE)
        os.utime(os.path.join(self.folder, "module.xml"), ns=(0, 1_000_000_000_000 * 10 ** 6))
        self.client = os.path.join(self.work, "client.exe")
        with open(self.client, "wb") as f:
            f.write(b"MZclient")
        os.utime(self.client, ns=(0, 7 * 10 ** 9))
        self.output = os.path.join(self.work, "package.bin")

    def tearDown(self):
        shutil.rmtree(self.work)

    def build(self, *extra):
        return run("make_package.py", "--module-folder", self.folder, "--output", self.output,
                   "--launcher", "QuenbrookClient.exe=" + self.client, *extra)

    def test_the_listed_files_then_module_xml_then_the_launcher_with_their_own_times(self):
        result = self.build()
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.output, "rb") as f:
            entries = read_package(f.read())
        with open(os.path.join(self.folder, "module.xml"), "rb") as f:
            module_xml = f.read()
        self.assertEqual(entries, [("acme-2001-3-core.dll", 1265041888500, b"MZcore"),
                                   ("acme-2001-3-Grüße.txt", 1265041889500, b"hallo"),
                                   ("acme-2001-3-empty.dat", 1265041890500, b""),
                                   ("acme-2001-3-module.xml", 1_000_000_000_000, module_xml),
                                   ("QuenbrookClient.exe", 7000, b"MZclient")])

    def test_a_launcher_in_the_folder_replaces_the_builds_own(self):
        with open(os.path.join(self.folder, "QuenbrookClient.exe"), "wb") as f:
            f.write(b"MZvendor")
        self.assertEqual(self.build().returncode, 0)
        with open(self.output, "rb") as f:
            entries = read_package(f.read())
        self.assertEqual(entries[-1][::2], ("QuenbrookClient.exe", b"MZvendor"))

    def test_bad_folders_are_refused_with_the_file_and_the_problem(self):
        def add_folder():
            os.makedirs(os.path.join(self.folder, "icons"))

        def add_unlisted():
            write_text(os.path.join(self.folder, "extra.txt"), "not listed")

        def remove_listed():
            os.remove(os.path.join(self.folder, "core.dll"))

        def add_link_to_nowhere():
            os.symlink(os.path.join(self.work, "nowhere"), os.path.join(self.folder, "gone.dll"))

        def rewrite(text):
            return lambda: write_text(os.path.join(self.folder, "module.xml"), text)

        def over_two_gib():
            with open(os.path.join(self.folder, "core.dll"), "r+b") as f:
                f.truncate(2 ** 31 - 20)  # sparse: nothing of it is read

        module = "module.xml"
        cases = [  # (label, damage, the file named relative to the folder ("" for the folder), problem)
            ("a folder", add_folder, "icons", "is a folder, not a plain file"),
            ("a broken link", add_link_to_nowhere, "gone.dll", "is a broken link"),
            ("an unlisted file", add_unlisted, module, 'does not list "extra.txt"'),
            ("a listed file that is missing", remove_listed, "core.dll", "is listed in module.xml but is not in the folder"),
            ("a listed name with a folder", rewrite(self.MODULE.replace('"core.dll"', '"bin/core.dll"')), module,
             "is not a plain file name"),
            ("a device name", rewrite(self.MODULE.replace('"core.dll"', '"nul.dll"')), module, "is not a plain file name"),
            ("a name listed twice", rewrite(self.MODULE.replace('"empty.dat"', '"CORE.dll"')), module, "listed twice"),
            ("no module.xml", lambda: os.remove(os.path.join(self.folder, module)), "", "holds no module.xml"),
            ("malformed XML", rewrite("<module name='acme'"), module, "is not well-formed XML"),
            ("a module name with a dash", rewrite(self.MODULE.replace('name="acme"', 'name="ac-me"')), module,
             "must be a plain name"),
            ("a version that is no number", rewrite(self.MODULE.replace('"2001"', '"2.1"')), module,
             "is not a decimal number"),
            ("over 2 GiB", over_two_gib, "core.dll", "more than the 2 GiB"),
        ]
        for label, damage, named, problem in cases:
            with self.subTest(label):
                self.tearDown()
                self.setUp()
                damage()
                result = self.build()
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(os.path.join(self.folder, named).rstrip("/") + ": ", result.stderr)
                self.assertIn(problem, result.stderr)
                self.assertFalse(os.path.exists(self.output))


class Payload(unittest.TestCase):
    def test_module_description_lists_exactly_the_module_entries(self):
        with open(os.path.join(PAYLOAD, "entries.json"), encoding="utf-8") as f:
            entries = [e["name"] for e in json.load(f)]
        self.assertEqual(len(entries), 10)
        self.assertEqual(entries[-1], "QuenbrookClient.exe")
        prefix = "tiv-1002012-0-"
        module_files = sorted(n[len(prefix):] for n in entries if n.startswith(prefix) and n != prefix + "module.xml")
        root = ElementTree.parse(os.path.join(PAYLOAD, "module.xml")).getroot()
        listed = sorted(f.get("name") for f in root.iter("file"))
        self.assertEqual(listed, module_files)

    def test_client_is_older_than_the_module(self):
        with open(os.path.join(PAYLOAD, "entries.json"), encoding="utf-8") as f:
            entries = {e["name"]: e["time"] for e in json.load(f)}
        client = entries.pop("QuenbrookClient.exe")
        self.assertTrue(all(client < t for t in entries.values()))


if __name__ == "__main__":
    unittest.main()
