// The worker's messages come out whole, one line each with the program's
// prefix and the file's name, however they arrive: each write of the
// worker's standard error is one record, so each write is one read here.
#include "cli/worker.h"
#include "failing_streams.h"

#include "filter/filter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// What the check writes to its standard error, one write per piece.
std::vector<std::string> pieces;

// What the check of a file named "dies" does after its pieces: ends its
// process at once, with no status sent.
const char dying_file[] = "dies";

// Where the test collects the program's standard error, which the check
// reads back to see what has come out while it still runs.
std::string capture_path;

// A piece after which the check waits until the relayed line is there; what
// it writes then says whether it was.
const std::string wait_mark = "<wait>";

bool captured(const std::string &text) {
    std::ifstream in(capture_path, std::ios::binary);
    std::string seen{std::istreambuf_iterator<char>(in), {}};
    return seen.find(text) != std::string::npos;
}

bool wait_for_capture(const std::string &text) {
    for (int waited = 0; waited < 600000; ++waited) {
        if (captured(text)) return true;
        usleep(100);
    }
    return false;
}

// Each piece is one write of the worker's standard error.
bool write_all(const std::string &bytes) {
    return fwrite(bytes.data(), 1, bytes.size(), stderr) == bytes.size();
}

} // namespace

// The filter's side of the worker: a check that writes the pieces and finds nothing.
int check_stream(const char *name, FILE *, FILE *) {
    std::string last;
    for (const std::string &piece : pieces) {
        if (piece == wait_mark) {
            bool seen = wait_for_capture("fnrenum: " + std::string(name) + ": " + last);
            if (!write_all(seen ? "fnrenum: seen\n" : "fnrenum: not relayed while the job ran\n"))
                return 2;
            continue;
        }
        if (!write_all(piece)) return 2;
        last = piece.rfind("fnrenum: ", 0) == 0 ? piece.substr(9) : piece;
    }
    if (!strcmp(name, dying_file)) _exit(2);
    return 0;
}
int run_filter(FILE *) { return 2; }
int filter_differs(int) { return 2; }
int filter_unless_same(int, int) { return 2; }
void stop_at_failed_write(int) {}
int finish_output() { return 0; }

namespace {

// What the program writes to standard error while the check runs, and what became of it.
struct Relayed {
    std::string err;
    job_outcome outcome;
};

// Standard error goes to a named file while the work runs.
class Capture {
  public:
    Capture() {
        const char *base = getenv("TMPDIR");
        capture_path = std::string(base && *base ? base : "/tmp") + "/fnrenum_relay.XXXXXX";
        int fd = mkstemp(capture_path.data());
        EXPECT_GE(fd, 0) << "mkstemp: " << strerror(errno);
        fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }

    std::string finish() {
        fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        std::ifstream in(capture_path, std::ios::binary);
        std::string err{std::istreambuf_iterator<char>(in), {}};
        unlink(capture_path.c_str());
        return err;
    }

