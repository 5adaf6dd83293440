"""Where the log goes: the option logfile and the variable QUENBROOK_LOG (case-sensitive
substrings "file" and "console") switch the log file and the console on."""

import glob
import os
import unittest

from kelvane_e2e import KELVANE_EXE, LICENCE_DECLINED, Prefix

# Logged after logging is configured (the arguments line comes before, and is counted
# but written nowhere).
LINE = "Installer is silent so we cannot show an eula; exists"

# QUENBROOK_LOG (None: not set), extra arguments, file log expected, console log expected
CASES = [
    (None, [], False, False),
    (None, ["-logfile"], True, False),
    ("File", [], False, False),
    ("", ["-logfile"], True, False),
    ("console", [], False, True),
    ("logfile,console", [], True, True),
]


class LogSwitches(unittest.TestCase):
    def test_the_option_and_the_variable_switch_the_outputs(self):
        with Prefix("logging") as prefix:
            for value, args, file_log, console_log in CASES:
                with self.subTest(QUENBROOK_LOG=value, args=args):
                    before = set(glob.glob(os.path.join(prefix.root, "log_*")))
                    env = {} if value is None else {"QUENBROOK_LOG": value}
                    result = prefix.run(KELVANE_EXE, ["-silent"] + args, env=env)
                    self.assertEqual(result.code, LICENCE_DECLINED, result)
                    new = sorted(set(glob.glob(os.path.join(prefix.root, "log_*"))) - before)
                    self.assertEqual(bool(new), file_log, new)
                    for path in new:
                        self.assertRegex(os.path.basename(path), r"^log_NORMAL_kelvane_\d{8}_\d{6}_\d+_a\.txt$")
                        with open(path, encoding="utf-8", errors="replace") as f:
                            text = f.read()
                        self.assertIn(LINE, text)
                        self.assertNotIn("We are invoked with arguments", text)
                    self.assertEqual(LINE in result.log, console_log, result)

    def test_the_sequence_logs_as_thread_main_1_of_group_main(self):
        with Prefix("threadnames") as prefix:
            before = set(glob.glob(os.path.join(prefix.root, "log_*")))
            result = prefix.run(KELVANE_EXE, ["-silent"], env={"QUENBROOK_LOG": "console,file"})
            self.assertEqual(result.code, LICENCE_DECLINED, result)
            # The console shows the log group and the thread group.
            console = [line for line in result.log.splitlines() if LINE in line]
            self.assertEqual(len(console), 1, result)
            self.assertTrue(console[0].startswith("[installer Main ]  "), console[0])
            # The file also names the thread.
            new = sorted(set(glob.glob(os.path.join(prefix.root, "log_*"))) - before)
            self.assertEqual(len(new), 1, new)
            with open(new[0], encoding="utf-8", errors="replace") as f:
                lines = f.read().splitlines()
            header = [i for i, line in enumerate(lines) if LINE in line]
            self.assertTrue(header, lines)
            self.assertRegex(lines[header[0] - 1], r"^\[installer Main \]  #:\d+ \| .* \| Level: INFO \| Thread: Main-1 \| Desc: $")

    def test_the_notice_after_uninstalling_is_always_in_english(self):
        with Prefix("notice") as prefix:
            result = prefix.run(KELVANE_EXE, ["-silent", "-eulaaccepted:0905190.en", "-promptafteruninstall"],
                                locale="de_DE", env={"QUENBROOK_LOG": "console"})
            prefix.stop()
            self.assertIn("Previous version is uninstalled. This is a debug message always in English.", result.log)


if __name__ == "__main__":
    unittest.main()
