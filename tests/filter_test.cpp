// End-to-end tests of the fnrenum program: the filter's output for a table of
// inputs, read from a named file and from standard input, the command line,
// the error exits and line-by-line reading from a terminal.
#include "run_program.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace std::string_literals;

namespace {

// Renders up to count bytes of s, starting at from, as printable ASCII. The range may run past the
// end of s, where it is cut off. A backslash is doubled, so that a NUL byte, shown as \x00,
// differs from those four characters in the text, shown as \\x00.
std::string escaped(const std::string &s, size_t from, size_t count) {
    std::string r;
    for (size_t i = from; i < s.size() && i < from + count; ++i) {
        // Without the unsigned type a byte such as 0xe9 could become negative, and "%02x" would
        // print it with leading f digits instead of as e9.
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\n')
            r += "\\n";
        else if (c == '\\')
            r += "\\\\";
        else if (c >= 0x20 && c < 0x7f)
            r += static_cast<char>(c);
        else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            r += hex;
        }
    }
    return r;
}

// Byte-exact comparison that shows where two long outputs part.
testing::AssertionResult same_bytes(const std::string &expected, const std::string &actual) {
    if (expected == actual) return testing::AssertionSuccess();
    // Stops at the first differing byte or at the end of the shorter string. For "abc" against
    // "abcd" it ends at 3, and the sizes in the message tell the rest.
    size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at])
        ++at;
    // Shows 40 bytes before the difference and 40 from it on: for a difference at 100 the window
    // is bytes 60 to 139. The test for at < 40 keeps the unsigned subtraction from wrapping round
    // to a huge offset.
    size_t from = at < 40 ? 0 : at - 40;
    return testing::AssertionFailure()
           << "sizes " << expected.size() << " expected, " << actual.size()
           << " actual; first difference at byte " << at << "\n  expected: ..."
           << escaped(expected, from, 80) << "\n  actual:   ..." << escaped(actual, from, 80);
}

// One input and the exact output it must give. The name also becomes part of the test's name, so
// it may hold only letters, digits and underscores and must be unique in the table. Input and
// output may contain NUL bytes; such literals need the s suffix, or they would end at the first
// NUL.
struct FilterCase {
    std::string name;
    std::string input;
    std::string expected;
};

// Test names and failure messages show a case by its name, not its bytes.
void PrintTo(const FilterCase &c, std::ostream *os) { *os << c.name; }

std::string repeat(const std::string &piece, size_t times) {
    std::string r;
    r.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        r += piece;
    return r;
}

// A body line of about 100 KB with references to 1000 numbers met in falling order.
FilterCase long_body_line() {
    FilterCase c{"long_body_line_with_references", "", ""};
    // The first 1000 references run from 1000 down to 1 and get 1 up to 1000: i = 0 turns [1000]
    // into [1], i = 999 turns [1] into [1000]. From i = 1000 on the same numbers come round again
    // and must keep what they were given.
    for (int i = 0; i < 12000; ++i) {
        c.input += "w [" + std::to_string(1000 - i % 1000) + "] ";
        c.expected += "w [" + std::to_string(i % 1000 + 1) + "] ";
    }
    c.input += "\n";
    c.expected += "\n";
    return c;
}

// More new numbers than have their text made in advance, on both sides of
// the direct table's end, each met twice, and listed: every "[n]" has its
// own digits, from one to six of them.
FilterCase many_distinct_numbers() {
    FilterCase c{"more_new_numbers_than_have_ready_text", "", ""};
    const int count = 100002;
    for (int i = 0; i < count; ++i) {
        // Odd i count down from 262143 and even i go up from 262144 in steps of 6, so no old
        // number occurs twice: i = 0, 1, 2 and 3 give 262144, 262143, 262150 and 262141.
        std::string old_id = std::to_string(i % 2 ? 262144 - i : 262144 + 3 * i);
        std::string new_id = std::to_string(i + 1);
        c.input += "[" + old_id + "][" + old_id + "]\n";
        c.expected += "[" + new_id + "][" + new_id + "]\n";
        // Only the last number met is defined. As it holds the highest new number, 100002, the
        // listing has to run through all the numbers below it, each as an entry without text.
        if (i == count - 1) c.input += "@footnote\n[" + old_id + "] last\n";
    }
    c.expected += "@footnote\n";
    for (int i = 1; i < count; ++i)
        c.expected += "[" + std::to_string(i) + "]\n";
    c.expected += "[" + std::to_string(count) + "] last\n";
    return c;
}

