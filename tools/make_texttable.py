#!/usr/bin/env python3
"""Builds the installer's binary text table from its readable sources.

Sources (one directory):
  settings.json    the build's settings (group, launcher, flags, install attributes,
                   extra file names, optional storage-check configuration file)
  languages.json   the languages in table order: name, licence name, LANGIDs
  licences.json    the licence agreements in order: name, id (the RTF is
                   licences/<name>.rtf)
  lang/<name>.json one flat object per language: text key -> text (the installer's
                   texts and the reference client's sentences)
  shortcuts.json   start-menu names: [{"program", "licence", "uninstall"}, ...]

Settings can be overridden on the command line, so that the channel variants come
from the same sources. The installer's tables hold the installer's texts; with
--client-texts the table also holds the reference client's messages, made of its
sentences (the client embeds that table). Bad sources are rejected with a message
naming the file and the problem; nothing is written then (the output appears complete
or not at all).

Binary layout (big-endian; string = uint32 byte length + UTF-8; bool = one byte):
  settings   int32 H + H bytes: group, launcher, bool hasAction [action],
             defaultLanguage, bool customIcons, bool uninstallNotice,
             bool koreanNotice, string map installAttributes
  languages  int32 count; name, licence, int16 K, K x uint16 LANGID, string map texts
  licences   int32 count; name, id, int32 N + N bytes of UTF-8 RTF
  storage    bool; when true the XML as UTF-8 followed by one zero byte
  shortcuts  int32 count; program, licence, uninstall
  extras     int32 count; file names
"""

import argparse
import json
import os
import re
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from toolkit import SourceError, is_bare_file_name, is_device_name, write_atomically  # noqa: E402
import xml.etree.ElementTree as ElementTree

# Every text key the installer uses; each language must carry exactly these.
TEXT_KEYS = [
    "AlreadyInstalling", "ErrorCreatingDirectory", "ProductName",
    "ErrorLocatingAppDataDirectoy", "ErrorLocatingProgramsDirectory",
    "InstallDialogCaption", "InstallStandard", "ErrorWritingRegistry",
    "ErrorDuringInstallation", "EulaAcceptButton", "EulaDescp", "EulaRejectButton",
    "EulaTitle", "StartMenuLicense", "StartMenuUninstall", "Reinstall",
    "CouldNotExecute_program_errormsg", "ErrorWritingFile",
]
# The reference client's texts (the results of its uninstall), in every language too.
# The sources give its sentences; a table built with --client-texts holds the messages
# made of them (client_messages).
CLIENT_TEXT_KEYS = [
    "ClientUninstalled", "ClientFilesAtRestart", "ClientFilesAtLogon", "ClientFolderKept",
    "ClientUninstallFailed", "ClientUninstallBadSettings", "ClientUninstallNotInstallation",
]
# Punctuation after which the next sentence follows without a space (Chinese, Japanese).
FULL_WIDTH_SENTENCE_ENDS = ("\u3002", "\uFF01", "\uFF1F")
ALL_TEXT_KEYS = TEXT_KEYS + CLIENT_TEXT_KEYS
REFERENCE_LANGUAGE = "en"
SHORTCUT_FIELDS = ["program", "licence", "uninstall"]
# Placeholders of the %-format: % followed by a digit or a letter; %% is a percent sign.
PLACEHOLDER = re.compile(r"%(%|[0-9A-Za-z])")
GROUP_NAME = re.compile(r"^[A-Za-z0-9]*$")
# The texts that name Start-menu entries: the folder and the two shortcut files.
START_MENU_KEYS = ["ProductName", "StartMenuLicense", "StartMenuUninstall"]
# Characters that Windows refuses in a file or folder name.
RESERVED_IN_NAMES = set('\\/:*?"<>|')


def lone_percent(text):
    """True when a % is neither %% nor a placeholder (% and a digit or letter)."""
    i = 0
    while i < len(text):
        if text[i] == "%":
            following = text[i + 1:i + 2]
            if not (following == "%" or (following.isascii() and following.isalnum())):
                return True
            i += 2
        else:
            i += 1
    return False


def start_menu_name_problem(text):
    """Why text, with %1 for the group (letters and digits, possibly none), cannot name a
    Start-menu folder or shortcut file; None when it can."""
    name = text.replace("%1", "")
    if "%" in name:
        return "holds a % other than %1"
    bad = sorted({c for c in name if c in RESERVED_IN_NAMES or ord(c) < 0x20 or ord(c) == 0x7F})
    if bad:
        return "holds " + " ".join(c if c.isprintable() else f"U+{ord(c):04X}" for c in bad)
    if name.strip(" ") == "":
        return "is empty"
    if name.endswith((".", " ")):
        return "ends in a dot or a space"
    if is_device_name(name):
        return "is the name of a Windows device"
    return None


