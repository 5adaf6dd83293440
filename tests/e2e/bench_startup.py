"""Benchmark (prints figures, asserts nothing): the time from start to exit of a silent
installation under Wine with a payload of MIB mebibytes (default 8) added to the package.

    python3 bench_startup.py [runs] [MIB]

Needs the same environment as the e2e tests (KELVANE_EXE, KELVANE_STAMP,
KELVANE_HOLD_MUTEX, KELVANE_RESOURCES, KELVANE_E2E_WORK). Each run gets a fresh prefix
whose wineserver is already up (a helper process keeps it), so the figure is the
installer's own time; the first run of a prefix without a server costs about 0.5 s more
and is printed separately.
"""

import os
import random
import statistics
import struct
import sys

from kelvane_e2e import INSTALLED, KELVANE_EXE, Prefix, package_entries, stamped_installer


def big_package(mib):
    data = bytearray()
    for name, time, content in package_entries():
        encoded = name.encode()
        data += struct.pack(">I", len(encoded)) + encoded + struct.pack(">qI", time, len(content)) + content
    payload = random.Random(1).randbytes(mib * 1024 * 1024)
    name = b"tiv-1002012-0-bench.bin"
    data += struct.pack(">I", len(name)) + name + struct.pack(">qI", -1, len(payload)) + payload
    return bytes(data)


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    mib = int(sys.argv[2]) if len(sys.argv) > 2 else 8
    package = big_package(mib)
    warm, cold = [], None
    for i in range(runs):
        with Prefix("bench") as prefix:
            exe = stamped_installer(prefix, KELVANE_EXE, 10700, package)
            if i == 0:
                prefix.stop()  # the stamping started the server: stop it for a cold start
                result = prefix.run(exe, ["-silent", "-eulaaccepted:0905190.en"])
                assert result.code == INSTALLED, result
                cold = result.seconds
                continue
            prefix.hold_mutex("KelvaneBenchKeepServer")
            result = prefix.run(exe, ["-silent", "-eulaaccepted:0905190.en"])
            assert result.code == INSTALLED, result
            size = os.path.getsize(prefix.unix_path(prefix.install_directory() + "\\tiv-1002012-0-bench.bin"))
            assert size == mib * 1024 * 1024
            warm.append(result.seconds)
    print(f"package {len(package) / 1048576:.1f} MiB")
    print(f"first run in a prefix (wineserver starting): {cold:.3f} s")
    if warm:
        print(f"wineserver running, {len(warm)} runs: median {statistics.median(warm):.3f} s, "
              f"min {min(warm):.3f} s, max {max(warm):.3f} s")


if __name__ == "__main__":
    main()
