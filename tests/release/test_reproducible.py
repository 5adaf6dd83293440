"""Two clean release builds, in different folders and at different times (and time
zones), give byte-identical installers."""

import os
import shutil
import struct
import subprocess
import tempfile
import unittest

SOURCE = os.environ["KELVANE_SOURCE_DIR"]
BUILD = os.environ["KELVANE_BUILD_DIR"]
INSTALLERS = ["kelvane.exe", "kelvane-TEST.exe"]
# Not part of the sources: build trees, the run prefix, version control.
LEFT_OUT = {"build", "run", ".git"}


def section_at(image, offset):
    """The name of the PE section whose bytes hold offset, or "headers"."""
    (pe,) = struct.unpack_from("<I", image, 0x3C)
    count, optional_size = struct.unpack_from("<H", image, pe + 6)[0], struct.unpack_from("<H", image, pe + 20)[0]
    table = pe + 24 + optional_size
    for i in range(count):
        name, _vsize, _va, rsize, raw = struct.unpack_from("<8sIIII", image, table + 40 * i)
        if raw <= offset < raw + rsize:
            return name.rstrip(b"\0").decode("ascii", "replace")
    return "headers" if offset < 0x1000 else "after the sections"


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b))


class ReproducibleBuild(unittest.TestCase):
    def test_a_second_build_elsewhere_gives_the_same_installers(self):
        with tempfile.TemporaryDirectory(prefix="kelvane-second-build-") as work:
            sources = os.path.join(work, "other-sources")
            shutil.copytree(SOURCE, sources, symlinks=True,
                            ignore=lambda d, names: LEFT_OUT & set(names) if os.path.samefile(d, SOURCE) else [])
            tree = os.path.join(work, "elsewhere", "tree")
            env = dict(os.environ, TZ="Pacific/Chatham", LC_ALL="C.UTF-8")
            for key in ("SOURCE_DATE_EPOCH", "KELVANE_SOURCE_DIR", "KELVANE_BUILD_DIR"):
                env.pop(key, None)
            configure = subprocess.run(["cmake", "--preset", "release", "-B", tree], cwd=sources, env=env,
                                       capture_output=True, text=True)
            self.assertEqual(configure.returncode, 0, configure.stdout + configure.stderr)
            build = subprocess.run(["cmake", "--build", tree, "--target", "kelvane", "kelvane-TEST",
                                    "-j", str(os.cpu_count() or 2)], env=env, capture_output=True, text=True)
            self.assertEqual(build.returncode, 0, build.stdout[-4000:] + build.stderr[-4000:])
            for name in INSTALLERS:
                with self.subTest(installer=name):
                    with open(os.path.join(BUILD, "src", "app", name), "rb") as f:
                        first = f.read()
                    with open(os.path.join(tree, "src", "app", name), "rb") as f:
                        second = f.read()
                    if first != second:
                        at = first_difference(first, second)
                        self.fail(f"{name} differs: {len(first)} and {len(second)} bytes, first at offset "
                                  f"0x{at:x} ({section_at(first, at)})")


if __name__ == "__main__":
    unittest.main()
