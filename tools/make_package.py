#!/usr/bin/env python3
"""Builds the installer's file package from a payload folder and an entry list.

The entry list (JSON) gives the entries in package order:
  [{"name": "tiv-1002012-0-marker.txt", "time": "2026-12-10T09:30:00Z",
    "source": "marker.txt"}, ...]
- "name":   the file name in the installation directory: a bare file name.
- "time":   the last-write time, as an ISO 8601 UTC text (ending in Z), as
            milliseconds since 1970, or null for none (stored as -1).
- "source": a file relative to the payload folder, or
  "zip":    a folder relative to the payload folder, packed into a zip archive
            (stored, sorted names, every member stamped with the entry's time), or
  neither:  the file is given on the command line with --file NAME=PATH (built
            files such as DLLs and the client executable).
--file also replaces the source of any listed entry. The output is a function of the
inputs only, so the same inputs give the same bytes.

With --module-folder DIR instead of --payload and --list, the package is made from a
folder of one module's files and its module.xml, as an integrator's build output lies:
  <module name="tiv" version="1002012" index="0"> <file name="a.dll"/> ... </module>
Every file that module.xml lists becomes the entry "name-version-index-file" with the
file's own modification time, in the listed order, then module.xml itself as
"name-version-index-module.xml"; then the launcher (--launcher NAME=PATH: the folder's
own NAME when it holds one, else PATH). Refused, with the file and the problem named:
anything in the folder that is not a plain file, a file that module.xml does not list,
a listed file that is missing, and a package over 2 GiB.

With --package FILE the package is an existing one (a package.bin), read as it is; with
--compress it is converted to the compressed form.

Package layout (big-endian): per entry uint32 name length, UTF-8 name, int64 time in
milliseconds (-1 = none), uint32 data length, the data. No header, no count.

--compress writes the compressed form instead (RCDATA 10701, src/data/compressed_package.h):
the package's bytes as one .xz stream with the CRC32 check, filtered with x86 BCJ and
then LZMA2 (preset 9 extreme, pb=1, nice_len=128) with a dictionary of at most --dictionary bytes (default and
largest: 7 MiB, as far back as the installer's decoder holds, named 8 MiB in the header;
smaller for a smaller package).
"""

import argparse
import datetime
import io
import json
import lzma
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from toolkit import SourceError, is_bare_file_name, write_atomically  # noqa: E402
import zipfile
from xml.etree import ElementTree

ZIP_EPOCH = (1980, 1, 1, 0, 0, 0)
# The installer reads the package as one resource through 32-bit signed offsets.
MAX_PACKAGE = 2 ** 31 - 1
# As far back as the installer's decoder holds (kPackageWindow): the encoder keeps its
# matches within it, and names 8 MiB in the header, the next size LZMA2 can name; the
# smallest dictionary that LZMA2 has.
MAX_DICTIONARY = 7 << 20
MIN_DICTIONARY = 4096


def dictionary_size(package_size, largest=MAX_DICTIONARY):
    """The dictionary for a package: the smallest size LZMA2 can name (2^n or 3 * 2^(n-1))
    that holds the whole package, but no more than `largest` (which LZMA2 need not be able
    to name). A larger one would cost the installer memory and gain nothing."""
    size = MIN_DICTIONARY
    while size < package_size and size < largest:
        half = size // 2 if size & (size - 1) == 0 else size // 3
        size = size * 3 // 2 if size & (size - 1) == 0 else half * 4
    return min(size, largest)


def compress(package, largest=MAX_DICTIONARY):
    """The compressed form of a package: one .xz stream (see the module docstring).
    The payload is mostly x86 code and archives. One position bit (pb=1) instead of the
    default two, and matches taken as good enough at 128 bytes (nice_len) instead of
    273: on payloads of Wine's own 32-bit DLLs and a zip (bench/installer_bench.py) 0.4 %
    smaller than pb=0 with the preset's nice_len (11.1 MB: 2,719,644 to 2,708,568 bytes;
    70.1 MB: 15,853,992 to 15,796,152), with the same decoder and speed."""
    filters = [{"id": lzma.FILTER_X86},
               {"id": lzma.FILTER_LZMA2, "preset": 9 | lzma.PRESET_EXTREME, "pb": 1, "nice_len": 128,
                "dict_size": dictionary_size(len(package), largest)}]
    return lzma.compress(package, format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC32, filters=filters)


