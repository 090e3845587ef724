#!/usr/bin/env python3
"""Timing, memory and instruction counts for bench/run.sh.

usage:
  measure.py verify PROGRAM AWKFILE INPUT...
  measure.py table PROGRAM AWKFILE TEMPDIR REPS AWK_REPS INPUT...
  measure.py linear PROGRAM REPS SMALL_INPUT LARGE_INPUT
  measure.py memory PROGRAM TEMPDIR INPUT
  measure.py callgrind PROGRAM TEMPDIR INPUT...

Timed runs are started with posix_spawn and reaped with wait4, with no wrapper
process. Peak resident memory comes from a separate run under /usr/bin/time:
a child spawned from this script starts out sharing its address space, so the
kernel's figure for it would include the script's own memory. 1 MB = 10^6 bytes.
"""

import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import time

DEVNULL = "/dev/null"
TIMER = "/usr/bin/time"


def fail(message):
    print("measure.py: " + message, file=sys.stderr)
    sys.exit(1)


def describe_status(status):
    if os.WIFSIGNALED(status):
        return "killed by signal %d" % os.WTERMSIG(status)
    return "exit status %d" % os.waitstatus_to_exitcode(status)


def spawn(argv, stdin=None, stdout=None):
    """Starts ARGV with fd 0 and 1 redirected: None keeps it, an int is dup'ed, a str is opened."""
    actions = []
    for fd, target in ((0, stdin), (1, stdout)):
        if isinstance(target, int):
            actions.append((os.POSIX_SPAWN_DUP2, target, fd))
        elif isinstance(target, str):
            flags = os.O_RDONLY if fd == 0 else os.O_WRONLY
            actions.append((os.POSIX_SPAWN_OPEN, fd, target, flags, 0))
    return os.posix_spawnp(argv[0], argv, os.environ, file_actions=actions)


def reap(pid, argv):
    _, status, usage = os.wait4(pid, 0)
    if status != 0:
        fail("%s: %s" % (" ".join(argv), describe_status(status)))
    return usage.ru_maxrss


def start(argv, through_pipe):
    """Starts ARGV writing to /dev/null, directly or through cat; the pids to reap, in order."""
    if not through_pipe:
        return [(spawn(argv, stdout=DEVNULL), argv)]
    r, w = os.pipe()
    started = [(spawn(argv, stdout=w), argv), (spawn(["cat"], stdin=r, stdout=DEVNULL), ["cat"])]
    os.close(r)
    os.close(w)
    return started


def run_once(argv, through_pipe):
    """Wall seconds of one run, output to /dev/null directly or through cat."""
    begin = time.perf_counter()
    for pid, command in start(argv, through_pipe):
        reap(pid, command)
    return time.perf_counter() - begin


def peak_rss(argv, through_pipe, tempdir):
    """Peak RSS in KiB of one run, and whether it is exact (else it includes this script)."""
    if not os.access(TIMER, os.X_OK):
        return [reap(pid, command) for pid, command in start(argv, through_pipe)][0], False
    report = os.path.join(tempdir, "rss.%d" % os.getpid())
    run_once([TIMER, "-f", "%M", "-o", report] + argv, through_pipe)
    with open(report) as f:
        rss = int(f.read().split()[-1])
    os.remove(report)
    return rss, True


def awk_name():
    path = shutil.which("awk")
    if not path:
        fail("awk not found")
    version = ""
    for argv in ([path, "-W", "version"], [path, "--version"]):
        try:
            result = subprocess.run(
                argv, capture_output=True, text=True, timeout=10, stdin=subprocess.DEVNULL
            )
        except (OSError, subprocess.TimeoutExpired):
            continue
        if result.returncode == 0 and result.stdout.strip():
            version = result.stdout.splitlines()[0].strip()
            break
    return "%s -> %s%s" % (path, os.path.realpath(path), " (%s)" % version if version else "")


def tools(program, awk_file, path):
    return [
        ("fnrenum", [program, path]),
        ("cat", ["cat", path]),
        ("awk", ["awk", "-f", awk_file, path]),
    ]


