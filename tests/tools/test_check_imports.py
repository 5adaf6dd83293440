"""Tests of the import check (tools/check_imports.py) on small PE files made here: an
import directory naming functions of several Windows versions."""

import contextlib
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

ROOT = os.environ.get("KELVANE_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TOOL = os.path.join(ROOT, "tools", "check_imports.py")
sys.path.insert(0, os.path.join(ROOT, "tools"))
import check_imports  # noqa: E402
OBJDUMP = "i686-w64-mingw32-objdump"

SECTION_RVA = 0x1000
FILE_ALIGNMENT = 0x200


def make_pe(imports, wide=False, subsystem=(4, 0)):
    """A PE image (PE32, or PE32+ when `wide`) whose import directory lists `imports`:
    [(dll, [function name, or an int for an import by ordinal])], with the subsystem
    version given."""
    thunk_size = 8 if wide else 4
    ordinal_flag = (1 << 63) if wide else (1 << 31)
    # Layout of the one section: descriptors, then per DLL its lookup table, its address
    # table, then the hint/name entries and the DLL names.
    descriptors_size = 20 * (len(imports) + 1)
    tables = []
    at = descriptors_size
    for _, functions in imports:
        size = thunk_size * (len(functions) + 1)
        tables.append((at, at + size))
        at += 2 * size
    strings = bytearray()
    names_start = at

    def add_string(raw):
        offset = names_start + len(strings)
        strings.extend(raw)
        if len(strings) % 2:
            strings.append(0)
        return offset

    body = bytearray(descriptors_size)
    thunk_area = bytearray(names_start - descriptors_size)
    for index, ((dll, functions), (lookup, address)) in enumerate(zip(imports, tables)):
        entries = []
        for function in functions:
            if isinstance(function, int):
                entries.append(ordinal_flag | function)
            else:
                entries.append(SECTION_RVA + add_string(struct.pack("<H", 0) + function.encode() + b"\0"))
        entries.append(0)
        packed = b"".join(struct.pack("<Q" if wide else "<I", e) for e in entries)
        thunk_area[lookup - descriptors_size:lookup - descriptors_size + len(packed)] = packed
        thunk_area[address - descriptors_size:address - descriptors_size + len(packed)] = packed
        name = SECTION_RVA + add_string(dll.encode() + b"\0")
        struct.pack_into("<IIIII", body, 20 * index, SECTION_RVA + lookup, 0, 0, name, SECTION_RVA + address)
    section = bytes(body) + bytes(thunk_area) + bytes(strings)
    raw_size = -(-len(section) // FILE_ALIGNMENT) * FILE_ALIGNMENT

    optional_size = 240 if wide else 224
    headers = bytearray(FILE_ALIGNMENT)
    headers[0:2] = b"MZ"
    struct.pack_into("<I", headers, 0x3C, 0x40)
    headers[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", headers, 0x44, 0x8664 if wide else 0x14C, 1, 0, 0, 0, optional_size, 0x0102)
    optional = 0x58
    struct.pack_into("<H", headers, optional, 0x20B if wide else 0x10B)
    struct.pack_into("<HH", headers, optional + 48, *subsystem)
    directories = optional + (112 if wide else 96)
    struct.pack_into("<I", headers, directories - 4, 16)
    struct.pack_into("<II", headers, directories + 8, SECTION_RVA, descriptors_size)
    table = optional + optional_size
    struct.pack_into("<8sIIII", headers, table, b".idata", len(section), SECTION_RVA, raw_size, FILE_ALIGNMENT)
    return bytes(headers) + section + bytes(raw_size - len(section))


# (case, imports, oldest, the imports that must be refused)
CASES = [
    ("2000 refuses what XP, Vista and 7 added",
     [("KERNEL32.dll", ["Sleep", "GetTickCount64", "CreateFileW", "AddVectoredExceptionHandler", "K32EnumProcesses"]),
      ("USER32.dll", ["MessageBoxW"])],
     "2000sp4", ["KERNEL32.dll!GetTickCount64", "KERNEL32.dll!AddVectoredExceptionHandler", "KERNEL32.dll!K32EnumProcesses"]),
    ("7 takes what 7 has",
     [("KERNEL32.dll", ["Sleep", "GetTickCount64", "K32EnumProcesses", "AddVectoredExceptionHandler"])],
     "7", []),
    ("XP refuses what Vista added, found through the headers' version guards",
     [("KERNEL32.dll", ["InitializeConditionVariable", "GetNativeSystemInfo", "CreateFile2"])],
     "xpsp3", ["KERNEL32.dll!InitializeConditionVariable", "KERNEL32.dll!CreateFile2"]),
    ("the XP SP1 DLL-search call is too new for XP without a service pack",
     [("KERNEL32.dll", ["SetDllDirectoryW", "SetDefaultDllDirectories"])],
     "xp", ["KERNEL32.dll!SetDllDirectoryW", "KERNEL32.dll!SetDefaultDllDirectories"]),
    ("psapi's own names and imports by ordinal pass",
     [("PSAPI.DLL", ["EnumProcesses", "GetModuleBaseNameW"]), ("ole32.dll", [17, 65])],
     "2000sp4", []),
    ("the C runtime of XP and the secure runtime of Vista",
     [("msvcrt.dll", ["malloc", "__iob_func", "_vscwprintf", "strcpy_s", "_get_output_format", "memcpy"])],
     "2000sp4", ["msvcrt.dll!__iob_func", "msvcrt.dll!_vscwprintf", "msvcrt.dll!strcpy_s",
                 "msvcrt.dll!_get_output_format"]),
    ("XP's runtime is enough where XP is the oldest",
     [("msvcrt.dll", ["__iob_func", "_vscwprintf", "_get_output_format"])],
     "xpsp3", ["msvcrt.dll!_get_output_format"]),
]


class ImportCheck(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kelvane-imports-")

    def tearDown(self):
        shutil.rmtree(self.folder)

    def write(self, name, data):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def run_tool(self, *args):
        """The check run in this process (the headers are read once for all cases)."""
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            code = check_imports.main(list(args))
        return subprocess.CompletedProcess(args, code, out.getvalue(), err.getvalue())

    def test_the_command_exits_with_the_verdict(self):
        newer = self.write("newer.exe", make_pe([("KERNEL32.dll", ["GetTickCount64"])]))
        clean = self.write("clean.exe", make_pe([("KERNEL32.dll", ["GetTickCount"])]))
        for program, code in ((newer, 1), (clean, 0)):
            with self.subTest(program=os.path.basename(program)):
                result = subprocess.run([sys.executable, TOOL, "--oldest", "2000sp4", program],
                                        capture_output=True, text=True)
                self.assertEqual(result.returncode, code, result.stdout + result.stderr)

    def test_imports_newer_than_the_oldest_version_are_refused(self):
        for case, imports, oldest, refused in CASES:
            with self.subTest(case):
                program = self.write("program.exe", make_pe(imports))
                result = self.run_tool("--oldest", oldest, program)
                named = sorted(line.split(" imports ", 1)[1].split(",", 1)[0]
                               for line in result.stdout.splitlines() if " imports " in line)
                self.assertEqual(named, sorted(refused), result.stdout + result.stderr)
                self.assertEqual(result.returncode, 1 if refused else 0, result.stdout + result.stderr)

    def test_every_program_is_checked_and_named(self):
        clean = self.write("clean.exe", make_pe([("KERNEL32.dll", ["Sleep"])]))
        newer = self.write("newer.exe", make_pe([("KERNEL32.dll", ["GetTickCount64"])]))
        result = self.run_tool("--oldest", "2000sp4", clean, newer)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn(f"{newer}: imports KERNEL32.dll!GetTickCount64, which Windows 2000 SP4 lacks", result.stdout)
        self.assertNotIn(f"{clean}: imports", result.stdout)

    def test_the_table_is_read_in_order_from_32_and_64_bit_images(self):
        imports = [("KERNEL32.dll", ["Sleep", "ExitProcess"]), ("ole32.dll", [17, "CoInitialize"])]
        expected = ["KERNEL32.dll!Sleep", "KERNEL32.dll!ExitProcess", "ole32.dll!#17", "ole32.dll!CoInitialize"]
        for wide in (False, True):
            with self.subTest(wide=wide):
                program = self.write("program.exe", make_pe(imports, wide))
                result = self.run_tool("--list", program)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.split(), expected)

    def test_the_reader_agrees_with_objdump(self):
        if shutil.which(OBJDUMP) is None:
            self.skipTest(f"{OBJDUMP} is not installed")
        program = self.write("program.exe", make_pe([("KERNEL32.dll", ["Sleep", "GetTickCount"]),
                                                      ("USER32.dll", ["MessageBoxW"])]))
        dump = subprocess.run([OBJDUMP, "-p", program], capture_output=True, text=True, check=True).stdout
        listed = []
        dll = None
        for line in dump.splitlines():
            if "DLL Name:" in line:
                dll = line.split("DLL Name:", 1)[1].strip()
            elif dll and line.startswith("\t") and len(line.split()) == 3 and line.split()[1].isdigit():
                listed.append(f"{dll}!{line.split()[2]}")
        self.assertEqual(self.run_tool("--list", program).stdout.split(), listed)

    def test_a_file_that_cannot_be_read_fails_the_check(self):
        good = make_pe([("KERNEL32.dll", ["Sleep"])])
        cases = [("not a PE file", b"plain text, no header"),
                 ("cut inside the import table", good[:FILE_ALIGNMENT + 24]),
                 ("no PE signature", good[:0x40] + b"XX\0\0" + good[0x44:])]
        for case, data in cases:
            with self.subTest(case):
                result = self.run_tool("--oldest", "2000sp4", self.write("broken.exe", data))
                self.assertEqual(result.returncode, 2, result.stdout)
                self.assertIn("check_imports:", result.stderr)
        missing = self.run_tool("--oldest", "2000sp4", os.path.join(self.folder, "missing.exe"))
        self.assertEqual(missing.returncode, 2)

    def test_a_subsystem_version_above_the_oldest_windows_is_refused(self):
        # (subsystem version, oldest, refused)
        cases = [((4, 0), "2000sp4", False), ((5, 0), "2000sp4", False), ((5, 1), "2000sp4", True),
                 ((6, 0), "xpsp3", True), ((6, 0), "vista", False), ((6, 1), "7", False)]
        for subsystem, oldest, refused in cases:
            with self.subTest(subsystem=subsystem, oldest=oldest):
                program = self.write("program.exe", make_pe([("KERNEL32.dll", ["Sleep"])], subsystem=subsystem))
                result = self.run_tool("--oldest", oldest, program)
                self.assertEqual(result.returncode, 1 if refused else 0, result.stdout)
                self.assertEqual("refuses to load" in result.stdout, refused, result.stdout)

    def test_a_program_without_imports_fails_the_check(self):
        result = self.run_tool("--oldest", "2000sp4", self.write("empty.exe", make_pe([])))
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("no import table", result.stdout)


if __name__ == "__main__":
    unittest.main()
