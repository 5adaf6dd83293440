#!/usr/bin/env python3
"""Benchmark (prints figures, asserts nothing): the silent installation of the release
kelvane.exe under Wine against NSIS 3 installers (Debian's makensis) that do the same
job, on a payload like a real plug-in's, at two sizes.

    scripts/bench-installer [--runs N] [--sizes 11,70] [--payload real|random] [--pe-dir DIR]
                            [--no-reinstall] [--kinds KIND,...]

The payload ("real", the default): 32-bit PE files found on the machine (Wine's own
i386 DLLs and programs, stripped of their debug information as shipped files are),
taken in a fixed order that depends on the size only, plus one zip of more of them, so
that the package comes to about the given size in MB (10^6 bytes); the sample module's
own files come too. "random" gives the sample module's files and one file of random
bytes instead, in MiB (the benchmark's earlier form; random bytes do not compress).

The same job: the module's files, each with its time, and the licence file "eula.rtf";
the uninstall entry; the installation record; the three start-menu shortcuts; the
client started with its command line. Every installer gets the same files with the same
names and times: the NSIS scripts are written from the package that the stored kelvane
installer of that size embeds. The installers, per size:
- kelvane compressed: scripts/make-installer's default form, when the tool makes one
  (its usage names an option for the stored form); otherwise the row is left out;
- kelvane stored: the package as the installer stored it so far;
- NSIS solid LZMA: "SetCompressor /SOLID lzma", all files in one stream;
- NSIS stored: "SetCompress off".

--kinds runs only the installers named (as in the table: "kelvane compressed", "NSIS solid
LZMA", ...; NSIS solid LZMA, which the ratios need, always runs; all are still built).
Each run gets a fresh copy of the template prefix (tests/e2e/kelvane_e2e.py), the
installers take turns, and the figures are medians over the runs:
- download: the installer's bytes;
- installer: from the start of the installer process to its exit;
- whole run: from the start until the prefix's wineserver has ended (the client that the
  installer started is stopped with wineserver -k once the installer has exited, then
  the server is waited for; it saves the registry on the way out);
- peak memory: the installer process's peak resident set (VmHWM, sampled every 2 ms:
  Wine's own libraries, the mapped image and what of it was touched, the heap).
Each installer also runs as a reinstall (unless --no-reinstall): a second run over the
installation that a first, untimed run of it left in the same prefix (the "re" rows).
Every row gives its figures as ratios of NSIS solid LZMA's (below 1.00: kelvane is
smaller or faster), and the compressed kelvane's installer phase as a ratio of the
stored one's. The goals, in one run and on both sizes: a download no larger than NSIS
solid LZMA's, an installer phase no slower, a peak no higher (stretch: an installer phase
within 10 % of the stored kelvane's). Slow: it is not part of ctest or CI.
"""

import argparse
import os
import random
import re
import shutil
import statistics
import struct
import subprocess
import sys
import time
import zipfile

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


WINE_PE_DIRS = ["/usr/lib/i386-linux-gnu/wine/i386-windows", "/usr/lib/wine/i386-windows",
                "/usr/lib/i386-linux-gnu/wine", "/usr/lib/wine"]
STRIP = "i686-w64-mingw32-strip"


def is_pe32(path):
    """True for a 32-bit x86 PE image (machine 0x14c)."""
    try:
        with open(path, "rb") as f:
            head = f.read(4096)
        if head[:2] != b"MZ" or len(head) < 0x40:
            return False
        (pe,) = struct.unpack_from("<I", head, 0x3C)
        return head[pe:pe + 4] == b"PE\0\0" and struct.unpack_from("<H", head, pe + 4)[0] == 0x14C
    except (OSError, struct.error):
        return False


def pe_files(pe_dir):
    """The 32-bit PE files of pe_dir (by name), or of the first Wine folder that has some."""
    for folder in [pe_dir] if pe_dir else WINE_PE_DIRS:
        if folder and os.path.isdir(folder):
            found = sorted(os.path.join(folder, n) for n in os.listdir(folder)
                           if os.path.isfile(os.path.join(folder, n)) and is_pe32(os.path.join(folder, n)))
            if found:
                return found
    raise SystemExit("bench-installer: no 32-bit PE files found (install wine32, or give --pe-dir)")


def shipped_copy(source, target):
    """source copied to target as a shipped file is: without its debug information."""
    shutil.copyfile(source, target)
    if shutil.which(STRIP):
        subprocess.run([STRIP, "--strip-debug", target], check=False, stderr=subprocess.DEVNULL)


