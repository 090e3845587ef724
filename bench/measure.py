#!/usr/bin/env python3
"""Timing, memory and instruction counts for bench/run.sh.

usage:
  measure.py verify PROGRAM YARDSTICK AWKFILE INPUT...
  measure.py table PROGRAM YARDSTICK AWKFILE TEMPDIR REPS AWK_REPS INPUT...
  measure.py ratio PROGRAM REPS MAX_RATIO INPUT OTHER_INPUT
  measure.py linear PROGRAM REPS SMALL_INPUT LARGE_INPUT
  measure.py markers PROGRAM YARDSTICK AWKFILE REPS AWK_REPS LIMIT SMALL LARGE PROSE
  measure.py memory PROGRAM TEMPDIR INPUT
  measure.py check PROGRAM TEMPDIR REPS LIMIT INPUT...
  measure.py flood PROGRAM REPS LIMIT CRAFTED RANDOM
  measure.py listing PROGRAM REPS EARLY SAME
  measure.py callgrind PROGRAM YARDSTICK TEMPDIR INPUT...
  measure.py targets

YARDSTICK is bench/yardstick.cpp built: the filter written by hand for the
footnote rules, whose time fnrenum's is given as a multiple of.

Timed runs are started with posix_spawn and reaped with wait4, with no wrapper
process. Peak resident memory comes from a separate run under /usr/bin/time:
a child spawned from this script starts out sharing its address space, so the
kernel's figure for it would include the script's own memory. 1 MB = 10^6 bytes.

Each figure that has a target is printed with it and, when BENCH_TARGETS names
a file, added to that file; "targets" prints the file as a summary.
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
    # Check mode ends with status 1 when it reports anything, list mode when it lists.
    reported = ("-c" in argv or "-l" in argv) and os.WIFEXITED(status) and os.WEXITSTATUS(status) == 1
    if status != 0 and not reported:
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


class Overtime(Exception):
    """Raised by the alarm that ends a run with a time limit."""


def raise_overtime(signum, frame):
    raise Overtime()


class Deadline:
    """A with-block that raises Overtime after SECONDS (none when 0)."""

    def __init__(self, seconds):
        self.seconds = seconds

    def __enter__(self):
        if self.seconds:
            self.previous = signal.signal(signal.SIGALRM, raise_overtime)
            signal.setitimer(signal.ITIMER_REAL, self.seconds)

    def __exit__(self, *exception):
        if self.seconds:
            signal.setitimer(signal.ITIMER_REAL, 0)
            signal.signal(signal.SIGALRM, self.previous)


def kill(pid):
    """Kills and reaps a child that may have ended already."""
    try:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    except (ProcessLookupError, ChildProcessError):
        pass


def run_limited(argv, limit):
    """Wall seconds of one run with the output to /dev/null, or None when it
    runs past LIMIT seconds, in which case it is killed."""
    begin = time.perf_counter()
    pid = spawn(argv, stdout=DEVNULL)
    try:
        with Deadline(limit):
            reap(pid, argv)
    except Overtime:
        kill(pid)
        return None
    return time.perf_counter() - begin


def alternate(argvs, reps, limit=0):
    """Up to REPS wall times of each command (output to /dev/null), the commands
    taking turns so that a change in machine load hits them all. With a LIMIT in
    seconds, a run past it is stopped and ends its command's list with None, and
    no run starts that would, at the pace so far, take the command past LIMIT
    in all."""
    times = [[] for _ in argvs]
    for _ in range(reps):
        for argv, runs in zip(argvs, times):
            if None in runs or limit and runs and sum(runs) + runs[-1] > limit:
                continue
            runs.append(run_limited(argv, limit))
    return times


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


def awk_argv(awk_file, path):
    """The awk program on PATH, told whether the input's last line lacks a newline."""
    with open(path, "rb") as f:
        size = f.seek(0, os.SEEK_END)
        f.seek(max(0, size - 1))
        unterminated = size > 0 and f.read(1) != b"\n"
    return ["awk", "-v", "unterminated=%d" % unterminated, "-f", awk_file, path]


def tools(program, yardstick, awk_file, path):
    return [
        ("fnrenum", [program, path]),
        ("yardstick", [yardstick, path]),
        ("cat", ["cat", path]),
        ("awk", awk_argv(awk_file, path)),
    ]


