// Listing mode: the names of the files that renumbering would change, alone
// or with the files rewritten, and its statuses.
#include "run_program.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
        expected += files[n - '0'] + "\n";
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
            "in_place_with_nothing_to_rewrite", {"-l", "-i"}, {renumbered}, "", 0, {renumbered}}),
    [](const testing::TestParamInfo<ListCase> &info) { return info.param.name; });

TEST(ListMode, TroubleWinsAndTheOthersAreStillCompared) {
    TempDir dir;
    std::string changed = dir.write("changed.txt", text);
    std::string missing = dir.path() + "/missing.txt";
    std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
    Outcome r = run({"-l", missing, fifo, "-", changed}, "[1] stdin\n");
    EXPECT_EQ(changed + "\n", r.out);
    EXPECT_EQ("fnrenum: " + missing + ": No such file or directory\nfnrenum: " + fifo +
                  ": not a regular file\nfnrenum: -: not a regular file\n",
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

// The peak memory of a run over the first count files, its worker's included.
long peak_kib(const TempDir &dir, const std::vector<std::string> &names, size_t count) {
    std::vector<std::string> args = {"-l"};
    args.insert(args.end(), names.begin(), names.begin() + static_cast<ptrdiff_t>(count));
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    std::string err_path = dir.path() + "/err";
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_t pid = spawn(args, null, null, err, dir.path());
    close(null);
    close(err);
    int raw = 0;
    rusage usage{};
    EXPECT_EQ(pid, wait4(pid, &raw, 0, &usage));
    EXPECT_EQ(0, decode_status(raw));
    EXPECT_EQ("", read_file(err_path));
    return usage.ru_maxrss;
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

TEST(ListMode, NamesThatCannotBeWrittenAreAWriteError) {
    TempDir dir;
    std::string changed = dir.write("changed.txt", text);
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    Outcome r = run({"-l", changed}, "", full);
    close(full);
    EXPECT_EQ("fnrenum: write error: No space left on device\n", r.err);
    EXPECT_EQ(2, r.status);
}

} // namespace
