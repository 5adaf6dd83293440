"""Tests of the layer check (tools/check_layers.py) on small source trees."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.environ.get("KELVANE_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TOOL = os.path.join(ROOT, "tools", "check_layers.py")

TABLE = """# Layers

| folder | library | may use | holds |
|---|---|---|---|
| `core/` | kelvane_core | the C++ standard library | basics |
| `support/` | kelvane_support | core | utilities |
| `platform/` | kelvane_platform | support, core | Windows |
| `data/` | kelvane_data | platform and below | formats (`xml/`) |
| `app/` | kelvane_app | everything | the program (`main/`; its folders below) |

`app/install/` is the install sequence.
"""


class LayerCheck(unittest.TestCase):
    def setUp(self):
        self.src = tempfile.mkdtemp(prefix="kelvane-layers-")
        self.write("README.md", TABLE)

    def tearDown(self):
        shutil.rmtree(self.src)

    def write(self, relative, text):
        path = os.path.join(self.src, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def check(self):
        return subprocess.run([sys.executable, TOOL, "--src", self.src], capture_output=True, text=True)

    def test_includes_within_the_table_pass(self):
        self.write("core/a.h", '#include <vector>\n#include "core/b.h"\n')
        self.write("support/s.cpp", '#include "support/s.h"\n#include "core/a.h"\n')
        self.write("platform/p_win.cpp", '#include <windows.h>\n#include "support/s.h"\n#include "core/a.h"\n')
        self.write("data/xml/x.cpp", '#include "data/xml/x.h"\n#include "platform/p.h"\n#include "core/a.h"\n'
                                     '#include "names.inc"\n')
        self.write("app/main/m.cpp", '#include "data/xml/x.h"\n#include "app/a.h"\n')
        result = self.check()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")

    def test_a_folder_of_sources_needs_its_description(self):
        self.write("app/install/i.cpp", '#include "app/install/i.h"\n')  # a paragraph names it
        self.write("app/main/m.cpp", "")  # the layer's row names it
        self.write("app/install/steps/s.h", "")
        self.write("app/notes/readme.txt", "")  # no sources: no description needed
        self.write("data/xml/x.cpp", "")
        self.write("data/mystery/m.cpp", "")
        self.write("core/main/c.cpp", "")  # named in another layer's row only
        result = self.check()
        self.assertEqual(result.returncode, 1)
        self.assertEqual(sorted(result.stderr.splitlines()),
                         [f"{folder}: a folder of sources that README.md does not describe (as `{folder}`)"
                          for folder in ("app/install/steps/", "core/main/", "data/mystery/")])

    def test_each_include_against_the_rule_is_named_with_its_line(self):
        cases = [
            # (file, its text, the line that must be named)
            ("core/a.cpp", '#include "core/a.h"\n#include "support/s.h"\n',
             'core/a.cpp:2: #include "support/s.h"  (core/ may not use support/)'),
            ("support/s.h", '// x\n\n  #  include "platform/p.h"\n',
             'support/s.h:3: #  include "platform/p.h"  (support/ may not use platform/)'),
            ("platform/p_win.cpp", '#include "data/d.h"\n',
             'platform/p_win.cpp:1: #include "data/d.h"  (platform/ may not use data/)'),
            ("data/xml/x.cpp", '#include "app/registration/names.h"\n',
             'data/xml/x.cpp:1: #include "app/registration/names.h"  (data/ may not use app/)'),
            ("data/d.inc", '#include "tests/common/helper.h"\n',
             'data/d.inc:1: #include "tests/common/helper.h"  (tests/ is no layer of README.md)'),
        ]
        for relative, text, _ in cases:
            self.write(relative, text)
        result = self.check()
        self.assertEqual(result.returncode, 1)
        self.assertEqual(sorted(result.stderr.splitlines()), sorted(line for _, _, line in cases))

    def test_system_headers_stay_in_the_files_of_their_system(self):
        allowed = [
            ("core/stack_win.cpp", "#include <windows.h>\n"),
            ("core/stack_host.cpp", "#ifndef _WIN32\n#include <pthread.h>\n#endif\n"),
            ("platform/shell_win.h", "#include <shlobj.h>\n#include <winuser.h>\n"),
            ("support/files_host.cpp", "#include <sys/stat.h>\n#include <unistd.h>\n"),
            ("data/plain.cpp", "#include <vector>\n#include <cstdint>\n#include <signal.h>\n#include <time.h>\n"),
        ]
        refused = [
            ("core/stack.cpp", "#ifdef _WIN32\n#include <windows.h>\n#endif\n",
             "core/stack.cpp:2: #include <windows.h>  (a Win32 header outside a *_win file)"),
            ("core/monitor.cpp", "#include <pthread.h>\n",
             "core/monitor.cpp:1: #include <pthread.h>  (a POSIX header outside a *_host file)"),
            ("platform/files_host.cpp", "#include <Windows.h>\n",
             "platform/files_host.cpp:1: #include <Windows.h>  (a Win32 header outside a *_win file)"),
            ("data/d_win.cpp", "#  include <sys/types.h>\n",
             "data/d_win.cpp:1: #  include <sys/types.h>  (a POSIX header outside a *_host file)"),
            ("app/a.h", "#include <winreg.h>\n", "app/a.h:1: #include <winreg.h>  (a Win32 header outside a *_win file)"),
            ("support/window.cpp", '#include <psapi.h>\n#include "core/a.h"\n',
             "support/window.cpp:1: #include <psapi.h>  (a Win32 header outside a *_win file)"),
        ]
        for relative, text in allowed:
            self.write(relative, text)
        result = self.check()
        self.assertEqual(result.returncode, 0, result.stderr)
        for relative, text, _ in refused:
            self.write(relative, text)
        result = self.check()
        self.assertEqual(result.returncode, 1)
        self.assertEqual(sorted(result.stderr.splitlines()), sorted(line for _, _, line in refused))

    def test_a_use_the_table_cannot_mean_fails_the_check(self):
        for uses in ("ui and below", "app", "platform, gui"):
            with self.subTest(uses=uses):
                self.write("README.md", TABLE.replace("| support, core |", f"| {uses} |"))
                result = self.check()
                self.assertEqual(result.returncode, 2)
                self.assertIn("layer platform/ may use", result.stderr)

    def test_a_readme_without_the_table_fails_the_check(self):
        self.write("README.md", "# Layers\n\nNone yet.\n")
        result = self.check()
        self.assertEqual(result.returncode, 2)
        self.assertIn("no layer table", result.stderr)


if __name__ == "__main__":
    unittest.main()
