"""The common controls are loaded and initialised before the first window. The
installer's manifest asks for common controls 6; on Windows XP the dialogs' Button and
Static controls (message boxes' too) then need comctl32 6 loaded before the dialog is
made. Wine's user32 loads comctl32 on demand when a dialog's control needs it, so the
dialogs open here either way: what these cases check is when and from where comctl32 is
loaded. Wine's loader and dialog traces (WINEDEBUG +loaddll,+dialog on standard error)
show it in the order the dialog's thread did it. The programs run from a folder that
holds a planted comctl32.dll, which Wine is told to prefer (Windows' order for a DLL
that is no KnownDLL); it must never be loaded."""

import os
import re
import shutil
import unittest

from kelvane_e2e import ALREADY_RUNNING, KELVANE_EXE, LICENCE_DECLINED, Prefix, product_text

PLANTED_DLL = os.environ.get("KELVANE_PLANTED_DLL", "")
CONTROL = os.environ.get("KELVANE_USES_SYSTEM_DLLS", "")
CLIENT_EXE = os.environ.get("KELVANE_CLIENT_EXE", "")
TRACE = {"WINEDEBUG": "+loaddll,+dialog", "QUENBROOK_LOG": "console"}
DECLINE, OK = 15, 1
CLIENT_FAILED = 2  # the client's -uninstall outside an installation

LOADED = re.compile(r'^([0-9a-f]+):trace:loaddll:\w+ Loaded L"([^"]*)"', re.M)
DIALOG = re.compile(r'^([0-9a-f]+):trace:dialog:', re.M)
SIDE_BY_SIDE = "c:\\windows\\winsxs\\x86_microsoft.windows.common-controls_6595b64144ccf1df_6."
SYSTEM_FOLDER = "c:\\windows\\system32\\comctl32.dll"


def comctl32_before_first_dialog(trace):
    """The comctl32 files that the thread of the first dialog loaded before it, lower case;
    None when the trace shows no dialog."""
    dialog = DIALOG.search(trace)
    if dialog is None:
        return None
    return [path.replace("\\\\", "\\").lower() for thread, path in LOADED.findall(trace[:dialog.start()])
            if thread == dialog.group(1) and path.lower().endswith("\\comctl32.dll")]


class CommonControlsBeforeTheFirstWindow(unittest.TestCase):
    def test_each_program_loads_them_before_its_first_box_and_never_from_its_folder(self):
        with Prefix("comctl") as prefix:
            folder = os.path.join(prefix.root, "Downloads")
            os.makedirs(folder)
            programs = {"kelvane.exe": KELVANE_EXE, "QuenbrookClient.exe": CLIENT_EXE, "control.exe": CONTROL}
            for name, source in programs.items():
                shutil.copy(source, os.path.join(folder, name))
                key = f"HKCU\\Software\\Wine\\AppDefaults\\{name}\\DllOverrides"
                added = prefix.wine_command("reg", "add", key, "/v", "comctl32", "/d", "native,builtin", "/f")
                self.assertEqual(added.returncode, 0, added)
            shutil.copy(PLANTED_DLL, os.path.join(folder, "comctl32.dll"))
            marker = os.path.join(folder, "planted-comctl32.dll.txt")

            # The control shows that this folder's comctl32 would be loaded by its bare name.
            control = prefix.run(os.path.join(folder, "control.exe"), cwd=folder)
            self.assertEqual(control.code, 0, control)
            self.assertTrue(os.path.exists(marker), "the planted comctl32.dll was not loaded by the control")
            os.remove(marker)
            prefix.stop()

            caption = product_text("en", "InstallDialogCaption")
            # (what is shown first, program, arguments, title, button, exit code, where
            # comctl32 comes from, a mutex held meanwhile)
            cases = [
                ("the installer's licence dialog", "kelvane.exe", [], product_text("en", "EulaTitle"), DECLINE,
                 LICENCE_DECLINED, SIDE_BY_SIDE, None),
                ("the installer's message box", "kelvane.exe", ["-eulaaccepted:0905190.en"], caption, OK,
                 ALREADY_RUNNING, SIDE_BY_SIDE, "QuenbrookClientUninstall"),
                # The client carries no manifest: no activation context redirects comctl32.
                ("the client's message box", "QuenbrookClient.exe", ["-uninstall"], caption, OK, CLIENT_FAILED,
                 SYSTEM_FOLDER, None),
            ]
            for case, program, arguments, title, button, code, source, mutex in cases:
                with self.subTest(case):
                    if mutex:
                        prefix.hold_mutex(mutex)
                    shown = prefix.press_when_shown(title, button)
                    result = prefix.run(os.path.join(folder, program), arguments, env=TRACE, cwd=folder)
                    texts = shown()
                    prefix.stop()
                    self.assertEqual(result.code, code, result.stdout)
                    self.assertIsNotNone(texts, f"no window titled {title}")
                    loaded = comctl32_before_first_dialog(result.stderr)
                    self.assertIsNotNone(loaded, "the trace shows no dialog: this Wine prints no traces")
                    self.assertEqual(len(loaded), 1, loaded)
                    if source == SYSTEM_FOLDER:
                        self.assertEqual(loaded[0], source)
                    else:
                        self.assertTrue(loaded[0].startswith(source), loaded)
                    self.assertFalse(os.path.exists(marker), "the planted comctl32.dll was loaded")


if __name__ == "__main__":
    unittest.main()