// More hashed numbers than fit the caches, so that the slot of the reference
// after each one is fetched ahead, then references that end where that
// search must stop: right after one another, after the search's window, too
// long, with leading zeros, before NUL bytes, and a "[" at the very end of the input.
FilterCase many_hashed_numbers() {
    FilterCase c{"many_hashed_numbers_then_references_at_the_search_ends", "", ""};
    const int count = 70000;
    // Old numbers are 7 apart and start at 300000, so index i stands for [300000 + 7 * i] in the
    // input and [i + 1] in the output. Index 2 is [300014], which becomes [3].
    auto old_id = [](int i) { return "[" + std::to_string(300000 + 7 * i) + "]"; };
    auto new_id = [](int i) { return "[" + std::to_string(i + 1) + "]"; };
    for (int i = 0; i < count; ++i) {
        c.input += "a " + old_id(i) + " b\n";
        c.expected += "a " + new_id(i) + " b\n";
    }
    const std::string far = std::string(70, ' ');
    // Every valid reference here repeats a number from the loop, so no new number is given out:
    // index 5 is [300035] and must come back as [6]. The zeros in [000000000000300014] do not
    // count, which makes it [3], while [1234567890123] is above the int32 range and stays text.
    // The NUL strings need their s suffix; a plain "\0" would append nothing.
    c.input += old_id(5) + old_id(count - 1) + "[" + old_id(9) +
               " [1234567890123] [000000000000300014]" + old_id(3) + far + old_id(4) + "\0"s +
               old_id(6) + "\0\0"s + old_id(8) + " [";
    c.expected += new_id(5) + new_id(count - 1) + "[" + new_id(9) + " [1234567890123] [3]" +
                  new_id(3) + far + new_id(4) + "\0"s + new_id(6) + "\0\0"s + new_id(8) + " [";
    return c;
}

// Megabytes of markers with no newline, NUL bytes among them: an attempt
// starts at every marker and runs to the end of the input. Were each to read
// the rest of the text again, the run would take hours instead of a moment;
// the test's time limit is the guard.
std::string markers_without_newline() { return repeat("@footnote\0 @footnote@"s, 150000); }

