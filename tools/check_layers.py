#!/usr/bin/env python3
"""Checks the layer rule of src/: every #include "folder/..." in a source of one layer
names that layer or a layer it may use, as the table in src/README.md lists them; and
system headers stay where the system is called: a Win32 header only in a *_win file, a
POSIX header only in a *_host file (the name without its suffix ends so), in every layer.

The table's "may use" column names folders separated by commas, "X and below" (X and
every folder listed above X in the table), "everything" or "the C++ standard library"
(no other folder). An include whose first path part is no folder of the table is
refused too, so that a new folder cannot slip past the check. So is a folder of
sources below a layer that the README does not name, as `layer/folder/` anywhere in it
or as `folder/` in the layer's row, so that every folder has its description. Prints
one line per offending include (path:line: text) or folder and exits with 1 when there
is any."""

import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SYSTEM_INCLUDE = re.compile(r'^\s*#\s*include\s*<([^>]+)>')

# The headers of the Windows SDK and the MinGW-w64 C runtime that only Windows has (and
# any other win*.h), and those of POSIX and glibc beyond the C and C++ standard ones.
WIN32_HEADERS = {
    "accctrl.h", "aclapi.h", "basetsd.h", "combaseapi.h", "commctrl.h", "commdlg.h", "conio.h", "dbghelp.h",
    "delayimp.h", "direct.h", "dwmapi.h", "errhandlingapi.h", "excpt.h", "fileapi.h", "guiddef.h", "handleapi.h",
    "heapapi.h", "intrin.h", "io.h", "knownfolders.h", "libloaderapi.h", "lm.h", "lmcons.h", "memoryapi.h",
    "mmsystem.h", "ntdef.h", "ntstatus.h", "objbase.h", "objidl.h", "ole2.h", "oleauto.h", "process.h",
    "processthreadsapi.h", "propkey.h", "propvarutil.h", "prsht.h", "psapi.h", "richedit.h", "rpc.h", "rpcdce.h",
    "sddl.h", "securitybaseapi.h", "shellapi.h", "shellscalingapi.h", "shlguid.h", "shlobj.h", "shlwapi.h",
    "shobjidl.h", "shtypes.h", "softpub.h", "strsafe.h", "synchapi.h", "sysinfoapi.h", "tchar.h", "timeapi.h",
    "tlhelp32.h", "unknwn.h", "userenv.h", "uxtheme.h", "versionhelpers.h", "ws2tcpip.h",
}
POSIX_HEADERS = {
    "aio.h", "dirent.h", "dlfcn.h", "execinfo.h", "fcntl.h", "fnmatch.h", "ftw.h", "glob.h", "grp.h", "iconv.h",
    "langinfo.h", "libgen.h", "link.h", "mqueue.h", "netdb.h", "nl_types.h", "poll.h", "pthread.h", "pwd.h",
    "regex.h", "sched.h", "semaphore.h", "spawn.h", "strings.h", "syslog.h", "termios.h", "ucontext.h",
    "unistd.h", "utime.h", "utmpx.h", "wordexp.h",
}
POSIX_FOLDERS = ("sys/", "netinet/", "arpa/", "net/")


def system_rule(header):
    """(kind, ending) for a header only a system has: its files must end in `ending`."""
    name = header.lower()
    if name in WIN32_HEADERS or re.fullmatch(r"win[a-z0-9_]*\.h", name):
        return "Win32", "_win"
    if name in POSIX_HEADERS or name.startswith(POSIX_FOLDERS):
        return "POSIX", "_host"
    return None


def stem_ends_with(path, ending):
    return os.path.splitext(os.path.basename(path))[0].endswith(ending)
SOURCE_SUFFIXES = (".cpp", ".h", ".inc")
NOTHING = "the c++ standard library"


class TableError(Exception):
    pass


