// The filter's output compared with the file it reads: list mode's verdict,
// read no further than the first difference, and filtering for in-place
// editing, nothing written while the output equals the original and the whole
// output once it differs; every failure reported.
#include "filter/filter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The filter's block; differences are placed around its boundaries.
constexpr size_t block = filter_block;

// Failures of the comparison's reads by offset: interruptions before the
// next read goes through, or an error from the nth read on.
int interruptions_left;
bool interrupted_for_ever;
int reads_before_error = -1;

} // namespace

extern "C" ssize_t pread(int fd, void *buf, size_t count, off_t offset) {
    using pread_fn = ssize_t (*)(int, void *, size_t, off_t);
    static auto next = reinterpret_cast<pread_fn>(dlsym(RTLD_NEXT, "pread"));
    if (interrupted_for_ever || interruptions_left > 0) {
        --interruptions_left;
        errno = EINTR;
        return -1;
    }
    if (reads_before_error == 0) {
        errno = EIO;
        return -1;
    }
    if (reads_before_error > 0) --reads_before_error;
    return next(fd, buf, count, offset);
}

namespace {

// What the writes on scripted_fd give, in turn, instead of their own result:
// -1 an interruption, 0 a write that reports no byte written, n a write of at
// most n bytes; the script starts again at its end while it repeats, else the
// writes after it are left alone.
int scripted_fd = -1;
std::vector<int> write_script;
bool script_repeats;
size_t script_step;

} // namespace

extern "C" ssize_t write(int fd, const void *buf, size_t count) {
    using write_fn = ssize_t (*)(int, const void *, size_t);
    static auto next = reinterpret_cast<write_fn>(dlsym(RTLD_NEXT, "write"));
    if (fd == scripted_fd && (script_repeats || script_step < write_script.size())) {
        int result = write_script[script_step++ % write_script.size()];
        if (result < 0) {
            errno = EINTR;
            return -1;
        }
        if (result == 0) return 0;
        if (count > static_cast<size_t>(result)) count = static_cast<size_t>(result);
    }
    return next(fd, buf, count);
}

namespace {

// A file of its own, removed at once, so that no name is left behind.
int file_holding(const std::string &text) {
    std::string path = testing::TempDir() + "compare_XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0) return -1;
    unlink(path.c_str());
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return -1;
    lseek(fd, 0, SEEK_SET);
    return fd;
}

std::string contents(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    for (off_t at = 0; (n = ::pread(fd, buf, sizeof buf, at)) > 0; at += n)
        text.append(buf, static_cast<size_t>(n));
    return text;
}

struct Outcome {
    int status;
    std::string written;
    std::string err;
    off_t read_to; // the original's descriptor offset afterwards
};

// Filters text from a file to output, or to a fresh file when output is -1.
Outcome filter_file(const std::string &text, int output = -1) {
    int original = file_holding(text);
    int written = output < 0 ? file_holding("") : output;
    EXPECT_GE(original, 0);
    EXPECT_GE(written, 0);
    FILE *in = fdopen(original, "r");
    FILE *out = stdout;
    testing::internal::CaptureStderr();
    int status = filter_unless_same(in, written);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, stdout) << "standard output given back";
    Outcome r{status, output < 0 ? contents(written) : "", err, lseek(original, 0, SEEK_CUR)};
    fclose(in);
    if (output < 0) close(written);
    return r;
}

struct SameCase {
    std::string name;
    std::string text;
    int status;
    std::string written;
};

void PrintTo(const SameCase &c, std::ostream *os) { *os << c.name; }

class UnlessSame : public testing::TestWithParam<SameCase> {};

TEST_P(UnlessSame, WritesTheOutputOnlyWhenItDiffers) {
    const SameCase &c = GetParam();
    Outcome r = filter_file(c.text);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.written, r.written);
    EXPECT_EQ("", r.err);
}

const std::string text = "See [7] and [3].\n@footnote:\n[3] Second note\n[7] First note\n";
const std::string renumbered = "See [1] and [2].\n@footnote:\n[1] First note\n[2] Second note\n";

// Lines without brackets or markers, so that the filter copies them as they are.
std::string filler(size_t size) {
    std::string s;
    while (s.size() < size)
        s += "plain words, line " + std::to_string(s.size()) + "\n";
    s.resize(size);
    return s;
}

// A reference that becomes "[2]" with its old digit at offset at, and then
// two blocks more, which must all be written.
SameCase changed_at(const std::string &name, size_t at) {
    std::string before = filler(at - 5) + "[1] [";
    std::string after = "]" + filler(2 * block);
    return {name, before + "5" + after, 1, before + "2" + after};
}

