// Check mode over many files: the exit status of a run from what each file
// gave, more files than may be open at once, a check that cannot be started,
// and memory running out in the check itself, in process and in the program.
#include "cli/job_protocol.h"
#include "cli/worker.h"
#include "failing_streams.h"
#include "filter/check.h"
#include "run_program.h"
#include "scanner/scanner.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Once set, every allocation through operator new fails; cookie_streams_fail
// makes the streams that check mode counts its echoed text with fail too.
bool allocations_fail = false;

// Once the end of input arms it, the allocation that brings this count to 0
// fails, and only that one.
long allocations_before_failure = 0;
bool allocation_failed = false;

} // namespace

// Kept out of line, so that no inlined malloc or free meets a new or delete.
[[gnu::noinline]] void *operator new(std::size_t size) {
    if (allocations_before_failure > 0 && --allocations_before_failure == 0) {
        allocation_failed = true;
        throw std::bad_alloc();
    }
    if (!allocations_fail)
        if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

[[gnu::noinline]] void operator delete(void *p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void *p, std::size_t) noexcept { std::free(p); }

// The end of the input: from here on allocations fail when the case asks, or
// the one numbered this.
bool fail_at_end_of_input = false;
long fail_allocation_at_end = 0;

extern "C" int yywrap(void) {
    if (fail_at_end_of_input) allocations_fail = true;
    allocations_before_failure = fail_allocation_at_end;
    return 1;
}

namespace {

const std::string problem_text = "See [1].\n";
const char *const never_defined = ":1: [1] is used but never defined\n";

// What a file in a run stands for: a text with a problem, a clean one, one
// that cannot be opened, one that the check cannot read.
enum FileKind { with_problem, clean, missing, unreadable };

struct StatusCase {
    std::string name;
    std::vector<FileKind> files;
    int status;
};

void PrintTo(const StatusCase &c, std::ostream *os) { *os << c.name; }

class CheckStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(CheckStatus, ProblemsGiveOneAndTroubleAnywhereGivesTwo) {
    const StatusCase &c = GetParam();
    TempDir dir;
    std::vector<std::string> args = {"-c"};
    std::string report;
    for (size_t i = 0; i < c.files.size(); ++i) {
        std::string name = dir.path() + "/" + std::to_string(i);
        switch (c.files[i]) {
        case with_problem:
            dir.write(std::to_string(i), problem_text);
            report += name + never_defined;
            break;
        case clean: dir.write(std::to_string(i), ""); break;
        case missing: break;
        case unreadable: ASSERT_EQ(0, mkdir(name.c_str(), 0755)); break;
        }
        args.push_back(name);
    }
    Outcome r = run(args);
    EXPECT_EQ(report, r.out);
    EXPECT_EQ(c.status, r.status);
}

INSTANTIATE_TEST_SUITE_P(
    Files, CheckStatus,
    testing::Values(StatusCase{"clean_files", {clean, clean}, 0},
                    StatusCase{"problems_in_several_files", {with_problem, with_problem}, 1},
                    StatusCase{"problems_after_a_clean_file", {clean, with_problem, clean}, 1},
                    StatusCase{"problems_then_a_missing_file", {with_problem, missing}, 2},
                    StatusCase{"a_missing_file_then_problems", {missing, with_problem}, 2},
                    StatusCase{"problems_then_an_unreadable_file", {with_problem, unreadable}, 2},
                    StatusCase{"an_unreadable_file_then_problems", {unreadable, with_problem}, 2}),
    [](const testing::TestParamInfo<StatusCase> &info) { return info.param.name; });

// No descriptor may stay open per file, in the program or for the messages
// of the check that reads it.
TEST(CheckFiles, MoreFilesThanMayBeOpenAtOnceAreEachChecked) {
    constexpr int open_limit = 32;
    constexpr int file_count = 100;
    TempDir dir;
    std::vector<std::string> args = {"-c"};
    std::string report;
    for (int i = 0; i < file_count; ++i) {
        std::string name = dir.write(std::to_string(i) + ".txt", problem_text);
        args.push_back(name);
        report += name + never_defined;
    }
    Outcome r = run(args, "", -1, "", [] {
        rlimit limit{open_limit, open_limit};
        setrlimit(RLIMIT_NOFILE, &limit);
    });
    EXPECT_EQ(report, r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(1, r.status);
}

// Root is not held to a limit on processes: the program runs as another user.
TEST(CheckFiles, ACheckThatCannotBeStartedFailsItsFile) {
    TempDir dir;
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
    std::string first = dir.write("first.txt", problem_text);
    std::string second = dir.write("second.txt", problem_text);
    bool as_nobody = geteuid() == 0;
    ProgramCopy program;
    Outcome r = run({"-c", first, second}, "", -1, "", [&] {
        if (as_nobody) become_unprivileged({first, second});
        forbid_new_processes();
    });
    if (std::string reason = unprivileged_skip_reason(r.status); !reason.empty())
        GTEST_SKIP() << reason;
    const std::string reason = std::string(": ") + strerror(EAGAIN) + "\n";
    EXPECT_EQ("", r.out);
    EXPECT_EQ("fnrenum: " + first + reason + "fnrenum: " + second + reason, r.err);
    EXPECT_EQ(2, r.status);
}

// Findings of one file that fill several of the pieces the worker sends come
// out whole and in order, and the next file's after them.
TEST(CheckFiles, FindingsOfManyPiecesComeWholeAndInOrder) {
    TempDir dir;
    const std::string many = dir.path() + "/many.txt";
    std::string text, report;
    for (int n = 1; report.size() <= 4 * max_record_body; ++n) {
        std::string number = std::to_string(n);
        text += "[" + number + "]\n";
        report += many + ":" + number + ": [" + number + "] is used but never defined\n";
    }
    dir.write("many.txt", text);
    std::string small = dir.write("small.txt", problem_text);
    Outcome r = run({"-c", many, small});
    report += small + never_defined;
    EXPECT_TRUE(r.out == report) << r.out.size() << " bytes out, " << report.size() << " expected";
    EXPECT_EQ("", r.err);
    EXPECT_EQ(1, r.status);
}

// Numbers too large, so many that the last of each file are still held back
// for their lookup when its input ends: each file's are reported in its own
// report, and again in the next file, which starts afresh.
TEST(CheckFiles, NumbersHeldBackAtTheEndOfAFileAreReportedInThatFile) {
    TempDir dir;
    std::string text;
    std::vector<std::string> numbers;
    for (size_t k = 0; k < held_back_from + pipeline_depth / 2; ++k) {
        std::string counter = std::to_string(9999999999 - k);
        numbers.push_back("[7" + std::string(19, '3') + counter + "]");
        text += numbers.back() + "\n";
    }
    std::string first = dir.write("first.txt", text);
    std::string small = dir.write("small.txt", problem_text);
    std::string second = dir.write("second.txt", text);
    std::string report;
    for (const std::string &name : {first, small, second}) {
        if (name == small) {
            report += small + never_defined;
            continue;
        }
        for (size_t k = 0; k < numbers.size(); ++k)
            report += name + ":" + std::to_string(k + 1) + ": " + numbers[k] +
                      " is too large for a footnote number and stays text\n";
    }
    Outcome r = run({"-c", first, small, second});
    EXPECT_TRUE(r.out == report) << r.out.size() << " bytes out, " << report.size() << " expected";
    EXPECT_EQ("", r.err);
    EXPECT_EQ(1, r.status);
}

// A FILE is opened once: a directory that another program replaces with a
// regular file just after the open is refused as the directory it was, and
// nothing is checked in its place.
TEST(CheckFiles, EachFileIsOpenedOnce) {
    TempDir dir;
    std::string first = dir.write("first.txt", problem_text);
    std::string swapped = dir.path() + "/swapped";
    ASSERT_EQ(0, mkdir(swapped.c_str(), 0755));
    int out = open((dir.path() + "/out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    StoppedAtCall program(
        "openat", {"-c", first, swapped}, [] { return true; }, "", 1, out, {}, swapped);
    close(out);
    if (!program.skip.empty()) GTEST_SKIP() << program.skip;
    ASSERT_EQ(0, rmdir(swapped.c_str()));
    dir.write("swapped", "See [2].\n");
    Outcome r = program.finish();
    EXPECT_EQ("fnrenum: " + swapped + ": " + strerror(EISDIR) + "\n", r.err);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(first + never_defined, read_file(dir.path() + "/out"));
}

// Standard input named twice, around more files than are sent ahead at
// once: it is read the first time, found at its end the second, and stays
// open between.
TEST(CheckFiles, StandardInputNamedTwiceIsCheckedBothTimes) {
    TempDir dir;
    std::vector<std::string> args = {"-c", "-"};
    for (int i = 1; i <= 7; ++i)
        args.push_back(dir.write("f" + std::to_string(i), ""));
    args.push_back("-");
    Outcome r = run(args, problem_text);
    EXPECT_EQ(std::string("-") + never_defined, r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(1, r.status);
}

TEST(CheckFiles, MemoryRunningOutFailsThatFileAlone) {
#ifdef FNRENUM_TESTS_ASAN
    GTEST_SKIP() << "AddressSanitizer cannot run under an address space limit";
#endif
    // One definition line longer than the whole address space allowed.
    constexpr rlim_t limit = 32 << 20;
    TempDir dir;
    std::string large =
        dir.write("large.txt", "[1]\n@footnote\n[1] " + std::string(40 << 20, 'x') + "\n");
    std::string small = dir.write("small.txt", problem_text);
    Outcome r = run({"-c", large, small}, "", -1, "", [] {
        rlimit space{limit, limit};
        setrlimit(RLIMIT_AS, &space);
    });
    EXPECT_EQ(small + never_defined, r.out);
    std::string prefix = "fnrenum: " + large + ": ";
    EXPECT_EQ(0u, r.err.rfind(prefix, 0)) << r.err;
    EXPECT_EQ(r.err.size(), r.err.find('\n') + 1) << "one message: " << r.err;
    EXPECT_EQ(2, r.status);
}

struct ExhaustionCase {
    std::string name;
    bool streams_fail;
    bool at_end_of_input;
    std::string input;
};

void PrintTo(const ExhaustionCase &c, std::ostream *os) { *os << c.name; }

class CheckOutOfMemory : public testing::TestWithParam<ExhaustionCase> {};

TEST_P(CheckOutOfMemory, EndsWithMessageAndStatus2) {
    const ExhaustionCase &c = GetParam();
    EXPECT_EXIT(
        {
            FILE *in = fmemopen(const_cast<char *>(c.input.data()), c.input.size(), "r");
            if (!in) std::abort();
            cookie_streams_fail = c.streams_fail;
            fail_at_end_of_input = c.at_end_of_input;
            allocations_fail = !c.streams_fail && !c.at_end_of_input;
            check_stream("text", in, stdout);
            std::exit(0);
        },
        testing::ExitedWithCode(2), "^fnrenum: out of memory\n$");
}

INSTANTIATE_TEST_SUITE_P(
    Check, CheckOutOfMemory,
    testing::Values(ExhaustionCase{"counting_stream_cannot_be_made", true, false, problem_text},
                    ExhaustionCase{"from_the_start", false, false, problem_text},
                    ExhaustionCase{"reporting_at_the_end_of_input", false, true, problem_text}),
    [](const testing::TestParamInfo<ExhaustionCase> &info) { return info.param.name; });

// Memory running out once, at any allocation after the end of input, either
// ends the check with the message and status 2 or gives the whole report:
// never a report that lacks a finding. The first input's one finding is
// noted only when the input ends.
TEST(CheckFiles, MemoryRunningOutOnceAtTheEndOfInputNeverLosesAFinding) {
    struct Case {
        const char *name;
        std::string input;
        std::string report;
    };
    const Case cases[] = {
        {"definition open at the end", "@footnote\n[6]", "text:2: [6] has an empty definition\n"},
        {"reference never defined", problem_text, "text" + std::string(never_defined)},
        {"both", "[1]\n@footnote\n[1]",
         "text:1: [1] is used but never defined\ntext:3: [1] has an empty definition\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool reached_the_end = false;
        for (long k = 1; k <= 1000 && !reached_the_end; ++k) {
            SCOPED_TRACE(k);
            int out[2];
            ASSERT_EQ(0, pipe(out));
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(out[0]);
                dup2(out[1], STDERR_FILENO);
                FILE *in = fmemopen(const_cast<char *>(c.input.data()), c.input.size(), "r");
                FILE *report = fdopen(out[1], "w");
                if (!in || !report) _exit(9);
                fail_allocation_at_end = k;
                int found = check_stream("text", in, report);
                fflush(report);
                _exit(allocation_failed ? found : 3);
            }
            close(out[1]);
            std::string said;
            char chunk[4096];
            for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;)
                said.append(chunk, static_cast<size_t>(n));
            close(out[0]);
            int raw = 0;
            ASSERT_EQ(child, waitpid(child, &raw, 0));
            int status = decode_status(raw);
            reached_the_end = status == 3;
            // The report stream is flushed at the exit that follows the message.
            const std::string message = "fnrenum: out of memory\n";
            if (status == 2) {
                EXPECT_TRUE(said == message || said == message + c.report) << said;
            } else {
                EXPECT_EQ(c.report, said);
                EXPECT_TRUE(status == 1 || status == 3) << status;
            }
        }
        EXPECT_TRUE(reached_the_end);
    }
}

} // namespace