def read_rows(readme_path):
    """The layer table's rows: {folder: the whole row's text}."""
    rows = {}
    with open(readme_path, encoding="utf-8") as f:
        for line in f:
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if line.lstrip().startswith("|") and len(cells) >= 3 and re.fullmatch(r"[a-z_]+/", cells[0].strip("`")):
                rows[cells[0].strip("`").rstrip("/")] = line
    return rows


def undescribed_folders(src_root, readme_path, layers):
    """The folders of sources below a layer that the README names nowhere."""
    with open(readme_path, encoding="utf-8") as f:
        text = f.read()
    rows = read_rows(readme_path)
    found = []
    for name, _ in layers:
        top = os.path.join(src_root, name)
        for directory, subdirectories, names in os.walk(top):
            subdirectories.sort()
            if directory == top or not any(n.endswith(SOURCE_SUFFIXES) for n in names):
                continue
            relative = os.path.relpath(directory, top).replace(os.sep, "/")
            if f"`{name}/{relative}/`" not in text and f"`{relative}/`" not in rows.get(name, ""):
                found.append(f"{name}/{relative}/: a folder of sources that {os.path.basename(readme_path)} "
                             f"does not describe (as `{name}/{relative}/`)")
    return found


def read_table(readme_path):
    """The layers bottom up, as a list of (folder, set of folders it may use)."""
    rows = []
    with open(readme_path, encoding="utf-8") as f:
        for line in f:
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if not line.lstrip().startswith("|") or len(cells) < 3:
                continue
            folder = cells[0].strip("`")
            if not re.fullmatch(r"[a-z_]+/", folder):
                continue
            rows.append((folder.rstrip("/"), cells[2]))
    if not rows:
        raise TableError(f"{readme_path}: no layer table (| `folder/` | library | may use | holds |)")
    folders = [name for name, _ in rows]
    layers = []
    for index, (name, uses) in enumerate(rows):
        allowed = {name}
        below = folders[:index]
        text = uses.lower()
        if text == "everything":
            allowed.update(folders)
        elif text != NOTHING:
            for part in (p.strip() for p in text.split(",")):
                word = part[:-len(" and below")] if part.endswith(" and below") else part
                if word not in below:
                    raise TableError(f"{readme_path}: layer {name}/ may use '{part}', "
                                     f"which is not a folder listed above it")
                allowed.add(word)
                if part != word:
                    allowed.update(folders[:folders.index(word)])
        layers.append((name, allowed))
    return layers


def sources(root, folder):
    for directory, _, names in os.walk(os.path.join(root, folder)):
        for name in sorted(names):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(directory, name)


def violations(src_root, readme_path):
    layers = read_table(readme_path)
    known = {name for name, _ in layers}
    found = []
    for name, allowed in layers:
        for path in sources(src_root, name):
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    system = SYSTEM_INCLUDE.match(line)
                    rule = system_rule(system.group(1)) if system else None
                    if rule and not stem_ends_with(path, rule[1]):
                        found.append(f"{os.path.relpath(path, src_root)}:{number}: {line.strip()}  "
                                     f"(a {rule[0]} header outside a *{rule[1]} file)")
                        continue
                    match = INCLUDE.match(line)
                    if not match or "/" not in match.group(1):
                        continue
                    target = match.group(1).split("/", 1)[0]
                    if target not in allowed:
                        why = (f"{name}/ may not use {target}/" if target in known
                               else f"{target}/ is no layer of {os.path.basename(readme_path)}")
                        found.append(f"{os.path.relpath(path, src_root)}:{number}: {line.strip()}  ({why})")
    return found + undescribed_folders(src_root, readme_path, layers)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--src", required=True, help="the src/ folder")
    parser.add_argument("--readme", help="the table (default: README.md in --src)")
    args = parser.parse_args(argv)
    try:
        found = violations(args.src, args.readme or os.path.join(args.src, "README.md"))
    except TableError as e:
        print(e, file=sys.stderr)
        return 2
    for line in found:
        print(line, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
