#!/usr/bin/env python3
"""Checks that every C and C++ file of the repository is formatted as .clang-format
says: runs clang-format on each file tracked by git (or, outside a git checkout, each
such file under the source root) and compares its output with the file. Prints one
line per file that differs, with the first differing line, and exits with 1 when
there is any; exits with 2 when clang-format itself is missing.

    tools/check_format.py [--root DIR] [--clang-format PATH] [--fix]

--fix rewrites the files that differ instead (the same as clang-format -i on them)."""

import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys

SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp", ".inc")
# Build trees and mirrors of other projects are not ours to format, nor are the sources
# of other projects kept as they come (third_party/).
SKIPPED_DIRS = {"build", ".git", "run", "third_party"}


def sources(root):
    """The repository's C and C++ files, relative to root, sorted."""
    try:
        listed = subprocess.run(["git", "-C", root, "ls-files", "-z"], capture_output=True, check=True)
        names = [n for n in listed.stdout.decode("utf-8").split("\0") if n]
    except (OSError, subprocess.CalledProcessError):
        names = []
        for folder, dirs, files in os.walk(root):
            dirs[:] = [d for d in dirs if d not in SKIPPED_DIRS]
            names += [os.path.relpath(os.path.join(folder, f), root) for f in files]
    return sorted(n for n in names if n.endswith(SUFFIXES) and n.split("/", 1)[0] not in SKIPPED_DIRS
                  and os.path.isfile(os.path.join(root, n)))


def first_difference(path, formatted):
    """A short description of the first line where the file and its formatted form differ."""
    with open(path, encoding="utf-8", errors="replace") as f:
        original = f.read().splitlines()
    wanted = formatted.splitlines()
    for number, (have, want) in enumerate(zip(original, wanted), start=1):
        if have != want:
            return f"line {number}: {have.strip()!r} should read {want.strip()!r}"
    return f"line {min(len(original), len(wanted)) + 1}: the files differ in length"


def check(clang_format, root, name, fix):
    """None when the file is formatted; otherwise the report line."""
    path = os.path.join(root, name)
    result = subprocess.run([clang_format, "--style=file", path], capture_output=True, cwd=root)
    if result.returncode != 0:
        return f"{name}: clang-format failed: {result.stderr.decode(errors='replace').strip()}"
    formatted = result.stdout.decode("utf-8", errors="replace")
    with open(path, encoding="utf-8", errors="replace", newline="") as f:
        if f.read() == formatted:
            return None
    if fix:
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(formatted)
        return f"{name}: reformatted"
    return f"{name}: not formatted ({first_difference(path, formatted)})"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("--clang-format", default=os.environ.get("CLANG_FORMAT", "clang-format"))
    parser.add_argument("--fix", action="store_true")
    args = parser.parse_args()
    clang_format = shutil.which(args.clang_format)
    if clang_format is None:
        print(f"{args.clang_format} not found (scripts/setup installs it)")
        return 2
    names = sources(args.root)
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
        reports = [r for r in pool.map(lambda n: check(clang_format, args.root, n, args.fix), names) if r]
    for line in reports:
        print(line)
    if args.fix:
        return 0
    print(f"{len(names)} files checked, {len(reports)} not formatted")
    return 1 if reports else 0


if __name__ == "__main__":
    sys.exit(main())
