#!/usr/bin/env python3
"""Checks that programs import only what the oldest supported Windows exports.

Windows' loader refuses a program whose import table names a function that a system DLL
lacks, before the program's first instruction runs; Wine's DLLs export the functions of
every version, so no run under Wine shows it. This check reads the import directory of
each PE file itself and holds it against an allow-list, allowed_imports.txt beside this
script: every DLL and function that the programs may import, each with the oldest
Windows that exports it, reviewed by hand. An import passes only when that list names
it with a Windows no newer than the oldest given. Everything else fails:

- a function the list does not name (a new import fails until it is reviewed and added);
- a function the list names with a newer Windows;
- a function of a DLL the list does not name;
- an import by ordinal (ordinals are no promise across versions);
- a delay-load import (the delay-load directory: its DLL is found by the search path at
  the first call, not from the system folder, and its functions are not checked by the
  loader at start).

The image's subsystem version, which the loader also compares with its own, must not be
above the oldest Windows either.

    check_imports.py --oldest 2000sp4 PROGRAM...     exit 1 and one line per fault
    check_imports.py --list PROGRAM                  the imports, "DLL!function" a line
    check_imports.py --oldest 2000sp4 --unused PROGRAM...
                                                     also names the list's entries that
                                                     none of the programs imports
"""

import argparse
import os
import re
import struct
import sys

# Windows versions as NTDDI numbers (major, minor, service pack in the high byte of the
# low word) with their names.
VERSIONS = {
    "2000": (0x05000000, "Windows 2000"),
    "2000sp4": (0x05000400, "Windows 2000 SP4"),
    "xp": (0x05010000, "Windows XP"),
    "xpsp1": (0x05010100, "Windows XP SP1"),
    "xpsp2": (0x05010200, "Windows XP SP2"),
    "xpsp3": (0x05010300, "Windows XP SP3"),
    "2003": (0x05020000, "Windows Server 2003"),
    "vista": (0x06000000, "Windows Vista"),
    "7": (0x06010000, "Windows 7"),
    "8": (0x06020000, "Windows 8"),
    "10": (0x0A000000, "Windows 10"),
}

DEFAULT_ALLOWED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "allowed_imports.txt")

IMPORT_DIRECTORY = 1
DELAY_IMPORT_DIRECTORY = 13


class PeError(Exception):
    """The file is not a PE image this check can read."""


class ListError(Exception):
    """The allow-list cannot be read: the message names the file, the line and the problem."""


class PeImage:
    """The headers, sections and data directories of one PE file, read without trust:
    every read is bounded by the file."""

    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            self.data = f.read()
        if self.data[:2] != b"MZ":
            raise PeError(f"{path}: no MZ header")
        (pe_offset,) = self.unpack("<I", 0x3C)
        if self.unpack("<4s", pe_offset)[0] != b"PE\0\0":
            raise PeError(f"{path}: no PE signature")
        _, section_count, _, _, _, optional_size, _ = self.unpack("<HHIIIHH", pe_offset + 4)
        optional = pe_offset + 24
        (magic,) = self.unpack("<H", optional)
        if magic == 0x10B:
            self.wide, directories = False, optional + 96
            (self.image_base,) = self.unpack("<I", optional + 28)
        elif magic == 0x20B:
            self.wide, directories = True, optional + 112
            (self.image_base,) = self.unpack("<Q", optional + 24)
        else:
            raise PeError(f"{path}: unknown optional header magic {magic:#x}")
        self.subsystem_version = self.unpack("<HH", optional + 48)
        (directory_count,) = self.unpack("<I", directories - 4)
        self.directories = [self.unpack("<II", directories + 8 * i) for i in range(min(directory_count, 16))]
        self.sections = []
        table = optional + optional_size
        for index in range(section_count):
            _, virtual_size, virtual_address, raw_size, raw_offset = self.unpack("<8sIIII", table + 40 * index)
            self.sections.append((virtual_address, max(virtual_size, raw_size), raw_offset, raw_size))

    def unpack(self, fmt, offset):
        size = struct.calcsize(fmt)
        if offset < 0 or offset + size > len(self.data):
            raise PeError(f"{self.path}: truncated at offset {offset:#x}")
        return struct.unpack_from(fmt, self.data, offset)

    def directory(self, index):
        """(rva, size) of a data directory; (0, 0) when the image has none."""
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def offset_of(self, rva):
        for address, size, raw_offset, raw_size in self.sections:
            if address <= rva < address + size:
                if rva - address >= raw_size:
                    raise PeError(f"{self.path}: RVA {rva:#x} lies in no file data")
                return raw_offset + rva - address
        raise PeError(f"{self.path}: RVA {rva:#x} lies in no section")

    def text_at(self, rva):
        start = self.offset_of(rva)
        end = self.data.find(b"\0", start)
        if end < 0:
            raise PeError(f"{self.path}: unterminated name at RVA {rva:#x}")
        return self.data[start:end].decode("ascii", "replace")

    def thunks(self, dll, rva, base=0):
        """The (dll, function) of a lookup table at `rva`; an ordinal is "#<ordinal>". The
        entries are RVAs, or addresses when `base` (the image base) is given."""
        found = []
        entry = self.offset_of(rva)
        step, ordinal_flag, fmt = (8, 1 << 63, "<Q") if self.wide else (4, 1 << 31, "<I")
        while True:
            (value,) = self.unpack(fmt, entry)
            if value == 0:
                return found
            if value & ordinal_flag:
                found.append((dll, f"#{value & 0xFFFF}"))
            else:
                found.append((dll, self.text_at(((value - base) & 0x7FFFFFFF) + 2)))
            entry += step