def kind(path):
    """The generator's name for an input: "dense" for dense-100M.txt."""
    return os.path.basename(path).split("-")[0]


# Inputs that fnrenum copies unchanged.
COPIED = ("body", "nulbody", "utf16", "brackets")
# Inputs that the awk program does not filter the way fnrenum does: UTF-16
# text ends in a line of one NUL byte with no newline, to which awk adds one.
NOT_AWK = ("utf16",)
# Inputs where NUL bytes are most of the data.
NUL_INPUTS = ("nulbody", "nulsection", "utf16")


def median_text(seconds):
    return "%.4f" % seconds


def target(label, value, met, goal):
    """Prints a figure with its target; adds it to the BENCH_TARGETS file."""
    line = "%-50s %-12s %-22s %s" % (label, value, goal, "met" if met else "MISSED")
    print("  " + line)
    summary = os.environ.get("BENCH_TARGETS")
    if summary:
        with open(summary, "a") as f:
            f.write(line + "\n")


def targets():
    summary = os.environ.get("BENCH_TARGETS")
    if not summary or not os.path.exists(summary):
        print("  (none measured)")
        return
    with open(summary) as f:
        for line in f:
            print("  " + line, end="")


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


def compare_outputs(first, second, limit=0):
    """None when both commands exit 0 with the same output, else what went wrong; and the
    size. Past LIMIT seconds (0: no limit) both are killed and the size is None."""
    streams = [Stream(first), Stream(second)]
    offset = 0
    difference = None
    waiting = None  # the command being read from
    try:
        with Deadline(limit):
            while True:
                chunks = []
                for stream in streams:
                    waiting = stream
                    chunks.append(stream.take(1 << 20))
                x, y = chunks
                if x != y:
                    n = next(
                        (i for i in range(min(len(x), len(y))) if x[i] != y[i]), min(len(x), len(y))
                    )
                    difference = "outputs differ at byte %d: %r versus %r" % (
                        offset + n,
                        x[max(0, n - 20) : n + 40],
                        y[max(0, n - 20) : n + 40],
                    )
                    break
                if not x:
                    break
                offset += len(x)
    except Overtime:
        for stream in streams:
            stream.file.close()
            kill(stream.pid)
        return "%s still running after %g s" % (os.path.basename(waiting.argv[0]), limit), None
    failure = None
    for stream in streams:
        if not stream.done:
            os.kill(stream.pid, signal.SIGKILL)  # it is not needed any more
        status = stream.finish()
        if stream.done and status != 0 and failure is None:
            failure = "%s: %s" % (" ".join(stream.argv), describe_status(status))
    return failure or difference, offset


def verify(program, yardstick, awk_file, inputs, limit=0):
    """Fails unless fnrenum's output on each input is the yardstick's, awk's
    (where awk filters it alike) and cat's on inputs that are copied. Past
    LIMIT seconds an input is reported as not checked; the names of such inputs
    are returned."""
    unchecked = []
    for path in inputs:
        name = os.path.basename(path)
        references = [("yardstick", [yardstick, path])]
        if kind(path) not in NOT_AWK:
            references.append(("awk", awk_argv(awk_file, path)))
        if kind(path) in COPIED:
            references.append(("cat", ["cat", path]))
        for label, argv in references:
            difference, size = compare_outputs([program, path], argv, limit)
            if size is None:
                print("  %-18s not checked: %s" % (name, difference))
                unchecked.append(path)
                break
            if difference:
                fail("%s: fnrenum and %s disagree: %s" % (name, label, difference))
            print("  %-18s fnrenum output = %s output (%d bytes)" % (name, label, size))
    return unchecked


# ---------------------------------------------------------------- table


