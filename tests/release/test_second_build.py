"""A second, clean release build from a copy of the sources in another folder, at
another time and in another time zone: it gives byte-identical installers. The same
tree then serves the integrator's one command (scripts/make-installer), which builds an
installer for a payload folder of one's own and refuses a bad one, naming the file."""

import os
import shutil
import struct
import subprocess
import tempfile
import unittest

from kelvane_e2e import INSTALLED, Prefix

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


def rcdata_ids(image):
    """The ids of a PE image's RCDATA resources, in the order of its resource directory."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<H", image, pe + 6)[0], struct.unpack_from("<H", image, pe + 20)[0]
    optional = pe + 24
    rva = struct.unpack_from("<I", image, optional + 96 + 2 * 8)[0]  # the resource directory (32-bit image)
    base = None
    for i in range(sections):
        virtual_size, address, _raw_size, raw = struct.unpack_from("<IIII", image, optional + optional_size + i * 40 + 8)
        if address <= rva < address + virtual_size:
            base = raw + rva - address

    def entries(at):
        named, ids = struct.unpack_from("<HH", image, at + 12)
        return [struct.unpack_from("<II", image, at + 16 + i * 8) for i in range(named + ids)]

    for type_id, offset in entries(base):
        if type_id == 10:  # RT_RCDATA
            return [name for name, _ in entries(base + (offset & 0x7FFFFFFF))]
    return []


class SecondBuild(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="kelvane-second-build-")
        cls.sources = os.path.join(cls.work.name, "other-sources")
        shutil.copytree(SOURCE, cls.sources, symlinks=True,
                        ignore=lambda d, names: LEFT_OUT & set(names) if os.path.samefile(d, SOURCE) else [])
        cls.tree = os.path.join(cls.work.name, "elsewhere", "tree")
        cls.env = dict(os.environ, TZ="Pacific/Chatham", LC_ALL="C.UTF-8")
        for key in ("SOURCE_DATE_EPOCH", "KELVANE_SOURCE_DIR", "KELVANE_BUILD_DIR"):
            cls.env.pop(key, None)
        configure = subprocess.run(["cmake", "--preset", "release", "-B", cls.tree], cwd=cls.sources, env=cls.env,
                                   capture_output=True, text=True)
        assert configure.returncode == 0, configure.stdout + configure.stderr
        build = subprocess.run(["cmake", "--build", cls.tree, "--target", "kelvane", "kelvane-TEST",
                                "-j", str(os.cpu_count() or 2)], env=cls.env, capture_output=True, text=True)
        assert build.returncode == 0, build.stdout[-4000:] + build.stderr[-4000:]
        # Read now: the cases below build other installers in the same tree.
        cls.second = {}
        for name in INSTALLERS:
            with open(os.path.join(cls.tree, "src", "app", name), "rb") as f:
                cls.second[name] = f.read()

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def test_the_second_build_gives_the_same_installers(self):
        for name in INSTALLERS:
            with self.subTest(installer=name):
                with open(os.path.join(BUILD, "src", "app", name), "rb") as f:
                    first = f.read()
                second = self.second[name]
                if first != second:
                    at = first_difference(first, second)
                    self.fail(f"{name} differs: {len(first)} and {len(second)} bytes, first at offset "
                              f"0x{at:x} ({section_at(first, at)})")

    def make_payload(self, folder, files):
        os.makedirs(folder)
        listed = "".join(f'  <file name="{name}"/>\n' for name in files)
        with open(os.path.join(folder, "module.xml"), "w", encoding="utf-8") as f:
            f.write(f'<?xml version="1.0" encoding="UTF-8"?>\n<module name="acme" version="77" index="0">\n{listed}</module>\n')
        for i, (name, data) in enumerate(files.items()):
            path = os.path.join(folder, name)
            with open(path, "wb") as f:
                f.write(data)
            os.utime(path, (1265041888 + i, 1265041888 + i))

    def make_installer(self, payload, out, *options):
        return subprocess.run([os.path.join(self.sources, "scripts", "make-installer"), payload, "--out", out,
                               "--build-dir", self.tree, *options], env=self.env, capture_output=True, text=True)

    def test_an_own_payload_folder_builds_an_installer_that_installs_exactly_it(self):
        files = {"acme.dll": b"MZ" + bytes(range(256)) * 40, "notes.txt": "Grüße\r\n".encode(), "empty.cfg": b""}
        payload = os.path.join(self.work.name, "own-payload")
        self.make_payload(payload, files)
        out = os.path.join(self.work.name, "own-out")
        result = self.make_installer(payload, out)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr[-3000:])
        exe = os.path.join(out, "kelvane.exe")
        self.assertTrue(os.path.isfile(exe + ".debug"))
        with Prefix("ownpayload") as prefix:
            run = prefix.run(exe, ["-silent", "-eulaaccepted:0905190.en"])
            prefix.stop()
            self.assertEqual(run.code, INSTALLED, run)
            directory = prefix.install_directory()
            expected = {f"acme-77-0-{name}": data for name, data in files.items()}
            with open(os.path.join(payload, "module.xml"), "rb") as f:
                expected["acme-77-0-module.xml"] = f.read()
            installed = set(prefix.listdir(directory))
            self.assertEqual(installed - {"eula.rtf", "QuenbrookClient.exe"}, set(expected))
            for name, data in expected.items():
                self.assertEqual(prefix.read(f"{directory}\\{name}"), data, name)
            stamped = os.stat(prefix.unix_path(f"{directory}\\acme-77-0-acme.dll")).st_mtime
            self.assertEqual(int(stamped), 1265041888)

        # That installer carries the package compressed (RCDATA 10701, not the files'
        # bytes); --stored carries the files as they are (RCDATA 10700).
        with open(exe, "rb") as f:
            compressed = f.read()
        self.assertEqual(rcdata_ids(compressed), [10701, 10800])
        self.assertNotIn(files["acme.dll"], compressed)
        stored_out = os.path.join(self.work.name, "own-out-stored")
        result = self.make_installer(payload, stored_out, "--stored")
        self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr[-3000:])
        with open(os.path.join(stored_out, "kelvane.exe"), "rb") as f:
            stored = f.read()
        self.assertEqual(rcdata_ids(stored), [10700, 10800])
        self.assertIn(files["acme.dll"], stored)

    def test_a_bad_payload_is_refused_naming_the_file_before_anything_is_built(self):
        payload = os.path.join(self.work.name, "bad-payload")
        self.make_payload(payload, {"acme.dll": b"MZ"})
        with open(os.path.join(payload, "stray.dll"), "wb") as f:
            f.write(b"MZ")
        out = os.path.join(self.work.name, "bad-out")
        result = self.make_installer(payload, out)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(os.path.join(payload, "module.xml") + ': does not list "stray.dll"', result.stderr)
        self.assertFalse(os.path.exists(os.path.join(out, "kelvane.exe")))


if __name__ == "__main__":
    unittest.main()
