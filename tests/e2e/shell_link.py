"""Reads the parts of a shell link (.lnk) file that the installer sets: target path,
working directory, arguments and icon location (the MS-SHLLINK binary format)."""

import struct

HAS_ID_LIST = 0x1
HAS_LINK_INFO = 0x2
HAS_NAME = 0x4
HAS_RELATIVE_PATH = 0x8
HAS_WORKING_DIR = 0x10
HAS_ARGUMENTS = 0x20
HAS_ICON_LOCATION = 0x40
IS_UNICODE = 0x80


class ShellLink:
    def __init__(self, target, working_dir, arguments, icon_location, icon_index):
        self.target = target
        self.working_dir = working_dir
        self.arguments = arguments
        self.icon_location = icon_location
        self.icon_index = icon_index

    def __repr__(self):
        return (f"ShellLink(target={self.target!r}, working_dir={self.working_dir!r}, "
                f"arguments={self.arguments!r}, icon={self.icon_location!r},{self.icon_index})")


def _c_string(data, offset, unicode):
    if unicode:
        end = offset
        while data[end:end + 2] != b"\0\0":
            end += 2
        return data[offset:end].decode("utf-16-le")
    end = data.index(b"\0", offset)
    return data[offset:end].decode("latin-1")


def read_shell_link(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 76 or struct.unpack_from("<I", data, 0)[0] != 0x4C:
        raise ValueError(f"{path}: not a shell link")
    flags = struct.unpack_from("<I", data, 20)[0]
    icon_index = struct.unpack_from("<i", data, 56)[0]
    pos = 76
    if flags & HAS_ID_LIST:
        pos += 2 + struct.unpack_from("<H", data, pos)[0]
    target = None
    if flags & HAS_LINK_INFO:
        size, header_size, info_flags, _volume, base_offset = struct.unpack_from("<IIIII", data, pos)
        if info_flags & 1:
            if header_size >= 0x24:
                unicode_offset = struct.unpack_from("<I", data, pos + 28)[0]
                target = _c_string(data, pos + unicode_offset, True)
            else:
                target = _c_string(data, pos + base_offset, False)
        pos += size
    unicode = bool(flags & IS_UNICODE)
    strings = {}
    for flag in (HAS_NAME, HAS_RELATIVE_PATH, HAS_WORKING_DIR, HAS_ARGUMENTS, HAS_ICON_LOCATION):
        if flags & flag:
            count = struct.unpack_from("<H", data, pos)[0]
            pos += 2
            width = 2 if unicode else 1
            raw = data[pos:pos + count * width]
            # Wine counts the terminating NUL as part of the string; Windows does not.
            strings[flag] = raw.decode("utf-16-le" if unicode else "latin-1").rstrip("\0")
            pos += count * width
    return ShellLink(target, strings.get(HAS_WORKING_DIR), strings.get(HAS_ARGUMENTS),
                     strings.get(HAS_ICON_LOCATION), icon_index)
