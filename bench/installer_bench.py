#!/usr/bin/env python3
"""Benchmark (prints figures, asserts nothing): the silent installation of the release
kelvane.exe under Wine against an NSIS 3 installer (Debian's makensis) that does the
same job, for payloads of about 8 MiB and about 200 MiB.

    scripts/bench-installer [--runs N] [--sizes 8,200] [--nsis-compress off|zlib|lzma]

The same job: the module's files of the sample payload plus one file of random bytes
(generated here, never committed) that brings the payload to the size, each with its
time, and the licence file "eula.rtf"; the uninstall entry; the installation record;
the three start-menu shortcuts; the client started with its command line. Both
installers get the same files with the same names and times: the NSIS script is written
from the package that the kelvane installer of that size embeds.

Each run gets a fresh copy of the template prefix (tests/e2e/kelvane_e2e.py), the two
installers take turns, and the figures are medians over the runs:
- installer: from the start of the installer process to its exit;
- whole run: from the start until the prefix's wineserver has ended (the client that the
  installer started is stopped with wineserver -k once the installer has exited, then
  the server is waited for; it saves the registry on the way out);
- peak memory: the installer process's peak resident set (VmHWM, sampled every 2 ms:
  Wine's own libraries, the mapped image and what of it was touched, the heap).
Each installer also runs as a reinstall: a second run over the installation that a first,
untimed run of it left in the same prefix (the "re" rows).
The table gives both installers' medians and kelvane's figure as a ratio of NSIS's
(below 1.00 means kelvane is faster or smaller), and with two sizes or more what each
MiB of payload adds to the installer process's median.
"""

import argparse
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
RELEASE = os.path.join(ROOT, "build", "release")
BENCH_TREE = os.path.join(ROOT, "build", "bench-installer")
WORK = os.path.join(ROOT, "build", "bench-installer-work")
os.environ.setdefault("KELVANE_E2E_WORK", os.path.join(RELEASE, "e2e"))
os.environ.setdefault("KELVANE_SOURCE_DIR", ROOT)
os.environ.setdefault("KELVANE_RESOURCES", os.path.join(RELEASE, "resources"))
os.environ.setdefault("KELVANE_VENDOR_WEB_HOST", "www.quenbrook.example")
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from kelvane_e2e import INSTALLED, Prefix, licence_text, package_entries, product_text  # noqa: E402

PRODUCT = "Quenbrook Streaming Services"
MODULE_PREFIX = "tiv-1002012-0-"
LAUNCHER = "QuenbrookClient.exe"
SILENT = ["-silent", "-eulaaccepted:0905190.en"]