// The table for FilterTable, where every row is run twice, from a file and from standard input.
// The rules it pins down: numbers follow the order of first reference in the body, definitions
// come out last and sorted by new number, and references on a marker line or inside a definition's
// text stay as they are.
std::vector<FilterCase> filter_cases() {
    const std::string markers = markers_without_newline();
    // Both long texts are over 100,000 bytes and full of references that must come back untouched.
    // The [5] on the marker line stays [5], though the same number in the body becomes [1];
    // likewise the [9] inside the definition's text stays, while the [9] that opens the definition
    // becomes [1].
    const std::string long_marker = "@footnote " + repeat("x[5]y", 20000);
    const std::string long_text = " " + repeat("text [9] and more ", 6000);
    return {
        {"worked_example", "See [7] and [3].\n@footnote:\n[3] Second note\n[7] First note\n",
         "See [1] and [2].\n@footnote:\n[1] First note\n[2] Second note\n"},
        {"repeated_references_keep_their_number", "[7] [3] [7]\n[3][7]\n", "[1] [2] [1]\n[2][1]\n"},
        {"leading_zeros_and_zero", "[007] [7] [0] [000] [08]\n", "[1] [1] [2] [2] [3]\n"},
        {"malformed_references_are_text", "[] [ 1] [1 ] [-1] [+1] [1a] [1.5] [x]\n",
         "[] [ 1] [1 ] [-1] [+1] [1a] [1.5] [x]\n"},
        {"brackets_around_references", "[[2]] [3]] [[[4]\n", "[[1]] [2]] [[[3]\n"},
        {"marker_is_case_sensitive", "@Footnote [4]\n@FOOTNOTE\n[4] x\n",
         "@Footnote [1]\n@FOOTNOTE\n[1] x\n"},
        {"double_at_sign", "[2]\n@@footnote\n[2] two\n", "[1]\n@@footnote\n[1] two\n"},
        {"marker_with_suffix", "@footnotes and more [3]\n[3] three\n",
         "@footnotes and more [3]\n[1] three\n"},
        // 6 on the marker line is not registered, so 7 takes the next number.
        {"marker_mid_line", "See [5] @footnote [6] rest\n[7] seven\n[6] six\n",
         "See [1] @footnote [6] rest\n[1]\n[2] seven\n[3] six\n"},
        {"marker_without_newline_at_end", "[2] @footnote [6]", "[1] @footnote [2]"},
        {"partial_marker", "@footnot [1]\n@foot\n", "@footnot [1]\n@foot\n"},
        {"defined_but_unreferenced", "Ref [5].\n@footnote\n[9] nine\n[5] five\n",
         "Ref [1].\n@footnote\n[1] five\n[2] nine\n"},
        {"undefined_reference_has_empty_entry", "[1] [2] [3]\n@footnote\n[3] three\n[1] one\n",
         "[1] [2] [3]\n@footnote\n[1] one\n[2]\n[3] three\n"},
        {"listing_ends_at_highest_defined", "[1] [2] [3]\n@footnote\n[1] one\n",
         "[1] [2] [3]\n@footnote\n[1] one\n"},
        {"later_definition_replaces_earlier", "[4]\n@footnote\n[4] first\n[4] second\n[4]\n",
         "[1]\n@footnote\n[1] second\n"},
        // [3] with no text registers nothing, so 4 takes number 1.
        {"number_directly_followed_by_newline", "@footnote\n[3]\n[4] four\n",
         "@footnote\n[1] four\n"},
        {"section_text_loses_newlines", "@footnote\nNotes follow\nmore text\n[1] one\n\ntail\n\n",
         "@footnote\nNotes followmore texttail[1] one\n"},
        {"definition_mid_line", "@footnote\nNotes: [8] eight\n", "@footnote\nNotes: [1] eight\n"},
        // [2] inside a text is neither renumbered nor registered, so 3 takes number 2.
        {"reference_inside_definition_text", "[1]\n@footnote\n[1] see [2] too\n[3] three\n",
         "[1]\n@footnote\n[1] see [2] too\n[2] three\n"},
        {"body_text_after_section", "@footnote\n[1] one\nBody again [2]\nend\n",
         "@footnote\nBody again end[1] one\n"},
        {"second_marker_inside_section", "@footnote\n[1] one\n@footnote again\n",
         "@footnote\n@footnote again[1] one\n"},
        {"blanks_and_tabs_belong_to_the_text", "@footnote\n[1]   spaced  \n[2]\ttab\n",
         "@footnote\n[1]   spaced  \n[2]\ttab\n"},
        {"crlf_line_ends", "See [4] [2].\r\n@footnote\r\n[2] two\r\n\r\n[4] four\r\n",
         "See [1] [2].\r\n@footnote\r\n\r[1] four\r\n[2] two\r\n"},
        {"nul_bytes_in_body", "a\0b [2]\0[3]\n\0"s, "a\0b [1]\0[2]\n\0"s},
        {"nul_bytes_in_section", "@footnote\nx\0y\n[1] ab\0cd\n[2]\0\n"s,
         "@footnote\nx\0y[1] ab\n[2]\n"s},
        {"unterminated_reference_at_end", "abc [1", "abc [1"},
        {"unterminated_reference_then_reference", "abc [12 [3]", "abc [12 [1]"},
        {"empty_input", "", ""},
        {"plain_text_unchanged", "Just text, with brackets [a] and @ signs.\n\nLast line",
         "Just text, with brackets [a] and @ signs.\n\nLast line"},
        {"end_of_input_in_definition_text", "[2]\n@footnote\n[2] last",
         "[1]\n@footnote\n[1] last\n"},
        {"end_of_input_between_definitions", "@footnote\n[1] a\ntrailing",
         "@footnote\ntrailing[1] a\n"},
        {"numbers_above_int32_in_body",
         "[4294967297] [1] [2147483648] [2147483647] [00000000002147483648] "
         "[00000000002147483647] [99999999999999999999]\n",
         "[4294967297] [1] [2147483648] [2] [00000000002147483648] [2] "
         "[99999999999999999999]\n"},
        {"numbers_above_int32_in_section",
         "[5] [2147483647]\n@footnote\n[4294967301] big\n[2147483648]\n[5] five\n"
         "[2147483647] max\n",
         "[1] [2]\n@footnote\n[4294967301] big[2147483648][1] five\n[2] max\n"},
        {"long_marker_line", "[5]\n" + long_marker + "\n[5] five\n",
         "[1]\n" + long_marker + "\n[1] five\n"},
        {"long_definition", "[9]\n@footnote\n[9]" + long_text + "\n[9]\n",
         "[1]\n@footnote\n[1]" + long_text + "\n"},
        long_body_line(),
        many_distinct_numbers(),
        many_hashed_numbers(),
        {"markers_without_newline", markers, markers},
        {"markers_without_newline_after_a_reference", "[8] " + markers, "[1] " + markers},
    };
}

