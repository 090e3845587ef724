#!/usr/bin/env python3
"""Writes the benchmark inputs: deterministic texts with footnote references.

usage: generate.py KIND MEGABYTES OUTPUT

KIND is one of
  prose     wrapped prose, a reference every ~200 bytes, then an @footnote
            line and one "[N] text" definition for each number used up to
            3000 (references go up to 30000);
  dense     the same with a reference every ~20 bytes;
  body      wrapped prose with no reference and no marker;
  long      a few body lines of several MB each (references every ~200 bytes)
            between short paragraphs, then the definitions, one of them
            several MB long;
  distinct  lines with a reference every ~20 bytes, like the body of dense,
            with numbers drawn from 1..10^9 (nearly all distinct) and no
            footnote section;
  few       the same with numbers drawn from 1..3000;
  markers   a short paragraph, then a last line of @footnote repeated, with
            no newline after it;
  nulbody   lines of 4095 NUL bytes and no marker (output = input);
  nulsection
            a short paragraph, the @footnote line, then lines of 4095 NUL
            bytes in the section and the definitions at the end;
  brackets  lines of 4095 "[" bytes: each "[" a token of its own, matched
            after an attempt that reads the next byte and backs up;
  utf16     the prose input encoded as UTF-16 (little-endian, with a byte
            order mark): a NUL byte every other byte, nothing that the
            rules match (output = input).
  crafted   one reference a line, 50000 numbers a MB, each number chosen so
            that the registry's hash as it was before it took a key
            (multiplying by 2^64 divided by the golden ratio) gives them all
            the same top 13 bits, which put them into one run of neighbouring
            slots of one part;
  random    the same lines with as many numbers drawn from 1..2^31-1.
MEGABYTES is the approximate size (1 MB = 10^6 bytes). The output is written
in blocks, so any size can be generated with little memory; the same
arguments always give the same bytes.
"""

import os
import random
import sys

MB = 1000 * 1000
SEED = 20240605
HIGHEST_REF = 30000  # prose, dense and long draw reference numbers from 1..HIGHEST_REF
HIGHEST_DEFINED = 3000  # and define the numbers they use up to HIGHEST_DEFINED
FEW_REFS = 3000  # few draws from 1..FEW_REFS
DISTINCT_REFS = 10**9  # distinct draws from 1..DISTINCT_REFS
PREAMBLE = 2000  # bytes of text before the markers line
BLOCK = 1 << 20  # write granularity
FLOOD_PER_MB = 50000  # crafted and random: references a MB
FIBONACCI_MULTIPLIER = 0x9E3779B97F4A7C15  # the registry's hash before it took a key
CRAFTED_BITS = 13  # top bits of that hash that the crafted numbers share

WORDS = """
the of and to in is that for it as was with be by on not he this are or his
from at which but have an they you were her she there one all we their has
been would when who will more no if out so said what up its about into than
them can only other new some could time these two may then do first any my
now such like our over man me even most made after also did many before must
through back years where much your way well down should because each just
those people how too little state good very make world still own see men work
long here get both between life being under never day same another know while
last might us great old year off come since against go came right used take
three text source draft chapter editor reader margin page note argument claim
evidence quotation edition archive letter volume manuscript history author
""".split()


def make_pool(rng, size):
    """About SIZE bytes of prose wrapped at 72 columns, blank line between paragraphs."""
    lines, line, total = [], [], 0
    paragraph_left = rng.randint(3, 9)
    sentence_left = rng.randint(6, 22)
    capital = True
    width = 0
    while total < size:
        word = rng.choice(WORDS)
        if capital:
            word = word.capitalize()
            capital = False
        sentence_left -= 1
        if sentence_left == 0:
            word += rng.choice(".....?!;")
            sentence_left = rng.randint(6, 22)
            capital = word[-1] != ";"
        elif rng.random() < 0.06:
            word += ","
        if width + len(word) + (1 if line else 0) > 72:
            text = " ".join(line)
            lines.append(text)
            total += len(text) + 1
            line, width = [], 0
            paragraph_left -= 1
            if paragraph_left == 0:
                lines.append("")
                total += 1
                paragraph_left = rng.randint(3, 9)
        width += len(word) + (1 if line else 0)
        line.append(word)
    lines.append(" ".join(line))
    return "\n".join(lines) + "\n"


