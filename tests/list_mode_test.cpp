// Listing mode: the names of the files that renumbering would change, alone
// or with the files rewritten, and its statuses.
#include "run_program.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const std::string text = "See [7] and [3].\n@footnote:\n[3] Second note\n[7] First note\n";
const std::string renumbered = "See [1] and [2].\n@footnote:\n[1] First note\n[2] Second note\n";

struct ListCase {
    std::string name;
    std::vector<std::string> options;
    std::vector<std::string> texts; // one file each, named f0, f1, ...
    std::string listed;             // the files listed, by number
    int status;
    std::vector<std::string> after; // what the files hold afterwards
    char terminator = '\n';         // after each name listed
};

void PrintTo(const ListCase &c, std::ostream *os) { *os << c.name; }

class Listing : public testing::TestWithParam<ListCase> {};

TEST_P(Listing, NamesTheFilesRenumberingChanges) {
    const ListCase &c = GetParam();
    TempDir dir;
    std::vector<std::string> args = c.options;
    std::vector<std::string> files;
    for (size_t i = 0; i < c.texts.size(); ++i) {
        files.push_back(dir.write("f" + std::to_string(i), c.texts[i]));
        args.push_back(files.back());
    }
    Outcome r = run(args);
    std::string expected;
    for (char n : c.listed)
        expected += files[n - '0'] + c.terminator;
    EXPECT_EQ(expected, r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(c.status, r.status);
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(c.after[i], read_file(files[i])) << files[i];
}

// A text one byte longer or shorter than its renumbered form must count as changed too.
const std::string grows = "[1]\n@footnote\n[1]x";
const std::string shrinks = "[10]\n";

INSTANTIATE_TEST_SUITE_P(
    ListMode, Listing,
    testing::Values(
        ListCase{"changed_and_unchanged",
                 {"-l"},
                 {text, renumbered, text},
                 "02",
                 1,
                 {text, renumbered, text}},
        ListCase{"none_changed", {"--list"}, {renumbered, ""}, "", 0, {renumbered, ""}},
        ListCase{"output_longer_or_shorter", {"-l"}, {grows, shrinks}, "01", 1, {grows, shrinks}},
        ListCase{"with_in_place_the_files_rewritten",
                 {"-l", "-i"},
                 {renumbered, text},
                 "1",
                 1,
                 {renumbered, renumbered}},
        ListCase{"in_place_first", {"-i", "--list"}, {text}, "0", 1, {renumbered}},
        ListCase{
            "in_place_with_nothing_to_rewrite", {"-l", "-i"}, {renumbered}, "", 0, {renumbered}},
        ListCase{"null_ends_each_name",
                 {"-l", "-z"},
                 {text, renumbered, text},
                 "02",
                 1,
                 {text, renumbered, text},
                 '\0'},
        ListCase{"null_and_nothing_listed", {"-l", "-z"}, {renumbered}, "", 0, {renumbered}, '\0'},
        ListCase{"null_with_in_place",
                 {"-i", "--null", "--list"},
                 {renumbered, text},
                 "1",
                 1,
                 {renumbered, renumbered},
                 '\0'}),
    [](const testing::TestParamInfo<ListCase> &info) { return info.param.name; });

// A name with a newline in it must not read back as the names of other files.
TEST(ListMode, NullTerminatedNamesReadBackWhole) {
    TempDir dir;
    std::string odd = dir.write("new\nline.txt", text);
    std::string first = dir.write("new", renumbered);
    std::string second = dir.write("line.txt", renumbered);
    for (const auto &options :
         std::vector<std::vector<std::string>>{{"-l", "-z"}, {"-l", "-z", "-i"}}) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {first, odd, second});
        Outcome r = run(args);
        EXPECT_EQ(odd + '\0', r.out) << (options.size() == 3 ? "with -i" : "alone");
        EXPECT_EQ("", r.err);
        EXPECT_EQ(1, r.status);
    }
    EXPECT_EQ(renumbered, read_file(odd)) << "rewritten by -i";
}

