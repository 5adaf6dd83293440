#!/usr/bin/env python3
"""Checks that programs import only functions that the oldest supported Windows exports.

Windows' loader refuses a program whose import table names a function that a system DLL
lacks, before the program's first instruction runs; Wine's DLLs export the functions of
every version, so no run under Wine shows it. This check reads the import directory of
each PE file itself and fails on every imported function that is newer than the oldest
Windows given.

What is newer comes from the MinGW-w64 headers: they are preprocessed with _WIN32_WINNT,
WINVER and NTDDI_VERSION at the oldest version and at the newest, and every function
declared only in the latter is newer. The C runtime's headers are read the same way,
with __MSVCRT_VERSION__ at the runtime of the oldest Windows and at a newer one. A few
functions are declared without a version guard; they are listed in UNGUARDED with the
minimum version that Microsoft's documentation gives. The image's subsystem version, which
the loader also compares with its own, must not be above the oldest Windows either.

    check_imports.py --oldest 2000sp4 PROGRAM...     exit 1 and one line per newer import
    check_imports.py --list PROGRAM                  the imports, "DLL!function" a line
"""

import argparse
import functools
import os
import re
import shutil
import struct
import subprocess
import sys

# Windows versions as NTDDI numbers (major, minor, service pack in the high byte of the
# low word), with the _WIN32_WINNT value of each and the msvcrt.dll version it ships.
VERSIONS = {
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
NEWEST = "10"

# Functions the headers declare without a version guard (or behind a guard of another
# kind), with their documented minimum client version.
UNGUARDED = {
    "AddVectoredExceptionHandler": "xp",
    "RemoveVectoredExceptionHandler": "xp",
    "AddVectoredContinueHandler": "2003",
    "RemoveVectoredContinueHandler": "2003",
    "GetNativeSystemInfo": "xp",
    "GetModuleHandleExA": "xp",
    "GetModuleHandleExW": "xp",
    "SetDllDirectoryA": "xpsp1",
    "SetDllDirectoryW": "xpsp1",
    "GetDllDirectoryA": "xpsp1",
    "GetDllDirectoryW": "xpsp1",
    "SetDefaultDllDirectories": "8",
    "AddDllDirectory": "8",
    "RemoveDllDirectory": "8",
    "IsWow64Process": "xpsp2",
    "GetTickCount64": "vista",
    "CreateProcessWithTokenW": "2003",
    "SHGetKnownFolderPath": "vista",
    # psapi.h maps its names to these kernel32 ones when PSAPI_VERSION is 2.
    "K32EmptyWorkingSet": "7",
    "K32EnumDeviceDrivers": "7",
    "K32EnumPageFilesA": "7",
    "K32EnumPageFilesW": "7",
    "K32EnumProcessModules": "7",
    "K32EnumProcessModulesEx": "7",
    "K32EnumProcesses": "7",
    "K32GetDeviceDriverBaseNameA": "7",
    "K32GetDeviceDriverBaseNameW": "7",
    "K32GetDeviceDriverFileNameA": "7",
    "K32GetDeviceDriverFileNameW": "7",
    "K32GetMappedFileNameA": "7",
    "K32GetMappedFileNameW": "7",
    "K32GetModuleBaseNameA": "7",
    "K32GetModuleBaseNameW": "7",
    "K32GetModuleFileNameExA": "7",
    "K32GetModuleFileNameExW": "7",
    "K32GetModuleInformation": "7",
    "K32GetPerformanceInfo": "7",
    "K32GetProcessImageFileNameA": "7",
    "K32GetProcessImageFileNameW": "7",
    "K32GetProcessMemoryInfo": "7",
    "K32GetWsChanges": "7",
    "K32GetWsChangesEx": "7",
    "K32InitializeProcessForWsWatch": "7",
    "K32QueryWorkingSet": "7",
    "K32QueryWorkingSetEx": "7",
}

# Functions of msvcrt.dll that came with the runtime of Visual C++ 7.0 (Windows XP's
# msvcrt.dll) or later, which the runtime headers do not guard; every "_s" function
# (the secure runtime) is Vista's too.
CRT_UNGUARDED = {
    "__iob_func": "xp", "___lc_codepage_func": "xp", "___lc_handle_func": "xp", "___mb_cur_max_func": "xp",
    "_aligned_malloc": "xp", "_aligned_free": "xp", "_aligned_realloc": "xp", "_aligned_offset_malloc": "xp",
    "_scprintf": "xp", "_scwprintf": "xp", "_vscprintf": "xp", "_vscwprintf": "xp",
    "_strtoi64": "xp", "_strtoui64": "xp", "_wcstoi64": "xp", "_wcstoui64": "xp",
    "_ctime64": "xp", "_time64": "xp", "_localtime64": "xp", "_gmtime64": "xp", "_mktime64": "xp",
    "_get_output_format": "vista", "_set_output_format": "vista",
    "_set_invalid_parameter_handler": "vista", "_get_invalid_parameter_handler": "vista",
}

# The Win32 headers whose declarations are compared, and those of the C runtime.
WIN32_HEADERS = ["windows.h", "psapi.h", "shlobj.h", "shellapi.h", "objbase.h", "commctrl.h", "mmsystem.h",
                 "tlhelp32.h", "sddl.h", "aclapi.h", "shlwapi.h", "userenv.h", "richedit.h"]
CRT_HEADERS = ["stdio.h", "stdlib.h", "string.h", "wchar.h", "time.h", "io.h", "process.h", "malloc.h",
               "locale.h", "math.h", "signal.h", "setjmp.h", "errno.h", "conio.h", "direct.h", "ctype.h",
               "wctype.h", "mbstring.h", "fcntl.h", "sys/stat.h", "sys/timeb.h", "float.h"]
CRT_DLLS = {"msvcrt.dll"}
# msvcrt.dll of Windows 2000 is the runtime of Visual C++ 6; XP's is 7.0.
CRT_VERSION_OF = {"2000sp4": 0x0600}
CRT_DEFAULT_VERSION = 0x0700
CRT_NEWEST_VERSION = 0x0900

COMPILER = "i686-w64-mingw32-gcc"


class PeError(Exception):
    """The file is not a PE image this check can read."""


def read_subsystem_version(path):
    """The (major, minor) subsystem version of the PE file at `path`: Windows' loader
    refuses an image whose subsystem version is above its own version."""
    with open(path, "rb") as f:
        data = f.read(4096)
    try:
        (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
        if data[:2] != b"MZ" or data[pe_offset:pe_offset + 4] != b"PE\0\0":
            raise PeError(f"{path}: no PE signature")
        return struct.unpack_from("<HH", data, pe_offset + 24 + 48)
    except struct.error:
        raise PeError(f"{path}: truncated header") from None


def read_imports(path):
    """The imports of the PE file at `path`: a list of (dll, function) in table order;
    a function imported by ordinal is "#<ordinal>". Raises PeError on a malformed file."""
    with open(path, "rb") as f:
        data = f.read()

    def unpack(fmt, offset):
        size = struct.calcsize(fmt)
        if offset < 0 or offset + size > len(data):
            raise PeError(f"{path}: truncated at offset {offset:#x}")
        return struct.unpack_from(fmt, data, offset)

    if data[:2] != b"MZ":
        raise PeError(f"{path}: no MZ header")
    (pe_offset,) = unpack("<I", 0x3C)
    if unpack("<4s", pe_offset)[0] != b"PE\0\0":
        raise PeError(f"{path}: no PE signature")
    _, section_count, _, _, _, optional_size, _ = unpack("<HHIIIHH", pe_offset + 4)
    optional = pe_offset + 24
    (magic,) = unpack("<H", optional)
    if magic == 0x10B:
        wide, directories = False, optional + 96
    elif magic == 0x20B:
        wide, directories = True, optional + 112
    else:
        raise PeError(f"{path}: unknown optional header magic {magic:#x}")
    (directory_count,) = unpack("<I", directories - 4)
    if directory_count < 2:
        return []
    import_rva, import_size = unpack("<II", directories + 8)
    if import_rva == 0 or import_size == 0:
        return []

    sections = []
    table = optional + optional_size
    for index in range(section_count):
        _, virtual_size, virtual_address, raw_size, raw_offset = unpack("<8sIIII", table + 40 * index)
        sections.append((virtual_address, max(virtual_size, raw_size), raw_offset, raw_size))

    def offset_of(rva):
        for address, size, raw_offset, raw_size in sections:
            if address <= rva < address + size:
                if rva - address >= raw_size:
                    raise PeError(f"{path}: RVA {rva:#x} lies in no file data")
                return raw_offset + rva - address
        raise PeError(f"{path}: RVA {rva:#x} lies in no section")

    def text_at(rva):
        start = offset_of(rva)
        end = data.find(b"\0", start)
        if end < 0:
            raise PeError(f"{path}: unterminated name at RVA {rva:#x}")
        return data[start:end].decode("ascii", "replace")

    imports = []
    descriptor = offset_of(import_rva)
    while True:
        lookup, _, _, name_rva, thunk = unpack("<IIIII", descriptor)
        if lookup == 0 and name_rva == 0 and thunk == 0:
            break
        dll = text_at(name_rva)
        entry = offset_of(lookup or thunk)
        step, ordinal_flag, fmt = (8, 1 << 63, "<Q") if wide else (4, 1 << 31, "<I")
        while True:
            (value,) = unpack(fmt, entry)
            if value == 0:
                break
            if value & ordinal_flag:
                imports.append((dll, f"#{value & 0xFFFF}"))
            else:
                imports.append((dll, text_at((value & 0x7FFFFFFF) + 2)))
            entry += step
        descriptor += 20
    return imports


ATTRIBUTE = re.compile(r"__attribute__\s*\(\(")
DECLARATION_NAME = re.compile(r"([A-Za-z_][A-Za-z0-9_]*)\s*\(")
NOT_NAMES = {"__attribute__", "__declspec", "__asm__", "__typeof__", "sizeof", "return", "if", "while", "for"}


def strip_attributes(text):
    """`text` without its __attribute__((...)) and __declspec(...) parts."""
    out = []
    at = 0
    for match in re.finditer(r"__attribute__\s*\(|__declspec\s*\(", text):
        if match.start() < at:
            continue
        out.append(text[at:match.start()])
        depth = 0
        index = match.end() - 1
        while index < len(text):
            if text[index] == "(":
                depth += 1
            elif text[index] == ")":
                depth -= 1
                if depth == 0:
                    break
            index += 1
        at = index + 1
    out.append(text[at:])
    return "".join(out)


def declared_functions(preprocessed):
    """The names of the functions declared at file scope in preprocessed C text (not the
    types of function pointers)."""
    names = set()
    depth = 0
    begin = 0
    for match in re.finditer(r"[{};]", preprocessed):
        char = match.group()
        if char == "{":
            depth += 1
        elif char == "}":
            depth -= 1
        elif depth == 0:
            text = preprocessed[begin:match.start()]
            begin = match.end()
            if "(" not in text or re.search(r"\btypedef\b", text):
                continue
            text = re.sub(r"\{.*\}", " ", strip_attributes(text), flags=re.S)  # bodies of inline functions, structs
            for found in DECLARATION_NAME.finditer(text):
                name = found.group(1)
                if name in NOT_NAMES:
                    continue
                # "(*name)(...)" declares a pointer, not a function.
                if text[:found.start()].rstrip().endswith("(*"):
                    break
                names.add(name)
                break
    return names


def preprocess_all(compiler, jobs):
    """The compiler's preprocessed output, as text, for each (headers, defines) of
    `jobs`; the runs go side by side."""
    running = []
    for headers, defines in jobs:
        source = "".join(f"#include <{h}>\n" for h in headers)
        command = [compiler, "-E", "-P", "-x", "c", "-"] + [f"-D{d}" for d in defines]
        process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True)
        running.append((command, process, source))
    outputs = []
    for command, process, source in running:
        out, err = process.communicate(source)
        if process.returncode != 0:
            raise RuntimeError(f"{' '.join(command)} failed:\n{err}")
        outputs.append(out)
    return outputs


def preprocess(compiler, headers, defines):
    """The compiler's preprocessed output of `headers` with `defines`, as text."""
    return preprocess_all(compiler, [(headers, defines)])[0]


def win32_defines(version):
    ntddi = VERSIONS[version][0]
    winnt = ntddi >> 16
    return [f"_WIN32_WINNT={winnt:#06x}", f"WINVER={winnt:#06x}", f"NTDDI_VERSION={ntddi:#010x}",
            "_WIN32_IE=0x0500" if winnt < 0x0501 else "_WIN32_IE=0x0800"]


@functools.lru_cache(maxsize=None)
def newer_functions(compiler, oldest):
    """{function: why it is newer} for the Win32 functions and those of the C runtime."""
    newer = {}
    oldest_number = VERSIONS[oldest][0]
    crt_version = CRT_VERSION_OF.get(oldest, CRT_DEFAULT_VERSION)
    old, new, old_crt, new_crt = (declared_functions(text) for text in preprocess_all(compiler, [
        (WIN32_HEADERS, win32_defines(oldest)), (WIN32_HEADERS, win32_defines(NEWEST)),
        (CRT_HEADERS, [f"__MSVCRT_VERSION__={crt_version:#06x}"]),
        (CRT_HEADERS, [f"__MSVCRT_VERSION__={CRT_NEWEST_VERSION:#06x}"])]))
    for name in new - old:
        newer[name] = f"declared only from _WIN32_WINNT above {VERSIONS[oldest][0] >> 16:#06x}"
    for name in new_crt - old_crt:
        newer["msvcrt:" + name] = f"a C runtime function newer than msvcrt {crt_version >> 8}.{crt_version & 0xFF}"
    for name, version in UNGUARDED.items():
        if VERSIONS[version][0] > oldest_number:
            newer[name] = f"{VERSIONS[version][1]} and later"
    for name, version in CRT_UNGUARDED.items():
        if VERSIONS[version][0] > oldest_number:
            newer["msvcrt:" + name] = f"the C runtime of {VERSIONS[version][1]} and later"
    return newer


def offending_imports(imports, newer, oldest_number):
    """The (dll, function, why) of `imports` that `newer` names."""
    found = []
    for dll, function in imports:
        crt = dll.lower() in CRT_DLLS
        if crt:
            why = newer.get("msvcrt:" + function)
            if not why and function.endswith("_s") and VERSIONS["vista"][0] > oldest_number:
                why = f"the secure C runtime of {VERSIONS['vista'][1]} and later"
        else:
            why = newer.get(function)
        if why:
            found.append((dll, function, why))
    return found


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--oldest", choices=sorted(VERSIONS), help="the oldest Windows the programs must load on")
    parser.add_argument("--compiler", default=os.environ.get("KELVANE_HEADER_COMPILER", COMPILER),
                        help="the MinGW-w64 C compiler whose headers are read (default %(default)s)")
    parser.add_argument("--list", action="store_true", help="print the imports instead of checking them")
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args(argv)

    try:
        tables = [(program, read_imports(program)) for program in args.programs]
        subsystems = {program: read_subsystem_version(program) for program in args.programs}
    except (OSError, PeError) as error:
        print(f"check_imports: {error}", file=sys.stderr)
        return 2
    if args.list:
        for program, imports in tables:
            for dll, function in imports:
                print(f"{dll}!{function}")
        return 0
    if not args.oldest:
        parser.error("--oldest is needed unless --list is given")
    if shutil.which(args.compiler) is None:
        print(f"check_imports: the compiler {args.compiler} is not installed", file=sys.stderr)
        return 2
    newer = newer_functions(args.compiler, args.oldest)
    failed = False
    for program, imports in tables:
        if not imports:
            print(f"{program}: no import table")
            failed = True
            continue
        bad = offending_imports(imports, newer, VERSIONS[args.oldest][0])
        oldest_major, oldest_minor = VERSIONS[args.oldest][0] >> 24, (VERSIONS[args.oldest][0] >> 16) & 0xFF
        major, minor = subsystems[program]
        if (major, minor) > (oldest_major, oldest_minor):
            print(f"{program}: subsystem version {major}.{minor}, which {VERSIONS[args.oldest][1]} "
                  f"({oldest_major}.{oldest_minor}) refuses to load")
            failed = True
        for dll, function, why in bad:
            print(f"{program}: imports {dll}!{function}, which {VERSIONS[args.oldest][1]} lacks ({why})")
        failed = failed or bool(bad)
        if not bad:
            print(f"{os.path.basename(program)}: {len(imports)} imports, all in {VERSIONS[args.oldest][1]}; "
                  f"subsystem version {major}.{minor}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