class FilterTable : public testing::TestWithParam<FilterCase> {};

// The way the input arrives must make no difference: both runs have to give the same bytes,
// nothing on standard error and status 0.
TEST_P(FilterTable, FileArgumentAndStandardInput) {
    const FilterCase &c = GetParam();
    TempDir dir;
    std::string file = dir.write("input.txt", c.input);
    {
        // The trace message lasts until the end of its block, so a failure names only the run it
        // belongs to.
        SCOPED_TRACE("file argument");
        Outcome r = run({file});
        // Some outputs are megabytes long; same_bytes reports a window around the first
        // difference, where EXPECT_EQ could print both strings whole.
        EXPECT_TRUE(same_bytes(c.expected, r.out));
        EXPECT_EQ("", r.err);
        EXPECT_EQ(0, r.status);
    }
    {
        SCOPED_TRACE("standard input");
        Outcome r = run({}, c.input);
        EXPECT_TRUE(same_bytes(c.expected, r.out));
        EXPECT_EQ("", r.err);
        EXPECT_EQ(0, r.status);
    }
}

// GoogleTest builds each test name from the case's name and rejects duplicates or characters other
// than letters, digits and underscores, so a bad name in a new row stops the whole program, not
// just that test.
INSTANTIATE_TEST_SUITE_P(Cases, FilterTable, testing::ValuesIn(filter_cases()),
                         [](const testing::TestParamInfo<FilterCase> &info) {
                             return info.param.name;
                         });

TEST(CommandLine, MissingFileIsReportedAndStandardInputIsNotRead) {
    TempDir dir;
    std::string missing = dir.path() + "/missing.txt";
    // The reference on standard input would come out as "[1] from standard input" if the program
    // fell back to it, so the empty output shows that it did not.
    Outcome r = run({missing}, "[5] from standard input\n");
    EXPECT_EQ("", r.out);
    EXPECT_EQ("fnrenum: " + missing + ": No such file or directory\n", r.err);
    EXPECT_EQ(2, r.status);
}

// The key is drawn before main runs: a random source that is missing, not
// ready, or slow to deliver must neither stop nor stall the start.
TEST(CommandLine, StartsWhateverTheRandomSourceAnswers) {
    const char *const sources[] = {"random_unavailable", "random_not_ready", "random_trickles"};
    for (const char *source : sources) {
        SCOPED_TRACE(source);
        // The fault must not show in the result: 7 is met first and becomes 1, 3 becomes 2, and
        // the definitions are listed in that new order although they were typed the other way
        // round.
        Outcome r = run({}, "See [7] and [3].\n@footnote\n[3] three\n[7] seven\n", -1, "",
                        [source] { load_faults(source); });
        EXPECT_EQ("See [1] and [2].\n@footnote\n[1] seven\n[2] three\n", r.out);
        EXPECT_EQ("", r.err);
        EXPECT_EQ(0, r.status);
    }
}

// A command line that meets a directory where a file is expected. The run starts inside the
// temporary directory, so the arguments are relative and the messages name "notes" without a path.
struct DirectoryCase {
    std::string name;
    std::vector<std::string> args; // run in a directory holding "notes/" and "f.txt"
    bool input_is_directory;       // standard input opened on "notes/"
    std::string out;
    std::string err;
    int status;
};

void PrintTo(const DirectoryCase &c, std::ostream *os) { *os << c.name; }

class DirectoryAsFile : public testing::TestWithParam<DirectoryCase> {};