def word_bounds(text):
    """Offsets where a word starts and where one ends, in increasing order."""
    starts, ends = [], []
    previous_blank = True
    for i, c in enumerate(text):
        blank = c == " " or c == "\n"
        if previous_blank and not blank:
            starts.append(i)
        elif blank and not previous_blank:
            ends.append(i)
        previous_blank = blank
    if not previous_blank:
        ends.append(len(text))
    return starts, ends


def make_pieces(rng, text, low, high, count):
    """COUNT slices of TEXT from a word start to a word end, LOW..HIGH bytes long."""
    import bisect

    starts, ends = word_bounds(text)
    pieces = []
    while len(pieces) < count:
        start = starts[rng.randrange(len(starts) - 1)]
        want = start + rng.randint(low, high)
        k = bisect.bisect_right(ends, want) - 1
        if k < 0 or ends[k] <= start:
            k = bisect.bisect_right(ends, start)
            if k >= len(ends):
                continue
        pieces.append(text[start : ends[k]])
    return pieces


class Writer:
    """Collects text and writes it in blocks; counts what was written."""

    def __init__(self, path, encoding="ascii"):
        self.file = open(path, "w", encoding=encoding, newline="")
        self.parts = []
        self.pending = 0
        self.written = 0

    def add(self, text):
        self.parts.append(text)
        self.pending += len(text)
        if self.pending >= BLOCK:
            self.flush()

    def flush(self):
        self.file.write("".join(self.parts))
        self.written += self.pending
        self.parts, self.pending = [], 0

    def size(self):
        return self.written + self.pending

    def close(self):
        self.flush()
        self.file.close()


class References:
    """Reference numbers from 1..HIGHEST; those up to DEFINED are remembered
    when used, so that each of them gets a definition."""

    def __init__(self, rng, highest=HIGHEST_REF, defined=HIGHEST_DEFINED):
        self.rng = rng
        self.numbers = range(1, highest + 1)
        self.defined = defined
        self.used = bytearray(defined + 1)
        self.texts = ["[%d] " % n for n in range(highest + 1)] if highest <= HIGHEST_REF else None

    def batch(self, count):
        numbers = self.rng.choices(self.numbers, k=count)
        if self.defined:
            for n in numbers:
                if n <= self.defined:
                    self.used[n] = 1
        if self.texts:
            return [self.texts[n] for n in numbers]
        return ["[%d] " % n for n in numbers]

    def numbers_used(self):
        return [n for n in range(1, self.defined + 1) if self.used[n]]


def body_with_references(out, rng, refs, pieces, until):
    """Pieces of text, each followed by a reference, until the output holds UNTIL bytes."""
    while out.size() < until:
        batch = rng.choices(pieces, k=4096)
        numbers = refs.batch(len(batch))
        for text, ref in zip(batch, numbers):
            out.add(text)
            out.add(ref)
            if out.size() >= until:
                break
    out.add("\n")