def module_folder(size_mib, folder):
    """The sample module's files plus bench.bin of random bytes, as a module folder."""
    if os.path.isdir(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    sample = package_entries(os.path.join(RELEASE, "resources", "package.bin"))
    total = 0
    for name, millis, data in sample:
        target = name[len(MODULE_PREFIX):] if name.startswith(MODULE_PREFIX) else name
        if target == "module.xml":
            text = data.decode("utf-8")
            data = text.replace("</module>", '  <file name="bench.bin" description="benchmark payload"/>\n</module>').encode()
        path = os.path.join(folder, target)
        with open(path, "wb") as f:
            f.write(data)
        if millis >= 0:
            os.utime(path, ns=(millis * 1_000_000, millis * 1_000_000))
        total += len(data)
    rest = max(size_mib * 1024 * 1024 - total, 0)
    path = os.path.join(folder, "bench.bin")
    rng = random.Random(size_mib)
    with open(path, "wb") as f:
        for start in range(0, rest, 1 << 20):
            f.write(rng.randbytes(min(1 << 20, rest - start)))
    os.utime(path, (1765359000, 1765359000))


def build_kelvane(size_mib):
    folder = os.path.join(WORK, f"payload-{size_mib}")
    out = os.path.join(WORK, f"kelvane-{size_mib}")
    module_folder(size_mib, folder)
    subprocess.run([os.path.join(ROOT, "scripts", "make-installer"), folder, "--out", out, "--build-dir", BENCH_TREE],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(out, "kelvane.exe"), os.path.join(BENCH_TREE, "resources", "package.bin")


def nsis_string(text):
    return '"' + text.replace("$", "$$").replace('"', '$\\"') + '"'


def build_nsis(size_mib, package, compress):
    """An NSIS installer doing the same job with the files of package (names, bytes, times)."""
    out = os.path.join(WORK, f"nsis-{size_mib}")
    staging = os.path.join(out, "files")
    if os.path.isdir(out):
        shutil.rmtree(out)
    os.makedirs(staging)
    names = []
    for name, millis, data in package_entries(package):
        path = os.path.join(staging, name)
        with open(path, "wb") as f:
            f.write(data)
        if millis >= 0:
            os.utime(path, ns=(millis * 1_000_000, millis * 1_000_000))
        names.append(name)
    with open(os.path.join(staging, "eula.rtf"), "wb") as f:
        f.write(licence_text("en"))
    names.append("eula.rtf")
    uninstall = f"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{PRODUCT}"
    record = f"Software\\Quenbrook\\{PRODUCT}\\Demo Version"
    menu = "$SMPROGRAMS\\" + product_text("en", "ProductName")
    launcher = "$INSTDIR\\" + LAUNCHER
    lines = ["Unicode true", f"Name {nsis_string(PRODUCT)}", 'OutFile "setup.exe"', "RequestExecutionLevel user",
             "SilentInstall silent", "SetDatablockOptimize on"]
    lines += ["SetCompress off"] if compress == "off" else [f"SetCompressor {compress}"]
    lines += [f'InstallDir "$APPDATA\\Quenbrook\\{PRODUCT}"', "Section", '  SetOutPath "$INSTDIR"']
    lines += [f'  File "files\\{name}"' for name in names]
    lines += [f'  WriteRegStr HKCU "{uninstall}" "DisplayName" {nsis_string(PRODUCT)}',
              f'  WriteRegStr HKCU "{uninstall}" "UninstallString" \'"{launcher}" -uninstall -launchrunonce:false\'',
              f'  CreateDirectory "{menu}"',
              f'  CreateShortcut "{menu}\\{product_text("en", "ProductName")}.lnk" "{launcher}" "-inv:startmenu"',
              f'  CreateShortcut "{menu}\\{product_text("en", "StartMenuLicense")}.lnk" "$INSTDIR\\eula.rtf"',
              f'  CreateShortcut "{menu}\\{product_text("en", "StartMenuUninstall")}.lnk" "{launcher}" '
              f'"-inv:startmenu -uninstall -launchrunonce:false" "{launcher}" 1']
    for key, value in [("EulaAccepted", "true"), ("EulaId", "0905190.en"), ("EulaMethod", "installercmdline"),
                       ("InstallDir", "$INSTDIR"), ("Language", "en"), ("LauncherExe", LAUNCHER), ("Variant", "RMZ")]:
        lines.append(f'  WriteRegStr HKCU "{record}" "{key}" "{value}"')
    lines += [f"  Exec '\"{launcher}\" -inv:installer -afterinstall:dialog'", "SectionEnd", ""]
    script = os.path.join(out, "setup.nsi")
    with open(script, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))
    subprocess.run(["makensis", "-V1", "-INPUTCHARSET", "UTF8", script], check=True, cwd=out, stdout=subprocess.DEVNULL)
    return os.path.join(out, "setup.exe")


def peak_resident_kib(pid):
    """The process's VmHWM (peak resident set of its current image) over its live threads
    (the main thread's own entry goes blank when Wine's first thread ends early)."""
    peak = 0
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return 0
    for tid in tasks:
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        peak = max(peak, int(line.split()[1]))
        except OSError:
            pass
    return peak


def run_once(exe, args, reinstall=False):
    """(exit code, installer seconds, whole-run seconds, peak resident KiB) in a fresh prefix;
    with reinstall, of a second run over the installation that a first, untimed run left.

    The peak is sampled every 2 ms from /proc (the kernel's ru_maxrss of a child also
    counts the image it was forked from, here this script with the payload in memory)."""
    with Prefix("bench") as prefix:
        env = prefix.env()
        if reinstall:
            subprocess.run(["wine", exe, *args], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run(["wineserver", "-k"], env=env, check=False)
            subprocess.run(["wineserver", "-w"], env=env, check=False)
        start = time.monotonic()
        process = subprocess.Popen(["wine", exe, *args], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        peak = 0
        while process.poll() is None:
            peak = max(peak, peak_resident_kib(process.pid))
            time.sleep(0.002)
        installer = time.monotonic() - start
        subprocess.run(["wineserver", "-k"], env=env, check=False)
        subprocess.run(["wineserver", "-w"], env=env, check=False)
        whole = time.monotonic() - start
        prefix.stop()
        return process.returncode, installer, whole, peak


def main():
    p = argparse.ArgumentParser(description="kelvane against NSIS: silent install under Wine.")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--sizes", default="8,200", help="payload sizes in MiB")
    p.add_argument("--nsis-compress", default="off", choices=["off", "zlib", "lzma", "bzip2"],
                   help="NSIS compression (kelvane's package is stored; the random payload does not compress)")
    args = p.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    os.makedirs(WORK, exist_ok=True)
    rows = []
    for size in sizes:
        kelvane, package = build_kelvane(size)
        nsis = build_nsis(size, package, args.nsis_compress)
        figures = {"kelvane": [], "nsis": [], "kelvane reinstall": [], "nsis reinstall": []}
        for i in range(args.runs):
            order = [("kelvane", kelvane, SILENT), ("nsis", nsis, []), ("kelvane reinstall", kelvane, SILENT),
                     ("nsis reinstall", nsis, [])]
            for kind, exe, run_args in order if i % 2 == 0 else reversed(order):
                code, installer, whole, peak = run_once(exe, run_args, reinstall=kind.endswith("reinstall"))
                expected = INSTALLED if kind.startswith("kelvane") else 0
                if code != expected:
                    raise SystemExit(f"{kind} ({size} MiB) ended with {code}, not {expected}")
                figures[kind].append((installer, whole, peak))
        medians = {kind: [statistics.median(f[i] for f in runs) for i in range(3)] for kind, runs in figures.items()}
        rows.append((size, os.path.getsize(kelvane), os.path.getsize(nsis), medians))
    print(f"\nsilent install under Wine, {args.runs} runs each, fresh prefix per run, medians "
          f"(NSIS compression: {args.nsis_compress})")
    print(f"{'payload':>8} {'':10} {'exe MiB':>8} {'installer s':>12} {'whole run s':>12} {'peak MiB':>9}")
    for size, kelvane_size, nsis_size, medians in rows:
        k, n = medians["kelvane"], medians["nsis"]
        print(f"{size:>6} Mi {'kelvane':10} {kelvane_size / 1048576:8.1f} {k[0]:12.3f} {k[1]:12.3f} {k[2] / 1024:9.1f}")
        print(f"{'':>8} {'NSIS':10} {nsis_size / 1048576:8.1f} {n[0]:12.3f} {n[1]:12.3f} {n[2] / 1024:9.1f}")
        print(f"{'':>8} {'ratio':10} {'':>8} {k[0] / n[0]:11.2f}x {k[1] / n[1]:11.2f}x {k[2] / n[2]:8.2f}x")
        # A reinstall over an installation of the same payload (kelvane sets the previous
        # one aside and deletes it at the end; NSIS writes over it).
        k, n = medians["kelvane reinstall"], medians["nsis reinstall"]
        print(f"{'':>8} {'kelvane re':10} {'':>8} {k[0]:12.3f} {k[1]:12.3f} {k[2] / 1024:9.1f}")
        print(f"{'':>8} {'NSIS re':10} {'':>8} {n[0]:12.3f} {n[1]:12.3f} {n[2] / 1024:9.1f}")
        print(f"{'':>8} {'ratio':10} {'':>8} {k[0] / n[0]:11.2f}x {k[1] / n[1]:11.2f}x {k[2] / n[2]:8.2f}x")
    if len(rows) > 1:
        # What each MiB of payload adds to the installer process, between the smallest
        # and the largest payload.
        (small, _, _, low), (large, _, _, high) = min(rows, key=lambda r: r[0]), max(rows, key=lambda r: r[0])
        if large > small:
            extra = {kind: (high[kind][0] - low[kind][0]) * 1000 / (large - small) for kind in ("kelvane", "nsis")}
            print(f"\neach MiB from {small} to {large} MiB adds to the installer: kelvane {extra['kelvane']:.2f} ms, "
                  f"NSIS {extra['nsis']:.2f} ms")


if __name__ == "__main__":
    main()
