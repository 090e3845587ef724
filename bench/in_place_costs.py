#!/usr/bin/env python3
"""What -i costs beyond the work: an unchanged text is read and not written,
a batch of large files takes little disk beyond the largest, and two small
files are not held up by another program's data waiting for the disk.

Usage: in_place_costs.py PROGRAM. Sizes scale with BENCH_INPLACE_MB (the
unchanged text, default 300) and BENCH_INPLACE_FILE_MB (each of 20 files,
default 40); BENCH_INPLACE_DIRTY_MB (default 1600) is the other program's
data; BENCH_REPS runs are taken of each timing.
"""
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "out", "in_place")
reps = int(os.environ.get("BENCH_REPS", "5"))

UNCHANGED_RATIO = 1.5  # time(-i) / time(-l) on a text already renumbered
UNCHANGED_WRITTEN = 0.01  # bytes written by -i on it, as a share of the text
DISK_SLACK_MB = 24  # disk beyond the largest new text, at most
DIRTY_RATIO = 3.0  # two small files beside dirty data / one small file


def renumbered_text(size):
    """Prose with references already in the order of first use, and its listing."""
    random.seed(7)
    parts, used, length = [], 0, 0
    while length < size:
        n = random.randint(1, used + 1) if used else 1
        used = max(used, n)
        line = "Words that cite [%d] and go on for a while.\n" % n
        parts.append(line)
        length += len(line)
    parts.append("@footnote\n")
    parts.extend("[%d] Note %d.\n" % (i, i) for i in range(1, used + 1))
    return "".join(parts)


def changing_text(size):
    random.seed(11)
    words = []
    length = 0
    while length < size:
        word = "word [%d] " % random.randint(1, 3000)
        words.append(word)
        length += len(word)
    return "".join(words) + "\n"


def timed(argv):
    start = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, check=False)
    return time.perf_counter() - start


def blocks_written(argv):
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_oublock
    subprocess.run(argv, stdout=subprocess.DEVNULL, check=False)
    return resource.getrusage(resource.RUSAGE_CHILDREN).ru_oublock - before


def verdict(value, target):
    return "met" if value <= target else "MISSED"


def unchanged(program, mb):
    path = os.path.join(out, "renumbered.txt")
    with open(path, "w") as f:
        f.write(renumbered_text(mb * 1000000))
    os.sync()
    subprocess.run(["cat", path], stdout=subprocess.DEVNULL, check=True)
    mtime = os.stat(path).st_mtime_ns
    times_i, times_l = [], []
    for _ in range(reps):
        times_i.append(timed([program, "-i", path]))
        times_l.append(timed([program, "-l", path]))
    written = blocks_written([program, "-i", path])
    ratio = statistics.median(times_i) / statistics.median(times_l)
    print("  %d MB already renumbered: -i %.3f s, -l %.3f s, -i wrote %d blocks, %s"
          % (mb, statistics.median(times_i), statistics.median(times_l), written,
             "left unchanged" if os.stat(path).st_mtime_ns == mtime else "REWRITTEN"))
    print("  time(-i) / time(-l), unchanged text: %.2fx (target at most %g) %s"
          % (ratio, UNCHANGED_RATIO, verdict(ratio, UNCHANGED_RATIO)))
    # Only the file system's own records of the look (times, the directory)
    # are written: the text is not.
    share = written * 512 / os.path.getsize(path)
    print("  bytes written by -i / the text's, unchanged text: %.4f (target at most %g) %s"
          % (share, UNCHANGED_WRITTEN, verdict(share, UNCHANGED_WRITTEN)))
    os.unlink(path)


def extra_disk(directory, originals, stop, peak):
    """Samples the bytes under the directory beyond the originals' own."""
    while not stop.is_set():
        total = 0
        for entry in os.scandir(directory):
            try:
                total += entry.stat(follow_symlinks=False).st_blocks * 512
            except FileNotFoundError:
                pass
        peak[0] = max(peak[0], total - originals)
        time.sleep(0.001)


def batch_disk(program, mb):
    directory = os.path.join(out, "batch")
    os.makedirs(directory, exist_ok=True)
    text = changing_text(mb * 1000000)
    names = []
    for i in range(20):
        name = os.path.join(directory, "f%02d.txt" % i)
        with open(name, "w") as f:
            f.write(text)
        names.append(name)
    os.sync()
    originals = sum(os.stat(n).st_blocks * 512 for n in names)
    stop, peak = threading.Event(), [0]
    sampler = threading.Thread(target=extra_disk, args=(directory, originals, stop, peak))
    sampler.start()
    took = timed([program, "-i"] + names)
    stop.set()
    sampler.join()
    largest = max(os.path.getsize(n) for n in names)
    over = (peak[0] - largest) / 1e6
    print("  20 files of %d MB, all changed: %.2f s, disk beyond the originals at most %.0f MB"
          % (mb, took, peak[0] / 1e6))
    print("  disk beyond the originals less the largest new text: %.0f MB (target at most %d MB) %s"
          % (over, DISK_SLACK_MB, verdict(over, DISK_SLACK_MB)))
    shutil.rmtree(directory)


def beside_dirty_data(program, dirty_mb):
    small = "See [7] and [3].\n@footnote\n[3] Second\n[7] First\n"
    a, b = os.path.join(out, "a.txt"), os.path.join(out, "b.txt")
    dirty = os.path.join(out, "dirty")
    block = os.urandom(1 << 20)
    times_two, times_one = [], []
    for _ in range(reps):
        for argv, times in (([program, "-i", a, b], times_two), ([program, "-i", a], times_one)):
            for name in (a, b):
                with open(name, "w") as f:
                    f.write(small)
            os.sync()
            # Another program's data, written and not yet on the disk.
            with open(dirty, "wb") as f:
                for _ in range(dirty_mb):
                    f.write(block)
            times.append(timed(argv))
            os.unlink(dirty)
            os.sync()
    two, one = statistics.median(times_two), statistics.median(times_one)
    ratio = two / one if one > 0 else 0
    print("  two small files beside %d MB not yet written: %.4f s; one of them: %.4f s"
          % (dirty_mb, two, one))
    print("  time(two) / time(one) beside unwritten data: %.2fx (target at most %g) %s"
          % (ratio, DIRTY_RATIO, verdict(ratio, DIRTY_RATIO)))
    for name in (a, b):
        os.unlink(name)


def main():
    program = os.path.abspath(sys.argv[1])
    os.makedirs(out, exist_ok=True)
    print("== in-place editing beyond the work (median of %d runs)" % reps)
    unchanged(program, int(os.environ.get("BENCH_INPLACE_MB", "300")))
    batch_disk(program, int(os.environ.get("BENCH_INPLACE_FILE_MB", "40")))
    beside_dirty_data(program, int(os.environ.get("BENCH_INPLACE_DIRTY_MB", "1600")))
    shutil.rmtree(out)


if __name__ == "__main__":
    main()