INSTANTIATE_TEST_SUITE_P(
    FilterUnlessSame, UnlessSame,
    testing::Values(SameCase{"renumbered_text", renumbered, 0, ""},
                    SameCase{"empty_text", "", 0, ""},
                    SameCase{"text_without_footnotes", "plain\n[x] [ 1]\n", 0, ""},
                    SameCase{"first_reference_changed", "[2] x\n", 1, "[1] x\n"},
                    SameCase{"last_reference_changed", "[1] [2] [4]", 1, "[1] [2] [3]"},
                    SameCase{"listing_reordered", text, 1, renumbered},
                    SameCase{"output_shorter", "[10]\n", 1, "[1]\n"},
                    SameCase{"output_a_proper_prefix", "[1]\n@footnote\n\n", 1, "[1]\n@footnote\n"},
                    SameCase{"output_longer", "[1]\n@footnote\n[1]x", 1, "[1]\n@footnote\n[1]x\n"},
                    SameCase{"large_renumbered_text", filler(3 * block + 7), 0, ""},
                    changed_at("change_before_a_block_boundary", block - 1),
                    changed_at("change_at_a_block_boundary", block),
                    changed_at("change_after_a_block_boundary", block + 1),
                    changed_at("change_two_blocks_in", 2 * block + 3),
                    SameCase{"large_output_a_proper_prefix", filler(2 * block) + "@footnote\nx\n\n",
                             1, filler(2 * block) + "@footnote\nx"}),
    [](const testing::TestParamInfo<SameCase> &info) { return info.param.name; });

TEST(FilterUnlessSame, FailedWriteIsReportedAndEndsTheReading) {
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    std::string large = "[2]" + filler(8 * block);
    Outcome r = filter_file(large, full);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("fnrenum: write error: No space left on device\n", r.err);
    EXPECT_LT(r.read_to, static_cast<off_t>(4 * block)) << "read on after the failure";
    Outcome same = filter_file(renumbered, full);
    EXPECT_EQ(0, same.status) << "nothing to write, so nothing fails";
    EXPECT_EQ("", same.err);
    close(full);
}

TEST(FilterUnlessSame, OriginalThatCannotBeReadByOffsetFails) {
    int ends[2];
    ASSERT_EQ(0, pipe(ends));
    ASSERT_EQ(static_cast<ssize_t>(text.size()), write(ends[1], text.data(), text.size()));
    close(ends[1]);
    int written = file_holding("");
    FILE *in = fdopen(ends[0], "r");
    testing::internal::CaptureStderr();
    int status = filter_unless_same(in, written);
    EXPECT_EQ("fnrenum: Illegal seek\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ(2, status);
    EXPECT_EQ("", contents(written));
    fclose(in);
    close(written);
}

// A process's memory cannot be read at offset 0, so the filter's first read fails.
TEST(FilterUnlessSame, FailedReadOfTheTextFails) {
    int written = file_holding("");
    FILE *in = fopen("/proc/self/mem", "r");
    ASSERT_TRUE(in);
    testing::internal::CaptureStderr();
    int status = filter_unless_same(in, written);
    EXPECT_EQ("fnrenum: input in scanner failed\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ(2, status);
    EXPECT_EQ("", contents(written));
    fclose(in);
    close(written);
}

struct ReadFault {
    std::string name;
    int interruptions;
    bool for_ever;
    int reads_before_error;
    int status;
    std::string err;
};

void PrintTo(const ReadFault &c, std::ostream *os) { *os << c.name; }

class ComparisonReads : public testing::TestWithParam<ReadFault> {};

// Interruptions lose no data; an error, or interruptions without end, fail
// the file instead of leaving half of it written as if whole.
TEST_P(ComparisonReads, FailOrGoOnWithNothingLost) {
    const ReadFault &c = GetParam();
    std::string before = filler(block + 9);
    std::string after = filler(2 * block);
    interruptions_left = c.interruptions;
    interrupted_for_ever = c.for_ever;
    reads_before_error = c.reads_before_error;
    Outcome r = filter_file(before + "[4]" + after);
    interruptions_left = 0;
    interrupted_for_ever = false;
    reads_before_error = -1;
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.err, r.err);
    if (c.status == 1) {
        EXPECT_EQ(before + "[1]" + after, r.written);
    }
}

INSTANTIATE_TEST_SUITE_P(FilterUnlessSame, ComparisonReads,
                         testing::Values(ReadFault{"interrupted_reads", 20, false, -1, 1, ""},
                                         ReadFault{"interrupted_for_ever", 0, true, -1, 2,
                                                   "fnrenum: Interrupted system call\n"},
                                         ReadFault{"error_while_comparing", 0, false, 0, 2,
                                                   "fnrenum: Input/output error\n"},
                                         ReadFault{"error_while_copying_the_same_part", 0, false, 2,
                                                   2, "fnrenum: Input/output error\n"}),
                         [](const testing::TestParamInfo<ReadFault> &info) {
                             return info.param.name;
                         });

struct WriteFault {
    std::string name;
    std::vector<int> script;
    bool repeats;
    int status;
    std::string err;
};

void PrintTo(const WriteFault &c, std::ostream *os) { *os << c.name; }

class ChangedTextWrites : public testing::TestWithParam<WriteFault> {};

// Interruptions and short writes lose nothing, however many there are in all;
// a write that reports no byte written fails the file, also right after an
// interruption.
TEST_P(ChangedTextWrites, FailOrGoOnWithNothingLost) {
    const WriteFault &c = GetParam();
    SameCase changed = changed_at("", block + 9);
    int written = file_holding("");
    ASSERT_GE(written, 0);
    scripted_fd = written;
    write_script = c.script;
    script_repeats = c.repeats;
    script_step = 0;
    Outcome r = filter_file(changed.text, written);
    scripted_fd = -1;
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.err, r.err);
    if (c.status == 1) {
        EXPECT_EQ(changed.written, contents(written));
    }
    close(written);
}