def median_text(seconds):
    return "%.4f" % seconds


# ---------------------------------------------------------------- verify


class Stream:
    """A child's standard output, read in chunks."""

    def __init__(self, argv):
        self.argv = argv
        r, w = os.pipe()
        self.pid = spawn(argv, stdout=w)
        os.close(w)
        self.file = os.fdopen(r, "rb", buffering=0)
        self.pending = b""
        self.done = False

    def take(self, n):
        while len(self.pending) < n and not self.done:
            chunk = self.file.read(1 << 20)
            if not chunk:
                self.done = True
            self.pending += chunk
        part, self.pending = self.pending[:n], self.pending[n:]
        return part

    def finish(self):
        self.file.close()
        _, status, _ = os.wait4(self.pid, 0)
        return status


def compare_outputs(first, second):
    """None when both commands exit 0 with the same output, else what went wrong; and the size."""
    streams = [Stream(first), Stream(second)]
    offset = 0
    difference = None
    while True:
        x, y = (stream.take(1 << 20) for stream in streams)
        if x != y:
            n = next((i for i in range(min(len(x), len(y))) if x[i] != y[i]), min(len(x), len(y)))
            difference = "outputs differ at byte %d: %r versus %r" % (
                offset + n,
                x[max(0, n - 20) : n + 40],
                y[max(0, n - 20) : n + 40],
            )
            break
        if not x:
            break
        offset += len(x)
    failure = None
    for stream in streams:
        if not stream.done:
            os.kill(stream.pid, signal.SIGKILL)  # it is not needed any more
        status = stream.finish()
        if stream.done and status != 0 and failure is None:
            failure = "%s: %s" % (" ".join(stream.argv), describe_status(status))
    return failure or difference, offset


def verify(program, awk_file, inputs):
    for path in inputs:
        name = os.path.basename(path)
        references = [("awk", ["awk", "-f", awk_file, path])]
        if name.startswith("body"):
            references.append(("cat", ["cat", path]))
        for label, argv in references:
            difference, size = compare_outputs([program, path], argv)
            if difference:
                fail("%s: fnrenum and %s disagree: %s" % (name, label, difference))
            print("  %-18s fnrenum output = %s output (%d bytes)" % (name, label, size))


# ---------------------------------------------------------------- table


def table(program, awk_file, tempdir, reps, awk_reps, inputs):
    print("awk: %s" % awk_name())
    print("medians of %d runs (awk: %d) per input and output; MB = 10^6 bytes" % (reps, awk_reps))
    print("output: 'null' is > /dev/null, 'pipe' is | cat > /dev/null")
    print("MB/s and x cat from the medians; spread: (slowest - fastest) / median")
    print("RSS: peak resident memory of one more run")
    print()
    header = "%-18s %-8s %-6s %10s %10s %10s %8s %8s %10s" % (
        "input",
        "tool",
        "output",
        "median s",
        "fastest s",
        "MB/s",
        "x cat",
        "spread",
        "RSS KiB",
    )
    print(header)
    print("-" * len(header))
    exact = True
    for path in inputs:
        size = os.path.getsize(path)
        name = os.path.basename(path)
        run_once(["cat", path], False)  # bring the file into the page cache
        for through_pipe in (False, True):
            runs = {label: [] for label, _ in tools(program, awk_file, path)}
            for rep in range(max(reps, awk_reps)):
                for label, argv in tools(program, awk_file, path):
                    if rep < (awk_reps if label == "awk" else reps):
                        runs[label].append(run_once(argv, through_pipe))
            cat_median = statistics.median(runs["cat"])
            for label, argv in tools(program, awk_file, path):
                times = runs[label]
                median = statistics.median(times)
                spread = (max(times) - min(times)) / median * 100
                rss, rss_exact = peak_rss(argv, through_pipe, tempdir)
                exact = exact and rss_exact
                print(
                    "%-18s %-8s %-6s %10s %10s %10.1f %8.2f %7.0f%% %10d"
                    % (
                        name,
                        label,
                        "pipe" if through_pipe else "null",
                        median_text(median),
                        median_text(min(times)),
                        size / 1e6 / median,
                        median / cat_median,
                        spread,
                        rss,
                    )
                )
            print(
                "%-18s fnrenum has %.1fx the throughput of awk"
                % ("", statistics.median(runs["awk"]) / statistics.median(runs["fnrenum"]))
            )
            sys.stdout.flush()
        print()
    if not exact:
        print("(%s missing: RSS figures include this script's own memory)\n" % TIMER)