def placeholders(text):
    return sorted({m.group(1).upper() for m in PLACEHOLDER.finditer(text) if m.group(1) != "%"})


def load_json(path):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise SourceError(path, f"cannot be read ({e.strerror})") from None
    try:
        return json.loads(data.decode("utf-8"))
    except UnicodeDecodeError as e:
        raise SourceError(path, f"is not UTF-8 (byte {e.start})") from None
    except json.JSONDecodeError as e:
        raise SourceError(path, f"is not valid JSON (line {e.lineno}, column {e.colno}: {e.msg})") from None


def require(condition, path, problem):
    if not condition:
        raise SourceError(path, problem)


def check_text(value, path, what):
    require(isinstance(value, str), path, f"{what} must be a text")
    try:
        value.encode("utf-8")
    except UnicodeEncodeError:
        raise SourceError(path, f"{what} holds a lone surrogate") from None
    return value


class Writer:
    def __init__(self):
        self.out = bytearray()

    def int32(self, value):
        self.out += struct.pack(">i", value)

    def int16(self, value):
        self.out += struct.pack(">h", value)

    def uint16(self, value):
        self.out += struct.pack(">H", value)

    def boolean(self, value):
        self.out.append(1 if value else 0)

    def raw(self, data):
        self.out += data

    def string(self, text):
        data = text.encode("utf-8")
        self.int32(len(data))
        self.out += data

    def string_map(self, mapping):
        self.int32(len(mapping))
        for key, value in mapping.items():
            self.string(key)
            self.string(value)


def read_settings(sources, args):
    path = os.path.join(sources, "settings.json")
    s = load_json(path)
    require(isinstance(s, dict), path, "must be a JSON object")
    known = {"group", "launcher", "afterInstallAction", "defaultLanguage", "customIcons",
             "uninstallNotice", "koreanNotice", "installAttributes", "extraFiles",
             "storageCheckConfig"}
    for key in s:
        require(key in known, path, f"unknown setting \"{key}\"")
    for key in ("group", "launcher", "defaultLanguage"):
        require(key in s, path, f"the setting \"{key}\" is missing")

    settings = {
        "group": check_text(s["group"], path, "\"group\""),
        "launcher": check_text(s["launcher"], path, "\"launcher\""),
        "afterInstallAction": s.get("afterInstallAction"),
        "defaultLanguage": check_text(s["defaultLanguage"], path, "\"defaultLanguage\""),
        "customIcons": s.get("customIcons", False),
        "uninstallNotice": s.get("uninstallNotice", False),
        "koreanNotice": s.get("koreanNotice", False),
        "installAttributes": s.get("installAttributes", {}),
        "extraFiles": s.get("extraFiles", []),
        "storageCheckConfig": s.get("storageCheckConfig"),
    }
    source_of = {key: path for key in settings}

    # Command-line overrides (the channel variants).
    if args.group is not None:
        settings["group"], source_of["group"] = args.group, "--group"
    for flag, key in (("custom_icons", "customIcons"), ("uninstall_notice", "uninstallNotice"),
                      ("korean_notice", "koreanNotice")):
        value = getattr(args, flag)
        if value is not None:
            settings[key], source_of[key] = value == "on", "--" + flag.replace("_", "-")
    if args.after_install_action is not None:
        settings["afterInstallAction"] = args.after_install_action or None
        source_of["afterInstallAction"] = "--after-install-action"
    if args.default_language is not None:
        settings["defaultLanguage"], source_of["defaultLanguage"] = args.default_language, "--default-language"
    if args.storage_check_config is not None:
        settings["storageCheckConfig"] = args.storage_check_config or None
        source_of["storageCheckConfig"] = "--storage-check-config"
    elif settings["storageCheckConfig"] is not None:
        check_text(settings["storageCheckConfig"], path, "\"storageCheckConfig\"")
        settings["storageCheckConfig"] = os.path.join(sources, settings["storageCheckConfig"])

    require(GROUP_NAME.match(settings["group"]) is not None, source_of["group"],
            f"the group \"{settings['group']}\" may hold only letters and digits")
    require(is_bare_file_name(settings["launcher"]), source_of["launcher"],
            f"the launcher \"{settings['launcher']}\" is not a bare file name")
    action = settings["afterInstallAction"]
    if action is not None:
        check_text(action, source_of["afterInstallAction"], "\"afterInstallAction\"")
        require(action != "" and not any(c.isspace() or c == '"' for c in action),
                source_of["afterInstallAction"], "the after-install action must be one word")
    for key in ("customIcons", "uninstallNotice", "koreanNotice"):
        require(isinstance(settings[key], bool), source_of[key], f"\"{key}\" must be true or false")
    attributes = settings["installAttributes"]
    require(isinstance(attributes, dict), path, "\"installAttributes\" must be an object of texts")
    for key, value in attributes.items():
        check_text(value, path, f"the install attribute \"{key}\"")
    extras = settings["extraFiles"]
    require(isinstance(extras, list), path, "\"extraFiles\" must be a list of file names")
    for name in extras:
        require(is_bare_file_name(name), path, f"the extra file \"{name}\" is not a bare file name")
    return settings