struct SizeZeroCase {
    std::string name;
    std::string thread_name; // what the file holds, before its newline
    bool listed;
};

void PrintTo(const SizeZeroCase &c, std::ostream *os) { *os << c.name; }

class SizeSaysZero : public testing::TestWithParam<SizeZeroCase> {};

// A file of /proc says its size is 0 however much it holds: the name of this
// test's thread, which the test sets, is such a file.
TEST_P(SizeSaysZero, WhatIsReadDecides) {
    const SizeZeroCase &c = GetParam();
    char saved[16] = {};
    ASSERT_EQ(0, prctl(PR_GET_NAME, saved));
    ASSERT_EQ(0, prctl(PR_SET_NAME, c.thread_name.c_str()));
    std::string file = "/proc/" + std::to_string(getpid()) + "/comm";
    struct stat st;
    ASSERT_EQ(0, stat(file.c_str(), &st));
    ASSERT_TRUE(S_ISREG(st.st_mode));
    ASSERT_EQ(0, st.st_size);
    ASSERT_EQ(c.thread_name + "\n", read_file(file));
    Outcome r = run({"-l", file});
    prctl(PR_SET_NAME, saved);
    EXPECT_EQ(c.listed ? file + "\n" : "", r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(c.listed ? 1 : 0, r.status);
}

INSTANTIATE_TEST_SUITE_P(ListMode, SizeSaysZero,
                         testing::Values(SizeZeroCase{"changed", "see [7]", true},
                                         SizeZeroCase{"changed_and_shorter", "[10] x", true},
                                         SizeZeroCase{"unchanged", "see [1]", false}),
                         [](const testing::TestParamInfo<SizeZeroCase> &info) {
                             return info.param.name;
                         });

TEST(ListMode, TroubleWinsAndTheOthersAreStillCompared) {
    TempDir dir;
    std::string changed = dir.write("changed.txt", text);
    std::string missing = dir.path() + "/missing.txt";
    std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
    Outcome r = run({"-l", missing, fifo, "-", changed}, "[1] stdin\n");
    EXPECT_EQ(changed + "\n", r.out);
    EXPECT_EQ("fnrenum: " + missing + ": No such file or directory\nfnrenum: " + fifo +
                  ": not a regular file\nfnrenum: -: standard input cannot be listed, only files\n",
              r.err);
    EXPECT_EQ(2, r.status);
}

// Faults in the reads that compare the renumbered text with the file.
struct CompareFaultCase {
    std::string name;
    const char *faults;
    std::string listed; // the files listed, by number
    std::string err;    // with NAME for the failing file
    int status;
};

void PrintTo(const CompareFaultCase &c, std::ostream *os) { *os << c.name; }

class CompareFaults : public testing::TestWithParam<CompareFaultCase> {};

// The renumbered text of `grows` is one byte longer than the file, so its
// comparison reads at the file's end.
TEST_P(CompareFaults, ListOnlyWhatWasCompared) {
    const CompareFaultCase &c = GetParam();
    TempDir dir;
    std::vector<std::string> files = {dir.write("f0", grows), dir.write("f1", renumbered),
                                      dir.write("f2", text)};
    std::vector<std::string> args = {"-l"};
    args.insert(args.end(), files.begin(), files.end());
    const char *faults = c.faults;
    Outcome r = run(args, "", -1, "", [faults] { load_faults(faults); });
    std::string expected;
    for (char n : c.listed)
        expected += files[n - '0'] + "\n";
    std::string err;
    for (char n : c.err)
        err += "fnrenum: " + files[n - '0'] + ": Input/output error\n";
    EXPECT_EQ(expected, r.out);
    EXPECT_EQ(err, r.err);
    EXPECT_EQ(c.status, r.status);
}

INSTANTIATE_TEST_SUITE_P(
    ListMode, CompareFaults,
    testing::Values(
        // Each retry of an interrupted read is interrupted again once: the one
        // at the end of f0 too, which must still find the end.
        CompareFaultCase{"interrupted_reads_are_retried", "pread_interrupted", "02", "", 1},
        CompareFaultCase{"read_error_fails_the_file", "pread_fails", "", "012", 2}),
    [](const testing::TestParamInfo<CompareFaultCase> &info) { return info.param.name; });

// The peak memory of a run over the first count files, its worker's included,
// measured by a small program that starts it: a run started from here would
// count this test's memory too, which the forked copy holds until the exec.
long peak_kib(const TempDir &dir, const std::vector<std::string> &names, size_t count) {
    std::string report_path = dir.path() + "/peak";
    std::vector<std::string> args = {report_path, program_path, "-l"};
    args.insert(args.end(), names.begin(), names.begin() + static_cast<ptrdiff_t>(count));
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    std::string err_path = dir.path() + "/err";
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::string program = program_path;
    program_path = FNRENUM_PEAK_MEMORY;
    pid_t pid = spawn(args, null, null, err, dir.path());
    program_path = program;
    close(null);
    close(err);
    int raw = 0;
    EXPECT_EQ(pid, waitpid(pid, &raw, 0));
    EXPECT_EQ(0, decode_status(raw));
    EXPECT_EQ("", read_file(err_path));
    return std::stol(read_file(report_path));
}

// Every comparison's stream goes with its file: a few hundred bytes kept per
// file would add megabytes here.
TEST(ListMode, MemoryStaysFlatOverManyFiles) {
#ifdef FNRENUM_TESTS_ASAN
    GTEST_SKIP() << "AddressSanitizer holds freed memory back for a while";
#endif
    TempDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < 20000; ++i) {
        names.push_back("f" + std::to_string(i));
        dir.write(names.back(), renumbered);
    }
    long few = peak_kib(dir, names, 1000);
    long many = peak_kib(dir, names, names.size());
    EXPECT_LT(many - few, 1024) << few << " KiB for 1000 files, " << many << " KiB for 20000";
}