def footnote_section(out, rng, refs, definition_pieces, long_definition=None):
    out.add("\n@footnote definitions follow\n")
    numbers = refs.numbers_used()
    long_at = numbers[len(numbers) // 2] if long_definition and numbers else None
    for n in numbers:
        text = long_definition if n == long_at else rng.choice(definition_pieces)
        out.add("[%d] %s\n" % (n, text))


NUL_LINE = "\0" * 4095 + "\n"
BRACKET_LINE = "[" * 4095 + "\n"


def crafted_numbers(count):
    """COUNT numbers below 2^31 whose product with FIBONACCI_MULTIPLIER, modulo
    2^64, has the same top CRAFTED_BITS bits as that of 1. The gaps between
    such numbers take at most three values, so each next one is tried at the
    gaps met so far before a search one by one."""
    shift = 64 - CRAFTED_BITS
    mask = (1 << 64) - 1

    def top(x):
        return ((x * FIBONACCI_MULTIPLIER) & mask) >> shift

    window = top(1)
    numbers, gaps = [1], set()
    while len(numbers) < count:
        x = numbers[-1]
        step = next((g for g in sorted(gaps) if top(x + g) == window), None)
        if step is None:
            step = 1
            while top(x + step) != window:
                step += 1
            gaps.add(step)
        if x + step >= 1 << 31:
            raise SystemExit("generate.py: only %d crafted numbers below 2^31" % len(numbers))
        numbers.append(x + step)
    return numbers


def one_a_line(out, numbers):
    for n in numbers:
        out.add("Note [%d] here.\n" % n)


def generate(kind, megabytes, path):
    rng = random.Random(SEED)
    target = int(megabytes * MB)
    pool = make_pool(rng, 1 << 20)
    flat = pool.replace("\n", " ")
    refs = References(rng)
    definition_pieces = make_pieces(rng, flat, 40, 160, 4096)
    out = Writer(path, "utf-16-le" if kind == "utf16" else "ascii")
    if kind == "utf16":
        # Two bytes a character: half as many characters make the size.
        out.add("\ufeff")
        target //= 2
        kind = "prose"

    if kind == "body":
        line_starts = [0] + [i + 1 for i, c in enumerate(pool) if c == "\n"]
        while out.size() < target:
            a = rng.randrange(len(line_starts) - 1)
            b = min(len(line_starts) - 1, a + rng.randint(16, 2048))
            out.add(pool[line_starts[a] : line_starts[b]])
    elif kind in ("prose", "dense"):
        low, high = (100, 300) if kind == "prose" else (6, 26)
        pieces = make_pieces(rng, pool, low, high, 1 << 16)
        section = 4 + HIGHEST_DEFINED * 110  # roughly what the definitions take
        body_with_references(out, rng, refs, pieces, max(1, target - section))
        footnote_section(out, rng, refs, definition_pieces)
    elif kind == "long":
        pieces = make_pieces(rng, flat, 100, 300, 1 << 16)
        line_pieces = make_pieces(rng, pool, 100, 300, 1 << 16)
        # Lines of 2..8 MB at full size; smaller inputs get proportionally shorter lines.
        scale = min(1.0, target / (100 * MB))
        long_definition = " ".join(rng.choices(definition_pieces, k=int(4 * MB * scale / 100) + 1))
        body_end = target - len(long_definition) - HIGHEST_DEFINED * 110
        while out.size() < body_end:
            length = min(int(rng.uniform(2, 8) * MB * scale), body_end - out.size()) + 1
            body_with_references(out, rng, refs, pieces, out.size() + length)
            body_with_references(out, rng, refs, line_pieces, out.size() + 20000)
        footnote_section(out, rng, refs, definition_pieces, long_definition)
    elif kind in ("distinct", "few"):
        pieces = make_pieces(rng, pool, 6, 26, 1 << 16)
        highest = DISTINCT_REFS if kind == "distinct" else FEW_REFS
        body_with_references(out, rng, References(rng, highest, 0), pieces, target)
    elif kind == "markers":
        pieces = make_pieces(rng, pool, 100, 300, 1 << 16)
        body_with_references(out, rng, refs, pieces, min(PREAMBLE, target))
        marker = "@footnote"
        out.add(marker * max(1, (target - out.size()) // len(marker)))
    elif kind == "nulbody":
        while out.size() < target:
            out.add(NUL_LINE)
    elif kind == "brackets":
        while out.size() < target:
            out.add(BRACKET_LINE)
    elif kind == "nulsection":
        pieces = make_pieces(rng, pool, 100, 300, 1 << 16)
        body_with_references(out, rng, refs, pieces, min(PREAMBLE, target))
        out.add("@footnote definitions follow\n")
        section = HIGHEST_DEFINED * 110
        while out.size() < target - section:
            out.add(NUL_LINE)
        for n in refs.numbers_used():
            out.add("[%d] %s\n" % (n, rng.choice(definition_pieces)))
    elif kind == "crafted":
        numbers = crafted_numbers(int(megabytes * FLOOD_PER_MB))
        rng.shuffle(numbers)
        one_a_line(out, numbers)
    elif kind == "random":
        count = int(megabytes * FLOOD_PER_MB)
        one_a_line(out, [rng.randrange(1, 1 << 31) for _ in range(count)])
    else:
        raise SystemExit(
            "generate.py: unknown kind %r (prose, dense, body, long, distinct, few, markers,"
            " nulbody, nulsection, brackets, utf16, crafted, random)" % kind
        )
    out.close()


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip())
    kind, megabytes, path = sys.argv[1], float(sys.argv[2]), sys.argv[3]
    temporary = path + ".part"
    generate(kind, megabytes, temporary)
    os.replace(temporary, path)


if __name__ == "__main__":
    main()
