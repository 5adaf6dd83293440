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
| `data/` | kelvane_data | platform and below | formats |
| `app/` | kelvane_app | everything | the program |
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

    def test_each_include_against_the_rule_is_named_with_its_line(self):
        cases = [
            # (file, its text, the line that must be named)
            ("core/a.cpp", '#include "core/a.h"\n#include "support/s.h"\n',
             'core/a.cpp:2: #include "support/s.h"  (core/ may not use support/)'),
            ("support/s.h", '// x\n\n  #  include "platform/p.h"\n',
             'support/s.h:3: #  include "platform/p.h"  (support/ may not use platform/)'),
            ("platform/p_win.cpp", '#include "data/d.h"\n',
             'platform/p_win.cpp:1: #include "data/d.h"  (platform/ may not use data/)'),
            ("data/xml/x.cpp", '#include "app/names.h"\n',
             'data/xml/x.cpp:1: #include "app/names.h"  (data/ may not use app/)'),
            ("data/d.inc", '#include "tests/common/helper.h"\n',
             'data/d.inc:1: #include "tests/common/helper.h"  (tests/ is no layer of README.md)'),
        ]
        for relative, text, _ in cases:
            self.write(relative, text)
        result = self.check()
        self.assertEqual(result.returncode, 1)
        self.assertEqual(sorted(result.stderr.splitlines()), sorted(line for _, _, line in cases))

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