struct NamesFailureCase {
    std::string name;
    bool to_full_device; // else to a file in the test's directory
    rlim_t size_limit;   // on the files the program writes
    std::string reason;
};

void PrintTo(const NamesFailureCase &c, std::ostream *os) { *os << c.name; }

class NamesFailure : public testing::TestWithParam<NamesFailureCase> {};

// SIGXFSZ is at its default, as in a shell: the limit fails the write instead.
TEST_P(NamesFailure, NamesThatCannotBeWrittenAreAWriteError) {
    const NamesFailureCase &c = GetParam();
    TempDir dir;
    std::string changed = dir.write("changed.txt", text);
    std::string names = dir.path() + "/names";
    int out = c.to_full_device ? open("/dev/full", O_WRONLY | O_CLOEXEC)
                               : open(names.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(out, 0);
    rlim_t size_limit = c.size_limit;
    Outcome r = run({"-l", changed}, "", out, "", [size_limit] {
        signal(SIGXFSZ, SIG_DFL);
        rlimit limit{size_limit, size_limit};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    close(out);
    EXPECT_EQ("fnrenum: write error: " + c.reason + "\n", r.err);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(text, read_file(changed));
}

INSTANTIATE_TEST_SUITE_P(
    ListMode, NamesFailure,
    testing::Values(NamesFailureCase{"full_device", true, RLIM_INFINITY, strerror(ENOSPC)},
                    NamesFailureCase{"file_size_limit", false, 4, strerror(EFBIG)}),
    [](const testing::TestParamInfo<NamesFailureCase> &info) { return info.param.name; });

class UnreadableFile : public testing::TestWithParam<std::string> {};

// A regular file its user may not read: the parent's open refuses it by
// name, and the files after it are still compared.
TEST_P(UnreadableFile, IsRefusedWithTheReasonAndStatus2) {
    TempDir dir;
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
    std::string locked = dir.write("locked.txt", text);
    std::string changed = dir.write("changed.txt", text);
    ASSERT_EQ(0, chmod(locked.c_str(), 0));
    bool as_nobody = geteuid() == 0;
    ProgramCopy program;
    Outcome r = run({GetParam(), locked, changed}, "", -1, "", [&] {
        if (as_nobody) become_unprivileged({changed});
    });
    if (std::string reason = unprivileged_skip_reason(r.status); !reason.empty())
        GTEST_SKIP() << reason;
    EXPECT_EQ("fnrenum: " + locked + ": " + strerror(EACCES) + "\n", r.err);
    EXPECT_EQ(2, r.status);
    if (GetParam() == "-l") {
        EXPECT_EQ(changed + "\n", r.out);
    }
    EXPECT_EQ(text, read_file(changed));
}

INSTANTIATE_TEST_SUITE_P(ListMode, UnreadableFile, testing::Values("-l", "-c"),
                         [](const testing::TestParamInfo<std::string> &info) {
                             return info.param == "-l" ? "list" : "check";
                         });

} // namespace

namespace {

// The number of the program's own call of that kind that names path, in a
// run with the given arguments; -1 when the run cannot be traced.
int call_naming(const std::string &call, const std::vector<std::string> &args,
                const std::string &path) {
    TempDir trace_dir;
    std::string trace = trace_dir.path() + "/trace", skip;
    run_traced({"-o", trace, "-e", "trace=" + call}, args, skip);
    if (!skip.empty()) return -1;
    std::ifstream lines(trace);
    std::string line, program;
    int count = 0;
    while (std::getline(lines, line)) {
        std::string pid = line.substr(0, line.find(' '));
        if (program.empty()) program = pid;
        if (pid != program || line.find(call + "(") == std::string::npos) continue;
        ++count;
        if (line.find("\"" + path + "\"") != std::string::npos) return count;
    }
    return -1;
}

class FifoPutInPlace : public testing::TestWithParam<std::string> {};

// Another program puts a FIFO in the place of the second file after the run
// looked at it (the program is stopped just after that look) and before it
// opens it. The open does not block: -l refuses
// it as not a regular file, and -c reads it in its turn, after the first
// file is checked, once a writer has come.
TEST_P(FifoPutInPlace, DoesNotBlockTheRun) {
    const std::string mode = GetParam();
    TempDir dir;
    std::string first = dir.write("a", "[2]\n"), second = dir.write("b", text);
    std::vector<std::string> args = {mode, first, second};
    int call = call_naming("newfstatat", args, second);
    if (call < 0) GTEST_SKIP() << "the program cannot be traced here";
    std::string out_path = dir.path() + "/out";
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_LE(0, out);
    StoppedAtCall program(
        "newfstatat", args, [] { return true; }, "", call, out);
    close(out);
    if (!program.skip.empty()) GTEST_SKIP() << program.skip;
    ASSERT_EQ(0, unlink(second.c_str()));
    ASSERT_EQ(0, mkfifo(second.c_str(), 0644));
    const std::string first_finding = first + ":1: [2] is used but never defined\n";
    std::thread writer([&] {
        if (mode != "-c" ||
            !wait_until([&] { return read_file(out_path).find(first_finding) == 0; }))
            return;
        int fd = open(second.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        EXPECT_EQ(4, write(fd, "[5]\n", 4));
        close(fd);
    });
    Outcome r = program.finish();
    writer.join();
    if (mode == "-l") {
        EXPECT_EQ("fnrenum: " + second + ": not a regular file\n", r.err);
        EXPECT_EQ(first + "\n", read_file(out_path));
        EXPECT_EQ(2, r.status);
    } else {
        EXPECT_EQ("", r.err);
        EXPECT_EQ(first_finding + second + ":1: [5] is used but never defined\n",
                  read_file(out_path));
        EXPECT_EQ(1, r.status);
    }
}

INSTANTIATE_TEST_SUITE_P(ListMode, FifoPutInPlace, testing::Values("-l", "-c"),
                         [](const testing::TestParamInfo<std::string> &info) {
                             return info.param == "-l" ? "list" : "check";
                         });

} // namespace
