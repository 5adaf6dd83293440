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

Test modes: the PCs users have that Wine does not show by itself. A mode is chosen per
ctest entry by KELVANE_E2E_MODE (tests/e2e/CMakeLists.txt runs the modules that matter
in each: e2e_<module>_<mode>), or per case with Prefix(mode=...); a case asks what kind
of PC it runs on through the Prefix (standard_account, temp_on_other_volume, short_temp,
temp, long_temp, temp_unix) or skips with only_in_modes / not_in_modes.

- "standard": a standard account. The registry guard (helpers/registry_guard.c) gives
  Session Manager a protected DACL that lets nobody set a value, so every
  MOVEFILE_DELAY_UNTIL_REBOOT fails as it does without administrator rights; the
  machine-wide keys the installer writes or deletes (Software\\Classes, the
  pre-approval entries, made first as an administrator's earlier run left them) become
  read-only, so those writes fail with 5. Wine keeps a key's rights only in the
  server's memory, so the guard runs first in every session of the prefix's
  wineserver and keeps it alive.
- "tempvolume": TEMP and TMP (HKEY_CURRENT_USER\\Environment) on D:, a tmpfs mounted
  for the case and linked as the drive (root only; the cases skip otherwise): a move
  from C: to the temporary folder fails with 17 (ERROR_NOT_SAME_DEVICE).
- "shorttemp": the user firstname.lastname, and TEMP and TMP in the 8.3 form that
  GetShortPathNameW gives (Wine's own short names: C:\\users\\FIRS~H2V.LAS\\Temp).
- "unicode": a profile folder with non-ASCII letters and a space (the Windows user name
  is USER: C:\\users\\Zoë Ağaoğlu).
Modes combine with "+" ("standard+tempvolume": a standard account whose TEMP is on
another volume; at most one of the modes that change the user). Each mode that changes
the user has a template of its own, made once per build tree.
"""

import contextlib
import fcntl
import hashlib
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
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
STUBBORN = os.environ.get("KELVANE_STUBBORN", "")
REGISTRY_GUARD = os.environ.get("KELVANE_REGISTRY_GUARD", "")
# The Windows version the prefixes report (Wine's per-prefix setting, as winecfg -v
# names it: winxp, win7, ...); none keeps Wine's default. One template per version.
WINDOWS_VERSION = os.environ.get("KELVANE_E2E_WINDOWS", "")

# The test modes (see above) and the Windows user name of each; "" is the plain prefix.
MODES = ("standard", "tempvolume", "shorttemp", "unicode")
MODE = os.environ.get("KELVANE_E2E_MODE", "")
MODE_USERS = {"shorttemp": "firstname.lastname", "unicode": "Zo\u00eb A\u011fao\u011flu"}


def mode_parts(mode):
    """The modes a mode combines: "standard+tempvolume" is both ("" is none)."""
    parts = set(filter(None, mode.split("+")))
    unknown = parts - set(MODES)
    if unknown or len(parts & set(MODE_USERS)) > 1:
        raise ValueError(f"no test mode {mode} (modes: {', '.join(MODES)}, joined by +; one user at most)")
    return parts


MODE_PARTS = mode_parts(MODE)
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


def _template_user(mode):
    users = [MODE_USERS[part] for part in mode_parts(mode) if part in MODE_USERS]
    return users[0] if users else os.environ.get("USER") or "root"


def template_path(mode=MODE):
    """The template of a mode: one per Windows version and Windows user name."""
    parts = ["template"] + ([WINDOWS_VERSION] if WINDOWS_VERSION else []) + sorted(mode_parts(mode) & set(MODE_USERS))
    return os.path.join(WORK, "-".join(parts))


def ensure_template(mode=MODE):
    template = template_path(mode)
    env = dict(os.environ, USER=_template_user(mode))
    subprocess.run([os.path.join(SOURCE, "scripts", "wine-prefix"), template] + ([WINDOWS_VERSION] if WINDOWS_VERSION else []),
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    if "shorttemp" in mode_parts(mode):
        _shorten_temp(template, env)
    return template


def _shorten_temp(template, env):
    """Sets TEMP and TMP of the template's user to their 8.3 form, once."""
    done = os.path.join(template, ".kelvane-short-temp")
    if os.path.exists(done):
        return
    with _locked(template + "-short"):
        if os.path.exists(done):
            return
        env = dict(env, WINEARCH="win32", WINEPREFIX=template, WINEDEBUG="-all", HOME=os.path.join(template, "home"),
                   WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        long_temp = f"C:\\users\\{env['USER']}\\Temp"
        short = subprocess.run(["wine", PROBE, "short", long_temp], env=env, capture_output=True, check=True)
        short_temp = short.stdout.decode("utf-8").strip()
        assert "~" in short_temp and short_temp.lower() != long_temp.lower(), short_temp
        for name in ("TEMP", "TMP"):
            subprocess.run(["wine", "reg", "add", "HKCU\\Environment", "/v", name, "/d", short_temp, "/f"], env=env,
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-k"], env=env, check=False)
        subprocess.run(["wineserver", "-w"], env=env, check=False)
        open(done, "w").close()


def only_in_modes(*modes):
    """Skips the case in every test mode but these ("" is the plain prefix)."""
    return unittest.skipUnless(MODE in modes or MODE_PARTS & set(modes), f"not in the {MODE or 'plain'} mode")


def not_in_modes(*modes):
    """Skips the case in these test modes."""
    return unittest.skipIf(bool(MODE_PARTS & set(modes)), f"not in the {MODE or 'plain'} mode")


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

    def values_below(self, key):
        """{lower-cased path: values} of the key and every key below it that holds values."""
        prefix = key.lower()
        return {k: v for k, v in self.keys.items() if k == prefix or k.startswith(prefix + "\\")}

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


def _unmount_all_below(path):
    """Unmounts every mount at or below path, deepest first; True when none is left."""
    for _ in range(10):
        mounts = _mounts_below(path)
        if not mounts:
            return True
        for mount in mounts:
            subprocess.run(["umount", mount], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.1)
    return not _mounts_below(path)


def _sweep_abandoned_cases(cases):
    """Removes the prefixes of test processes that were killed before they could clean
    up (a time-out): their wineserver is stopped and every mount of the case (the
    overlay, a small disk inside the prefix, a temporary volume beside it) unmounted."""
    for entry in os.listdir(cases):
        pid = entry.split("-", 1)[0]
        if not pid.isdigit() or int(pid) == os.getpid() or os.path.exists(f"/proc/{pid}"):
            continue
        root = os.path.join(cases, entry)
        pfx = os.path.join(root, "pfx")
        env = dict(os.environ, WINEPREFIX=pfx)
        subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if _unmount_all_below(root):
            shutil.rmtree(root, ignore_errors=True)


class Prefix:
    """A private Wine prefix for one case. Use as a context manager."""

    def __init__(self, name="case", mode=None):
        """mode: one of MODES or several joined by "+" ("standard+tempvolume"), "" for
        the plain prefix; None takes the run's mode (KELVANE_E2E_MODE)."""
        self.mode = MODE if mode is None else mode
        self.mode_parts = mode_parts(self.mode)
        if "tempvolume" in self.mode_parts and os.geteuid() != 0:
            raise unittest.SkipTest("the temporary folder on another volume needs root (a tmpfs mount)")
        self.template = ensure_template(self.mode)
        cases = os.path.join(WORK, "cases")
        os.makedirs(cases, exist_ok=True)
        _sweep_abandoned_cases(cases)
        self.root = tempfile.mkdtemp(prefix=f"{os.getpid()}-{name}-", dir=cases)
        self.path = os.path.join(self.root, "pfx")
        self.mounted = False
        self.background = []
        self.runs = 0
        self.guarded = False
        self.temp_volume = None
        self.user = _template_user(self.mode)
        try:
            os.makedirs(self.path)
            if os.geteuid() == 0 and not os.environ.get("KELVANE_E2E_COPY") and self._mount_overlay():
                self.mounted = True
            else:
                self._copy_template()
            users = [u for u in os.listdir(os.path.join(self.path, "drive_c", "users")) if u != "Public"]
            if self.user not in users:
                assert not self.mode_parts & set(MODE_USERS), (self.user, users)
                self.user = users[0]  # a template made under another USER
            environment = RegistryFile(os.path.join(self.path, "user.reg")).values("Environment") or {}
            self.temp = environment.get("TEMP", self.profile + "\\Temp")
            if "tempvolume" in self.mode_parts:
                self._mount_temp_volume()
                self.temp = self.TEMP_VOLUME_DRIVE + "\\Temp"
        except BaseException:
            self.close()
            raise

    def _mount_overlay(self):
        upper, work = os.path.join(self.root, "upper"), os.path.join(self.root, "work")
        os.makedirs(upper)
        os.makedirs(work)
        result = subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                                 f"lowerdir={self.template},upperdir={upper},workdir={work}", self.path],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return result.returncode == 0

    def _copy_template(self):
        # Hard links only for PE files; every other file (the registry, .ini files) is
        # a real copy, so that in-place writes stay in this prefix.
        for top, dirs, files in os.walk(self.template):
            rel = os.path.relpath(top, self.template)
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
        for mount in ([self.temp_volume] if self.temp_volume else []) + ([self.path] if self.mounted else []):
            for _ in range(20):
                if subprocess.run(["umount", mount], stderr=subprocess.DEVNULL).returncode == 0:
                    break
                time.sleep(0.25)
        if _unmount_all_below(self.root):
            shutil.rmtree(self.root, ignore_errors=True)

    # --- the test modes

    TEMP_VOLUME_DRIVE = "D:"

    def _mount_temp_volume(self):
        """A tmpfs beside the prefix as drive D:, and TEMP and TMP in a folder on it."""
        self.temp_volume = os.path.join(self.root, "volume-d")
        os.makedirs(self.temp_volume)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", self.temp_volume], check=True)
        os.makedirs(os.path.join(self.temp_volume, "Temp"))
        drive = os.path.join(self.path, "dosdevices", self.TEMP_VOLUME_DRIVE.lower())
        with contextlib.suppress(FileNotFoundError):
            os.remove(drive)
        os.symlink(self.temp_volume, drive)
        self._set_user_environment({"TEMP": self.TEMP_VOLUME_DRIVE + "\\Temp", "TMP": self.TEMP_VOLUME_DRIVE + "\\Temp"})

    def set_temp(self, windows_path):
        """Points TEMP and TMP of the user at windows_path (a folder, or anything else the
        case wants TEMP to name); the prefix is stopped first and the next run sees it."""
        self.stop()
        self._set_user_environment({"TEMP": windows_path, "TMP": windows_path})
        self.temp = windows_path

    def refuse_user_writes(self, key):
        """Starts a process of this prefix that makes HKEY_CURRENT_USER\\key read-only (it
        can be neither written nor deleted, as a key whose rights the user lacks) until
        stop(); the key is made first when it is missing."""
        ready = os.path.join(self.root, f"ready-{len(self.background)}")
        guard = self.start(REGISTRY_GUARD, [self.windows_path(ready), "userreadonly:" + key])
        deadline = time.monotonic() + 30
        while not os.path.exists(ready):
            if guard.poll() is not None or time.monotonic() > deadline:
                raise AssertionError(f"the registry guard did not start ({guard.poll()})")
            time.sleep(0.05)

    def _set_user_environment(self, values):
        """Sets values of HKEY_CURRENT_USER\\Environment in user.reg (the server is not
        running yet)."""
        path = os.path.join(self.path, "user.reg")
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
        start = next(i for i, line in enumerate(lines) if line == "[Environment]" or line.startswith("[Environment] "))
        end = lines.index("", start)
        kept = [line for line in lines[start:end] if not any(line.startswith(f'"{name}"=') for name in values)]
        added = ['"' + name + '"="' + value.replace("\\", "\\\\").replace('"', '\\"') + '"' for name, value in values.items()]
        lines[start:end] = kept + added
        os.remove(path)  # a copy of the template's file, never written in place
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(lines))

    GUARDED_KEYS = ("System\\CurrentControlSet\\Control\\Session Manager",)
    MACHINE_KEYS = ("Software\\Classes", "Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\PreApproved")

    def _guard_rules(self):
        rules = [f"novalues:{key}" for key in self.GUARDED_KEYS] + [f"readonly:{key}" for key in self.MACHINE_KEYS]
        # The pre-approval entries that an elevated run of each group left machine-wide.
        for class_id in filter(None, os.environ.get("KELVANE_CLASS_IDS", "").split(";")):
            rules.append(f"readonly:{self.MACHINE_KEYS[1]}\\{{{class_id.split('=', 1)[1]}}}")
        return rules

    def _begin_session(self):
        """In the standard-account mode, the first process of every wineserver session
        is the registry guard, which stays until stop()."""
        if "standard" not in self.mode_parts or self.guarded:
            return
        ready = os.path.join(self.root, "guard-ready")
        with contextlib.suppress(FileNotFoundError):
            os.remove(ready)
        guard = subprocess.Popen(["wine", REGISTRY_GUARD, self.windows_path(ready), *self._guard_rules()], env=self.env(),
                                 cwd=self.root, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.background.append(guard)
        deadline = time.monotonic() + 30
        while not os.path.exists(ready):
            if guard.poll() is not None or time.monotonic() > deadline:
                raise AssertionError(f"the registry guard did not start ({guard.poll()})")
            time.sleep(0.05)
        self.guarded = True

    @property
    def standard_account(self):
        """True when the prefix acts as a standard account: nothing can be deferred to
        the next restart, and machine-wide keys are read-only."""
        return "standard" in self.mode_parts

    @property
    def temp_on_other_volume(self):
        """True when the temporary folder is on another volume than the profile."""
        return "tempvolume" in self.mode_parts

    @property
    def short_temp(self):
        """True when TEMP names the temporary folder in its 8.3 form."""
        return "shorttemp" in self.mode_parts

    # self.temp: the temporary folder as GetTempPathW gives it (without the closing
    # backslash), what the user's TEMP says; set when the prefix is made.

    @property
    def long_temp(self):
        """The temporary folder in its long form (the same as temp but in the
        8.3 mode)."""
        return self.profile + "\\Temp" if self.short_temp else self.temp

    @property
    def temp_unix(self):
        return self.unix_path(self.long_temp)

    def can_defer_deletion(self, windows_path):
        """Whether a program of this prefix can schedule windows_path for deletion at the
        next restart (MoveFileEx with MOVEFILE_DELAY_UNTIL_REBOOT); also schedules it
        when it can."""
        return self.probe("defer", windows_path) == "1 0"

    def probe(self, *args):
        """The first line that the probe helper prints for args (probe.c)."""
        result = self.run(PROBE, args, timeout=60)
        return result.stdout.strip()

    # --- environment and runs

    def env(self, locale=None, extra=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("LC_", "LANG", "WINE", "QUENBROOK"))}
        env.update(WINEARCH="win32", WINEPREFIX=self.path, WINEDEBUG="-all", HOME=os.path.join(self.path, "home"),
                   WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d", LANG="C.UTF-8", USER=self.user)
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
        self._begin_session()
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

    def run_paused_after_reading(self, windows_file, action, exe, args=(), env=None, timeout=180):
        """Runs exe as run() does, but each process of the run that closes windows_file
        once it has read it is stopped at that close (strace injects a SIGSTOP at the
        first such close of each), `action` runs while the first is stopped, and then
        they go on: what another program does between the reading of a file and what
        the run does with it, at no time that depends on the machine's load. The
        prefix's server runs untraced. Returns (RunResult, whether a process stopped
        there)."""
        # The server first, then the session's guard in it; a server that the standard
        # mode's guard keeps running already runs untraced (wineserver -p would refuse
        # to start a second one).
        if not self.guarded:
            subprocess.run(["wineserver", "-p"], env=self.env(), check=True)
        self._begin_session()
        self.runs += 1
        out_path = os.path.join(self.root, f"run{self.runs}.out")
        err_path = os.path.join(self.root, f"run{self.runs}.err")
        trace = os.path.join(self.root, f"run{self.runs}.strace")
        code_path = os.path.join(self.root, f"run{self.runs}.code")
        # The processes exe starts (the client) are traced too and outlive it: the run
        # ends with exe's own exit, whose code the shell writes.
        command = ["strace", "-f", "-qq", "-o", trace, "-P", self.unix_path(windows_file), "-e", "trace=close",
                   "-e", "inject=close:signal=SIGSTOP:when=1", "sh", "-c", 'wine "$@"; echo $? > "$0"', code_path,
                   exe, *args]
        start = time.monotonic()
        stopped = set()
        acted = False
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            process = subprocess.Popen(command, env=self.env(None, env), cwd=self.root, stdin=subprocess.DEVNULL,
                                       stdout=out, stderr=err)
            try:
                while not os.path.exists(code_path) and process.poll() is None:
                    if time.monotonic() - start > timeout:
                        raise subprocess.TimeoutExpired(command, timeout)
                    lines = []
                    with contextlib.suppress(FileNotFoundError), open(trace, encoding="utf-8", errors="replace") as f:
                        lines = f.read().splitlines()
                    for line in lines:
                        pid, _, rest = line.partition(" ")
                        if rest.strip() == "--- stopped by SIGSTOP ---" and pid not in stopped:
                            if not acted:
                                action()
                                acted = True
                            os.kill(int(pid), signal.SIGCONT)
                            stopped.add(pid)
                    time.sleep(0.01)
            finally:
                # strace lets go of what still runs; when it does not do so at once, its
                # end detaches them too.
                if process.poll() is None:
                    process.terminate()
                try:
                    process.wait(timeout=3)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            with contextlib.suppress(FileNotFoundError, ValueError), open(code_path) as f:
                code = int(f.read())
                break
            time.sleep(0.05)
        else:
            raise AssertionError("the run under strace left no exit code")
        seconds = time.monotonic() - start
        with open(out_path, "rb") as out, open(err_path, "rb") as err:
            return RunResult(code, out.read().decode("utf-8", "replace"), err.read().decode("utf-8", "replace"),
                             seconds), acted

    def start(self, exe, args=(), locale=None, env=None, cwd=None):
        """Starts exe under Wine without waiting; cwd (a Unix folder of the prefix) becomes
        its current directory."""
        self._begin_session()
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

    def press_when_shown(self, title, button, locale=None, showing=None):
        """Starts a helper that waits for the window titled `title` (with showing: one
        whose texts hold that text), notes its texts and clicks `button` (a control id:
        1 OK, 6 Yes, 7 No, ...; 0 clicks none and leaves the box open). Returns a
        function that waits for the helper and gives those texts (None when no such
        window came)."""
        texts = os.path.join(self.root, f"window-{len(self.background)}.txt")
        process = self.start(PRESS, [title, str(button), self.windows_path(texts)] + ([showing] if showing else []),
                             locale=locale)

        def result(timeout=90):
            code = process.wait(timeout=timeout)
            if code != 0 or not os.path.exists(texts):
                return None
            with open(texts, encoding="utf-8") as f:
                return f.read()
        return result

    RUN_ONCE = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce"
    # What Windows' shell starts as a program: the executable file types (PATHEXT).
    PROGRAM_TYPES = (".exe", ".com", ".bat", ".cmd")
    # The longest command Windows starts from Run and RunOnce: 260 characters with the
    # closing NUL.
    RUN_COMMAND_LIMIT = 259

    def next_logon(self, env=None, timeout=120):
        """The user's next restart and logon, as Windows has them: the prefix is stopped
        and started afresh (Wine then carries out the pending renames and deletions),
        and each RunOnce command of the user is taken out of the key and started as
        Windows' shell starts it, which Wine's own start-up does not do: the program
        is the first word of the command (or its quoted first part) and runs only when
        it is of an executable file type, and a command longer than 259 characters (260
        with its closing NUL) is not run. Returns [(value name, command, RunResult or None when the shell would
        not start it)]; the programs run one after the other, each to its end."""
        self.stop()
        commands = sorted((self.user_registry().values(self.RUN_ONCE) or {}).items())
        # The first process of the new session has Wine's start-up carry out what waited
        # for the restart (it leaves the user's RunOnce alone); its value goes once that
        # is done.
        deadline = time.monotonic() + 30
        while self.pending_deletions() and time.monotonic() < deadline:
            time.sleep(0.2)
        results = []
        for name, command in commands:
            deleted = self.wine_command("reg", "delete", "HKCU\\" + self.RUN_ONCE, "/v", name, "/f")
            assert deleted.returncode == 0, f"cannot take {name} out of RunOnce"
            if command.startswith('"'):
                program, _, rest = command[1:].partition('"')
            else:
                program, _, rest = command.partition(" ")
            runs = len(command) <= self.RUN_COMMAND_LIMIT and program.lower().endswith(self.PROGRAM_TYPES)
            result = self.run(program, split_command_line(rest), env=env, timeout=timeout) if runs else None
            results.append((name, command, result))
        return results

    def start_stubborn_client(self, group, name):
        """Starts the helper that acts as a client of `group` and ignores the stop
        request; returns (its Windows process id, the Unix path of the file it makes when
        it is asked to stop). name keeps the files of several such clients apart."""
        ready = os.path.join(self.root, f"{name}.pid")
        asked = os.path.join(self.root, f"{name}.asked")
        self.start(STUBBORN, [group, self.windows_path(ready), self.windows_path(asked)])
        deadline = time.monotonic() + 30
        while not (os.path.exists(ready) and os.path.getsize(ready) > 0):
            if time.monotonic() > deadline:
                raise AssertionError("the stubborn helper did not start")
            time.sleep(0.05)
        with open(ready) as f:
            return int(f.read()), asked

    def pending_deletions(self):
        """The paths that the system deletes (or renames) at its next start, as Windows
        paths, from the live registry: the sources of PendingFileRenameOperations."""
        result = self.run(PROBE, ["pending"], timeout=60)
        assert result.code == 0, result
        entries = result.stdout.split("\n")
        return [entry[len("\\??\\"):] if entry.startswith("\\??\\") else entry for entry in entries[0::2] if entry]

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
        self.guarded = False

    # --- what the prefix holds

    def user_registry(self):
        return RegistryFile(os.path.join(self.path, "user.reg"))

    def system_registry(self):
        return RegistryFile(os.path.join(self.path, "system.reg"))

    def unix_path(self, windows_path):
        """C:\\users\\x\\... → the file in this prefix (also D:\\... on the temporary
        volume)."""
        drive, rest = windows_path[0].lower(), windows_path[2:].lstrip("\\")
        if drive == "d" and self.temp_volume:
            return os.path.join(self.temp_volume, *rest.split("\\"))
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

    @property
    def ansi_profile(self):
        """Whether the profile's path can be written in the ANSI code page (1252 here)."""
        try:
            self.profile.encode("cp1252")
            return True
        except UnicodeEncodeError:
            return False

    def shortcut(self, windows_path):
        """The shortcut's parts; its target as Windows' shell resolves it, from the
        item list. Wine keeps the target's path also in the ANSI code page only (the
        LinkInfo's base path: "Zoë Agaoglu" for "Zoë Ağaoğlu"), and that is what the
        file and Wine's IShellLinkW::GetPath give; for such a profile the target comes
        from Wine's reading of the item list (probe link)."""
        link = read_shell_link(self.unix_path(windows_path))
        if not self.ansi_profile:
            result = self.run(PROBE, ["link", windows_path], timeout=60)
            lines = result.stdout.split("\n")
            assert result.code == 0 and len(lines) >= 2, result
            link.target = lines[1] or link.target
        return link

    def start_shortcut(self, windows_path):
        """Starts the shortcut as the shell does (its target with its arguments in its
        working folder) and returns the Unix process. Wine's shell starts it itself
        (wine start), except in a profile outside the ANSI code page: there Wine's shell
        link gives the ANSI form of the target, which does not exist, so the harness
        starts the target that the item list names, as Windows' shell would."""
        if self.ansi_profile:
            return self.start("start", [windows_path])
        link = self.shortcut(windows_path)
        arguments = split_command_line(link.arguments or "")
        return self.start(link.target, arguments, cwd=self.unix_path(link.working_dir) if link.working_dir else None)


def split_command_line(text):
    """The arguments of a command line as a Windows program's CommandLineToArgvW
    splits them (quotes group, backslashes before a quote escape it)."""
    arguments, current, pos, quoted, any_part = [], [], 0, False, False
    while pos < len(text):
        c = text[pos]
        if c == "\\":
            end = pos
            while end < len(text) and text[end] == "\\":
                end += 1
            count = end - pos
            if end < len(text) and text[end] == '"':
                current.append("\\" * (count // 2))
                if count % 2:
                    current.append('"')
                    end += 1
                pos = end
            else:
                current.append("\\" * count)
                pos = end
            any_part = True
            continue
        if c == '"':
            quoted = not quoted
            any_part = True
        elif c in " \t" and not quoted:
            if current or any_part:
                arguments.append("".join(current))
            current, any_part = [], False
        else:
            current.append(c)
        pos += 1
    if current or any_part:
        arguments.append("".join(current))
    return arguments


def snapshot(prefix):
    """What an installation consists of, as comparable data: every file below the
    vendor's folder and the start menu's product folder (name → digest; the package's
    files also with their modification time), the shortcut targets, the installer's
    registry keys of the product, and the names in the user's temporary folder. Call
    after prefix.stop()."""
    files = {}
    times = {name: t for name, t, _data in package_entries()}
    for windows_root in (prefix.roaming + "\\Quenbrook", prefix.programs + "\\Quenbrook Streaming Services"):
        root = prefix.unix_path(windows_root)
        for top, _dirs, names in os.walk(root):
            for name in names:
                path = os.path.join(top, name)
                key = os.path.relpath(path, prefix.path)
                if name.endswith(".lnk"):
                    link = read_shell_link(path)
                    files[key] = (link.target, link.arguments, link.working_dir)
                    continue
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
                mtime = int(os.stat(path).st_mtime) if name in times else None
                files[key] = (digest, mtime)
    registry = prefix.user_registry()
    # The started client keeps state of its own under the product key; only what the
    # installer writes counts.
    keys = {name: values for name, values in registry.keys.items()
            if (name.startswith("software\\quenbrook") or "uninstall\\quenbrook" in name)
            and not name.endswith("\\client")}
    temp = prefix.temp_unix
    return {"files": files, "registry": keys, "temp": sorted(os.listdir(temp)) if os.path.isdir(temp) else []}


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


# The embedded package's two forms: stored, and compressed (tools/make_package.py --compress).
STORED_PACKAGE, COMPRESSED_PACKAGE = 10700, 10701


def stamped_package_installer(prefix, exe, package, stored=False, compressed=None):
    """A copy of exe that carries `package` (stored package bytes) in the compressed
    form, as scripts/make-installer builds it, or with stored=True in the stored form; the
    other form's resource is removed. `compressed` gives the compressed bytes themselves
    (a damaged download, say) instead of compressing `package`."""
    copy = os.path.join(prefix.root, "stamped-" + os.path.basename(exe))
    shutil.copy(exe, copy)
    if stored:
        data, keep, drop = package, STORED_PACKAGE, COMPRESSED_PACKAGE
    else:
        if compressed is None:
            sys.path.insert(0, os.path.join(SOURCE, "tools"))
            from make_package import compress
            compressed = compress(package)
        data, keep, drop = compressed, COMPRESSED_PACKAGE, STORED_PACKAGE
    blob = os.path.join(prefix.root, f"resource-{keep}.bin")
    with open(blob, "wb") as f:
        f.write(data)
    result = prefix.wine_command(STAMP, prefix.windows_path(copy), str(keep), prefix.windows_path(blob), str(drop), "-")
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


# --- what the removal and attack cases share --------------------------------------------

SILENT = ["-silent", "-eulaaccepted:0905190.en"]
LOG = {"QUENBROOK_LOG": "console"}


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def tree(root):
    """Every file and folder below root: relative path → bytes (None for a folder)."""
    found = {}
    for top, dirs, names in os.walk(root):
        for name in dirs:
            found[os.path.relpath(os.path.join(top, name), root)] = None
        for name in names:
            with open(os.path.join(top, name), "rb") as f:
                found[os.path.relpath(os.path.join(top, name), root)] = f.read()
    return found


def link(prefix, windows_path, target_windows_path):
    """A host symbolic link at windows_path to the folder target_windows_path."""
    path = prefix.unix_path(windows_path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    os.symlink(os.path.relpath(prefix.unix_path(target_windows_path), os.path.dirname(path)), path)


def installed(prefix):
    """Installs silently and returns the installation directory."""
    result = prefix.run(KELVANE_EXE, SILENT)
    prefix.stop()
    assert result.code == INSTALLED, result
    return prefix.install_directory()


def reg_add(prefix, key, name, data):
    added = prefix.wine_command("reg", "add", key, "/v", name, "/t", "REG_SZ", "/d", data, "/f")
    assert added.returncode == 0, key


# Records of the backup's manifest (see backup_win.h): strings are a 32-bit big-endian
# byte length and UTF-8.
def text(value):
    data = value.encode("utf-8")
    return struct.pack(">i", len(data)) + data


def file_record(original, backup):
    return b"F" + text(original) + text(backup)


def folder_record(original, backup):
    return b"D" + text(original) + text(backup) + struct.pack(">q", 0)


def key_record(root, path, values=()):
    record = b"K" + text(root) + text(path) + struct.pack(">i", len(values))
    for name, data in values:
        record += text(name) + struct.pack(">ii", 1, len(data)) + data
    return record


def value_record(root, path, name, data):
    return b"V" + text(root) + text(path) + text(name) + struct.pack(">ii", 1, len(data)) + data