def sample_files(folder, extra):
    """The sample module's files into folder, module.xml listing `extra` names too; their bytes."""
    total = 0
    for name, millis, data in package_entries(os.path.join(RELEASE, "resources", "package.bin")):
        target = name[len(MODULE_PREFIX):] if name.startswith(MODULE_PREFIX) else name
        if target == "module.xml":
            lines = "".join(f'  <file name="{n}" description="benchmark payload"/>\n' for n in extra)
            data = data.decode("utf-8").replace("</module>", lines + "</module>").encode()
        path = os.path.join(folder, target)
        with open(path, "wb") as f:
            f.write(data)
        if millis >= 0:
            os.utime(path, ns=(millis * 1_000_000, millis * 1_000_000))
        total += len(data)
    return total


def real_module_folder(size_mb, folder, pe_dir):
    """PE files and one zip of more of them, about size_mb MB with the sample's files.
    Returns a description of the payload."""
    files = pe_files(pe_dir)
    random.Random(size_mb).shuffle(files)
    target = size_mb * 1_000_000
    staging = folder + ".staging"
    for d in (folder, staging):
        if os.path.isdir(d):
            shutil.rmtree(d)
        os.makedirs(d)
    # The sample's files first (their size counts), with a placeholder list.
    taken, zipped, total = [], [], sample_files(folder, [])
    names = {n.lower() for n in os.listdir(folder)}
    pending = iter(files)
    for source in pending:
        if total >= target * 0.9:
            break
        name = os.path.basename(source)
        if name.lower() in names:
            continue
        path = os.path.join(folder, name)
        shipped_copy(source, path)
        names.add(name.lower())
        taken.append(name)
        total += os.path.getsize(path)
    # A zip of more of them (deflated, as a plug-in ships its data files) for the rest.
    archive = os.path.join(folder, "data.zip")
    with zipfile.ZipFile(archive, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for source in pending:
            if zipped and total + os.path.getsize(archive) >= target:
                break
            copy = os.path.join(staging, os.path.basename(source))
            shipped_copy(source, copy)
            info = zipfile.ZipInfo(os.path.basename(source), date_time=(2010, 1, 15, 10, 46, 22))
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(copy, "rb") as f:
                z.writestr(info, f.read())
            zipped.append(source)
            z.fp.flush()
    shutil.rmtree(staging)
    sample_files(folder, taken + ["data.zip"])
    for i, name in enumerate(taken + ["data.zip"]):
        stamp = 1263552000 + 60 * i
        os.utime(os.path.join(folder, name), (stamp, stamp))
    return f"{len(taken)} PE files and a zip of {len(zipped)} more"


def random_module_folder(size_mib, folder):
    """The sample module's files plus bench.bin of random bytes, as a module folder."""
    if os.path.isdir(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    total = sample_files(folder, ["bench.bin"])
    rest = max(size_mib * 1024 * 1024 - total, 0)
    path = os.path.join(folder, "bench.bin")
    rng = random.Random(size_mib)
    with open(path, "wb") as f:
        for start in range(0, rest, 1 << 20):
            f.write(rng.randbytes(min(1 << 20, rest - start)))
    os.utime(path, (1765359000, 1765359000))
    return "the sample's files and one file of random bytes"


def stored_option():
    """The option of scripts/make-installer for the stored form, when its usage names one
    (then its default is the compressed form), else None."""
    usage = subprocess.run([os.path.join(ROOT, "scripts", "make-installer"), "--help"], capture_output=True, text=True)
    match = re.search(r"(--(?:stored|store|uncompressed|no-compression))\b", usage.stdout + usage.stderr)
    return match.group(1) if match else None


def build_kelvane(label, folder, options):
    """kelvane.exe for the module folder, made by scripts/make-installer with options."""
    out = os.path.join(WORK, label)
    subprocess.run([os.path.join(ROOT, "scripts", "make-installer"), folder, "--out", out, "--build-dir", BENCH_TREE,
                    *options], check=True, stdout=subprocess.DEVNULL)
    return os.path.join(out, "kelvane.exe")


def nsis_string(text):
    return '"' + text.replace("$", "$$").replace('"', '$\\"') + '"'


def build_nsis(label, package, compress):
    """An NSIS installer doing the same job with the files of package (names, bytes, times);
    compress is "off" or a SetCompressor argument ("/SOLID lzma")."""
    out = os.path.join(WORK, label)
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


KINDS = ["kelvane compressed", "kelvane stored", "NSIS solid LZMA", "NSIS stored"]
BASE = "NSIS solid LZMA"


def ratio(a, b):
    return f"{a / b:6.2f}x" if b else "     -"


def print_table(title, rows, reinstall):
    print(f"\n{title}")
    print(f"  {'installer':22} {'download MB':>11} {'installer s':>11} {'whole run s':>11} {'peak MiB':>9}   "
          f"ratios to {BASE}: download installer peak")
    for kind, (size, fresh, again) in rows.items():
        for label, m in [(kind, fresh)] + ([(kind + " re", again)] if reinstall else []):
            base = rows[BASE][1] if label == kind else rows[BASE][2]
            download = f"{size / 1e6:11.2f}" if label == kind else " " * 11
            download_ratio = ratio(size, rows[BASE][0]) if label == kind else " " * 7
            print(f"  {label:22} {download} {m[0]:11.3f} {m[1]:11.3f} {m[2] / 1024:9.1f}   "
                  f"{download_ratio:>8} {ratio(m[0], base[0]):>9} {ratio(m[2], base[2]):>5}")
    if "kelvane compressed" in rows and "kelvane stored" in rows:
        c, s = rows["kelvane compressed"], rows["kelvane stored"]
        print(f"  kelvane compressed against stored: download {ratio(c[0], s[0]).strip()}, "
              f"installer {ratio(c[1][0], s[1][0]).strip()} (stretch goal: at most 1.10x), "
              f"peak {ratio(c[1][2], s[1][2]).strip()}")
        b = rows[BASE]
        met = {"download": c[0] <= b[0], "installer": c[1][0] <= b[1][0], "peak": c[1][2] <= b[1][2],
               "stretch": c[1][0] <= 1.10 * s[1][0]}
        print("  goals against NSIS solid LZMA: " + ", ".join(
            f"{goal} {'met' if ok else 'NOT met'}" for goal, ok in met.items()))


def main():
    p = argparse.ArgumentParser(description="kelvane against NSIS: silent install under Wine.")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--sizes", default=None, help="payload sizes: MB for real (default 11,70), MiB for random (8,200)")
    p.add_argument("--payload", default="real", choices=["real", "random"])
    p.add_argument("--pe-dir", help="where the 32-bit PE files come from (default: Wine's i386 folder)")
    p.add_argument("--no-reinstall", dest="reinstall", action="store_false", help="leave out the reinstall runs")
    p.add_argument("--kinds", help="only these installers, comma-separated (" + ", ".join(KINDS) + f"); {BASE} always")
    args = p.parse_args()
    chosen = set(KINDS) if not args.kinds else {k.strip() for k in args.kinds.split(",")} | {BASE}
    if chosen - set(KINDS):
        p.error("--kinds: unknown " + ", ".join(sorted(chosen - set(KINDS))))
    sizes = [int(s) for s in (args.sizes or ("11,70" if args.payload == "real" else "8,200")).split(",")]
    os.makedirs(WORK, exist_ok=True)
    stored = stored_option()
    if stored is None:
        print("(scripts/make-installer makes no compressed installer yet: the kelvane compressed row is left out)")
    for size in sizes:
        folder = os.path.join(WORK, f"payload-{args.payload}-{size}")
        what = (real_module_folder(size, folder, args.pe_dir) if args.payload == "real"
                else random_module_folder(size, folder))
        exes = {"kelvane stored": build_kelvane(f"kelvane-stored-{size}", folder, [stored] if stored else [])}
        package = os.path.join(WORK, f"package-{size}.bin")
        shutil.copyfile(os.path.join(BENCH_TREE, "resources", "package.bin"), package)
        if stored:
            exes["kelvane compressed"] = build_kelvane(f"kelvane-compressed-{size}", folder, [])
        exes["NSIS solid LZMA"] = build_nsis(f"nsis-lzma-{size}", package, "/SOLID lzma")
        exes["NSIS stored"] = build_nsis(f"nsis-stored-{size}", package, "off")
        kinds = [k for k in KINDS if k in exes and k in chosen]
        figures = {(k, again): [] for k in kinds for again in (False, True)}
        for i in range(args.runs):
            order = [(k, again) for again in ((False, True) if args.reinstall else (False,)) for k in kinds]
            for kind, again in order if i % 2 == 0 else reversed(order):
                run_args = SILENT if kind.startswith("kelvane") else []
                code, installer, whole, peak = run_once(exes[kind], run_args, reinstall=again)
                expected = INSTALLED if kind.startswith("kelvane") else 0
                if code != expected:
                    raise SystemExit(f"{kind} ({size}) ended with {code}, not {expected}")
                figures[(kind, again)].append((installer, whole, peak))
        medians = {key: [statistics.median(f[i] for f in runs) if runs else 0 for i in range(3)]
                   for key, runs in figures.items()}
        rows = {k: (os.path.getsize(exes[k]), medians[(k, False)], medians[(k, True)]) for k in kinds}
        unit = "MB" if args.payload == "real" else "MiB"
        print_table(f"payload {size} {unit}: package {os.path.getsize(package) / 1e6:.1f} MB ({what}); silent install "
                    f"under Wine, {args.runs} runs each, fresh prefix per run, medians", rows, args.reinstall)


if __name__ == "__main__":
    main()
