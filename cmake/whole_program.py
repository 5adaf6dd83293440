#!/usr/bin/env python3
"""Writes the whole-program source of an installer (cmake/Kelvane.cmake,
kelvane_whole_program): one C++ source that includes the given sources in their order.

    whole_program.py --output FILE [--rename file.cpp:name ...] SOURCE...

Names that a source keeps to itself (at the top of an anonymous namespace, or static at
file scope) may be defined by two sources alike; in one source they would meet. Each such
name that more than one source defines is renamed to name_<file> while the file that
defines it is read (a #define before its #include, an #undef after), so the sources stay
as they are. --rename adds a pair the scan does not find. The output is written only when
it changes.
"""

import argparse
import collections
import os
import re

# Words that open a top-level line without being the name it declares.
NOT_NAMES = {"alignas", "alignof", "decltype", "sizeof", "static_assert", "operator", "noexcept", "if", "for",
             "while", "switch", "return", "extern", "asm", "__attribute__", "__declspec", "throw"}
TYPE = re.compile(r"^(?:struct|class|union|enum(?:\s+class)?)\s+(\w+)")
ALIAS = re.compile(r"^using\s+(\w+)\s*=")
DECLARED = re.compile(r"(\w+)\s*(?:\(|=|\[|\{|;)")


def local_names(path):
    """The names a source declares at the top of an anonymous namespace or static at
    file scope (declarations start a line: the sources are clang-formatted)."""
    names = set()
    depth_anonymous = 0
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if re.match(r"^namespace\s*\{", line):
                depth_anonymous += 1
                continue
            if depth_anonymous and re.match(r"^\}\s*//\s*namespace\s*$", line):
                depth_anonymous -= 1
                continue
            if not line[:1].strip() or line.startswith(("}", "#", "//", "namespace", "template", "public", "private",
                                                        "protected", "[[", "extern \"C\"")):
                if not line.startswith("[["):
                    continue
            if not depth_anonymous and not line.startswith("static "):
                continue
            text = re.sub(r"\[\[[^\]]*\]\]\s*", "", line)
            text = re.sub(r"\b(?:static|constexpr|inline|const|thread_local|volatile)\s+", "", text)
            if text.startswith("using ") and not ALIAS.match(text):
                continue  # a using-declaration or -directive: may be repeated
            match = TYPE.match(text) or ALIAS.match(text)
            if not match:
                match = DECLARED.search(text)
            if match and match.group(1) not in NOT_NAMES and not match.group(1).isdigit():
                names.add(match.group(1))
    return names


def main():
    p = argparse.ArgumentParser(description="Writes one source that includes the given sources.")
    p.add_argument("--output", required=True)
    p.add_argument("--title", default="the program")
    p.add_argument("--rename", action="append", default=[], help="file.cpp:name, renamed while that file is read")
    p.add_argument("sources", nargs="+")
    args = p.parse_args()
    declared = {path: local_names(path) for path in args.sources}
    count = collections.Counter(name for names in declared.values() for name in names)
    extra = collections.defaultdict(set)
    for pair in args.rename:
        file, _, name = pair.partition(":")
        extra[file].add(name)
    lines = ["// Made by the build (cmake/whole_program.py): " + args.title + " as one source.",
             '#include "whole_program.h"']
    for path in args.sources:
        base = os.path.basename(path)
        stem = os.path.splitext(base)[0]
        renamed = sorted({n for n in declared[path] if count[n] > 1} | extra.get(base, set()))
        lines += [f"#define {name} {name}_{stem}" for name in renamed]
        # By the full path, which the release flags' prefix map turns into one from the
        # source root, as the separate compiles name their files.
        lines.append(f'#include "{path}"')
        lines += [f"#undef {name}" for name in renamed]
    text = "\n".join(lines) + "\n"
    try:
        with open(args.output, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
