// Output that cannot be written ends the run at the first failed write, an
// input that is also the output is refused, and closed standard streams at
// the start change nothing the program promises.
#include "run_program.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string text = "See [7] and [3].\n@footnote:\n[3] Second note\n[7] First note\n";
const std::string renumbered = "See [1] and [2].\n@footnote:\n[1] First note\n[2] Second note\n";

// A pipe whose far end a child of the test writes into without end, until the
// reader goes away; returns the reading end.
int endless_input(pid_t &writer, const std::string &line) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return -1;
    writer = fork();
    if (writer == 0) {
        close(p[0]);
        signal(SIGPIPE, SIG_DFL);
        std::string block;
        while (block.size() < 65536)
            block += line;
        for (;;)
            if (write(p[1], block.data(), block.size()) < 0) _exit(0);
    }
    close(p[1]);
    return p[0];
}

struct FailedOutputCase {
    std::string name;
    std::vector<std::string> args;
    std::function<int()> output; // the descriptor the program writes to; -1 for none
    bool ignore_sigpipe;
    std::string reason;
    const char *faults = nullptr; // loaded into the program when set
};

void PrintTo(const FailedOutputCase &c, std::ostream *os) { *os << c.name; }

int full_device() { return open("/dev/full", O_WRONLY | O_CLOEXEC); }

int null_device() { return open("/dev/null", O_WRONLY | O_CLOEXEC); }

int pipe_without_reader() {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return -1;
    close(p[0]);
    return p[1];
}

class FailedOutput : public testing::TestWithParam<FailedOutputCase> {};

// The input never ends, so only stopping at the failed write ends the run.
TEST_P(FailedOutput, EndsTheRunAtOnceWithTheReason) {
    const FailedOutputCase &c = GetParam();
    pid_t writer = -1;
    int in = endless_input(writer, "[7] x\n");
    ASSERT_GE(in, 0);
    int out = c.output ? c.output() : -1;
    int err[2];
    ASSERT_EQ(0, pipe2(err, O_CLOEXEC));
    bool ignore = c.ignore_sigpipe;
    pid_t program = spawn(c.args, in, out < 0 ? err[1] : out, err[1], "", [&] {
        if (out < 0) close(STDOUT_FILENO);
        if (ignore) signal(SIGPIPE, SIG_IGN);
        if (c.faults) load_faults(c.faults);
    });
    close(in);
    close(err[1]);
    if (out >= 0) close(out);
    std::string message;
    char chunk[4096];
    for (ssize_t n; (n = read(err[0], chunk, sizeof chunk)) > 0;)
        message.append(chunk, static_cast<size_t>(n));
    close(err[0]);
    int raw = 0;
    ASSERT_EQ(program, waitpid(program, &raw, 0));
    waitpid(writer, nullptr, 0);
    EXPECT_EQ("fnrenum: " + c.reason + "\n", message);
    EXPECT_EQ(2, decode_status(raw));
}

INSTANTIATE_TEST_SUITE_P(
    Output, FailedOutput,
    testing::Values(
        FailedOutputCase{
            "full_device", {}, full_device, false, "write error: No space left on device"},
        FailedOutputCase{"pipe_closed_while_sigpipe_is_ignored",
                         {},
                         pipe_without_reader,
                         true,
                         "write error: Broken pipe"},
        FailedOutputCase{
            "closed_descriptor", {}, nullptr, false, "write error: Bad file descriptor"},
        // A write that takes no byte and sets no errno must still name a reason.
        FailedOutputCase{"write_of_nothing",
                         {},
                         null_device,
                         false,
                         "write error: Input/output error",
                         "write_nothing"}),
    [](const testing::TestParamInfo<FailedOutputCase> &info) { return info.param.name; });

struct ReportFailureCase {
    std::string name;
    bool to_full_device; // else to a file in the test's directory
    rlim_t size_limit;   // on the files the program writes
    std::string reason;
};

void PrintTo(const ReportFailureCase &c, std::ostream *os) { *os << c.name; }