def read_subsystem_version(path):
    """The (major, minor) subsystem version of the PE file at `path`: Windows' loader
    refuses an image whose subsystem version is above its own version."""
    return PeImage(path).subsystem_version


def read_imports(path, image=None):
    """The imports of the PE file at `path`: a list of (dll, function) in table order;
    a function imported by ordinal is "#<ordinal>". Raises PeError on a malformed file."""
    image = image or PeImage(path)
    import_rva, import_size = image.directory(IMPORT_DIRECTORY)
    if import_rva == 0 or import_size == 0:
        return []
    imports = []
    descriptor = image.offset_of(import_rva)
    while True:
        lookup, _, _, name_rva, thunk = image.unpack("<IIIII", descriptor)
        if lookup == 0 and name_rva == 0 and thunk == 0:
            return imports
        imports.extend(image.thunks(image.text_at(name_rva), lookup or thunk))
        descriptor += 20


def read_delay_imports(path, image=None):
    """The delay-load imports of the PE file at `path`, as read_imports gives them. The
    descriptors of Visual C++ 6 hold addresses instead of RVAs (attribute bit 0 clear)."""
    image = image or PeImage(path)
    delay_rva, delay_size = image.directory(DELAY_IMPORT_DIRECTORY)
    if delay_rva == 0 or delay_size == 0:
        return []
    imports = []
    descriptor = image.offset_of(delay_rva)
    while True:
        attributes, name, _, _, names, _, _, _ = image.unpack("<8I", descriptor)
        if name == 0:
            return imports
        base = 0 if attributes & 1 else image.image_base
        dll = image.text_at(name - base)
        if names == 0:
            imports.append((dll, "(no name table)"))
        else:
            imports.extend(image.thunks(dll, names - base, base))
        descriptor += 32


LIST_LINE = re.compile(r"^(?P<function>[A-Za-z_?@$][A-Za-z0-9_?@$]*)\s+(?P<version>\S+)$")