# ---------------------------------------------------------------- linear


def linear(program, reps, small, large):
    paths = (small, large)
    for path in paths:
        run_once(["cat", path], False)
    times = {path: [] for path in paths}
    for _ in range(reps):  # alternate, so that a change in machine load hits both sizes
        for path in paths:
            times[path].append(run_once([program, path], False))
    for path in paths:
        size, median = os.path.getsize(path), statistics.median(times[path])
        print(
            "  %-18s %12d bytes  median %s s  %8.1f MB/s  fastest %s s"
            % (
                os.path.basename(path),
                size,
                median_text(median),
                size / 1e6 / median,
                median_text(min(times[path])),
            )
        )
    size_ratio = os.path.getsize(large) / os.path.getsize(small)
    for label, pick in (("medians", statistics.median), ("fastest runs", min)):
        time_ratio = pick(times[large]) / pick(times[small])
        print(
            "  %-12s time ratio %.2f for a size ratio of %.2f (per byte: %.2f; 1.00 is linear)"
            % (label, time_ratio, size_ratio, time_ratio / size_ratio)
        )


# ---------------------------------------------------------------- memory


def memory(program, tempdir, path):
    size = os.path.getsize(path)
    seconds = run_once([program, path], False)
    rss, exact = peak_rss([program, path], False, tempdir)
    print(
        "  %-18s %d bytes in %.3f s (%.1f MB/s): peak RSS %d KiB (%.2f MiB)%s"
        % (
            os.path.basename(path),
            size,
            seconds,
            size / 1e6 / seconds,
            rss,
            rss / 1024,
            "" if exact else ", including this script's memory (%s missing)" % TIMER,
        )
    )


# ---------------------------------------------------------------- callgrind


def callgrind(program, tempdir, inputs):
    for path in inputs:
        size = os.path.getsize(path)
        out_file = os.path.join(tempdir, "callgrind.out.%d" % os.getpid())
        result = subprocess.run(
            ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out_file, program, path],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
            text=True,
        )
        if result.returncode != 0:
            fail("valgrind on %s: exit status %d\n%s" % (path, result.returncode, result.stderr))
        match = re.search(r"Collected\s*:\s*(\d+)", result.stderr)
        if not match and os.path.exists(out_file):
            with open(out_file) as f:
                match = re.search(r"^(?:summary|totals):\s*(\d+)", f.read(), re.M)
        if os.path.exists(out_file):
            os.remove(out_file)
        if not match:
            fail("no instruction count in the callgrind output for %s" % path)
        instructions = int(match.group(1))
        print(
            "  %-18s %10d bytes %14d instructions  %7.2f per byte"
            % (os.path.basename(path), size, instructions, instructions / size)
        )


def main():
    args = sys.argv[1:]
    if not args:
        fail(__doc__.strip())
    command, rest = args[0], args[1:]
    try:
        if command == "verify" and len(rest) >= 3:
            verify(rest[0], rest[1], rest[2:])
        elif command == "table" and len(rest) >= 6:
            table(rest[0], rest[1], rest[2], int(rest[3]), int(rest[4]), rest[5:])
        elif command == "linear" and len(rest) == 4:
            linear(rest[0], int(rest[1]), rest[2], rest[3])
        elif command == "memory" and len(rest) == 3:
            memory(rest[0], rest[1], rest[2])
        elif command == "callgrind" and len(rest) >= 3:
            callgrind(rest[0], rest[1], rest[2:])
        else:
            fail(__doc__.strip())
    except OSError as error:
        fail(str(error))


if __name__ == "__main__":
    main()