def table(program, yardstick, awk_file, tempdir, reps, awk_reps, inputs):
    print("awk: %s" % awk_name())
    print("medians of %d runs (awk: %d) per input and output; MB = 10^6 bytes" % (reps, awk_reps))
    print("output: 'null' is > /dev/null, 'pipe' is | cat > /dev/null")
    print("MB/s, x cat and x yard (the yardstick) from the medians; spread: (slowest - fastest) / median")
    print("RSS: peak resident memory of one more run")
    print()
    header = "%-18s %-9s %-6s %10s %10s %10s %8s %8s %8s %10s" % (
        "input",
        "tool",
        "output",
        "median s",
        "fastest s",
        "MB/s",
        "x cat",
        "x yard",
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
            runs = {label: [] for label, _ in tools(program, yardstick, awk_file, path)}
            for rep in range(max(reps, awk_reps)):
                for label, argv in tools(program, yardstick, awk_file, path):
                    if rep < (awk_reps if label == "awk" else reps):
                        runs[label].append(run_once(argv, through_pipe))
            cat_median = statistics.median(runs["cat"])
            yardstick_median = statistics.median(runs["yardstick"])
            for label, argv in tools(program, yardstick, awk_file, path):
                times = runs[label]
                median = statistics.median(times)
                spread = (max(times) - min(times)) / median * 100
                rss, rss_exact = peak_rss(argv, through_pipe, tempdir)
                exact = exact and rss_exact
                print(
                    "%-18s %-9s %-6s %10s %10s %10.1f %8.2f %8.2f %7.0f%% %10d"
                    % (
                        name,
                        label,
                        "pipe" if through_pipe else "null",
                        median_text(median),
                        median_text(min(times)),
                        size / 1e6 / median,
                        median / cat_median,
                        median / yardstick_median,
                        spread,
                        rss,
                    )
                )
            output = "pipe" if through_pipe else "null"
            fnrenum_median = statistics.median(runs["fnrenum"])
            awk_multiple(name, output, statistics.median(runs["awk"]) / fnrenum_median)
            yardstick_multiple(name, output, fnrenum_median / yardstick_median)
            sys.stdout.flush()
        print()
    if not exact:
        print("(%s missing: RSS figures include this script's own memory)\n" % TIMER)


def awk_multiple(name, output, multiple):
    """fnrenum's throughput as a multiple of awk's, against its target."""
    least = 2 if kind(name) in NUL_INPUTS else 10
    target(
        "fnrenum/awk throughput, %s (%s)" % (name, output),
        "%.1fx" % multiple if multiple >= 0.1 else "under 0.1x",
        multiple >= least,
        "at least %dx" % least,
    )


# The most that fnrenum's time may be as a multiple of the yardstick's, with
# the output to /dev/null and through a pipe.
YARDSTICK_TARGETS = {
    "prose": {"null": 1.05, "pipe": 1.0},
    "dense": {"null": 1.15, "pipe": 1.0},
    "few": {"null": 1.15, "pipe": 1.0},
    "distinct": {"null": 0.25, "pipe": 0.25},
    "brackets": {"null": 1.15, "pipe": 1.15},
}


def yardstick_multiple(name, output, multiple):
    """fnrenum's time as a multiple of the yardstick's, against its target if it has one."""
    most = YARDSTICK_TARGETS.get(kind(name), {}).get(output)
    label = "fnrenum/yardstick time, %s (%s)" % (name, output)
    if most is None:
        print("  %-50s %.2fx" % (label, multiple))
    else:
        target(label, "%.2fx" % multiple, multiple <= most, "at most %gx" % most)


# ---------------------------------------------------------------- ratio, linear


def print_times(paths, times, limit=0):
    for path, runs in zip(paths, times):
        size = os.path.getsize(path)
        if None in runs:
            print("  %-18s %12d bytes  over %g s" % (os.path.basename(path), size, limit))
            continue
        median = statistics.median(runs)
        print(
            "  %-18s %12d bytes  median %s s  %8.1f MB/s  fastest %s s%s"
            % (
                os.path.basename(path),
                size,
                median_text(median),
                size / 1e6 / median,
                median_text(min(runs)),
                " (%d runs)" % len(runs) if limit else "",
            )
        )


def time_ratio(label, times, other_times, most, goal, limit=0):
    """The ratio of the two median times against its target, or "over" the limit."""
    if None in times or None in other_times:
        target(label, "over %g s" % limit, False, goal)
        return
    value = statistics.median(times) / statistics.median(other_times)
    target(label, "%.2f" % value, value <= most, goal)


def ratio(program, reps, most, path, other):
    paths = (path, other)
    for p in paths:
        run_once(["cat", p], False)
    times = alternate([[program, p] for p in paths], reps)
    print_times(paths, times)
    names = [os.path.basename(p).split("-")[0] for p in paths]
    time_ratio("time(%s) / time(%s)" % tuple(names), *times, most, "at most %g" % most)


def linear(program, reps, small, large):
    paths = (small, large)
    for path in paths:
        run_once(["cat", path], False)
    times = dict(zip(paths, alternate([[program, path] for path in paths], reps)))
    print_times(paths, [times[path] for path in paths])
    size_ratio = os.path.getsize(large) / os.path.getsize(small)
    for label, pick in (("medians", statistics.median), ("fastest runs", min)):
        time_ratio = pick(times[large]) / pick(times[small])
        print(
            "  %-12s time ratio %.2f for a size ratio of %.2f (per byte: %.2f; 1.00 is linear)"
            % (label, time_ratio, size_ratio, time_ratio / size_ratio)
        )


# ---------------------------------------------------------------- markers


def markers(program, yardstick, awk_file, reps, awk_reps, limit, small, large, prose):
    """The last line of repeated markers at two sizes, and prose of the larger
    size: checked against awk, then timed, every run stopped at LIMIT seconds.
    An input whose check ran over the limit is not timed."""
    paths = (small, large, prose)
    unchecked = verify(program, yardstick, awk_file, paths, limit)
    checked = [path for path in paths if path not in unchecked]
    for path in checked:
        run_once(["cat", path], False)
    timed = dict(zip(checked, alternate([[program, path] for path in checked], reps, limit)))
    times = [timed.get(path, [None]) for path in paths]
    awk_times = alternate([awk_argv(awk_file, path) for path in paths], awk_reps, limit)
    print_times(paths, times, limit)
    names = [os.path.basename(path).rsplit(".", 1)[0] for path in paths]
    time_ratio(
        "time(%s) / time(%s)" % (names[1], names[0]),
        times[1],
        times[0],
        5,
        "at most 5 (linear: 4)",
        limit,
    )
    time_ratio(
        "time(%s) / time(%s)" % (names[1], names[2]), times[1], times[2], 20, "at most 20", limit
    )
    for path, runs, awk_runs in zip(paths[:2], times, awk_times):
        if None in runs or None in awk_runs:
            label = "fnrenum/awk throughput, %s (null)" % os.path.basename(path)
            target(label, "over %g s" % limit, False, "at least 10x")
        else:
            awk_multiple(
                os.path.basename(path), "null", statistics.median(awk_runs) / statistics.median(runs)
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


# ---------------------------------------------------------------- check mode

CHECK_TIME_RATIO = 3
CHECK_MEMORY_SLACK_KIB = 8 * 1000 * 1000 / 1024  # 8 MB


def check(program, tempdir, reps, limit, inputs):
    """fnrenum -c against the filter on each input: the two take turns, every
    run stopped at LIMIT seconds, and each gets one more run for its peak
    memory unless it ran over."""
    for path in inputs:
        name = os.path.basename(path)
        run_once(["cat", path], False)
        argvs = [[program, path], [program, "-c", path]]
        times = alternate(argvs, reps, limit)
        figures = []
        for argv, runs in zip(argvs, times):
            if None in runs:
                figures.append(("over %g s" % limit, None))
            else:
                rss = peak_rss(argv, False, tempdir)[0]
                figures.append(("%s s %8d KiB" % (median_text(statistics.median(runs)), rss), rss))
        print("  %-18s filter %-22s -c %s" % (name, figures[0][0], figures[1][0]))
        time_ratio(
            "time(-c) / time(filter), %s" % name,
            times[1],
            times[0],
            CHECK_TIME_RATIO,
            "at most %d" % CHECK_TIME_RATIO,
            limit,
        )
        filter_rss, check_rss = figures[0][1], figures[1][1]
        label = "RSS(-c) / RSS(filter), %s" % name
        if filter_rss is None or check_rss is None:
            target(label, "not measured", False, "at most 2x + 8 MB")
        else:
            target(
                label,
                "%.2f" % (check_rss / filter_rss),
                check_rss <= 2 * filter_rss + CHECK_MEMORY_SLACK_KIB,
                "at most 2x + 8 MB",
            )
        sys.stdout.flush()


# ---------------------------------------------------------------- flood


def flood(program, reps, limit, crafted, random_numbers):
    """The crafted numbers against as many random ones, in the filter and in
    -c, every run stopped at LIMIT seconds."""
    paths = (crafted, random_numbers)
    for path in paths:
        run_once(["cat", path], False)
    for mode, options in (("filter", []), ("-c", ["-c"])):
        times = alternate([[program] + options + [path] for path in paths], reps, limit)
        print("  %s:" % mode)
        print_times(paths, times, limit)
        time_ratio(
            "time(crafted) / time(random), %s" % mode, times[0], times[1], 2, "at most 2", limit
        )
        sys.stdout.flush()


# ---------------------------------------------------------------- listing

LIST_TIME_RATIO = 1.5
LIST_EARLY_RATIO = 0.1


def compare_argv(program, path):
    """fnrenum PATH | cmp -s - PATH, ending with status 0 whether or not they
    differ; fnrenum's message on the pipe that cmp closes is dropped."""
    return ["sh", "-c", '"$0" "$1" 2>/dev/null | cmp -s - "$1"; [ $? -le 1 ]', program, path]


def listing(program, reps, early, same):
    """fnrenum -l against the filter's output compared by cmp, on a text whose
    first difference comes early and on one that renumbering leaves as it is;
    on the first, -l against the filter alone too, which reads the whole text."""
    for path in (early, same):
        name = os.path.basename(path)
        run_once(["cat", path], False)
        argvs = [[program, "-l", path], compare_argv(program, path), [program, path]]
        times = alternate(argvs, reps)
        print(
            "  %-26s -l %s s   filter | cmp %s s   filter %s s"
            % ((name,) + tuple(median_text(statistics.median(t)) for t in times))
        )
        time_ratio(
            "time(-l) / time(filter | cmp), %s" % name,
            times[0],
            times[1],
            LIST_TIME_RATIO,
            "at most %g" % LIST_TIME_RATIO,
        )
        if path == early:
            time_ratio(
                "time(-l) / time(filter), %s" % name,
                times[0],
                times[2],
                LIST_EARLY_RATIO,
                "at most %g" % LIST_EARLY_RATIO,
            )
        sys.stdout.flush()


# ---------------------------------------------------------------- callgrind


def callgrind(program, yardstick, tempdir, inputs):
    for path in inputs:
        counts = [count_instructions(argv, tempdir, path) for argv in (program, yardstick)]
        size = os.path.getsize(path)
        print(
            "  %-18s %10d bytes %14d instructions  %7.2f per byte  (yardstick %.2f per byte: %.2fx)"
            % (
                os.path.basename(path),
                size,
                counts[0],
                counts[0] / size,
                counts[1] / size,
                counts[0] / counts[1],
            )
        )
        with open(path, "rb") as f:
            references = len(re.findall(rb"\[[0-9]+\]", f.read()))
        if references:
            print(
                "  %-18s %10d references  %7.1f instructions per reference  (yardstick %.1f)"
                % ("", references, counts[0] / references, counts[1] / references)
            )


def count_instructions(program, tempdir, path):
    """Instructions that PROGRAM runs on PATH, counted by callgrind."""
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
    return int(match.group(1))


def main():
    args = sys.argv[1:]
    if not args:
        fail(__doc__.strip())
    command, rest = args[0], args[1:]
    try:
        if command == "verify" and len(rest) >= 4:
            verify(rest[0], rest[1], rest[2], rest[3:])
        elif command == "table" and len(rest) >= 7:
            table(rest[0], rest[1], rest[2], rest[3], int(rest[4]), int(rest[5]), rest[6:])
        elif command == "ratio" and len(rest) == 5:
            ratio(rest[0], int(rest[1]), float(rest[2]), rest[3], rest[4])
        elif command == "linear" and len(rest) == 4:
            linear(rest[0], int(rest[1]), rest[2], rest[3])
        elif command == "markers" and len(rest) == 9:
            markers(rest[0], rest[1], rest[2], int(rest[3]), int(rest[4]), float(rest[5]), *rest[6:])
        elif command == "memory" and len(rest) == 3:
            memory(rest[0], rest[1], rest[2])
        elif command == "check" and len(rest) >= 5:
            check(rest[0], rest[1], int(rest[2]), float(rest[3]), rest[4:])
        elif command == "flood" and len(rest) == 5:
            flood(rest[0], int(rest[1]), float(rest[2]), rest[3], rest[4])
        elif command == "listing" and len(rest) == 4:
            listing(rest[0], int(rest[1]), rest[2], rest[3])
        elif command == "callgrind" and len(rest) >= 4:
            callgrind(rest[0], rest[1], rest[2], rest[3:])
        elif command == "targets" and not rest:
            targets()
        else:
            fail(__doc__.strip())
    except OSError as error:
        fail(str(error))


if __name__ == "__main__":
    main()