def read_languages(sources):
    path = os.path.join(sources, "languages.json")
    data = load_json(path)
    require(isinstance(data, list) and data, path, "must be a non-empty JSON array of languages")
    languages, seen = [], set()
    for i, entry in enumerate(data):
        where = f"language #{i + 1}"
        require(isinstance(entry, dict), path, f"{where} must be an object")
        for key in entry:
            require(key in ("name", "licence", "langids"), path, f"{where}: unknown field \"{key}\"")
        name = check_text(entry.get("name"), path, f"{where}: \"name\"")
        require(re.match(r"^[a-z]+$", name) is not None, path, f"{where}: the name \"{name}\" must be lower-case letters")
        require(name not in seen, path, f"the language \"{name}\" is listed twice")
        seen.add(name)
        licence = check_text(entry.get("licence"), path, f"language \"{name}\": \"licence\"")
        ids = entry.get("langids")
        require(isinstance(ids, list) and ids, path, f"language \"{name}\": \"langids\" must be a non-empty list")
        require(len(ids) <= 0x7FFF, path, f"language \"{name}\": too many LANGIDs")
        values = []
        for text in ids:
            try:
                value = int(text, 16) if isinstance(text, str) else None
            except ValueError:
                value = None
            require(value is not None and 0 < value <= 0xFFFF, path,
                    f"language \"{name}\": the LANGID {json.dumps(text)} is not a hexadecimal text such as \"0x0409\"")
            values.append(value)
        languages.append({"name": name, "licence": licence, "langids": values})
    return languages


def read_texts(sources, languages):
    texts = {}
    for language in languages:
        path = os.path.join(sources, "lang", language["name"] + ".json")
        data = load_json(path)
        require(isinstance(data, dict), path, "must be a flat JSON object of text key -> text")
        for key in ALL_TEXT_KEYS:
            require(key in data, path, f"the text key \"{key}\" is missing")
        for key, value in data.items():
            require(key in ALL_TEXT_KEYS, path, f"unknown text key \"{key}\"")
            check_text(value, path, f"the text of \"{key}\"")
            require(not lone_percent(value), path,
                    f"the text of \"{key}\" has a lone % (write %% for a percent sign)")
        texts[language["name"]] = {key: data[key] for key in ALL_TEXT_KEYS}
    reference = texts.get(REFERENCE_LANGUAGE)
    if reference is not None:
        for language in languages:
            path = os.path.join(sources, "lang", language["name"] + ".json")
            for key in ALL_TEXT_KEYS:
                mine, theirs = placeholders(texts[language["name"]][key]), placeholders(reference[key])
                require(mine == theirs, path,
                        f"the text of \"{key}\" has the placeholders {' '.join('%' + p for p in mine) or 'none'}, "
                        f"English has {' '.join('%' + p for p in theirs) or 'none'}")
    for language in languages:
        path = os.path.join(sources, "lang", language["name"] + ".json")
        for key in START_MENU_KEYS:
            problem = start_menu_name_problem(texts[language["name"]][key])
            require(problem is None, path, f"the text of \"{key}\" names a Start-menu entry and {problem}")
    return texts


