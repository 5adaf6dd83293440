"""The installer is run from a folder others may write to (downloads): no DLL placed
there, nor in the current folder, may be loaded into it. It imports only KnownDLLs,
which Windows always takes from the system folder, and loads every other DLL from the
system folder itself; the rich-edit library is loaded at start-up, and without it the
installer does not start."""

import os
import shutil
import subprocess
import unittest

from kelvane_e2e import INSTALLED, KELVANE_EXE, KELVANE_TEST_EXE, UNCAUGHT, Prefix

PLANTED_DLL = os.environ.get("KELVANE_PLANTED_DLL", "")
CONTROL = os.environ.get("KELVANE_USES_SYSTEM_DLLS", "")
CLIENT_EXE = os.environ.get("KELVANE_CLIENT_EXE", "")
OBJDUMP = os.environ.get("KELVANE_OBJDUMP", "")
SILENT = ["-silent", "-eulaaccepted:0905190.en"]
PLANTED = ("winmm.dll", "riched20.dll")

# The DLLs that are KnownDLLs on every Windows the installer runs on, from 2000 SP4 to
# 7 and later: the registry lists of 2000 and of 7 have these in common. msvcrt.dll is
# listed from Vista on; on 2000 and XP the KnownDLLs' own imports (msvcrt among them)
# are mapped from the system folder with them, so it is taken from there too.
KNOWN_DLLS = {
    "advapi32.dll", "comdlg32.dll", "gdi32.dll", "imagehlp.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll",
    "oleaut32.dll", "rpcrt4.dll", "shell32.dll", "urlmon.dll", "user32.dll", "wininet.dll", "wldap32.dll",
}


def imported_dlls(exe):
    dump = subprocess.run([OBJDUMP, "-p", exe], capture_output=True, text=True, check=True).stdout
    return {line.split("DLL Name:", 1)[1].strip().lower() for line in dump.splitlines() if "DLL Name:" in line}


class StaticImports(unittest.TestCase):
    def test_every_shipped_program_imports_only_known_dlls(self):
        for exe in (KELVANE_EXE, KELVANE_TEST_EXE, CLIENT_EXE):
            with self.subTest(exe=os.path.basename(exe)):
                imports = imported_dlls(exe)
                self.assertIn("kernel32.dll", imports)
                self.assertEqual(imports - KNOWN_DLLS, set())

    def test_the_check_sees_a_static_import_of_winmm(self):
        self.assertIn("winmm.dll", imported_dlls(CONTROL))


class PlantedDlls(unittest.TestCase):
    def markers(self, folder):
        return sorted(name.lower() for name in os.listdir(folder) if name.startswith("planted-"))

    def test_dlls_beside_the_installer_are_not_loaded(self):
        with Prefix("planted") as prefix:
            folder = os.path.join(prefix.root, "Downloads")
            os.makedirs(folder)
            installer = os.path.join(folder, "kelvane.exe")
            control = os.path.join(folder, "control.exe")
            shutil.copy(KELVANE_EXE, installer)
            shutil.copy(CONTROL, control)
            for name in PLANTED:
                shutil.copy(PLANTED_DLL, os.path.join(folder, name))
            # Windows' order for DLLs that are no KnownDLLs: the program's folder first.
            for program in ("kelvane.exe", "control.exe"):
                key = f"HKCU\\Software\\Wine\\AppDefaults\\{program}\\DllOverrides"
                for name in PLANTED:
                    added = prefix.wine_command("reg", "add", key, "/v", name[:-4], "/d", "native,builtin", "/f")
                    self.assertEqual(added.returncode, 0, added)

            # The control shows that this folder's DLLs would be loaded.
            result = prefix.run(control, cwd=folder)
            self.assertEqual(result.code, 0, result)
            self.assertEqual(self.markers(folder), sorted(f"planted-{name}.txt" for name in PLANTED))
            for name in os.listdir(folder):
                if name.startswith("planted-"):
                    os.remove(os.path.join(folder, name))

            result = prefix.run(installer, SILENT, cwd=folder)
            prefix.stop()
            self.assertEqual(result.code, INSTALLED, result)
            self.assertEqual(self.markers(folder), [])


class RichEditLibrary(unittest.TestCase):
    def test_without_the_rich_edit_library_the_installer_does_not_start(self):
        with Prefix("noriched") as prefix:
            result = prefix.run(KELVANE_EXE, SILENT, env={
                "QUENBROOK_LOG": "console", "WINEDLLOVERRIDES": "mscoree,mshtml,riched20=;winemenubuilder.exe=d"})
            prefix.stop()
            self.assertEqual(result.code, UNCAUGHT, result)
            self.assertIn("Caught on toplevel", result.log)
            # SystemError with ERROR_MOD_NOT_FOUND (the subject is not part of the message).
            self.assertIn("quenbrook.LRT1011: [126] ", result.log)
            self.assertIsNone(prefix.listdir(prefix.install_directory()))


if __name__ == "__main__":
    unittest.main()
