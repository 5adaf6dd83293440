"""A stack trace that the shipped (stripped) installer writes turns back into the
functions and source lines of the build, through the debug file beside it."""

import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

from kelvane_e2e import KELVANE_EXE, RESOURCES, SOURCE, UNCAUGHT, Prefix, stamped_installer

SYMBOLIZE = os.path.join(SOURCE, "scripts", "symbolize")


def symbolize(*args, text=""):
    return subprocess.run([sys.executable, SYMBOLIZE, *args], input=text, capture_output=True, text=True)


def resolved_chains(text):
    """{"@+0x...": [(function, "file:line"), ...]}: each offset's function, then the
    functions it was inlined into, innermost first."""
    chains, current = {}, None
    for line in text.splitlines():
        frame = re.match(r"^    (@\+0x[0-9a-f]+) = (.*) \((.*)\)$", line)
        inlined = re.match(r"^      inlined into = (.*) \((.*)\)$", line)
        if frame:
            current = chains.setdefault(frame.group(1), [])
            if not current:
                current.append((frame.group(2), frame.group(3)))
            else:
                current = None  # the same offset again: its chain is already read
        elif inlined and current is not None:
            current.append((inlined.group(1), inlined.group(2)))
        elif not inlined:
            current = None
    return chains


class Symbolize(unittest.TestCase):
    def test_the_trace_of_a_failure_on_toplevel_names_the_functions_that_raised_it(self):
        with open(os.path.join(RESOURCES, "texttable.bin"), "rb") as f:
            table = f.read()
        with Prefix("symbolize") as prefix:
            # The settings block claims more bytes than the text table holds: the read
            # fails deep in the text-table code and the failure reaches the top level.
            # Stamped, not patched: the packaged client carries the same table's bytes.
            exe = stamped_installer(prefix, KELVANE_EXE, 10800, struct.pack(">I", 0x7FFFFFF0) + table[4:])
            result = prefix.run(exe, ["-silent", "-eulaaccepted:0905190.en"], env={"QUENBROOK_LOG": "console"})
            prefix.stop()
            self.assertEqual(result.code, UNCAUGHT, result)
            offsets = re.findall(r"at (@\+0x[0-9a-f]+)", result.log)
            self.assertGreaterEqual(len(offsets), 4, result.log)
            out = symbolize("--debug", KELVANE_EXE + ".debug", "--check-exe", exe, text=result.log)
        self.assertEqual(out.returncode, 0, out.stderr)
        chains = resolved_chains(out.stdout)
        self.assertEqual(sorted(chains), sorted(set(offsets)), out.stdout)
        # Every frame, and every function inlined into it, names a function and a line.
        trace = [frame for o in offsets for frame in chains[o]]
        for function, where in trace:
            self.assertNotIn("??", function + where, out.stdout)
            self.assertRegex(where, r"^\S+:[1-9][0-9]*$", out.stdout)
        # The program is compiled with inlining: some frames stand for several functions.
        self.assertTrue(any(len(chains[o]) > 1 for o in offsets), out.stdout)
        expected = [("kelvane::LumoBuffer::readBytes(", "./src/data/buffer.cpp:"),
                    ("kelvane::loadTextTable(", "./src/data/texttable.cpp:"),
                    ("kelvane::app::runInstallation(", "./src/app/"),
                    ("wWinMain", "./src/app/main/main_win.cpp:")]
        positions = []
        for function, where in expected:
            hits = [i for i, (f, w) in enumerate(trace) if f.startswith(function) and w.startswith(where)]
            self.assertTrue(hits, f"{function} at {where} is not in the resolved trace:\n{out.stdout}")
            positions.append(hits[0])
        self.assertEqual(positions, sorted(positions), "the frames are not innermost first")

    def test_a_debug_file_that_the_exe_does_not_name_is_refused(self):
        with open(KELVANE_EXE + ".debug", "rb") as f:
            debug = bytearray(f.read())
        debug[len(debug) // 2] ^= 1  # another build's debug file: same name, other checksum
        with tempfile.TemporaryDirectory(prefix="kelvane-symbolize-") as work:
            other = os.path.join(work, "kelvane.exe.debug")
            with open(other, "wb") as f:
                f.write(debug)
            out = symbolize("--debug", other, "--check-exe", KELVANE_EXE, text="at @+0x1000\n")
        self.assertEqual(out.returncode, 2)
        self.assertIn("is not the debug file of", out.stderr)

    def test_lines_without_offsets_pass_through_unchanged(self):
        text = "first line\n  at 0x7bc01234\n  at kernel32.dll+0x293df\n"
        out = symbolize("--debug", KELVANE_EXE + ".debug", text=text)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stdout, text)


if __name__ == "__main__":
    unittest.main()