INSTANTIATE_TEST_SUITE_P(
    FilterUnlessSame, ChangedTextWrites,
    testing::Values(
        WriteFault{"interruptions_between_short_writes", {-1, 1000}, true, 1, ""},
        WriteFault{"no_byte_written", {0}, false, 2, "fnrenum: write error: Input/output error\n"},
        WriteFault{"no_byte_written_after_an_interruption",
                   {-1, 0},
                   false,
                   2,
                   "fnrenum: write error: Input/output error\n"}),
    [](const testing::TestParamInfo<WriteFault> &info) { return info.param.name; });

// Descriptor 0 is a descriptor like any other for the changed text.
TEST(FilterUnlessSame, WritesOnDescriptorZeroWhenGivenIt) {
    int saved = dup(0);
    ASSERT_GE(saved, 0);
    int written = file_holding("");
    ASSERT_GE(written, 0);
    ASSERT_EQ(0, dup2(written, 0));
    close(written);
    Outcome r = filter_file("[2] x\n", 0);
    std::string text = contents(0);
    dup2(saved, 0);
    close(saved);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ("[1] x\n", text);
}

struct DiffersCase {
    std::string name;
    std::string text;
    int status;
};

void PrintTo(const DiffersCase &c, std::ostream *os) { *os << c.name; }

class Differs : public testing::TestWithParam<DiffersCase> {};

TEST_P(Differs, TellsWhetherTheOutputDiffers) {
    const DiffersCase &c = GetParam();
    int fd = file_holding(c.text);
    ASSERT_GE(fd, 0);
    FILE *in = fdopen(fd, "r");
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.status, filter_differs(in));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    fclose(in);
}

INSTANTIATE_TEST_SUITE_P(
    FilterDiffers, Differs,
    testing::Values(DiffersCase{"renumbered_text", renumbered, 0}, DiffersCase{"empty_text", "", 0},
                    DiffersCase{"reference_changed", text, 1},
                    DiffersCase{"output_shorter", "[10]\n", 1},
                    DiffersCase{"output_a_proper_prefix", "[1]\n@footnote\n\n", 1},
                    DiffersCase{"output_longer", "[1]\n@footnote\n[1]x", 1},
                    DiffersCase{"large_renumbered_text", filler(3 * block + 7), 0},
                    DiffersCase{"change_at_a_block_boundary", changed_at("", block).text, 1}),
    [](const testing::TestParamInfo<DiffersCase> &info) { return info.param.name; });

// The rest of the file is not read: the block with the difference, and the
// one read ahead of it, at most.
TEST(FilterDiffers, EndsAtTheFirstDifference) {
    int fd = file_holding("[2]" + filler(16 * block));
    ASSERT_GE(fd, 0);
    FILE *in = fdopen(fd, "r");
    EXPECT_EQ(1, filter_differs(in));
    EXPECT_LE(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(2 * block));
    fclose(in);
}

// A file whose size the file system gives as 0 is compared by what it holds.
TEST(FilterDiffers, FileOfSizeZeroThatHoldsText) {
    FILE *in = fopen("/proc/version", "r");
    if (!in) GTEST_SKIP() << "no /proc/version here";
    char text[4096];
    size_t n = fread(text, 1, sizeof text, in);
    fclose(in);
    std::string held(text, n);
    if (n == 0 || held.find('[') != std::string::npos ||
        held.find("@footnote") != std::string::npos)
        GTEST_SKIP() << "/proc/version is empty or has what the filter changes";
    for (int output : {-1, open("/dev/full", O_WRONLY)}) {
        in = fopen("/proc/version", "r");
        ASSERT_TRUE(in);
        EXPECT_EQ(0, output < 0 ? filter_differs(in) : filter_unless_same(in, output));
        fclose(in);
        if (output >= 0) close(output);
    }
}

TEST(FilterDiffers, FailedReadsFailTheVerdict) {
    reads_before_error = 0;
    int fd = file_holding(renumbered);
    FILE *in = fdopen(fd, "r");
    testing::internal::CaptureStderr();
    int status = filter_differs(in);
    reads_before_error = -1;
    EXPECT_EQ("fnrenum: Input/output error\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ(2, status);
    fclose(in);
    in = fopen("/proc/self/mem", "r");
    ASSERT_TRUE(in);
    testing::internal::CaptureStderr();
    status = filter_differs(in);
    EXPECT_EQ("fnrenum: input in scanner failed\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ(2, status);
    fclose(in);
}

} // namespace
