#!/usr/bin/env python3
"""Writes the compressed packages that the decoder's tests read, into OUTPUT_DIR:

  entries.pkg        a stored package: a PE-like file spanning several decoder slices,
                     an empty file, a non-ASCII name without a time, a large compressible
                     file, a last small one
  entries.xz         its compressed form, as tools/make_package.py --compress writes it
  lzma2-only.xz      the same without the x86 filter (accepted)
  no-check.xz        the same without a checksum (refused)
  crc64.xz           the same with the CRC64 check (refused)
  large-dict.xz      the same with a 16 MiB dictionary (refused: more than 8 MiB)
  window.pkg         a stored package of random bytes whose last 8 KiB repeat its first,
                     44 KiB back
  window-40k.xz      its compressed form with a 40 KiB dictionary (the header names
                     48 KiB), for a decoder that holds 40 KiB
  window-48k.xz      the same with 48 KiB: a match that reaches 44 KiB back (damaged for
                     a decoder that holds 40 KiB)
  two-streams.xz     entries.xz twice (refused: bytes after the stream)
  padded.xz          entries.xz and four zero bytes of stream padding (refused)
  cut-header.xz      a valid stream of a package that ends inside an entry header
  long-data.xz       a valid stream of a package whose last entry claims more bytes
  install.pkg/.xz    the two entries of the install sequence's tests

    make_compressed_fixtures.py OUTPUT_DIR
"""

import lzma
import os
import random
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from make_package import compress, entry_header  # noqa: E402


def entry(name, millis, data):
    return entry_header(name, millis, len(data)) + data


def pe_like(size, seed):
    """Bytes with calls and jumps (E8/E9 and a 32-bit offset) among random ones, so that
    the x86 filter has something to convert."""
    rnd = random.Random(seed)
    out = bytearray(b"MZ" + bytes(62))
    while len(out) < size:
        if rnd.random() < 0.1:
            out += bytes([rnd.choice((0xE8, 0xE9))]) + struct.pack("<i", rnd.randrange(-4096, 4096))
        else:
            out += bytes(rnd.randrange(0, 16) for _ in range(rnd.randrange(1, 9)))
    return bytes(out[:size])


def xz(data, check=lzma.CHECK_CRC32, dict_size=1 << 20, x86=True):
    filters = ([{"id": lzma.FILTER_X86}] if x86 else []) + [
        {"id": lzma.FILTER_LZMA2, "preset": 6, "dict_size": dict_size}]
    return lzma.compress(data, format=lzma.FORMAT_XZ, check=check, filters=filters)


def main(out):
    os.makedirs(out, exist_ok=True)
    package = (entry("tiv-1002012-0-a.dll", 1265041888000, pe_like(200_000, 1))
               + entry("tiv-1002012-0-marker.txt", 1265041888000, b"")
               + entry("Grüße.txt", -1, "Grüße aus dem Paket\r\n".encode("utf-8"))
               + entry("big.bin", 1265041888000, b"0123456789abcdef" * 20_000)
               + entry("last.txt", 1265041888000, b"the end"))
    install = (entry("tiv-1002012-0-a.dll", 1265041888000, b"A")
               + entry("QuenbrookClient.exe", 1265041888000, b"MZ"))
    long_data = entry("a.txt", -1, b"abc") + entry_header("b.txt", -1, 1000) + b"only a few bytes"
    noise = random.Random(7).randbytes(44 * 1024)
    window = entry("noise.bin", -1, noise + noise[:8 * 1024])
    near, far = xz(window, dict_size=40 * 1024, x86=False), xz(window, dict_size=48 * 1024, x86=False)
    # The far one codes the repeat as a match (and the near one cannot).
    assert len(far) < len(window) - 6 * 1024 < len(near), (len(window), len(near), len(far))
    files = {
        "entries.pkg": package,
        "entries.xz": compress(package),
        "lzma2-only.xz": xz(package, x86=False),
        "no-check.xz": xz(package, check=lzma.CHECK_NONE),
        "crc64.xz": xz(package, check=lzma.CHECK_CRC64),
        "large-dict.xz": xz(package, dict_size=16 << 20),
        "two-streams.xz": compress(package) * 2,
        "padded.xz": compress(package) + bytes(4),
        "cut-header.xz": compress(package[:-12]),
        "long-data.xz": compress(long_data),
        "window.pkg": window,
        "window-40k.xz": near,
        "window-48k.xz": far,
        "install.pkg": install,
        "install.xz": compress(install),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