def read_allowed(path):
    """The allow-list: {lower-case DLL name: {function: version name}}. The file holds a
    "[dll]" line before each DLL's functions and one "function version" line per
    function; "#" starts a comment."""
    allowed = {}
    current = None
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError as error:
        raise ListError(f"{path}: {error.strerror}") from None
    for number, raw in enumerate(lines, 1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        if line.startswith("[") and line.endswith("]"):
            dll = line[1:-1].strip().lower()
            if not dll.endswith(".dll") or dll in allowed:
                raise ListError(f"{path}:{number}: {'a second' if dll in allowed else 'no'} DLL section {line}")
            current = allowed[dll] = {}
            continue
        match = LIST_LINE.match(line)
        if not match:
            raise ListError(f"{path}:{number}: not a \"function version\" line: {raw.strip()}")
        if current is None:
            raise ListError(f"{path}:{number}: a function before the first [dll] line")
        function, version = match.group("function"), match.group("version")
        if version not in VERSIONS:
            raise ListError(f"{path}:{number}: unknown Windows version {version} (known: {', '.join(VERSIONS)})")
        if function in current:
            raise ListError(f"{path}:{number}: {function} is listed twice")
        current[function] = version
    return allowed


def faults(imports, delay_imports, allowed, oldest, list_name):
    """One text per import of `imports` and `delay_imports` that fails the check."""
    found = []
    oldest_number, oldest_name = VERSIONS[oldest]
    for dll, function in imports:
        functions = allowed.get(dll.lower())
        if function.startswith("#"):
            found.append(f"imports {dll}!{function} by ordinal: an ordinal is no promise across Windows "
                         f"versions; import it by name")
        elif functions is None:
            found.append(f"imports {dll}!{function}, but {list_name} names no DLL {dll}: the programs "
                         f"import only KnownDLLs and load every other DLL from the system folder at run time")
        elif function not in functions:
            found.append(f"imports {dll}!{function}, which {list_name} does not name: find the oldest Windows "
                         f"that exports it and add it, or look it up at run time (platform/optional_win.h)")
        elif VERSIONS[functions[function]][0] > oldest_number:
            found.append(f"imports {dll}!{function}, which {oldest_name} lacks "
                         f"({VERSIONS[functions[function]][1]} and later)")
    for dll, function in delay_imports:
        found.append(f"delay-loads {dll}!{function}: a delay-loaded DLL is found by the search path at the "
                     f"first call; import it, or load it from the system folder (platform/optional_win.h)")
    return found


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--oldest", choices=sorted(VERSIONS), help="the oldest Windows the programs must load on")
    parser.add_argument("--allowed", default=DEFAULT_ALLOWED,
                        help="the allow-list of DLLs and functions (default %(default)s)")
    parser.add_argument("--list", action="store_true", help="print the imports instead of checking them")
    parser.add_argument("--unused", action="store_true",
                        help="also print the entries of the list that none of the programs imports")
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args(argv)

    try:
        images = [(program, PeImage(program)) for program in args.programs]
        tables = [(program, image.subsystem_version, read_imports(program, image), read_delay_imports(program, image))
                  for program, image in images]
    except (OSError, PeError) as error:
        print(f"check_imports: {error}", file=sys.stderr)
        return 2
    if args.list:
        for _, _, imports, delay_imports in tables:
            for dll, function in imports:
                print(f"{dll}!{function}")
            for dll, function in delay_imports:
                print(f"delay-load {dll}!{function}")
        return 0
    if not args.oldest:
        parser.error("--oldest is needed unless --list is given")
    try:
        allowed = read_allowed(args.allowed)
    except ListError as error:
        print(f"check_imports: {error}", file=sys.stderr)
        return 2
    list_name = os.path.basename(args.allowed)
    oldest_number, oldest_name = VERSIONS[args.oldest]
    oldest_version = (oldest_number >> 24, (oldest_number >> 16) & 0xFF)
    failed = False
    for program, subsystem, imports, delay_imports in tables:
        if not imports:
            print(f"{program}: no import table")
            failed = True
            continue
        found = faults(imports, delay_imports, allowed, args.oldest, list_name)
        if subsystem > oldest_version:
            found.append(f"subsystem version {subsystem[0]}.{subsystem[1]}, which {oldest_name} "
                         f"({oldest_version[0]}.{oldest_version[1]}) refuses to load")
        for text in found:
            print(f"{program}: {text}")
        if found:
            failed = True
        else:
            print(f"{os.path.basename(program)}: {len(imports)} imports, all named in {list_name} and in "
                  f"{oldest_name}; subsystem version {subsystem[0]}.{subsystem[1]}")
    if args.unused:
        imported = {(dll.lower(), function) for _, _, imports, _ in tables for dll, function in imports}
        for dll, functions in sorted(allowed.items()):
            for function, version in sorted(functions.items()):
                if VERSIONS[version][0] <= oldest_number and (dll, function) not in imported:
                    print(f"{list_name}: {dll}!{function} is imported by none of the programs")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
