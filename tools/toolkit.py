"""Pieces shared by the build-time tools: the bad-source error, the bare-file-name rule
(no directory, drive, stream or device part) and writing an output file atomically (a
failed run leaves no half-written file)."""

import os
import tempfile


class SourceError(Exception):
    """A bad source: the message names the file and the problem."""

    def __init__(self, path, problem):
        super().__init__(f"{path}: {problem}")


# Windows opens a device, not a file, for these names in any directory and with any
# extension ("NUL", "nul.txt", "COM1 .log").
DEVICE_NAMES = ({"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}
                | {prefix + digit for prefix in ("COM", "LPT") for digit in "0123456789\u00b9\u00b2\u00b3"})


def is_device_name(name):
    base = name.split(".", 1)[0].rstrip(" ")
    return "".join(chr(ord(c) - 32) if "a" <= c <= "z" else c for c in base) in DEVICE_NAMES


def is_bare_file_name(name):
    return (isinstance(name, str) and name not in ("", ".", "..")
            and not any(c in "\\/:" or ord(c) < 0x20 or ord(c) == 0x7F for c in name)
            and not is_device_name(name))


def write_atomically(path, data):
    directory = os.path.dirname(os.path.abspath(path))
    os.makedirs(directory, exist_ok=True)
    fd, temporary = tempfile.mkstemp(dir=directory, prefix=".tmp-", suffix=".bin")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise
