#!/usr/bin/env python3
"""What only a benchmark shows of the modes and the scanner, each against a
baseline that lacks the cost: -c and -l over many small files against the
same over one file of their text, which files sent to the worker ahead of
their turn keep low; one definition line and one marker line of
BENCH_LINES_MB against the same bytes in short body lines, which no rule
takes whole, where the scanner passes the rest of a long line many bytes at a
time; and lines of NUL bytes longer than a read, so that most reads end on
one, against the same lines of a plain byte, where runs go on over NUL bytes
to the end of the data; and -c on distinct numbers of 30 digits, too large for
a footnote number, each reported once, against the filter on them, in time
and in peak memory beyond the filter's for each distinct number: rising, as
numbered texts give them, and the same numbers in no order, where each is
looked for in a set, both against the same targets.

A long line is one token, which the buffer holds whole and the filter
echoes or stores, while short body lines pass at the speed of a copy: its
target is a bound on that cost, far below what a byte at a time through the
automaton takes.

Usage: mode_costs.py PROGRAM. BENCH_SMALL_FILES (default 3000) is the count
of small files, BENCH_LINES_MB (default 200) the size of the long lines,
BENCH_NUL_MB (default 100) that of the NUL lines, BENCH_NUMBERS_MB (default
50) that of the distinct numbers; BENCH_REPS runs are taken of each timing,
the two runs of a ratio taking turns.
"""
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "out", "mode_costs")
reps = int(os.environ.get("BENCH_REPS", "5"))

SMALL_FILES_RATIO = 20.0  # time over the small files / over one file of their text
DEFINITION_LINE_RATIO = 25.0  # time of one long definition line / of short body lines
MARKER_LINE_RATIO = 15.0  # time of one long marker line / of short body lines
NUL_RATIO = 1.5  # time of lines of NUL bytes / of the same lines of a plain byte
LARGE_NUMBERS_RATIO = 3.0  # time of -c on distinct 30-digit numbers / of the filter
LARGE_NUMBER_BYTES = 16.0  # peak memory of -c beyond the filter's, a distinct number


def timed(argv):
    start = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return time.perf_counter() - start


def medians(first, second):
    """The median times of two commands, run in turns."""
    a, b = [], []
    for _ in range(reps):
        a.append(timed(first))
        b.append(timed(second))
    return statistics.median(a), statistics.median(b)


def peak_kb(argv):
    """The peak resident memory of one run in KB, by /usr/bin/time (a child's own
    count would include what it shared with this process before it ran the
    program); None without it."""
    if not os.access("/usr/bin/time", os.X_OK):
        return None
    figure = os.path.join(out, "peak")
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", figure] + argv,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    with open(figure) as f:
        return int(f.read().split()[-1])


def report(label, a, b, target):
    ratio = a / b
    verdict = "met" if ratio <= target else "MISSED"
    print("%-40s %8.3f s / %8.3f s = %6.2fx  (target at most %gx) %s"
          % (label, a, b, ratio, target, verdict))


def write(name, pieces):
    path = os.path.join(out, name)
    with open(path, "wb") as f:
        for piece in pieces:
            f.write(piece)
    return path


def repeated(line, size):
    """Whole copies of line, in blocks of about a megabyte, as many as make about size bytes."""
    block = line * max(1, (1 << 20) // len(line))
    for _ in range(max(1, size // len(block))):
        yield block


def small_files(program):
    count = int(os.environ.get("BENCH_SMALL_FILES", "3000"))
    directory = os.path.join(out, "small")
    os.makedirs(directory)
    names = []
    for i in range(1, count + 1):
        name = os.path.join(directory, "note%05d.txt" % i)
        with open(name, "w") as f:
            f.write("Chapter %d cites [%d] and [3].\n@footnote\n[3] Three.\n[%d] Its own.\n"
                    % (i, i + 5, i + 5))
        names.append(name)
    one = os.path.join(out, "one.txt")
    with open(one, "w") as f:
        for name in names:
            with open(name) as part:
                f.write(part.read())
    print("== %d files of about 80 bytes against one file of their text" % count)
    for mode in ("-c", "-l"):
        many, single = medians([program, mode] + names, [program, mode, one])
        report("%s, %d files / one file" % (mode, count), many, single, SMALL_FILES_RATIO)


def long_lines(program):
    size = int(os.environ.get("BENCH_LINES_MB", "200")) << 20
    text = b"plain words of a long line, no bracket and no marker in them; "
    long_text = text * (size // len(text))
    definition = write("definition.txt", [b"@footnote\n[1] ", long_text, b"\n"])
    marker = write("marker.txt", [b"@footnote ", long_text, b"\n"])
    body = write("body.txt", list(repeated(text + b"\n", size)) + [b"@footnote\n"])
    print("== one line of %d MB against the same bytes in short body lines" % (size >> 20))
    a, b = medians([program, definition], [program, body])
    report("one definition line / short body lines", a, b, DEFINITION_LINE_RATIO)
    a, b = medians([program, marker], [program, body])
    report("one marker line / short body lines", a, b, MARKER_LINE_RATIO)
    for path in (definition, marker, body):
        os.remove(path)


def nul_lines(program):
    size = int(os.environ.get("BENCH_NUL_MB", "100")) << 20
    # Each line is longer than a read, so that most reads end on a NUL byte.
    length = 100000
    print("== lines of %d NUL bytes against the same lines of a plain byte, %d MB"
          % (length, size >> 20))
    for where, head in (("in the body", b""), ("in definitions", b"@footnote\n")):
        nul = write("nul.txt", [head] + list(repeated(b"[1] " + b"\0" * length + b"\n", size)))
        plain = write("plain.txt",
                      [head] + list(repeated(b"[1] " + b"x" * length + b"\n", size)))
        a, b = medians([program, nul], [program, plain])
        report("NUL lines / plain lines, %s" % where, a, b, NUL_RATIO)
        os.remove(nul)
        os.remove(plain)


def large_numbers(program):
    size = int(float(os.environ.get("BENCH_NUMBERS_MB", "50")) * 1000 * 1000)
    first = 123456789012345678901234567890
    count = 0
    numbers = []
    written = 0
    while written < size:
        for _ in range(10000):
            line = " ".join("[%d]" % (first + 7919 * (count + k)) for k in range(10))
            numbers.append(line)
            written += len(line) + 1
            count += 10
    rising = write("numbers.txt", ["\n".join(numbers).encode() + b"\n"])
    words = " ".join(numbers).split()
    random.Random(1).shuffle(words)
    lines = (" ".join(words[k:k + 10]) for k in range(0, len(words), 10))
    shuffled = write("numbers-shuffled.txt", ["\n".join(lines).encode() + b"\n"])
    print("== %d distinct numbers of 30 digits, 10 a line, %d MB: -c against the filter"
          % (count, size // (1000 * 1000)))
    # The targets hold in either order: numbers that rise, which the check
    # keeps without a lookup, and the same numbers in no order.
    for label, path in (("", rising), (", in no order", shuffled)):
        a, b = medians([program, "-c", path], [program, path])
        report("-c / filter" + label, a, b, LARGE_NUMBERS_RATIO)
        check, plain = peak_kb([program, "-c", path]), peak_kb([program, path])
        if check is None or plain is None:
            print("peak memory: not measured (no /usr/bin/time)")
            continue
        beyond = 1024.0 * (check - plain) / count
        verdict = "met" if beyond <= LARGE_NUMBER_BYTES else "MISSED"
        print("%-40s %8d KB - %8d KB = %6.1f bytes a number  (target at most %g) %s"
              % ("peak memory, -c - filter" + label, check, plain, beyond, LARGE_NUMBER_BYTES,
                 verdict))
    os.remove(rising)
    os.remove(shuffled)


def main():
    program = os.path.abspath(sys.argv[1])
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    try:
        small_files(program)
        long_lines(program)
        nul_lines(program)
        large_numbers(program)
    finally:
        shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    main()