  private:
    int saved_ = -1;
};

Relayed check_and_capture(const char *name) {
    static char file_name[64];
    snprintf(file_name, sizeof file_name, "%s", name);
    static char *names[] = {file_name, nullptr};
    Capture capture;
    int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    start_work(names);
    job_outcome outcome = run_job(job_check, 0, input, -1);
    end_work();
    close(input);
    return {capture.finish(), outcome};
}

struct RelayCase {
    std::string name;
    std::vector<std::string> pieces;
    std::string relayed; // each line after "fnrenum: NAME: "
};

void PrintTo(const RelayCase &c, std::ostream *os) { *os << c.name; }

class Relay : public testing::TestWithParam<RelayCase> {};

TEST_P(Relay, EachLineWholeWithItsOwnPrefix) {
    const RelayCase &c = GetParam();
    pieces = c.pieces;
    Relayed r = check_and_capture("notes.txt");
    std::string expected;
    for (size_t start = 0, end; (end = c.relayed.find('\n', start)) != std::string::npos;
         start = end + 1)
        expected += "fnrenum: notes.txt: " + c.relayed.substr(start, end - start + 1);
    EXPECT_EQ(expected, r.err);
    EXPECT_EQ(job_outcome::clean, r.outcome);
}

const std::string long_line(10000, 'x');

INSTANTIATE_TEST_SUITE_P(
    Messages, Relay,
    testing::Values(
        RelayCase{"one_line", {"fnrenum: write error\n"}, "write error\n"},
        RelayCase{"two_lines_in_one_read", {"fnrenum: one\nfnrenum: two\n"}, "one\ntwo\n"},
        RelayCase{
            "one_line_over_several_reads", {"fnrenum: wr", "ite e", "rror\n"}, "write error\n"},
        RelayCase{
            "a_line_and_a_half_then_the_rest", {"fnrenum: one\nfnrenum: t", "wo\n"}, "one\ntwo\n"},
        RelayCase{"the_prefix_over_two_reads", {"fnre", "num: split\n"}, "split\n"},
        RelayCase{"lines_of_one_byte", {"a\n", "\n", "b", "\n"}, "a\n\nb\n"},
        RelayCase{"the_prefix_alone", {"fnrenum: \n"}, "\n"},
        RelayCase{"a_line_without_the_prefix",
                  {"input in scanner failed\n"},
                  "input in scanner failed\n"},
        RelayCase{"a_last_line_without_a_newline", {"fnrenum: one\nlast"}, "one\nlast\n"},
        RelayCase{"a_long_line", {long_line + "\n"}, long_line + "\n"},
        RelayCase{"a_line_of_60000_bytes_in_one_write",
                  {std::string(60000, 'y') + "\n"},
                  std::string(60000, 'y') + "\n"},
        RelayCase{"a_line_out_while_the_job_still_runs",
                  {"fnrenum: first\n", wait_mark},
                  "first\nseen\n"},
        RelayCase{"nothing", {}, ""}),
    [](const testing::TestParamInfo<RelayCase> &info) { return info.param.name; });

// What done was given for each file, in order; done ends the work at
// stop_outcome.
std::vector<job_outcome> outcomes;
std::optional<job_outcome> stop_outcome;

// Files that each read as empty, whose outcomes are recorded.
struct null_files final : job_source {
    int open_input(int, bool, std::string &) override {
        return open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    int done(int, job_outcome outcome) override {
        outcomes.push_back(outcome);
        return outcome == stop_outcome;
    }
};

size_t open_descriptors() {
    size_t count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (dirent *entry = readdir(dir))
            count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

// The worker that cannot make the stream for the findings fails the file;
// the stream of its standard error, made first, says why.
TEST(RelayOfFindings, StreamThatCannotBeMadeFailsTheFile) {
    pieces = {};
    cookie_streams_fail = true;
    cookie_streams_spared = 1;
    Relayed r = check_and_capture("notes.txt");
    cookie_streams_fail = false;
    cookie_streams_spared = 0;
    EXPECT_EQ("fnrenum: notes.txt: " + std::string(strerror(ENOMEM)) + "\n", r.err);
    EXPECT_EQ(job_outcome::failed, r.outcome);
}

struct DyingCase {
    std::string name;
    std::vector<std::string> pieces;
    std::string relayed; // each line after "fnrenum: NAME: "
};

void PrintTo(const DyingCase &c, std::ostream *os) { *os << c.name; }

class RelayOfAWorkerThatDies : public testing::TestWithParam<DyingCase> {};

// What a worker says before it dies is said under the file it was at work
// on, not the next one, and is all that is said of that file.
TEST_P(RelayOfAWorkerThatDies, ItsLinesComeOutUnderItsFile) {
    const DyingCase &c = GetParam();
    static char first[] = "dies";
    static char second[] = "next.txt";
    static char *names[] = {first, second, nullptr};
    pieces = c.pieces;
    outcomes.clear();
    stop_outcome.reset();
    Capture capture;
    start_work(names);
    null_files files;
    run_jobs(job_check, 2, files);
    end_work();
    std::string err = capture.finish();
    std::string expected;
    for (const char *name : {first, second})
        for (size_t start = 0, end; (end = c.relayed.find('\n', start)) != std::string::npos;
             start = end + 1)
            expected +=
                "fnrenum: " + std::string(name) + ": " + c.relayed.substr(start, end - start + 1);
    EXPECT_EQ(expected, err);
    EXPECT_EQ((std::vector<job_outcome>{job_outcome::failed, job_outcome::clean}), outcomes);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, RelayOfAWorkerThatDies,
    testing::Values(
        DyingCase{"a_whole_line", {"fnrenum: why\n"}, "why\n"},
        DyingCase{"a_line_without_a_newline", {"fnrenum: why"}, "why\n"},
        DyingCase{"a_last_line_without_a_newline", {"fnrenum: one\n", "last"}, "one\nlast\n"}),
    [](const testing::TestParamInfo<DyingCase> &info) { return info.param.name; });

// The files opened ahead of their turn are closed when the work stops early.
TEST(RelayOfJobs, StoppingEarlyLeavesNoDescriptorOfTheFilesNotDone) {
    static char name[] = "a.txt";
    static char *names[] = {name, name, name, name, name, name, nullptr};
    pieces = {};
    outcomes.clear();
    stop_outcome = job_outcome::clean;
    size_t before = open_descriptors();
    start_work(names);
    null_files files;
    run_jobs(job_check, 6, files);
    end_work();
    EXPECT_EQ(std::vector<job_outcome>{job_outcome::clean}, outcomes);
    EXPECT_EQ(before, open_descriptors());
}

} // namespace
