// The worker's messages come out whole, one line each with the program's
// prefix and the file's name, however they arrive: the worker's standard
// error keeps the bounds of its writes, so each write is one read here.
#include "cli/worker.h"

#include "filter/filter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// What the check writes to its standard error, one write per piece.
std::vector<std::string> pieces;

} // namespace

// The filter's side of the worker: a check that writes the pieces and finds nothing.
int check_stream(const char *, FILE *, FILE *) {
    for (const std::string &piece : pieces)
        if (write(STDERR_FILENO, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size()))
            return 2;
    return 0;
}
int run_filter(FILE *) { return 2; }
int filter_differs(FILE *) { return 2; }
int filter_unless_same(FILE *, int) { return 2; }
void stop_at_failed_write(int) {}
int finish_output() { return 0; }

namespace {

// What the program writes to standard error while the check runs, and its status.
struct Relayed {
    std::string err;
    int status;
};

Relayed check_and_capture(const char *name) {
    static char file_name[64];
    snprintf(file_name, sizeof file_name, "%s", name);
    static char *names[] = {file_name};
    fflush(stderr);
    FILE *capture = tmpfile();
    int saved = dup(STDERR_FILENO);
    dup2(fileno(capture), STDERR_FILENO);
    int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    start_work(names);
    int status = run_job(job_check, 0, input, -1);
    end_work();
    close(input);
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string err;
    rewind(capture);
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, capture)) > 0;)
        err.append(chunk, n);
    fclose(capture);
    return {err, status};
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
    EXPECT_EQ(0, r.status);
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
        RelayCase{"nothing", {}, ""}),
    [](const testing::TestParamInfo<RelayCase> &info) { return info.param.name; });

} // namespace