def parse_time(value, where, list_path):
    if value is None:
        return -1
    if isinstance(value, bool):
        raise SourceError(list_path, f"{where}: the time must be a UTC text, milliseconds or null")
    if isinstance(value, int):
        if not -1 <= value < 2 ** 63:
            raise SourceError(list_path, f"{where}: the time {value} is out of range")
        return value
    if isinstance(value, str) and value.endswith("Z"):
        try:
            moment = datetime.datetime.fromisoformat(value[:-1]).replace(tzinfo=datetime.timezone.utc)
        except ValueError:
            moment = None
        if moment is not None:
            epoch = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
            delta = moment - epoch
            return (delta.days * 86400 + delta.seconds) * 1000 + delta.microseconds // 1000
    raise SourceError(list_path, f"{where}: the time {json.dumps(value)} is not a UTC text such as "
                                 f"\"2026-12-10T09:30:00Z\", milliseconds or null")


def read_file(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as e:
        raise SourceError(path, f"cannot be read ({e.strerror})") from None


def zip_folder(folder, millis):
    if not os.path.isdir(folder):
        raise SourceError(folder, "is not a folder")
    if millis >= 0:
        moment = datetime.datetime.fromtimestamp(millis / 1000, tz=datetime.timezone.utc)
        stamp = max((moment.year, moment.month, moment.day, moment.hour, moment.minute, moment.second), ZIP_EPOCH)
    else:
        stamp = ZIP_EPOCH
    members = []
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            full = os.path.join(root, name)
            members.append((os.path.relpath(full, folder).replace(os.sep, "/"), full))
    if not members:
        raise SourceError(folder, "holds no files to pack")
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_STORED) as archive:
        for arcname, full in members:
            info = zipfile.ZipInfo(arcname, date_time=stamp)
            info.external_attr = 0o644 << 16
            info.create_system = 0
            archive.writestr(info, read_file(full))
    return out.getvalue()


def entry_header(name, millis, size):
    encoded = name.encode("utf-8")
    return struct.pack(">I", len(encoded)) + encoded + struct.pack(">q", millis) + struct.pack(">I", size)


def check_total(total, name, where):
    if total > MAX_PACKAGE:
        raise SourceError(where, f"with \"{name}\" the package would hold {total} bytes, more than the "
                                 f"2 GiB ({MAX_PACKAGE} bytes) that an installer can carry")


