#!/usr/bin/env python3
"""Writes texts of shapes that the main inputs do not have, for check and list
modes: deterministic, written in blocks, any size with little memory.

usage: shapes.py KIND MEGABYTES OUTPUT

KIND is one of
  newlines    newlines only;
  ablines     lines of "ab";
  distinct20  lines "see [N] x" with N = 10^19 + 7919 i, i = 0, 1, ...: distinct
              numbers too large for a footnote number, of 20 digits;
  emptydefs   an @footnote line, then "[i]" lines with no text, i = 1, 2, ...;
  hugenumber  one "[digits]" line, all of it one number too large.
MEGABYTES is the approximate size (1 MB = 10^6 bytes).
"""

import sys

MB = 1000 * 1000
LINES_A_BLOCK = 10000


def write_lines(out, size, line):
    """Writes line(i) for i = 0, 1, ... until size bytes are written."""
    written = 0
    i = 0
    while written < size:
        block = "".join(line(k) for k in range(i, i + LINES_A_BLOCK))
        out.write(block)
        written += len(block)
        i += LINES_A_BLOCK


def generate(kind, size, out):
    if kind == "newlines":
        for _ in range(size // MB):
            out.write("\n" * MB)
        out.write("\n" * (size % MB))
    elif kind == "ablines":
        write_lines(out, size, lambda i: "ab\n")
    elif kind == "distinct20":
        write_lines(out, size, lambda i: "see [%d] x\n" % (10**19 + 7919 * i))
    elif kind == "emptydefs":
        out.write("@footnote\n")
        write_lines(out, size, lambda i: "[%d]\n" % (i + 1))
    elif kind == "hugenumber":
        out.write("[")
        for _ in range(size // MB):
            out.write("1234567890" * (MB // 10))
        out.write("]\n")
    else:
        sys.exit("shapes.py: unknown kind " + kind)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip())
    kind, megabytes, path = sys.argv[1], float(sys.argv[2]), sys.argv[3]
    with open(path, "w") as out:
        generate(kind, int(megabytes * MB), out)


if __name__ == "__main__":
    main()