TEST_P(DirectoryAsFile, IsRefusedByNameAndTheOtherFilesGoOn) {
    const DirectoryCase &c = GetParam();
    TempDir dir;
    dir.write("f.txt", "[2]\n");
    std::string notes = dir.path() + "/notes";
    ASSERT_EQ(0, mkdir(notes.c_str(), 0755));
    bool from_directory = c.input_is_directory;
    Outcome r = run(c.args, "[3] stdin\n", -1, dir.path(), [&] {
        if (!from_directory) return;
        // The descriptor opened here closes on exec, but the copy dup2 makes on standard input
        // does not carry that flag and stays open for the program. If either call fails,
        // _exit(127) gives a status that no row expects, so the case cannot pass with ordinary
        // text as its input.
        int fd = open(notes.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || dup2(fd, STDIN_FILENO) < 0) _exit(127);
    });
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ(c.status, r.status);
    // The refused directory must still be there with no new file beside it, and f.txt must keep
    // its bytes, whatever the mode.
    EXPECT_EQ((std::vector<std::string>{"f.txt", "notes"}), dir.entries());
    EXPECT_EQ("[2]\n", read_file(dir.path() + "/f.txt"));
}

const std::string notes_is_a_directory = "fnrenum: notes: Is a directory\n";
// Messages call standard input "-", both when a dash is given and when there is no argument at
// all.
const std::string input_is_a_directory = "fnrenum: -: Is a directory\n";
// The -l and -i modes refuse a directory with this message, while the plain filter and -c report
// "Is a directory".
const std::string notes_not_regular = "fnrenum: notes: not a regular file\n";
// f.txt holds one line with a reference to 2 and no definition. Finding this report in the output
// shows that -c went on to f.txt after the directory had failed.
const std::string f_undefined = "f.txt:1: [2] is used but never defined\n";

// Every row expects status 2, also where f.txt was handled without trouble: one refused argument
// decides the exit status, but does not suppress the output for the others.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, DirectoryAsFile,
    testing::Values(
        DirectoryCase{"filter", {"notes"}, false, "", notes_is_a_directory, 2},
        DirectoryCase{
            "filter_after_double_dash", {"--", "notes"}, false, "", notes_is_a_directory, 2},
        DirectoryCase{"filter_of_standard_input", {}, true, "", input_is_a_directory, 2},
        DirectoryCase{"filter_of_dash", {"-"}, true, "", input_is_a_directory, 2},
        DirectoryCase{"check_fails_that_file_alone",
                      {"-c", "notes", "f.txt"},
                      false,
                      f_undefined,
                      notes_is_a_directory,
                      2},
        DirectoryCase{
            "check_of_dash", {"-c", "-", "f.txt"}, true, f_undefined, input_is_a_directory, 2},
        DirectoryCase{"list", {"-l", "notes", "f.txt"}, false, "f.txt\n", notes_not_regular, 2},
        DirectoryCase{"in_place", {"-i", "notes"}, false, "", notes_not_regular, 2}),
    [](const testing::TestParamInfo<DirectoryCase> &info) { return info.param.name; });

TEST(CommandLine, WriteErrorIsReported) {
    // On Linux each write to /dev/full fails with ENOSPC. An output this short may sit in a buffer
    // until the end, so the error may only show when that buffer is flushed.
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0) << strerror(errno);
    const char *const message = "fnrenum: write error: No space left on device\n";
    Outcome r = run({}, "See [7].\n@footnote\n[7] seven\n", full);
    EXPECT_EQ(message, r.err);
    EXPECT_EQ(2, r.status);
    r = run({"--version"}, "", full);
    EXPECT_EQ(message, r.err);
    EXPECT_EQ(2, r.status);
    close(full);
}

TEST(CommandLine, ClosedPipeEndsWithSigpipe) {
    int p[2];
    ASSERT_EQ(0, pipe2(p, O_CLOEXEC));
    // The read end has to be closed before the program starts. With a reader left open the write
    // would succeed and no signal would be raised.
    close(p[0]);
    Outcome r = run({}, "See [7].\n", p[1]);
    close(p[1]);
    EXPECT_EQ("", r.err);
    // A negative status is the number of the signal that ended the program. It has to die from
    // SIGPIPE silently, as filters in a pipeline do, not turn the failure into a write error with
    // status 2.
    EXPECT_EQ(-SIGPIPE, r.status);
}

