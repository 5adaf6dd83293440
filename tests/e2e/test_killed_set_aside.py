"""A reinstall that is killed while it sets a large previous installation aside. The
set-aside writes the records of a group of parts (up to 512) with one flush and only
then renames them, so a kill right after the manifest appears (a few renames into the
first group), after its first rename, and about the 512th and the 900th rename (in the
second group) leaves records whose renames never happened beside ones that did (a kill
right after a flush, before any rename, is tested in the backup's own tests, where a
part that cannot be renamed ends the run there). Right after the kill every file of
the previous installation is either at its place or at the backup name its record
gives, with its bytes and time, and never at both; the next run puts back exactly what
moved (stopped at a held plug-in file, it leaves the previous installation whole), and
a run after that installs as a fresh run does, with no backup left."""

import contextlib
import hashlib
import os
import struct
import subprocess
import sys
import unittest

from kelvane_e2e import INSTALL_FAILED, INSTALLED, KELVANE_EXE, LOG, SILENT, Prefix, snapshot
from test_reinstall import BACKUP, backups_left, installation_state, make_previous_installation, plugin_folder

MODULE = "tiv-1002012-0-"
EXTRA = 1200  # module files added to the previous installation: three groups


def extra_name(i):
    return f"extra{i:04d}.bin"


def add_module_files(prefix):
    """Gives the installation EXTRA more module files, listed first in its module.xml
    (so that the k-th part set aside is extra file k - 1), each with bytes and a time of
    its own."""
    directory = prefix.unix_path(prefix.install_directory())
    for i in range(EXTRA):
        path = os.path.join(directory, MODULE + extra_name(i))
        with open(path, "wb") as f:
            f.write(b"extra module file %d" % i)
        os.utime(path, ns=(1200000000000000000 + i, 1200000000000000000 + i))
    description = os.path.join(directory, MODULE + "module.xml")
    with open(description, "rb") as f:
        data = f.read()
    first = data.index(b"<file ")
    lines = b"".join(b'<file name="%s"/>\n  ' % extra_name(i).encode() for i in range(EXTRA))
    with open(description, "wb") as f:
        f.write(data[:first] + lines + data[first:])


def backup_name(k):
    """The backup name, below the installation directory's backup folder, of the k-th
    part set aside (1-based): 64 parts in the folder itself, then 64 per numbered folder."""
    index = k - 1
    folder = "" if index < 64 else f"\\{index // 64}"
    return f"{folder}\\{k}-{MODULE}{extra_name(index)}"


def manifest_records(data):
    """The manifest's file and folder records as (kind, original, backup); a record cut
    short ends them."""
    records, pos = [], 0

    def take(count):
        nonlocal pos
        if pos + count > len(data):
            raise EOFError
        pos += count
        return data[pos - count:pos]

    def string():
        (size,) = struct.unpack(">i", take(4))
        return take(size).decode("utf-8")

    def skip_value():
        string()
        take(4)
        (size,) = struct.unpack(">i", take(4))
        take(size)

    with contextlib.suppress(EOFError):
        while pos < len(data):
            kind = take(1).decode()
            if kind == "C":
                continue
            first, second = string(), string()
            if kind == "D":
                take(8)
            elif kind == "K":
                (count,) = struct.unpack(">i", take(4))
                for _ in range(count):
                    skip_value()
            elif kind == "V":
                skip_value()
            if kind in "FD":
                records.append((kind, first, second))
    return records


def windows_path(relative):
    """The Windows path of a file of installation_state (relative to the prefix)."""
    parts = relative.split(os.sep)
    assert parts[0] == "drive_c", relative
    return "C:\\" + "\\".join(parts[1:])


class KilledWhileSettingAside(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        with Prefix("killed-groups-fresh") as prefix:
            result = prefix.run(KELVANE_EXE, SILENT)
            prefix.stop()
            assert result.code == INSTALLED, result
            cls.fresh = snapshot(prefix)

    def check_nothing_lost(self, prefix, before):
        """Every file and folder of `before` at its place or at its record's backup name
        (a file with its bytes and time), never at both; returns (records, renames made)."""
        manifest = prefix.unix_path(prefix.install_directory() + "\\" + BACKUP + "\\set-aside.dat")
        data = b""
        if os.path.exists(manifest):
            with open(manifest, "rb") as f:
                data = f.read()
        records = manifest_records(data)
        backups = {original.lower(): backup for _kind, original, backup in records}
        renamed = 0
        for relative, facts in before["files"].items():
            here = os.path.join(prefix.path, relative)
            backup = backups.get(windows_path(relative).lower())
            moved = backup is not None and os.path.exists(prefix.unix_path(backup))
            if os.path.exists(here):
                self.assertFalse(moved, f"{relative} is both at its place and at {backup}")
                continue
            self.assertTrue(moved, f"{relative} is neither at its place nor set aside")
            renamed += 1
            if facts == "folder":
                continue
            digest, mtime = facts
            with open(prefix.unix_path(backup), "rb") as f:
                self.assertEqual(hashlib.sha256(f.read()).hexdigest(), digest, backup)
            self.assertEqual(os.stat(prefix.unix_path(backup)).st_mtime_ns, mtime, backup)
        return len(records), renamed

    def test_every_part_is_in_place_or_set_aside_and_the_next_runs_put_it_back(self):
        points = [
            ("the manifest appears", "\\set-aside.dat"),
            ("the first rename", backup_name(1)),
            ("the 512th rename", backup_name(512)),
            ("the 900th rename", backup_name(900)),
        ]
        killed = 0
        for point, trigger in points:
            with self.subTest(point=point), Prefix("killed-groups") as prefix:
                make_previous_installation(prefix)
                add_module_files(prefix)
                before = installation_state(prefix)
                killer = prefix.terminate_when("kelvane.exe", prefix.install_directory() + "\\" + BACKUP + trigger)
                first = prefix.run(KELVANE_EXE, SILENT)
                with contextlib.suppress(subprocess.TimeoutExpired):
                    if killer.wait(timeout=5) == 0:
                        killed += 1
                        self.assertNotEqual(first.code, INSTALLED, first)
                prefix.stop()
                records, renamed = self.check_nothing_lost(prefix, before)
                print(f"killed after {point}: {records} records, {renamed} renames made", file=sys.stderr)

                # The next run puts back what moved, then stops at a plug-in file it
                # cannot set aside: the previous installation is whole again.
                prefix.hold_open(plugin_folder(prefix) + "\\npquenbrook.dll")
                second = prefix.run(KELVANE_EXE, SILENT, env=LOG)
                self.assertEqual(second.code, INSTALL_FAILED, second)
                if renamed:
                    self.assertIn("Puts back the previous installation from the backup that an earlier run left",
                                  second.log)
                prefix.stop()
                self.assertEqual(installation_state(prefix), before)
                self.assertEqual(backups_left(prefix), [])

                third = prefix.run(KELVANE_EXE, SILENT)
                prefix.stop()
                self.assertEqual(third.code, INSTALLED, third)
                self.assertEqual(snapshot(prefix), self.fresh)
                self.assertEqual(backups_left(prefix), [])
        self.assertGreaterEqual(killed, len(points) - 1, "too few runs were killed before they ended")


if __name__ == "__main__":
    unittest.main()
