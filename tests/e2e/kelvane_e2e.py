"""Harness of the black-box tests: each case runs the built installer in a fresh Wine
prefix and looks only at what it leaves behind (exit code, files, registry, shortcuts,
log output).

- The template prefix is made once per build tree (scripts/wine-prefix: private HOME,
  real user folders, Wine fonts, the null graphics driver so windows exist headless).
- Each case gets its own copy: an overlay mount over the template when the machine
  allows it (root), else (or with KELVANE_E2E_COPY=1) hard links for the PE files,
  which nothing in these runs rewrites, and real copies of everything else (registry,
  .ini files), so that no write reaches the template.
- The user's language is set per run through a private LOCPATH made with localedef.
- After a run the prefix's wineserver is stopped (which also ends a started client and
  writes user.reg), then the registry files are read.
"""

import contextlib
import fcntl
import json
import os
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

from shell_link import read_shell_link

SOURCE = os.environ.get("KELVANE_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
WORK = os.environ.get("KELVANE_E2E_WORK", os.path.join(SOURCE, "build", "e2e"))
RESOURCES = os.environ.get("KELVANE_RESOURCES", "")
KELVANE_EXE = os.environ.get("KELVANE_EXE", "")
KELVANE_TEST_EXE = os.environ.get("KELVANE_TEST_EXE", "")
HOLD_MUTEX = os.environ.get("KELVANE_HOLD_MUTEX", "")
HOLD_OPEN = os.environ.get("KELVANE_HOLD_OPEN", "")
STAMP = os.environ.get("KELVANE_STAMP", "")
PRESS = os.environ.get("KELVANE_PRESS", "")
PROBE = os.environ.get("KELVANE_PROBE", "")
TERMINATE = os.environ.get("KELVANE_TERMINATE", "")
CRASH_REMOTE = os.environ.get("KELVANE_CRASH_REMOTE", "")
# The Windows version the prefixes report (Wine's per-prefix setting, as winecfg -v
# names it: winxp, win7, ...); none keeps Wine's default. One template per version.
WINDOWS_VERSION = os.environ.get("KELVANE_E2E_WINDOWS", "")
TEMPLATE = os.path.join(WORK, "template" + (f"-{WINDOWS_VERSION}" if WINDOWS_VERSION else ""))
LOCALES = os.path.join(WORK, "locales")
TEXTTABLE = os.path.join(SOURCE, "resources", "texttable")

PE_SUFFIXES = (".dll", ".exe", ".drv", ".sys", ".ocx", ".cpl", ".acm", ".ax", ".tlb", ".ttf", ".fon", ".ds", ".tsp")

# Exit codes of the installer, as a Unix process sees them: Wine passes on the low eight
# bits (300 arrives as 44).
INSTALLED, LICENCE_DECLINED, REINSTALL_DECLINED = 100, 200, 201
INSTALL_FAILED, UNCAUGHT, ALREADY_RUNNING = 300 & 0xFF, 400 & 0xFF, 500 & 0xFF
EMERGENCY_REPORT = 127


def _locked(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    handle = open(path + ".lock", "w")
    fcntl.flock(handle, fcntl.LOCK_EX)
    return handle


def ensure_template():
    subprocess.run([os.path.join(SOURCE, "scripts", "wine-prefix"), TEMPLATE] + ([WINDOWS_VERSION] if WINDOWS_VERSION else []),
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def ensure_locale(name):
    """Compiles the locale (for example de_DE) into the private LOCPATH once."""
    target = os.path.join(LOCALES, f"{name}.UTF-8")
    if os.path.isdir(target):
        return
    with _locked(os.path.join(LOCALES, name)):
        if not os.path.isdir(target):
            subprocess.run(["localedef", "-i", name, "-f", "UTF-8", target], check=False,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if not os.path.isdir(target):
                raise unittest.SkipTest(f"localedef cannot make {name}")


# --- registry files ------------------------------------------------------------------

def _unquote(text, pos):
    """Reads a quoted .reg string starting at text[pos] == '"'; returns (value, end)."""
    out = []
    pos += 1
    while True:
        c = text[pos]
        if c == '"':
            return "".join(out), pos + 1
        if c == "\\":
            n = text[pos + 1]
            if n == "x":
                digits = ""
                pos += 2
                while len(digits) < 4 and pos < len(text) and text[pos] in "0123456789abcdefABCDEF":
                    digits += text[pos]
                    pos += 1
                out.append(chr(int(digits, 16)))
                continue
            out.append({"n": "\n", "r": "\r", "t": "\t", "0": "\0"}.get(n, n))
            pos += 2
            continue
        out.append(c)
        pos += 1


class RegistryFile:
    """The keys of a Wine registry file: lower-cased path → {value name: value}. String
    values are texts; other types keep their raw text ("dword:00000001")."""

    def __init__(self, path):
        self.keys = {}
        self.names = {}
        if not os.path.exists(path):
            return
        with open(path, encoding="utf-8", errors="replace") as f:
            current = None
            for line in f:
                line = line.rstrip("\n")
                if line.startswith("["):
                    raw = line[1:line.rindex("]")]
                    name = raw.replace("\\\\", "\\")
                    current = self.keys.setdefault(name.lower(), {})
                    self.names[name.lower()] = name
                elif current is not None and (line.startswith('"') or line.startswith("@=")):
                    if line.startswith("@="):
                        value_name, pos = "", 1
                    else:
                        value_name, pos = _unquote(line, 0)
                    rest = line[pos + 1:]
                    current[value_name] = _unquote(rest, 0)[0] if rest.startswith('"') else rest

    def values(self, key):
        """The values of a key, or None when the file holds no values for it."""
        return self.keys.get(key.lower())

    def has_key_below(self, key):
        prefix = key.lower()
        return any(k == prefix or k.startswith(prefix + "\\") for k in self.keys)


# --- the package and the text-table sources --------------------------------------------

def package_entries(path=None):
    """[(name, time, data)] of a file package."""
    path = path or os.path.join(RESOURCES, "package.bin")
    with open(path, "rb") as f:
        data = f.read()
    entries, pos = [], 0
    while pos < len(data):
        (n,) = struct.unpack_from(">I", data, pos)
        name = data[pos + 4:pos + 4 + n].decode("utf-8")
        pos += 4 + n
        t, size = struct.unpack_from(">qI", data, pos)
        pos += 12
        entries.append((name, t, data[pos:pos + size]))
        pos += size
    return entries


# The sources name the vendor's web host by a token; the build puts its setting there.
WEB_HOST_TOKEN = "@VENDOR_WEB_HOST@"


def vendor_web_host():
    host = os.environ.get("KELVANE_VENDOR_WEB_HOST", "")
    if not host:
        raise AssertionError("KELVANE_VENDOR_WEB_HOST is not set (run the cases through ctest)")
    return host


def language_texts(name):
    """The texts of a language as the build embeds them."""
    with open(os.path.join(TEXTTABLE, "lang", f"{name}.json"), encoding="utf-8") as f:
        texts = json.load(f)
    return {key: value.replace(WEB_HOST_TOKEN, vendor_web_host()) for key, value in texts.items()}


def licence_text(licence_name):
    """A licence as the build embeds it."""
    with open(os.path.join(TEXTTABLE, "licences", f"{licence_name}.rtf"), "rb") as f:
        return f.read().replace(WEB_HOST_TOKEN.encode("ascii"), vendor_web_host().encode("ascii"))


def product_text(language, key, group=""):
    return language_texts(language)[key].replace("%1", group)


# --- one prefix per case ---------------------------------------------------------------

class RunResult:
    def __init__(self, code, stdout, stderr, seconds):
        self.code, self.stdout, self.stderr, self.seconds = code, stdout, stderr, seconds

    @property
    def log(self):
        """The console log: ERROR entries go to standard error, the rest to standard output."""
        return self.stdout + self.stderr

    def __repr__(self):
        return f"RunResult(code={self.code}, seconds={self.seconds:.2f})\n--- stdout\n{self.stdout}\n--- stderr\n{self.stderr}"


def _mounts_below(path):
    """The mount points at or below path, deepest first."""
    with open("/proc/mounts", encoding="utf-8") as f:
        points = [line.split()[1].replace("\\040", " ") for line in f]
    below = [p for p in points if p == path or p.startswith(path + os.sep)]
    return sorted(set(below), key=len, reverse=True)


def _sweep_abandoned_cases(cases):
    """Removes the prefixes of test processes that were killed before they could clean
    up (a time-out): their wineserver is stopped and their overlay unmounted."""
    for entry in os.listdir(cases):
        pid = entry.split("-", 1)[0]
        if not pid.isdigit() or int(pid) == os.getpid() or os.path.exists(f"/proc/{pid}"):
            continue
        root = os.path.join(cases, entry)
        pfx = os.path.join(root, "pfx")
        env = dict(os.environ, WINEPREFIX=pfx)
        subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(10):  # deepest first, also a small disk mounted inside the prefix
            mounts = _mounts_below(pfx)
            if not mounts:
                break
            for mount in mounts:
                subprocess.run(["umount", mount], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not os.path.ismount(pfx):
            shutil.rmtree(root, ignore_errors=True)


class Prefix:
    """A private Wine prefix for one case. Use as a context manager."""

    def __init__(self, name="case"):
        ensure_template()
        cases = os.path.join(WORK, "cases")
        os.makedirs(cases, exist_ok=True)
        _sweep_abandoned_cases(cases)
        self.root = tempfile.mkdtemp(prefix=f"{os.getpid()}-{name}-", dir=cases)
        self.path = os.path.join(self.root, "pfx")
        self.mounted = False
        self.background = []
        self.runs = 0
        os.makedirs(self.path)
        if os.geteuid() == 0 and not os.environ.get("KELVANE_E2E_COPY") and self._mount_overlay():
            self.mounted = True
        else:
            self._copy_template()
        users = [u for u in os.listdir(os.path.join(self.path, "drive_c", "users")) if u != "Public"]
        self.user = os.environ.get("USER") if os.environ.get("USER") in users else users[0]

    def _mount_overlay(self):
        upper, work = os.path.join(self.root, "upper"), os.path.join(self.root, "work")
        os.makedirs(upper)
        os.makedirs(work)
        result = subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                                 f"lowerdir={TEMPLATE},upperdir={upper},workdir={work}", self.path],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return result.returncode == 0

    def _copy_template(self):
        # Hard links only for PE files; every other file (the registry, .ini files) is
        # a real copy, so that in-place writes stay in this prefix.
        for top, dirs, files in os.walk(TEMPLATE):
            rel = os.path.relpath(top, TEMPLATE)
            dest = os.path.join(self.path, rel) if rel != "." else self.path
            os.makedirs(dest, exist_ok=True)
            for d in dirs:
                src = os.path.join(top, d)
                if os.path.islink(src):
                    os.symlink(os.readlink(src), os.path.join(dest, d))
            for f in files:
                src, dst = os.path.join(top, f), os.path.join(dest, f)
                if os.path.islink(src):
                    os.symlink(os.readlink(src), dst)
                elif f.lower().endswith(PE_SUFFIXES):
                    os.link(src, dst)
                else:
                    shutil.copy2(src, dst)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self.stop()
        for process in self.background:
            with contextlib.suppress(Exception):
                process.wait(timeout=10)
        if self.mounted:
            for _ in range(20):
                if subprocess.run(["umount", self.path], stderr=subprocess.DEVNULL).returncode == 0:
                    break
                time.sleep(0.25)
        shutil.rmtree(self.root, ignore_errors=True)

    # --- environment and runs

    def env(self, locale=None, extra=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("LC_", "LANG", "WINE", "QUENBROOK"))}
        env.update(WINEARCH="win32", WINEPREFIX=self.path, WINEDEBUG="-all", HOME=os.path.join(self.path, "home"),
                   WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d", LANG="C.UTF-8")
        env.pop("DISPLAY", None)
        if locale:
            ensure_locale(locale)
            env.update(LOCPATH=LOCALES, LC_ALL=f"{locale}.UTF-8")
        env.update(extra or {})
        return env

    def run(self, exe, args=(), locale=None, env=None, timeout=120, cwd=None):
        """Runs exe under Wine, waits for it and returns its RunResult. The output goes
        through files: a client that the installer starts inherits the Unix output, so
        pipes would stay open while the client runs."""
        self.runs += 1
        out_path = os.path.join(self.root, f"run{self.runs}.out")
        err_path = os.path.join(self.root, f"run{self.runs}.err")
        start = time.monotonic()
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            process = subprocess.Popen(["wine", exe, *args], env=self.env(locale, env), cwd=cwd or self.root,
                                       stdin=subprocess.DEVNULL, stdout=out, stderr=err)
            try:
                code = process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.stop()
                raise
        seconds = time.monotonic() - start
        with open(out_path, "rb") as out, open(err_path, "rb") as err:
            return RunResult(code, out.read().decode("utf-8", "replace"), err.read().decode("utf-8", "replace"),
                             seconds)

    def start(self, exe, args=(), locale=None, env=None, cwd=None):
        """Starts exe under Wine without waiting; cwd (a Unix folder of the prefix) becomes
        its current directory."""
        process = subprocess.Popen(["wine", exe, *args], env=self.env(locale, env), cwd=cwd or self.root,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.background.append(process)
        return process

    def _start_until_ready(self, helper, args, what):
        """Starts a helper whose last argument is the file it makes once it is ready,
        and waits for that file; returns the helper's process."""
        ready = os.path.join(self.root, f"ready-{len(self.background)}")
        process = self.start(helper, [*args, self.windows_path(ready)])
        deadline = time.monotonic() + 30
        while not os.path.exists(ready):
            if time.monotonic() > deadline:
                raise AssertionError(f"the {what} helper did not start")
            time.sleep(0.05)
        return process

    def hold_mutex(self, name):
        """Starts a process of this prefix that holds the named mutex until stop()."""
        self._start_until_ready(HOLD_MUTEX, [name], "mutex")

    def terminate_when(self, exe_name, windows_path, gone=False, when=None):
        """Starts a helper that ends every process named exe_name with TerminateProcess
        as soon as windows_path exists (with gone: no longer exists; with
        when="appears-then-gone": has appeared and gone again); returns the helper's
        process, whose exit code is 0 when it terminated one."""
        when = when or ("gone" if gone else "appears")
        return self._start_until_ready(TERMINATE, [exe_name, windows_path, when], "terminating")

    def hold_open(self, windows_path, share=True):
        """Starts a process of this prefix that keeps the file or folder open without
        delete sharing until stop(): Windows can neither delete, rename nor move it
        (share=False: without any sharing, so that it cannot be written either)."""
        self._start_until_ready(HOLD_OPEN, [windows_path] + ([] if share else ["noshare"]), "hold-open")

    def make_volatile_when(self, key, windows_path):
        """Starts a helper that makes HKEY_CURRENT_USER\\key a volatile key (no lasting key
        can be made below it) as soon as windows_path exists."""
        self._start_until_ready(PROBE, ["volatile-when", key, windows_path], "volatile-key")

    def press_when_shown(self, title, button, locale=None):
        """Starts a helper that waits for the window titled `title`, notes its texts and
        clicks `button` (a control id: 1 OK, 6 Yes, 7 No, ...). Returns a function that
        waits for the helper and gives those texts (None when no such window came)."""
        texts = os.path.join(self.root, f"window-{len(self.background)}.txt")
        process = self.start(PRESS, [title, str(button), self.windows_path(texts)], locale=locale)

        def result(timeout=90):
            code = process.wait(timeout=timeout)
            if code != 0 or not os.path.exists(texts):
                return None
            with open(texts, encoding="utf-8") as f:
                return f.read()
        return result

    def mutex_exists(self, name):
        return self.wine_command(PROBE, "mutex", name).returncode == 0

    def pid_mutex_exists(self, window_class, name_prefix):
        """True when a top-level window of the class exists and so does the mutex named
        name_prefix followed by the id of the window's process in decimal."""
        return self.wine_command(PROBE, "pidmutex", window_class, name_prefix).returncode == 0

    def window_exists(self, window_class):
        return self.wine_command(PROBE, "window", window_class).returncode == 0

    def wait_for_window(self, window_class, timeout=60):
        """Waits until a top-level window of the class exists ("#32770": a message box or
        dialog); True when it came."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.window_exists(window_class):
                return True
            time.sleep(0.2)
        return False

    def wine_command(self, *args):
        result = self.run(args[0], args[1:], timeout=60)
        return subprocess.CompletedProcess(args, result.code, result.stdout.encode(), result.stderr.encode())

    def wait_for_key(self, key, timeout=20):
        """Waits until the live registry holds key (for example one that a started client
        writes); True when it appeared."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.wine_command("reg", "query", key).returncode == 0:
                return True
            time.sleep(0.1)
        return False

    SHELL_FOLDER_KEYS = ("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                         "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders")

    def set_shell_folder(self, name, path):
        """Points the user's shell folder `name` ("AppData", "Programs", ...) at path; a
        path on a drive that does not exist makes the folder impossible to determine."""
        for key in self.SHELL_FOLDER_KEYS:
            kind = "REG_EXPAND_SZ" if key.endswith("User Shell Folders") else "REG_SZ"
            added = self.wine_command("reg", "add", key, "/v", name, "/t", kind, "/d", path, "/f")
            assert added.returncode == 0, f"cannot set the shell folder {name}"

    def stop(self):
        """Ends every process of the prefix; the registry files are written then."""
        subprocess.run(["wineserver", "-k"], env=self.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=self.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    # --- what the prefix holds

    def user_registry(self):
        return RegistryFile(os.path.join(self.path, "user.reg"))

    def system_registry(self):
        return RegistryFile(os.path.join(self.path, "system.reg"))

    def unix_path(self, windows_path):
        """C:\\users\\x\\... → the file in this prefix."""
        drive, rest = windows_path[0].lower(), windows_path[2:].lstrip("\\")
        assert drive == "c", windows_path
        return os.path.join(self.path, "drive_c", *rest.split("\\"))

    def windows_path(self, unix_path):
        return "Z:" + unix_path.replace("/", "\\")

    @contextlib.contextmanager
    def small_disk(self, folder, size="2m"):
        """Mounts a small tmpfs (root only) on the prefix's Windows folder `folder`, which
        it makes; yields the folder's Unix path. On leaving, the prefix is stopped, so that
        nothing holds a file there, and the disk is unmounted."""
        mount_point = self.unix_path(folder)
        os.makedirs(mount_point)
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", mount_point], check=True)
        try:
            yield mount_point
        finally:
            self.stop()
            for _ in range(20):
                if subprocess.run(["umount", mount_point], stderr=subprocess.DEVNULL).returncode == 0:
                    break
                time.sleep(0.25)

    def windows_version(self):
        """What the prefix's registry says of its Windows: (CurrentVersion, CurrentBuild,
        CSDVersion), for example ("5.1", "2600", "Service Pack 3")."""
        values = self.system_registry().values("Software\\Microsoft\\Windows NT\\CurrentVersion") or {}
        return values.get("CurrentVersion"), values.get("CurrentBuild"), values.get("CSDVersion", "")

    @property
    def profile(self):
        return f"C:\\users\\{self.user}"

    @property
    def roaming(self):
        return self.profile + "\\AppData\\Roaming"

    @property
    def programs(self):
        return self.roaming + "\\Microsoft\\Windows\\Start Menu\\Programs"

    def install_directory(self, group=""):
        return f"{self.roaming}\\Quenbrook\\Quenbrook Streaming Services{group}"

    def listdir(self, windows_path):
        path = self.unix_path(windows_path)
        return sorted(os.listdir(path)) if os.path.isdir(path) else None

    def read(self, windows_path):
        with open(self.unix_path(windows_path), "rb") as f:
            return f.read()

    def shortcut(self, windows_path):
        return read_shell_link(self.unix_path(windows_path))


def patched_installer(prefix, exe, resource_bytes, patch):
    """A copy of exe in the case folder whose embedded resource_bytes (found exactly once)
    are replaced by patch(resource_bytes), which must keep their length."""
    with open(exe, "rb") as f:
        image = f.read()
    at = image.find(resource_bytes)
    assert at >= 0 and image.find(resource_bytes, at + 1) < 0, "resource not found exactly once"
    replaced = patch(resource_bytes)
    assert len(replaced) == len(resource_bytes)
    copy = os.path.join(prefix.root, os.path.basename(exe))
    with open(copy, "wb") as f:
        f.write(image[:at] + replaced + image[at + len(resource_bytes):])
    return copy


def stamped_installer(prefix, exe, resource_id, data):
    """A copy of exe whose RCDATA resource_id holds data (stamped under Wine)."""
    copy = os.path.join(prefix.root, "stamped-" + os.path.basename(exe))
    shutil.copy(exe, copy)
    blob = os.path.join(prefix.root, f"resource-{resource_id}.bin")
    with open(blob, "wb") as f:
        f.write(data)
    result = prefix.wine_command(STAMP, prefix.windows_path(copy), str(resource_id), prefix.windows_path(blob))
    assert result.returncode == 0, f"stamping failed: {result.returncode}"
    return copy


def fill_disk(mount_point, leave_free):
    """Fills the filesystem at mount_point with one file until `leave_free` bytes are
    left (as far as there is room); returns the file's path."""
    filler = os.path.join(mount_point, "filler.bin")
    total = os.statvfs(mount_point)
    with open(filler, "wb") as f:
        f.write(b"\0" * max(total.f_bavail * total.f_frsize - leave_free, 0))
    return filler