def module_files(folder, launcher_name):
    """[(entry name, path, time in ms)] of a module folder, checked (see the module docstring)."""
    if not os.path.isdir(folder):
        raise SourceError(folder, "is not a folder")
    xml_path = os.path.join(folder, "module.xml")
    if not os.path.isfile(xml_path):
        raise SourceError(folder, "holds no module.xml (<module name=\"...\" version=\"...\" index=\"...\"> "
                                  "with one <file name=\"...\"/> per file of the folder)")
    try:
        root = ElementTree.parse(xml_path).getroot()
    except ElementTree.ParseError as e:
        raise SourceError(xml_path, f"is not well-formed XML ({e})") from None
    if root.tag != "module":
        raise SourceError(xml_path, f"the root element is <{root.tag}>, not <module>")
    module = root.get("name", "")
    version, index = root.get("version", ""), root.get("index", "")
    if not is_bare_file_name(module) or "-" in module:
        raise SourceError(xml_path, f"the module name {json.dumps(module)} must be a plain name without \"-\"")
    for label, value in (("version", version), ("index", index)):
        if not value.isascii() or not value.isdigit():
            raise SourceError(xml_path, f"the module {label} {json.dumps(value)} is not a decimal number")
    prefix = f"{module}-{version}-{index}-"
    listed, seen = [], set()
    for element in root:
        if element.tag != "file":
            raise SourceError(xml_path, f"<{element.tag}> in <module>: only <file name=\"...\"/> is allowed")
        name = element.get("name")
        if not is_bare_file_name(name):
            raise SourceError(xml_path, f"the file name {json.dumps(name)} is not a plain file name")
        if name.lower() in seen or name.lower() in ("module.xml", launcher_name.lower()):
            raise SourceError(xml_path, f"\"{name}\" is listed twice (module.xml and the launcher are added by the build)")
        seen.add(name.lower())
        listed.append(name)
    present = {}
    with os.scandir(folder) as it:
        for item in sorted(it, key=lambda e: e.name):
            path = os.path.join(folder, item.name)
            if item.name == "module.xml":
                continue
            if not item.is_file():
                kind = "a folder" if item.is_dir() else "a broken link" if item.is_symlink() else "not a regular file"
                raise SourceError(path, f"is {kind}, not a plain file: the package holds the module's plain files "
                                        "only (pack a folder of data files into one archive file)")
            if not is_bare_file_name(item.name):
                raise SourceError(path, "is not a plain file name that Windows can create")
            if item.name.lower() != launcher_name.lower():
                present[item.name.lower()] = item.name
    for name in listed:
        if name.lower() not in present:
            raise SourceError(os.path.join(folder, name), "is listed in module.xml but is not in the folder")
    for key, name in present.items():
        if key not in seen:
            raise SourceError(xml_path, f"does not list \"{name}\", which is in the folder")
    out = []
    for name in listed + ["module.xml"]:
        path = os.path.join(folder, present.get(name.lower(), name))
        out.append((prefix + name, path, os.stat(path).st_mtime_ns // 1_000_000))
    return out


def build_module_folder(folder, launcher, skip_missing):
    launcher_name, launcher_path = launcher if launcher else (None, None)
    files = module_files(folder, launcher_name or "")
    if launcher_name:
        own = os.path.join(folder, launcher_name)
        path = own if os.path.isfile(own) else launcher_path
        if path and os.path.isfile(path):
            files.append((launcher_name, path, os.stat(path).st_mtime_ns // 1_000_000))
        elif not skip_missing:
            raise SourceError(folder, f"holds no launcher {launcher_name} and the build gave none")
    total = 0
    for name, path, millis in files:  # sizes first: nothing is read when the total is too large
        total += len(entry_header(name, millis, 0)) + os.stat(path).st_size
        check_total(total, name, path)
    out = bytearray()
    for name, path, millis in files:
        data = read_file(path)
        out += entry_header(name, millis, len(data)) + data
    return bytes(out)


def build(payload, list_path, files, skip_missing):
    try:
        entries = json.loads(read_file(list_path).decode("utf-8"))
    except (UnicodeDecodeError, json.JSONDecodeError) as e:
        raise SourceError(list_path, f"is not valid UTF-8 JSON ({e})") from None
    if not isinstance(entries, list) or not entries:
        raise SourceError(list_path, "must be a non-empty JSON array of entries")
    unused = dict(files)
    seen = set()
    out = bytearray()
    for i, entry in enumerate(entries):
        where = f"entry #{i + 1}"
        if not isinstance(entry, dict):
            raise SourceError(list_path, f"{where} must be an object")
        for key in entry:
            if key not in ("name", "time", "source", "zip"):
                raise SourceError(list_path, f"{where}: unknown field \"{key}\"")
        name = entry.get("name")
        if not is_bare_file_name(name):
            raise SourceError(list_path, f"{where}: the entry name {json.dumps(name)} is not a bare file name")
        if name.lower() in seen:
            raise SourceError(list_path, f"the entry name \"{name}\" is listed twice")
        seen.add(name.lower())
        millis = parse_time(entry.get("time"), f"entry \"{name}\"", list_path)
        if "source" in entry and "zip" in entry:
            raise SourceError(list_path, f"entry \"{name}\": give \"source\" or \"zip\", not both")
        if name in files:
            data = read_file(unused.pop(name))
        elif "source" in entry:
            data = read_file(os.path.join(payload, entry["source"]))
        elif "zip" in entry:
            data = zip_folder(os.path.join(payload, entry["zip"]), millis)
        elif skip_missing:
            print(f"make_package: note: no file for \"{name}\"; the entry is left out", file=sys.stderr)
            continue
        else:
            raise SourceError(list_path, f"entry \"{name}\" has no source; give it with --file {name}=PATH")
        check_total(len(out) + len(entry_header(name, millis, 0)) + len(data), name, list_path)
        out += entry_header(name, millis, len(data)) + data
    for name in unused:
        raise SourceError("--file", f"\"{name}\" is not an entry of {list_path}")
    return bytes(out)


def parse_launcher_option(text):
    name, sep, path = text.partition("=")
    if not sep or not is_bare_file_name(name):
        raise argparse.ArgumentTypeError(f"--launcher takes NAME=PATH (PATH may be empty), not {text!r}")
    return name, path


def parse_file_option(text):
    name, sep, path = text.partition("=")
    if not sep or not name or not path:
        raise argparse.ArgumentTypeError(f"--file takes NAME=PATH, not {text!r}")
    return name, path


def main(argv=None):
    p = argparse.ArgumentParser(description="Builds the file package from a payload folder.")
    p.add_argument("--payload", help="the payload folder (with --list)")
    p.add_argument("--list", help="the entry list (JSON)")
    p.add_argument("--module-folder", help="a folder of one module's files and its module.xml (instead of --payload)")
    p.add_argument("--launcher", type=parse_launcher_option, metavar="NAME=PATH",
                   help="with --module-folder: the launcher's file name and the build's launcher")
    p.add_argument("--package", help="an existing package file (instead of --payload or --module-folder)")
    p.add_argument("--output", required=True, help="the package file to write")
    p.add_argument("--compress", action="store_true",
                   help="write the compressed form (RCDATA 10701) instead of the stored package")
    p.add_argument("--dictionary", type=int, default=MAX_DICTIONARY, metavar="BYTES",
                   help=f"with --compress: the largest LZMA2 dictionary (at most {MAX_DICTIONARY})")
    p.add_argument("--file", action="append", default=[], type=parse_file_option, metavar="NAME=PATH",
                   help="the file of an entry (replaces its listed source)")
    p.add_argument("--skip-missing", action="store_true",
                   help="leave out entries whose file is neither listed nor given")
    args = p.parse_args(argv)
    files = {}
    for name, path in args.file:
        if name in files:
            print(f"make_package: error: --file: \"{name}\" is given twice", file=sys.stderr)
            return 1
        files[name] = path
    if [bool(args.module_folder), bool(args.payload or args.list), bool(args.package)].count(True) != 1:
        p.error("give --module-folder, --package, or --payload with --list")
    if not MIN_DICTIONARY <= args.dictionary <= MAX_DICTIONARY:
        p.error(f"--dictionary must lie between {MIN_DICTIONARY} and {MAX_DICTIONARY} bytes")
    if args.payload and not args.list or args.list and not args.payload:
        p.error("--payload and --list go together")
    try:
        if args.package:
            data = read_file(args.package)
            check_total(len(data), os.path.basename(args.package), args.package)
        elif args.module_folder:
            data = build_module_folder(args.module_folder, args.launcher, args.skip_missing)
        else:
            data = build(args.payload, args.list, files, args.skip_missing)
    except SourceError as e:
        print(f"make_package: error: {e}", file=sys.stderr)
        return 1
    write_atomically(args.output, compress(data, args.dictionary) if args.compress else data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