class ReportFailure : public testing::TestWithParam<ReportFailureCase> {};

// A check whose report cannot be written ends the run: the files after it are
// not checked, nor even opened. SIGXFSZ is at its default, as in a shell.
TEST_P(ReportFailure, CheckStopsAtTheFirstReportThatCannotBeWritten) {
    const ReportFailureCase &c = GetParam();
    TempDir dir;
    std::string undefined = dir.write("undefined.txt", "[1]\n");
    std::string second = dir.write("second.txt", "[2]\n");
    std::string missing = dir.path() + "/missing.txt";
    std::string report = dir.path() + "/report";
    int out = c.to_full_device ? full_device()
                               : open(report.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(out, 0);
    rlim_t size_limit = c.size_limit;
    Outcome r = run({"-c", undefined, second, missing}, "", out, "", [size_limit] {
        signal(SIGXFSZ, SIG_DFL);
        rlimit limit{size_limit, size_limit};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    close(out);
    EXPECT_EQ("fnrenum: " + undefined + ": write error: " + c.reason + "\n", r.err);
    EXPECT_EQ(2, r.status);
    if (!c.to_full_device) {
        std::string first_report = undefined + ":1: [1] is used but never defined\n";
        EXPECT_EQ(first_report.substr(0, size_limit), read_file(report));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Output, ReportFailure,
    testing::Values(ReportFailureCase{"full_device", true, RLIM_INFINITY, strerror(ENOSPC)},
                    ReportFailureCase{"file_size_limit", false, 8, strerror(EFBIG)},
                    ReportFailureCase{"file_size_limit_before_the_first_byte", false, 0,
                                      strerror(EFBIG)}),
    [](const testing::TestParamInfo<ReportFailureCase> &info) { return info.param.name; });

struct SameFileCase {
    std::string name;
    bool from_standard_input;
    int output_flags; // how the output is opened on the file
    bool refused;
    std::string result;  // what the file holds afterwards
    off_t past_end = -1; // where the output is set, in bytes after the file's end; -1 where opened
};

void PrintTo(const SameFileCase &c, std::ostream *os) { *os << c.name; }

class InputIsOutput : public testing::TestWithParam<SameFileCase> {};

TEST_P(InputIsOutput, RefusedWhereTheOutputWouldFeedTheInput) {
    const SameFileCase &c = GetParam();
    TempDir dir;
    std::string file = dir.write("text.txt", text);
    int out = open(file.c_str(), O_WRONLY | O_CLOEXEC | c.output_flags);
    ASSERT_GE(out, 0);
    if (c.past_end >= 0) {
        ASSERT_LE(0, lseek(out, c.past_end, SEEK_END));
    }
    Outcome r;
    if (c.from_standard_input) {
        int in = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(in, 0);
        pid_t pid = spawn({}, in, out, STDERR_FILENO);
        close(in);
        int raw = 0;
        ASSERT_EQ(pid, waitpid(pid, &raw, 0));
        r.status = decode_status(raw);
    } else {
        r = run({file}, "", out);
        EXPECT_EQ(c.refused ? "fnrenum: " + file + ": input file is output file\n" : "", r.err);
    }
    close(out);
    EXPECT_EQ(c.refused ? 2 : 0, r.status);
    EXPECT_EQ(c.result, read_file(file));
}

INSTANTIATE_TEST_SUITE_P(
    Output, InputIsOutput,
    testing::Values(SameFileCase{"appended_to", false, O_APPEND, true, text},
                    SameFileCase{"standard_input_appended_to", true, O_APPEND, true, text},
                    SameFileCase{"written_from_its_start", false, 0, true, text},
                    // The shell's > empties the file first: nothing is left to read.
                    SameFileCase{"emptied_first", false, O_TRUNC, false, ""},
                    SameFileCase{"written_from_its_end", false, 0, true, text, 0},
                    SameFileCase{"standard_input_written_from_its_end", true, 0, true, text, 0},
                    // Nothing written there can come back to the reading.
                    SameFileCase{"written_after_a_gap", false, 0, false,
                                 text + std::string(1, '\0') + renumbered, 1},
                    SameFileCase{"standard_input_written_after_a_gap", true, 0, false,
                                 text + std::string(3, '\0') + renumbered, 3}),
    [](const testing::TestParamInfo<SameFileCase> &info) { return info.param.name; });

TEST(Output, AnotherFileOrDevNullIsNeverRefused) {
    TempDir dir;
    std::string file = dir.write("text.txt", text);
    std::string copy = dir.write("copy.txt", "");
    for (const std::string &target : {copy, std::string("/dev/null")}) {
        int out = open(target.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(out, 0);
        Outcome r = run({file}, "", out);
        close(out);
        EXPECT_EQ("", r.err) << target;
        EXPECT_EQ(0, r.status) << target;
    }
    EXPECT_EQ(renumbered, read_file(copy));
}

struct ClosedStreamsCase {
    std::string name;
    std::vector<int> closed;
    std::vector<std::string> options;
    std::string file_after;
    int status;
};

void PrintTo(const ClosedStreamsCase &c, std::ostream *os) { *os << c.name; }

class ClosedAtStart : public testing::TestWithParam<ClosedStreamsCase> {};

// A file the program opens must not take the number of a closed standard
// stream, where the child's output or messages would go into it.
TEST_P(ClosedAtStart, EditAsWithOpenStreams) {
    const ClosedStreamsCase &c = GetParam();
    TempDir dir;
    std::string file = dir.write("text.txt", text);
    std::vector<std::string> args = c.options;
    args.push_back(file);
    std::vector<int> closed = c.closed;
    Outcome r = run(args, "", -1, "", [closed] {
        for (int fd : closed)
            close(fd);
    });
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.file_after, read_file(file));
    EXPECT_EQ((std::vector<std::string>{"text.txt"}), dir.entries());
}

INSTANTIATE_TEST_SUITE_P(
    Output, ClosedAtStart,
    testing::Values(ClosedStreamsCase{"output_in_place", {1}, {"-i"}, renumbered, 0},
                    ClosedStreamsCase{"input_and_errors_in_place", {0, 2}, {"-i"}, renumbered, 0},
                    ClosedStreamsCase{"errors_in_place", {2}, {"-i"}, renumbered, 0},
                    ClosedStreamsCase{"all_three_in_place", {0, 1, 2}, {"-i"}, renumbered, 0}),
    [](const testing::TestParamInfo<ClosedStreamsCase> &info) { return info.param.name; });

TEST(Output, FileAlreadyRightSurvivesAClosedOutput) {
    TempDir dir;
    std::string file = dir.write("text.txt", renumbered);
    Outcome r = run({"-i", file}, "", -1, "", [] { close(STDOUT_FILENO); });
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(renumbered, read_file(file));
}

TEST(Output, CheckWithClosedErrorsStillReports) {
    TempDir dir;
    std::string clean = dir.write("clean.txt", text);
    std::string undefined = dir.write("undefined.txt", "[1]\n");
    Outcome r = run({"-c", clean, undefined}, "", -1, "", [] { close(STDERR_FILENO); });
    EXPECT_EQ(undefined + ":1: [1] is used but never defined\n", r.out);
    EXPECT_EQ(1, r.status);
}

// A service may start the program with SIGCHLD ignored, which would make its
// children vanish unwaited.
TEST(Output, SigchldIgnoredAtStart) {
    TempDir dir;
    std::string file = dir.write("text.txt", text);
    auto ignore_sigchld = [] { signal(SIGCHLD, SIG_IGN); };
    Outcome check = run({"-c", file}, "", -1, "", ignore_sigchld);
    EXPECT_EQ("", check.out + check.err);
    EXPECT_EQ(0, check.status);
    Outcome edit = run({"-i", file}, "", -1, "", ignore_sigchld);
    EXPECT_EQ("", edit.err);
    EXPECT_EQ(0, edit.status);
    EXPECT_EQ(renumbered, read_file(file));
}

} // namespace