TEST(CommandLine, HelpGoesToStandardOutput) {
    Outcome short_form = run({"-h"}, "[5] not read\n");
    EXPECT_EQ(0, short_form.status);
    EXPECT_EQ("", short_form.err);
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // a prefix; the rest of the usage text is free to change.
    EXPECT_EQ(0u, short_form.out.rfind("usage: fnrenum [FILE]\n", 0)) << short_form.out;
    // The search is for the words, not for "[5]", because a filtered line would come out as "[1]
    // not read".
    EXPECT_EQ(std::string::npos, short_form.out.find("not read"));

    Outcome long_form = run({"--help"});
    EXPECT_EQ(0, long_form.status);
    EXPECT_EQ("", long_form.err);
    EXPECT_EQ(short_form.out, long_form.out);
}

TEST(CommandLine, Version) {
    Outcome r = run({"--version"}, "[5]\n");
    // The exact match also rules out filtering of the input, which would add a line "[1]".
    EXPECT_EQ("fnrenum 0.1.0\n", r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.status);
}

// The err member defaults to empty, so a row that leaves it out demands a silent standard error.
struct ArgumentCase {
    std::string name;
    std::vector<std::string> args; // "FILE" stands for a file holding "[9] file\n"
    std::string expected;
    std::string err = "";
};

void PrintTo(const ArgumentCase &c, std::ostream *os) { *os << c.name; }

// With standard input "[4] stdin\n", which input each command line reads.
class Arguments : public testing::TestWithParam<ArgumentCase> {};

TEST_P(Arguments, ChooseTheInput) {
    TempDir dir;
    std::string file = dir.write("input.txt", "[9] [8] file\n");
    // A file whose name looks like an option: it can be read as a file only if "--" ends the
    // options before it.
    dir.write("--version", "[6] [7] file named --version\n");
    std::vector<std::string> args = GetParam().args;
    // The file's path is known only at run time, so the placeholder is replaced in a copy of the
    // row's arguments.
    for (auto &a : args)
        if (a == "FILE") a = file;
    Outcome r = run(args, "[4] stdin\n", -1, dir.path());
    EXPECT_EQ(GetParam().expected, r.out);
    EXPECT_EQ(GetParam().err, r.err);
    EXPECT_EQ(0, r.status);
}

// The three inputs give different outputs, so the text shows which one was read. Extra arguments
// are not an error: the status stays 0 and the warning names the first and counts the others, so
// two extras give "'missing.txt' and 1 more". A "--help" after the first FILE counts as such an
// extra.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, Arguments,
    testing::Values(ArgumentCase{"no_argument", {}, "[1] stdin\n"},
                    ArgumentCase{"dash_is_standard_input", {"-"}, "[1] stdin\n"},
                    ArgumentCase{"double_dash_alone", {"--"}, "[1] stdin\n"},
                    ArgumentCase{"double_dash_then_file", {"--", "FILE"}, "[1] [2] file\n"},
                    ArgumentCase{"double_dash_then_option_like_file",
                                 {"--", "--version"},
                                 "[1] [2] file named --version\n"},
                    ArgumentCase{"further_arguments_ignored",
                                 {"FILE", "missing.txt", "--help"},
                                 "[1] [2] file\n",
                                 "fnrenum: ignored 'missing.txt' and 1 more: without -c, -l or -i "
                                 "only the first FILE is read\n"},
                    ArgumentCase{"one_further_argument_named",
                                 {"-", "input.txt"},
                                 "[1] stdin\n",
                                 "fnrenum: ignored 'input.txt': without -c, -l or -i only the "
                                 "first FILE is read\n"}),
    [](const testing::TestParamInfo<ArgumentCase> &info) { return info.param.name; });

// Reads from the terminal until the text read so far ends with what is expected.
std::string read_until(int fd, const std::string &ending) {
    std::string got;
    // The size test must come first: with less text than the ending, the subtraction would wrap
    // and compare would throw. Only the tail is compared, so a chunk "a\nb" does not end the wait
    // for "\n".
    while (got.size() < ending.size() ||
           got.compare(got.size() - ending.size(), ending.size(), ending)) {
        pollfd p{fd, POLLIN, 0};
        // A program that holds its output back must not hang the test. After guard_ms without
        // input the loop ends, and the caller's comparison fails on the partial text.
        if (poll(&p, 1, guard_ms) <= 0) break;
        char chunk[4096];
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        got.append(chunk, static_cast<size_t>(n));
    }
    return got;
}

