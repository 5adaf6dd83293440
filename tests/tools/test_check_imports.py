"""Tests of the import check (tools/check_imports.py) on small PE files made here, whose
import and delay-load directories name what each case needs, held against a small
allow-list written by the case or against the project's own list."""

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
IMAGE_BASE = 0x400000


class Section:
    """The bytes of one section, laid out front to back; offsets are from its start."""

    def __init__(self):
        self.data = bytearray()

    def reserve(self, size):
        offset = len(self.data)
        self.data.extend(bytes(size))
        return offset

    def add(self, raw):
        offset = len(self.data)
        self.data.extend(raw)
        if len(self.data) % 2:
            self.data.append(0)
        return offset


def make_pe(imports, wide=False, subsystem=(4, 0), delay=(), delay_addresses=False):
    """A PE image (PE32, or PE32+ when `wide`) whose import directory lists `imports` and
    whose delay-load directory lists `delay`: [(dll, [function name, or an int for an
    import by ordinal])]. With `delay_addresses` the delay-load descriptors hold
    addresses, as Visual C++ 6 wrote them, instead of RVAs."""
    thunk_format = "<Q" if wide else "<I"
    ordinal_flag = (1 << 63) if wide else (1 << 31)
    section = Section()
    descriptors = section.reserve(20 * (len(imports) + 1))
    delay_descriptors = section.reserve(32 * (len(delay) + 1)) if delay else None

    def table(functions, base):
        lookup = section.reserve(struct.calcsize(thunk_format) * (len(functions) + 1))
        entries = [ordinal_flag | f if isinstance(f, int)
                   else base + SECTION_RVA + section.add(struct.pack("<H", 0) + f.encode() + b"\0")
                   for f in functions]
        for index, entry in enumerate(entries):
            struct.pack_into(thunk_format, section.data, lookup + index * struct.calcsize(thunk_format), entry)
        return lookup

    for index, (dll, functions) in enumerate(imports):
        lookup, address = table(functions, 0), table(functions, 0)
        name = section.add(dll.encode() + b"\0")
        struct.pack_into("<IIIII", section.data, descriptors + 20 * index, SECTION_RVA + lookup, 0, 0,
                         SECTION_RVA + name, SECTION_RVA + address)
    base = IMAGE_BASE if delay_addresses else 0
    for index, (dll, functions) in enumerate(delay):
        names, address = table(functions, base), table(functions, base)
        name = section.add(dll.encode() + b"\0")
        module = section.reserve(8)
        struct.pack_into("<8I", section.data, delay_descriptors + 32 * index, 0 if delay_addresses else 1,
                         base + SECTION_RVA + name, base + SECTION_RVA + module, base + SECTION_RVA + address,
                         base + SECTION_RVA + names, 0, 0, 0)
    raw = bytes(section.data)
    raw_size = -(-len(raw) // FILE_ALIGNMENT) * FILE_ALIGNMENT

    optional_size = 240 if wide else 224
    headers = bytearray(FILE_ALIGNMENT)
    headers[0:2] = b"MZ"
    struct.pack_into("<I", headers, 0x3C, 0x40)
    headers[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", headers, 0x44, 0x8664 if wide else 0x14C, 1, 0, 0, 0, optional_size, 0x0102)
    optional = 0x58
    struct.pack_into("<H", headers, optional, 0x20B if wide else 0x10B)
    if wide:
        struct.pack_into("<Q", headers, optional + 24, IMAGE_BASE)
    else:
        struct.pack_into("<I", headers, optional + 28, IMAGE_BASE)
    struct.pack_into("<HH", headers, optional + 48, *subsystem)
    directories = optional + (112 if wide else 96)
    struct.pack_into("<I", headers, directories - 4, 16)
    struct.pack_into("<II", headers, directories + 8, SECTION_RVA + descriptors, 20 * (len(imports) + 1))
    if delay:
        struct.pack_into("<II", headers, directories + 8 * 13, SECTION_RVA + delay_descriptors, 32 * (len(delay) + 1))
    struct.pack_into("<8sIIII", headers, optional + optional_size, b".idata", len(raw), SECTION_RVA, raw_size,
                     FILE_ALIGNMENT)
    return bytes(headers) + raw + bytes(raw_size - len(raw))


ALLOWED = """# A small allow-list for the cases.
[kernel32.dll]
Sleep            2000
CreateFileW      2000
GetTickCount64   vista   # newer: never imported
SetDllDirectoryW xpsp1
[USER32.dll]
MessageBoxW      2000
[msvcrt.dll]
malloc           2000
_wtof            xp
"""

# (case, imports, delay-load imports, oldest, the faults expected: (import, kind)). The
# kind is the word of the check's line that tells the fault apart.
CASES = [
    ("allowed, whatever the letter case of the DLL",
     [("KERNEL32.dll", ["Sleep", "CreateFileW"]), ("user32.DLL", ["MessageBoxW"]), ("msvcrt.dll", ["malloc"])], [],
     "2000sp4", []),
    ("a function the list does not name",
     [("KERNEL32.dll", ["Sleep", "RtlCaptureContext", "EncodePointer"])], [],
     "2000sp4", [("KERNEL32.dll!RtlCaptureContext", "does not name"), ("KERNEL32.dll!EncodePointer", "does not name")]),
    ("a function the list names with a newer Windows",
     [("KERNEL32.dll", ["GetTickCount64", "SetDllDirectoryW"]), ("msvcrt.dll", ["_wtof"])], [],
     "2000sp4", [("KERNEL32.dll!GetTickCount64", "Windows Vista and later"),
                 ("KERNEL32.dll!SetDllDirectoryW", "Windows XP SP1 and later"),
                 ("msvcrt.dll!_wtof", "Windows XP and later")]),
    ("a newer Windows as the oldest takes what it has",
     [("KERNEL32.dll", ["GetTickCount64", "SetDllDirectoryW"]), ("msvcrt.dll", ["_wtof"])], [],
     "xpsp3", [("KERNEL32.dll!GetTickCount64", "Windows Vista and later")]),
    ("an import by ordinal, even from a listed DLL",
     [("KERNEL32.dll", ["Sleep", 17]), ("ole32.dll", [65])], [],
     "2000sp4", [("KERNEL32.dll!#17", "by ordinal"), ("ole32.dll!#65", "by ordinal")]),
    ("a delay-load import, even of a listed function",
     [("KERNEL32.dll", ["Sleep"])], [("KERNEL32.dll", ["CreateFileW"]), ("winmm.dll", ["timeGetTime"])],
     "2000sp4", [("KERNEL32.dll!CreateFileW", "delay-loads"), ("winmm.dll!timeGetTime", "delay-loads")]),
    ("a DLL the list does not name",
     [("KERNEL32.dll", ["Sleep"]), ("WINMM.dll", ["timeGetTime"]), ("comctl32.dll", ["InitCommonControlsEx"])], [],
     "2000sp4", [("WINMM.dll!timeGetTime", "names no DLL"), ("comctl32.dll!InitCommonControlsEx", "names no DLL")]),
]


class ImportCheck(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kelvane-imports-")
        self.allowed = self.write("allowed.txt", ALLOWED.encode())

    def tearDown(self):
        shutil.rmtree(self.folder)

    def write(self, name, data):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def run_tool(self, *args):
        """The check run in this process."""
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            code = check_imports.main(list(args))
        return subprocess.CompletedProcess(args, code, out.getvalue(), err.getvalue())

    def faults(self, result):
        """(import, line) of each fault the check printed."""
        found = []
        for line in result.stdout.splitlines():
            for verb in (" imports ", " delay-loads "):
                if verb in line:
                    found.append((line.split(verb, 1)[1].split(",", 1)[0].split(":", 1)[0].split(" ", 1)[0], line))
        return found

    def test_the_command_exits_with_the_verdict(self):
        newer = self.write("newer.exe", make_pe([("KERNEL32.dll", ["GetTickCount64"])]))
        clean = self.write("clean.exe", make_pe([("KERNEL32.dll", ["GetTickCount"])]))
        for program, code in ((newer, 1), (clean, 0)):
            with self.subTest(program=os.path.basename(program)):
                result = subprocess.run([sys.executable, TOOL, "--oldest", "2000sp4", program],
                                        capture_output=True, text=True)
                self.assertEqual(result.returncode, code, result.stdout + result.stderr)

    def test_only_what_the_list_allows_passes(self):
        for case, imports, delay, oldest, expected in CASES:
            with self.subTest(case):
                program = self.write("program.exe", make_pe(imports, delay=delay))
                result = self.run_tool("--oldest", oldest, "--allowed", self.allowed, program)
                found = self.faults(result)
                self.assertEqual(sorted(name for name, _ in found), sorted(name for name, _ in expected),
                                 result.stdout + result.stderr)
                for name, kind in expected:
                    line = dict(found)[name]
                    self.assertIn(kind, line)
                self.assertEqual(result.returncode, 1 if expected else 0, result.stdout + result.stderr)

    def test_delay_load_descriptors_with_addresses_are_read_too(self):
        for wide in (False, True):
            with self.subTest(wide=wide):
                program = self.write("program.exe", make_pe([("KERNEL32.dll", ["Sleep"])], wide,
                                                            delay=[("winmm.dll", ["timeGetTime", 5])],
                                                            delay_addresses=True))
                result = self.run_tool("--list", program)
                self.assertEqual(result.stdout.split("\n")[:-1],
                                 ["KERNEL32.dll!Sleep", "delay-load winmm.dll!timeGetTime", "delay-load winmm.dll!#5"])

    def test_the_projects_list_refuses_what_windows_2000_lacks(self):
        # Functions of XP and later that the headers declare without a version guard,
        # the C runtime of XP, Server 2003 and Vista, and those the list names with
        # their newer version.
        imports = [("KERNEL32.dll", ["CreateFileW", "RtlCaptureContext", "EncodePointer", "AttachConsole",
                                     "GetProcessId", "HeapSetInformation", "GetTickCount64",
                                     "AddVectoredExceptionHandler", "K32EnumProcesses", "SetDllDirectoryW"]),
                   ("msvcrt.dll", ["malloc", "__pctype_func", "_wtof", "_resetstkoflw", "_mkgmtime",
                                   "__CxxFrameHandler3"]),
                   ("ADVAPI32.dll", ["RegOpenKeyExW", "CreateProcessWithTokenW"]),
                   ("SHELL32.dll", ["SHGetFolderPathW", "SHGetKnownFolderPath"])]
        program = self.write("program.exe", make_pe(imports))
        result = self.run_tool("--oldest", "2000sp4", program)
        allowed = {"KERNEL32.dll!CreateFileW", "msvcrt.dll!malloc", "ADVAPI32.dll!RegOpenKeyExW",
                   "SHELL32.dll!SHGetFolderPathW"}
        refused = {f"{dll}!{function}" for dll, functions in imports for function in functions} - allowed
        self.assertEqual({name for name, _ in self.faults(result)}, refused, result.stdout)
        self.assertEqual(result.returncode, 1)

    def test_the_entries_no_program_imports_are_named_on_request(self):
        first = self.write("first.exe", make_pe([("KERNEL32.dll", ["Sleep"])]))
        second = self.write("second.exe", make_pe([("msvcrt.dll", ["malloc"])]))
        result = self.run_tool("--oldest", "2000sp4", "--allowed", self.allowed, "--unused", first, second)
        self.assertEqual(result.returncode, 0, result.stdout)
        unused = sorted(line.split(": ", 1)[1].split(" ", 1)[0] for line in result.stdout.splitlines()
                        if "imported by none" in line)
        # The newer entries are no imports to keep: they name what is never imported.
        self.assertEqual(unused, ["kernel32.dll!CreateFileW", "user32.dll!MessageBoxW"])

    def test_every_program_is_checked_and_named(self):
        clean = self.write("clean.exe", make_pe([("KERNEL32.dll", ["Sleep"])]))
        newer = self.write("newer.exe", make_pe([("KERNEL32.dll", ["GetTickCount64"])]))
        result = self.run_tool("--oldest", "2000sp4", "--allowed", self.allowed, clean, newer)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn(f"{newer}: imports KERNEL32.dll!GetTickCount64, which Windows 2000 SP4 lacks", result.stdout)
        self.assertNotIn(f"{clean}: imports", result.stdout)

    def test_the_table_is_read_in_order_from_32_and_64_bit_images(self):
        imports = [("KERNEL32.dll", ["Sleep", "ExitProcess"]), ("ole32.dll", [17, "CoInitialize"])]
        delay = [("shell32.dll", ["ShellExecuteW"])]
        expected = ["KERNEL32.dll!Sleep", "KERNEL32.dll!ExitProcess", "ole32.dll!#17", "ole32.dll!CoInitialize",
                    "delay-load shell32.dll!ShellExecuteW"]
        for wide in (False, True):
            with self.subTest(wide=wide):
                program = self.write("program.exe", make_pe(imports, wide, delay=delay))
                result = self.run_tool("--list", program)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.split("\n")[:-1], expected)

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
        delayed = make_pe([("KERNEL32.dll", ["Sleep"])], delay=[("winmm.dll", ["timeGetTime"])])
        cases = [("not a PE file", b"plain text, no header"),
                 ("cut inside the import table", good[:FILE_ALIGNMENT + 24]),
                 ("cut inside the delay-load table", delayed[:FILE_ALIGNMENT + 40]),
                 ("no PE signature", good[:0x40] + b"XX\0\0" + good[0x44:])]
        for case, data in cases:
            with self.subTest(case):
                result = self.run_tool("--oldest", "2000sp4", self.write("broken.exe", data))
                self.assertEqual(result.returncode, 2, result.stdout)
                self.assertIn("check_imports:", result.stderr)
        missing = self.run_tool("--oldest", "2000sp4", os.path.join(self.folder, "missing.exe"))
        self.assertEqual(missing.returncode, 2)

    def test_a_list_that_cannot_be_read_fails_the_check_naming_its_line(self):
        program = self.write("program.exe", make_pe([("KERNEL32.dll", ["Sleep"])]))
        cases = [("an unknown version", "[kernel32.dll]\nSleep 2000\nCreateFileW 95\n", 3),
                 ("no version", "[kernel32.dll]\nSleep\n", 2),
                 ("a function before any DLL", "Sleep 2000\n[kernel32.dll]\n", 1),
                 ("a function twice", "[kernel32.dll]\nSleep 2000\nSleep xp\n", 3),
                 ("a DLL twice", "[kernel32.dll]\nSleep 2000\n[KERNEL32.DLL]\n", 3),
                 ("a section that is no DLL", "[kernel32]\nSleep 2000\n", 1)]
        for case, text, line in cases:
            with self.subTest(case):
                allowed = self.write("bad.txt", text.encode())
                result = self.run_tool("--oldest", "2000sp4", "--allowed", allowed, program)
                self.assertEqual(result.returncode, 2, result.stdout)
                self.assertIn(f"bad.txt:{line}:", result.stderr)
        missing = self.run_tool("--oldest", "2000sp4", "--allowed", os.path.join(self.folder, "none.txt"), program)
        self.assertEqual(missing.returncode, 2)

    def test_a_subsystem_version_above_the_oldest_windows_is_refused(self):
        # (subsystem version, oldest, refused)
        cases = [((4, 0), "2000sp4", False), ((5, 0), "2000sp4", False), ((5, 1), "2000sp4", True),
                 ((6, 0), "xpsp3", True), ((6, 0), "vista", False), ((6, 1), "7", False)]
        for subsystem, oldest, refused in cases:
            with self.subTest(subsystem=subsystem, oldest=oldest):
                program = self.write("program.exe", make_pe([("KERNEL32.dll", ["Sleep"])], subsystem=subsystem))
                result = self.run_tool("--oldest", oldest, "--allowed", self.allowed, program)
                self.assertEqual(result.returncode, 1 if refused else 0, result.stdout)
                self.assertEqual("refuses to load" in result.stdout, refused, result.stdout)

    def test_a_program_without_imports_fails_the_check(self):
        result = self.run_tool("--oldest", "2000sp4", self.write("empty.exe", make_pe([])))
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("no import table", result.stdout)


if __name__ == "__main__":
    unittest.main()