def read_licences(sources, languages):
    path = os.path.join(sources, "licences.json")
    data = load_json(path)
    require(isinstance(data, list) and data, path, "must be a non-empty JSON array of licences")
    licences, names = [], set()
    for i, entry in enumerate(data):
        where = f"licence #{i + 1}"
        require(isinstance(entry, dict), path, f"{where} must be an object")
        for key in entry:
            require(key in ("name", "id"), path, f"{where}: unknown field \"{key}\"")
        name = check_text(entry.get("name"), path, f"{where}: \"name\"")
        require(re.match(r"^[a-z]+$", name) is not None, path, f"{where}: the name \"{name}\" must be lower-case letters")
        require(name not in names, path, f"the licence \"{name}\" is listed twice")
        names.add(name)
        licence_id = check_text(entry.get("id"), path, f"licence \"{name}\": \"id\"")
        require(re.match(r"^[0-9]+\.[a-z]+$", licence_id) is not None, path,
                f"licence \"{name}\": the id \"{licence_id}\" is not version.language (such as 0905190.en)")
        rtf_path = os.path.join(sources, "licences", name + ".rtf")
        try:
            with open(rtf_path, "rb") as f:
                rtf = f.read()
        except OSError as e:
            raise SourceError(rtf_path, f"cannot be read ({e.strerror})") from None
        try:
            rtf.decode("utf-8")
        except UnicodeDecodeError as e:
            raise SourceError(rtf_path, f"is not UTF-8 (byte {e.start})") from None
        require(rtf.lstrip().startswith(b"{\\rtf"), rtf_path, "is not an RTF document")
        licences.append({"name": name, "id": licence_id, "rtf": rtf})
    used = {language["licence"] for language in languages}
    for licence in licences:
        require(licence["name"] in used, path, f"no language uses the licence \"{licence['name']}\"")
    for language in languages:
        require(language["licence"] in names, os.path.join(sources, "languages.json"),
                f"the language \"{language['name']}\" uses the licence \"{language['licence']}\", "
                f"which licences.json does not list")
    return licences


def read_shortcuts(sources):
    path = os.path.join(sources, "shortcuts.json")
    data = load_json(path)
    require(isinstance(data, list), path, "must be a JSON array of shortcut names")
    shortcuts = []
    for i, entry in enumerate(data):
        where = f"entry #{i + 1}"
        require(isinstance(entry, dict) and sorted(entry) == sorted(SHORTCUT_FIELDS), path,
                f"{where} must be an object with exactly \"program\", \"licence\" and \"uninstall\"")
        names = []
        for field in SHORTCUT_FIELDS:
            value = check_text(entry[field], path, f"{where}: \"{field}\"")
            problem = start_menu_name_problem(value)
            require(problem is None, path, f"{where}: \"{field}\" {problem}")
            names.append(value)
        shortcuts.append(names)
    return shortcuts


def check_shortcuts_cover_languages(sources, shortcuts, languages, texts):
    """Every language's Start-menu names are an entry of shortcuts.json, so that the
    uninstaller finds the shortcuts an installation in that language made."""
    entries = {tuple(names) for names in shortcuts}
    for language in languages:
        own = tuple(texts[language["name"]][key] for key in START_MENU_KEYS)
        require(own in entries, os.path.join(sources, "shortcuts.json"),
                f"has no entry with the Start-menu names of the language \"{language['name']}\" "
                f"({', '.join(own)}): add it or bring it in line with lang/{language['name']}.json")


def read_storage_check_config(path):
    if path is None:
        return None
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise SourceError(path, f"cannot be read ({e.strerror})") from None
    require(b"\0" not in data, path, "holds a zero byte")
    try:
        data.decode("utf-8")
        ElementTree.fromstring(data)
    except UnicodeDecodeError as e:
        raise SourceError(path, f"is not UTF-8 (byte {e.start})") from None
    except ElementTree.ParseError as e:
        raise SourceError(path, f"is not well-formed XML ({e})") from None
    return data


def then(first, second):
    """Two sentences as one text: a space between them, unless the first ends in
    full-width punctuation."""
    return first + ("" if first.endswith(FULL_WIDTH_SENTENCE_ENDS) else " ") + second


def client_messages(texts):
    """The client's messages, by the keys it looks up, from one language's sentences:
    removed, then what waits for the restart and for the logon (each, both or neither),
    each of those again with the folders kept for others' files (key + "FolderKept");
    failed; a bad settings file; not the installation."""
    removed = texts["ClientUninstalled"]
    at_restart, at_logon = texts["ClientFilesAtRestart"], texts["ClientFilesAtLogon"]
    messages = {}
    for key, text in (("ClientUninstalled", removed),
                      ("ClientUninstalledAtRestart", then(removed, at_restart)),
                      ("ClientUninstalledAtLogon", then(removed, at_logon)),
                      ("ClientUninstalledAtRestartAndLogon", then(then(removed, at_restart), at_logon))):
        messages[key] = text
        messages[key + "FolderKept"] = then(text, texts["ClientFolderKept"])
    for key in ("ClientUninstallFailed", "ClientUninstallBadSettings", "ClientUninstallNotInstallation"):
        messages[key] = texts[key]
    return messages