// Plays the user at a pseudoterminal: it types a line on the master side and demands the filtered
// line before typing the next. Output that the program kept in a buffer until the end would make
// the first wait time out.
TEST(Terminal, EachLineComesBackBeforeTheNextIsTyped) {
    int master, slave;
    ASSERT_EQ(0, openpty(&master, &slave, nullptr, nullptr, nullptr)) << strerror(errno);
    // Line editing stays on, so that VEOF ends the input; no echo and no
    // output translation, so that the program's bytes come back as written.
    termios t;
    ASSERT_EQ(0, tcgetattr(slave, &t));
    t.c_lflag &= ~(ECHO | ECHONL);
    t.c_lflag |= ICANON;
    t.c_oflag &= ~OPOST;
    ASSERT_EQ(0, tcsetattr(slave, TCSANOW, &t));
    // openpty leaves both descriptors open across exec. With the flag set the program keeps only
    // the copies it is given as its standard streams.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    int err[2];
    ASSERT_EQ(0, pipe2(err, O_CLOEXEC));

    pid_t pid = spawn({}, slave, slave, err[1]);
    // The test must give up its own copies of the program's ends. Otherwise the master would not
    // report the end when the program exits, and the read from the error pipe at the end would
    // block for ever.
    close(slave);
    close(err[1]);

    auto type = [&](const std::string &text) {
        EXPECT_EQ(static_cast<ssize_t>(text.size()), write(master, text.data(), text.size()));
    };
    // Each typed line, and what must come back before the next one is typed.
    const std::pair<std::string, std::string> lines[] = {
        {"See [7] and [3].\n", "See [1] and [2].\n"},
        {"Then [3], [9] and [7].\n", "Then [2], [3] and [1].\n"},
        {"@footnote:\n", "@footnote:\n"},
    };
    // Turns false at the first wrong or missing answer. The typing stops there, since later
    // answers could no longer be matched to their lines, and the checks of the ending are skipped.
    bool in_step = true;
    // Numbers carry over from line to line: 7 and 3 become 1 and 2 in the first line, and the
    // second line reuses them and gives 9 the number 3.
    for (const auto &[typed, back] : lines) {
        type(typed);
        std::string got = read_until(master, "\n");
        EXPECT_EQ(back, got) << "after typing " << typed;
        if (got != back) {
            in_step = false;
            break;
        }
    }
    if (in_step) {
        // Definitions are held until the input ends, while plain text passes through without its
        // newline. So "fin", typed last, comes out first, followed by the sorted list, in which
        // the undefined 3 leaves the empty entry [2].
        type("[9] nine\n[7] seven\nfin\n");
        // VEOF means end of input only at the start of a line; after unfinished text it would just
        // hand that text over. The newline after "fin" is therefore needed.
        type(std::string(1, static_cast<char>(t.c_cc[VEOF])));
        EXPECT_EQ("fin[1] seven\n[2]\n[3] nine\n", read_to_end(master));
    } else {
        // The program may still be waiting for input, and waitpid below would then never return.
        kill(pid, SIGKILL);
    }

    int raw = 0;
    ASSERT_EQ(pid, waitpid(pid, &raw, 0));
    if (in_step) {
        EXPECT_EQ(0, decode_status(raw));
        char errbuf[256];
        // The program has ended and no writer is left, so an empty pipe gives 0 at once; a message
        // would give a positive count.
        EXPECT_EQ(0, read(err[0], errbuf, sizeof errbuf)) << "standard error is not empty";
    }
    close(err[0]);
    close(master);
}

// The usage and the version go through the same write check as the text.
TEST(CommandLine, HelpAndVersionThatCannotBeWrittenAreWriteErrors) {
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0) << strerror(errno);
    // Each of these options ends with status 0 when its text can be written; here the failed write
    // must override that with 2.
    for (const char *option : {"-h", "--help", "--version"}) {
        SCOPED_TRACE(option);
        Outcome r = run({option}, "", full);
        EXPECT_EQ("fnrenum: write error: No space left on device\n", r.err);
        EXPECT_EQ(2, r.status);
    }
    close(full);
}

} // namespace