WEB_HOST_TOKEN = "@VENDOR_WEB_HOST@"


def substitute_web_host(texts, licences, host):
    """The vendor's web host is a build setting: the sources name it by a token."""
    if not re.match(r"^[A-Za-z0-9.-]+$", host):
        raise SourceError("--vendor-web-host", f"\"{host}\" is not a host name")
    for language in texts.values():
        for key, value in language.items():
            language[key] = value.replace(WEB_HOST_TOKEN, host)
    for licence in licences:
        licence["rtf"] = licence["rtf"].replace(WEB_HOST_TOKEN.encode("ascii"), host.encode("ascii"))


def build(sources, args):
    settings = read_settings(sources, args)
    languages = read_languages(sources)
    require(any(l["name"] == settings["defaultLanguage"] for l in languages), os.path.join(sources, "settings.json"),
            f"the default language \"{settings['defaultLanguage']}\" is not in languages.json")
    texts = read_texts(sources, languages)
    licences = read_licences(sources, languages)
    shortcuts = read_shortcuts(sources)
    check_shortcuts_cover_languages(sources, shortcuts, languages, texts)
    substitute_web_host(texts, licences, args.vendor_web_host)
    storage = read_storage_check_config(settings["storageCheckConfig"])

    block = Writer()
    block.string(settings["group"])
    block.string(settings["launcher"])
    block.boolean(settings["afterInstallAction"] is not None)
    if settings["afterInstallAction"] is not None:
        block.string(settings["afterInstallAction"])
    block.string(settings["defaultLanguage"])
    block.boolean(settings["customIcons"])
    block.boolean(settings["uninstallNotice"])
    block.boolean(settings["koreanNotice"])
    block.string_map(settings["installAttributes"])

    out = Writer()
    out.int32(len(block.out))
    out.raw(block.out)
    out.int32(len(languages))
    for language in languages:
        out.string(language["name"])
        out.string(language["licence"])
        out.int16(len(language["langids"]))
        for value in language["langids"]:
            out.uint16(value)
        own = texts[language["name"]]
        installer = {key: own[key] for key in TEXT_KEYS}
        out.string_map({**installer, **client_messages(own)} if args.client_texts else installer)
    out.int32(len(licences))
    for licence in licences:
        out.string(licence["name"])
        out.string(licence["id"])
        out.int32(len(licence["rtf"]))
        out.raw(licence["rtf"])
    out.boolean(storage is not None)
    if storage is not None:
        out.raw(storage)
        out.raw(b"\0")
    out.int32(len(shortcuts))
    for names in shortcuts:
        for name in names:
            out.string(name)
    out.int32(len(settings["extraFiles"]))
    for name in settings["extraFiles"]:
        out.string(name)
    return bytes(out.out)


def parse_arguments(argv):
    p = argparse.ArgumentParser(description="Builds the binary text table from its sources.")
    p.add_argument("--sources", required=True, help="directory with settings.json, languages.json, ...")
    p.add_argument("--output", required=True, help="the text table file to write")
    p.add_argument("--group", help="override the group name (for example TEST)")
    p.add_argument("--custom-icons", choices=("on", "off"))
    p.add_argument("--uninstall-notice", choices=("on", "off"))
    p.add_argument("--korean-notice", choices=("on", "off"))
    p.add_argument("--after-install-action", help="override the action; an empty value removes it")
    p.add_argument("--default-language")
    p.add_argument("--vendor-web-host", default="www.quenbrook.example",
                   help="the vendor's web host, put where the sources say " + WEB_HOST_TOKEN)
    p.add_argument("--storage-check-config", help="XML file of the storage check; an empty value removes it")
    p.add_argument("--client-texts", action="store_true",
                   help="hold the reference client's messages too (the table the client embeds)")
    return p.parse_args(argv)


def main(argv=None):
    args = parse_arguments(argv)
    try:
        data = build(args.sources, args)
    except SourceError as e:
        print(f"make_texttable: error: {e}", file=sys.stderr)
        return 1
    write_atomically(args.output, data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
