// Check mode: the diagnostics for a table of texts, read by the program from a
// named file and from standard input and in process in short reads; several
// files in one run; and agreement with the filter's own listing on random inputs.
#include "decimal_text.h"
#include "filter/check.h"
#include "filter/hash_key.h"
#include "filter/registry.h"
#include "filter/rule_actions.h"
#include "filter/rules.h"
#include "random_input.h"
#include "reference_model.h"
#include "run_program.h"
#include "scanner/internal.h"
#include "scanner/scanner.h"
#include "scripted_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using namespace std::string_literals;

namespace {

struct CheckRun {
    std::string report;
    int found = -1;
};

// check_stream in this process, on the input handed out in pieces.
CheckRun check_in_process(const std::string &name, const std::string &input, size_t piece) {
    scripted_stream source{even_pieces(input, piece), 1};
    FILE *in = open_scripted(source);
    char *text = nullptr;
    size_t length = 0;
    FILE *report = open_memstream(&text, &length);
    CheckRun r;
    r.found = check_stream(name.c_str(), in, report);
    fclose(report);
    fclose(in);
    r.report.assign(text, length);
    free(text);
    return r;
}

struct CheckCase {
    std::string name;
    std::string input;
    std::vector<std::string> expected; // "LINE: message", in order
};

void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.name; }

std::string report_of(const std::string &name, const std::vector<std::string> &lines) {
    std::string r;
    for (const auto &l : lines)
        r += name + ":" + l + "\n";
    return r;
}

const char *const never_defined = " is used but never defined";
const char *const never_used = " is defined but never used";
const char *const again = " is defined again; the later text replaces the earlier";
const char *const empty = " has an empty definition";
const char *const no_section = "@footnote without a newline opens no section";
const char *const too_large = " is too large for a footnote number and stays text";

std::string at(int line, const std::string &what) { return std::to_string(line) + ": " + what; }

// Values too large for a footnote number, each met twice, the second time
// with leading zeros: enough for their table to grow, some too long for 64 bits.
CheckCase many_too_large_values() {
    CheckCase c{"many_too_large_values", "", {}};
    for (int k = 0; k < 40; ++k) {
        std::string digits = std::to_string(INT64_C(2147483648) + k * INT64_C(1000003));
        if (k % 4 == 3) digits = "1" + std::string(k, '0') + digits;
        c.input += "[" + digits + "] [00" + digits + "]\n";
        c.expected.push_back(at(k + 1, "[" + digits + "]" + too_large));
    }
    return c;
}

// The same falling and then in no order: values that come below the largest
// seen so far, met again with and without leading zeros.
CheckCase falling_too_large_values() {
    CheckCase c{"falling_too_large_values", "", {}};
    for (int k = 0; k < 40; ++k) {
        std::string digits = std::to_string(INT64_C(30000000000) - k * INT64_C(7));
        c.input += "[" + digits + "]\n";
        c.expected.push_back(at(k + 1, "[" + digits + "]" + too_large));
    }
    for (int k = 0; k < 40; ++k)
        c.input += "[0" + std::to_string(INT64_C(30000000000) - (k * 17 % 40) * INT64_C(7)) + "]\n";
    return c;
}

// More numbers defined but not used than one range lists before it becomes a
// bitmap; then texts again and empty definitions of some of them.
CheckCase many_numbers_defined_only() {
    CheckCase c{"many_numbers_defined_only", "@footnote\n[1450]\n", {at(2, "[1450]"s + empty)}};
    int line = 2;
    for (int k = 0; k < 1500; ++k) {
        int number = k * 37 % 1500;
        c.input += "[" + std::to_string(number) + "] t\n";
        c.expected.push_back(at(++line, "[" + std::to_string(number) + "]" + never_used));
    }
    c.input += "[70000] far\n[7] again\n[1400]\n[01400]\n[70000] far again\n[70001]\n[1450]\n";
    c.expected.push_back(at(++line, "[70000]"s + never_used));
    c.expected.push_back(at(++line, "[7]"s + again));
    c.expected.push_back(at(++line, "[1400]"s + empty));
    ++line;
    c.expected.push_back(at(++line, "[70000]"s + again));
    c.expected.push_back(at(++line, "[70001]"s + empty));
    return c;
}

// More numbers defined but not used than a list holds, all in a range past the
// first, none of them used.
CheckCase many_numbers_defined_only_in_a_later_range() {
    CheckCase c{"many_numbers_defined_only_in_a_later_range", "@footnote\n", {}};
    const uint64_t first = uint64_t{1} << range_bits;
    for (uint64_t k = 0; k <= most_listed; ++k) {
        std::string number = "[" + std::to_string(first + k) + "]";
        c.input += number + " t\n";
        c.expected.push_back(at(static_cast<int>(k) + 2, number + never_used));
    }
    return c;
}

// Numbers too long for 64 bits whose findings cross the ends of the report's
// blocks: one longer than a block, then distinct ones whose lines fill two
// blocks, so that the ends fall at many points of a line.
CheckCase too_large_findings_across_report_blocks() {
    const std::string longest = "9" + std::string(report_block + report_block / 16, '1');
    CheckCase c{"too_large_findings_across_report_blocks",
                "[" + longest + "]\n",
                {at(1, "[" + longest + "]" + too_large)}};
    const size_t digits = 306;
    for (size_t k = 0; k * digits < 2 * report_block; ++k) {
        std::string number = "[8" + std::string(digits - 7, '3') + std::to_string(100000 + k) + "]";
        c.input += number + "\n";
        c.expected.push_back(at(static_cast<int>(k) + 2, number + too_large));
    }
    return c;
}

// Numbers too large for 64 bits rising by steps that carry into the digits
// before their last 19 and that do not, more than a block of those kept
// whole, then ones of 37 and 38 digits; each met again with leading zeros.
// Then numbers just below some of them, new, met again after. Behind a first
// use, the findings wait for the end of input and are written from what was
// kept of the numbers.
CheckCase rising_long_values(bool behind_a_first_use) {
    CheckCase c{behind_a_first_use ? "rising_long_values_behind_a_first_use" : "rising_long_values",
                behind_a_first_use ? "[1]\n" : "",
                {}};
    if (behind_a_first_use) c.expected.push_back(at(1, "[1]"s + never_defined));
    int line = behind_a_first_use ? 1 : 0;
    const unsigned __int128 ten_19 = 10000000000000000000u;
    const unsigned __int128 steps[] = {13, ten_19 - 1, 7};
    std::vector<unsigned __int128> values;
    for (unsigned __int128 v = 1844 * ten_19 + ten_19 - 40; values.size() < 45;
         v += steps[values.size() % 3])
        values.push_back(v);
    std::vector<std::string> numbers;
    for (unsigned __int128 v : values)
        numbers.push_back(decimal(v));
    numbers.push_back(std::string(37, '9'));
    numbers.push_back("1" + std::string(37, '0'));
    for (const std::string &n : numbers) {
        c.input += "[" + n + "] [000" + n + "]\n";
        c.expected.push_back(at(++line, "[" + n + "]" + too_large));
    }
    for (size_t k = 0; k < values.size(); k += 4) {
        std::string below = decimal(values[k] - 1);
        c.input += "[0" + below + "] [" + numbers[k] + "] [" + below + "]\n";
        c.expected.push_back(at(++line, "[0" + below + "]" + too_large));
    }
    return c;
}

// Enough distinct numbers of 30 digits, falling, 10 a line, for the later
// ones to be held back while their slots are fetched; each is reported.
CheckCase numbers_held_back(const std::string &name) {
    CheckCase c{name, "", {}};
    const unsigned __int128 top =
        static_cast<unsigned __int128>(9000000000000000000u) * 100000000000u;
    for (size_t k = 0; k < held_back_from + 2 * pipeline_depth; ++k) {
        std::string number = "[" + decimal(top - 7919 * k) + "]";
        c.input += number + (k % 10 == 9 ? "\n" : " ");
        c.expected.push_back(at(static_cast<int>(k / 10) + 1, number + too_large));
    }
    c.input += "\n";
    return c;
}

// Numbers of 30 digits below all those of numbers_held_back, the kth one.
std::string held_number(int k) {
    const unsigned __int128 bottom =
        static_cast<unsigned __int128>(1000000000000000000u) * 100000000000u;
    return "[" + decimal(bottom + static_cast<unsigned __int128>(k) * 104729) + "]";
}

// Held back numbers met again further back than the pipeline reaches and
// right after themselves, and looked up before what follows them is
// reported: a value of 64 bits, a number above all, the same number with
// more zeros than are held back, the end of input.
CheckCase numbers_held_back_in_order() {
    CheckCase c = numbers_held_back("numbers_held_back_in_order");
    int line = static_cast<int>((held_back_from + 2 * pipeline_depth + 9) / 10);
    std::string repeats;
    ++line;
    for (int k = 0; k < 2 * static_cast<int>(pipeline_depth); ++k) {
        c.input += held_number(k) + " ";
        repeats += held_number(k) + " ";
        c.expected.push_back(at(line, held_number(k) + too_large));
    }
    c.input += repeats + "\n";
    const std::string b = held_number(100);
    c.input += b + " " + b + " [00" + b.substr(1) + "\n";
    c.expected.push_back(at(++line, b + too_large));
    const std::string value = "[99999999999]";
    const std::string above = "[1" + std::string(31, '0') + "]";
    const std::string zeros = "[" + std::string(most_held_back, '0') + held_number(101).substr(1);
    c.input += held_number(102) + " " + value + " " + held_number(103) + " " + above + " " +
               held_number(101) + " " + zeros + "\n" + held_number(104) + "\n";
    ++line;
    for (const std::string &n :
         {held_number(102), value, held_number(103), above, held_number(101)})
        c.expected.push_back(at(line, n + too_large));
    c.expected.push_back(at(++line, held_number(104) + too_large));
    return c;
}

// Held back numbers whose findings wait behind a first use, which the
// section's opening and the section's own findings do not overtake.
CheckCase numbers_held_back_behind_a_first_use() {
    CheckCase c = numbers_held_back("numbers_held_back_behind_a_first_use");
    int line = static_cast<int>((held_back_from + 2 * pipeline_depth + 9) / 10) + 1;
    c.input += "[1] " + held_number(1) + " [2]\n@footnote\n" + held_number(2) + " x\n[7] y\n" +
               held_number(3) + "\n";
    c.expected.push_back(at(line, "[1]"s + never_defined));
    c.expected.push_back(at(line, held_number(1) + too_large));
    c.expected.push_back(at(line, "[2]"s + never_defined));
    c.expected.push_back(at(line + 2, held_number(2) + too_large));
    c.expected.push_back(at(line + 3, "[7]"s + never_used));
    c.expected.push_back(at(line + 4, held_number(3) + too_large));
    return c;
}

// On the last line, a held back number before the marker is written at
// once, and one after it waits behind the marker, which opens nothing.
CheckCase numbers_held_back_on_the_last_marker_line() {
    CheckCase c = numbers_held_back("numbers_held_back_on_the_last_marker_line");
    int line = static_cast<int>((held_back_from + 2 * pipeline_depth + 9) / 10) + 1;
    c.input += held_number(1) + " @footnote " + held_number(2);
    c.expected.push_back(at(line, held_number(1) + too_large));
    c.expected.push_back(at(line, no_section));
    c.expected.push_back(at(line, held_number(2) + too_large));
    return c;
}

std::vector<CheckCase> check_cases() {
    const std::string long_body = std::string(20000, 'x');
    const std::string long_text = std::string(20000, 'y');
    return {
        {"clean_text", "See [1] and [2], then [01].\n@footnote\n[2] two\n[1] one\n", {}},
        {"empty_input", "", {}},
        {"text_and_marker_line_alone", "Just text.\n@footnote\n", {}},
        {"used_but_never_defined",
         "See [2] and [1].\n@footnote\n[1] one\n",
         {at(1, "[2]"s + never_defined)}},
        {"used_beyond_the_listing",
         "[1] [2]\n[3]\n@footnote\n[1] one\n",
         {at(1, "[2]"s + never_defined), at(2, "[3]"s + never_defined)}},
        {"first_reference_as_written",
         "x\n[007] and [7]\n[7]\n",
         {at(2, "[007]"s + never_defined)}},
        {"defined_but_never_used",
         "See [1].\n@footnote\n[1] one\n[09] nine\n",
         {at(4, "[09]"s + never_used)}},
        {"reference_on_marker_line_is_no_use",
         "@footnote [3]\n[3] three\n",
         {at(2, "[3]"s + never_used)}},
        {"defined_again",
         "[1]\n@footnote\n[1] one\n[01] again\n[1] thrice\n",
         {at(4, "[01]"s + again), at(5, "[1]"s + again)}},
        {"empty_definition_once_per_number",
         "[4]\n@footnote\n[4]\n[04]\n",
         {at(1, "[4]"s + never_defined), at(3, "[4]"s + empty)}},
        {"empty_definition_then_texts",
         "@footnote\n[3]\n[3] three\n[3] again\n",
         {at(2, "[3]"s + empty), at(3, "[3]"s + never_used), at(4, "[3]"s + again)}},
        {"empty_definition_at_end_of_input",
         "[5]\n@footnote\n[5] five\n[6]",
         {at(4, "[6]"s + empty)}},
        {"body_line_after_section_is_section_text",
         "[1]\n@footnote\n[1] one\nBody again [2]\n",
         {at(4, "[2]"s + empty)}},
        // The filter stores the text up to the NUL, so the listing line is empty.
        {"nul_right_after_number",
         "[3]\n@footnote\n[3]\0 text\n"s,
         {at(1, "[3]"s + never_defined)}},
        {"nul_bytes_in_body_and_section",
         "a\0b\n\0[2]\n@footnote\n\0\n[5] five\0x\n[2] two\n"s,
         {at(5, "[5]"s + never_used)}},
        // The CR is a byte of its line: "[4]\r" gives 4 the text "\r".
        {"crlf_line_ends",
         "See [4].\r\n\r\n@footnote\r\n\r\n[5] five\r\n[4]\r\n[5] again\r\n",
         {at(5, "[5]"s + never_used), at(7, "[5]"s + again)}},
        {"section_lines_that_are_not_definitions",
         "[1]\n@footnote\nnotes\n\nmore\n[1] one\n[2] two\n",
         {at(7, "[2]"s + never_used)}},
        {"definition_mid_line",
         "[1]\n@footnote\nNotes: [1] one\nmore [2] two\n",
         {at(4, "[2]"s + never_used)}},
        {"marker_mid_line",
         "See [5] @footnote [6] rest\n[7] seven\n[6] six\n",
         {at(1, "[5]"s + never_defined), at(2, "[7]"s + never_used), at(3, "[6]"s + never_used)}},
        {"marker_without_newline",
         "[1] one\n[1] @footnote",
         {at(1, "[1]"s + never_defined), at(2, no_section)}},
        {"marker_report_in_token_order",
         "[2] @footnote [99999999999]",
         {at(1, "[2]"s + never_defined), at(1, no_section), at(1, "[99999999999]"s + too_large)}},
        {"marker_after_double_at_sign", "x @@footnote", {at(1, no_section)}},
        // Echoed text reaches the sink in blocks; the marker may straddle two.
        {"marker_across_output_blocks", std::string(8188, 'a') + " @footnote", {at(1, no_section)}},
        {"marker_broken_by_a_reference", "text @foot[1]note", {at(1, "[1]"s + never_defined)}},
        // The "@" reaches the sink with the block before the reference.
        {"marker_broken_by_a_reference_after_a_full_block",
         "[1]" + std::string(8188, 'x') + "@foot[1]note",
         {at(1, "[1]"s + never_defined)}},
        // The "@" is the last byte of a block that the sink is handed whole.
        {"marker_broken_by_a_reference_past_an_echoed_block",
         "[1]" + std::string(echoed_block - 3, 'A') + "@foot[1]note",
         {at(1, "[1]"s + never_defined)}},
        {"marker_broken_by_a_reference_at_a_block_end",
         "[1]" + std::string(8183, 'x') + "@foot[1]note",
         {at(1, "[1]"s + never_defined)}},
        // A number met before leaves the sink unflushed unless the marker may be in the making.
        {"marker_broken_by_a_repeated_reference",
         "[1]\n@footnot[1]e x@[01]footnote",
         {at(1, "[1]"s + never_defined)}},
        {"marker_before_a_repeated_reference",
         "[1] [2]\n[2] @footnote [1] [3] [02]",
         {at(1, "[1]"s + never_defined), at(1, "[2]"s + never_defined), at(2, no_section),
          at(2, "[3]"s + never_defined)}},
        {"marker_on_an_earlier_line",
         "@footnote [1]\n[1] one\n@footnote",
         {at(2, "[1]"s + never_used)}},
        {"too_large_once_per_value",
         "[2147483648] [02147483648] [2147483647]\n@footnote\n[2147483647] max\n"
         "[4294967296] big\n[2147483648] again\n",
         {at(1, "[2147483648]"s + too_large), at(4, "[4294967296]"s + too_large)}},
        many_too_large_values(),
        falling_too_large_values(),
        many_numbers_defined_only(),
        many_numbers_defined_only_in_a_later_range(),
        too_large_findings_across_report_blocks(),
        rising_long_values(false),
        rising_long_values(true),
        numbers_held_back_in_order(),
        numbers_held_back_behind_a_first_use(),
        numbers_held_back_on_the_last_marker_line(),
        // More zeros than a finding written in place has room for.
        {"leading_zeros_as_written_however_many",
         "[" + std::string(65, '0') + "1] [" + std::string(130, '0') + "99999999999]\n[" +
             std::string(70, '0') + "123456789012345678901234]\n",
         {at(1, "[" + std::string(65, '0') + "1]" + never_defined),
          at(1, "[" + std::string(130, '0') + "99999999999]" + too_large),
          at(2, "[" + std::string(70, '0') + "123456789012345678901234]" + too_large)}},
        {"report_kept_in_order_around_a_first_use",
         "[99999999999]\n[1]\n[88888888888]\n@footnote\n[5]\n",
         {at(1, "[99999999999]"s + too_large), at(2, "[1]"s + never_defined),
          at(3, "[88888888888]"s + too_large), at(5, "[5]"s + empty)}},
        {"marker_on_the_line_holds_the_report_back",
         "[99999999999] @footnote [88888888888]",
         {at(1, "[99999999999]"s + too_large), at(1, no_section),
          at(1, "[88888888888]"s + too_large)}},
        {"values_at_the_edge_of_64_bits",
         "[18446744073709551615] [18446744073709551616]\n[018446744073709551615] "
         "[0018446744073709551616]\n",
         {at(1, "[18446744073709551615]"s + too_large),
          at(1, "[18446744073709551616]"s + too_large)}},
        {"long_values_of_odd_and_even_length",
         "[00123456789012345678901] [1234567890123456789012] [123456789012345678901]\n"
         "[01234567890123456789012]\n[12345678901234567890123] [1234567890123456789012]\n",
         {at(1, "[00123456789012345678901]"s + too_large),
          at(1, "[1234567890123456789012]"s + too_large),
          at(3, "[12345678901234567890123]"s + too_large)}},
        {"numbers_inside_definition_text", "[1]\n@footnote\n[1] see [99999999999] and [2]\n", {}},
        {"long_lines",
         long_body + "[8]\n[9]\n@footnote\n[8]" + long_text + "\n[8] again\n",
         {at(2, "[9]"s + never_defined), at(5, "[8]"s + again)}},
    };
}

class CheckTable : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckTable, FileStandardInputAndShortReads) {
    const CheckCase &c = GetParam();
    int status = c.expected.empty() ? 0 : 1;
    TempDir dir;
    std::string file = dir.write("input.txt", c.input);
    {
        SCOPED_TRACE("file argument");
        Outcome r = run({"-c", file});
        EXPECT_EQ(report_of(file, c.expected), r.out);
        EXPECT_EQ("", r.err);
        EXPECT_EQ(status, r.status);
    }
    {
        SCOPED_TRACE("standard input");
        Outcome r = run({"--check"}, c.input);
        EXPECT_EQ(report_of("-", c.expected), r.out);
        EXPECT_EQ("", r.err);
        EXPECT_EQ(status, r.status);
    }
    for (size_t piece : {1, 3, 700}) {
        SCOPED_TRACE("in process, reads of " + std::to_string(piece));
        CheckRun r = check_in_process("text", c.input, piece);
        EXPECT_EQ(report_of("text", c.expected), r.report);
        EXPECT_EQ(status, r.found);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckTable, testing::ValuesIn(check_cases()),
                         [](const testing::TestParamInfo<CheckCase> &info) {
                             return info.param.name;
                         });

// A read that fails after text was read ends the run with the scanner's
// failure while the text echoed into the check's sink is still in its
// buffer, which the exit then flushes. The input is this test's own memory:
// a page of text followed by no page, read through /proc.
TEST(CheckFiles, ReadFailingAfterTextEndsWithTheScannersMessageAlone) {
    long page = sysconf(_SC_PAGESIZE);
    void *pages = mmap(nullptr, 2 * static_cast<size_t>(page), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, pages);
    char *text = static_cast<char *>(pages);
    ASSERT_EQ(0, munmap(text + page, static_cast<size_t>(page)));
    for (long i = 0; i < page; i += 2)
        memcpy(text + i, "x\n", 2);
    int memory = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (memory < 0) {
        munmap(text, static_cast<size_t>(page));
        GTEST_SKIP() << "no /proc/self/mem: " << strerror(errno);
    }
    auto start = static_cast<off_t>(reinterpret_cast<uintptr_t>(text));
    Outcome r = run({"-c", "-"}, "", -1, "", [memory, start] {
        if (lseek(memory, start, SEEK_SET) != start || dup2(memory, 0) != 0) _exit(127);
    });
    close(memory);
    munmap(text, static_cast<size_t>(page));
    EXPECT_EQ("", r.out);
    EXPECT_EQ("fnrenum: -: input in scanner failed\n", r.err);
    EXPECT_EQ(2, r.status);
}

TEST(CheckFiles, EachFileOnItsOwnAndFailuresDoNotStopTheOthers) {
    TempDir dir;
    // Were anything carried over, the reference in the first file would be the second's use.
    std::string used = dir.write("used.txt", "See [1].\n");
    std::string defined = dir.write("defined.txt", "@footnote\n[1] one\n");
    std::string clean = dir.write("clean.txt", "[1]\n@footnote\n[1] one\n");
    std::string missing = dir.path() + "/missing.txt";
    // Reading a process's memory from its start fails: a read error in the check.
    const std::string unreadable = "/proc/self/mem";
    Outcome r = run({"-c", used, missing, unreadable, "-", defined, clean}, "[2]\n");
    EXPECT_EQ(used + ":1: [1]" + never_defined + "\n-:1: [2]" + never_defined + "\n" + defined +
                  ":2: [1]" + never_used + "\n",
              r.out);
    EXPECT_EQ("fnrenum: " + missing + ": No such file or directory\nfnrenum: " + unreadable +
                  ": input in scanner failed\n",
              r.err);
    EXPECT_EQ(2, r.status);

    r = run({"-c", used, clean});
    EXPECT_EQ(used + ":1: [1]" + never_defined + "\n", r.out);
    EXPECT_EQ(1, r.status);

    r = run({"-c", clean, "--", clean});
    EXPECT_EQ("", r.out);
    EXPECT_EQ("fnrenum: --: No such file or directory\n", r.err) << "-- after a FILE is a FILE";
    EXPECT_EQ(2, r.status);

    r = run({"-c", clean, clean});
    EXPECT_EQ("", r.out + r.err);
    EXPECT_EQ(0, r.status);
}

TEST(CheckFiles, WriteErrorIsReportedForTheFile) {
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0) << strerror(errno);
    TempDir dir;
    std::string file = dir.write("input.txt", "See [1].\n");
    std::string clean = dir.write("clean.txt", "");
    Outcome r = run({"-c", file, clean}, "", full);
    close(full);
    EXPECT_EQ("fnrenum: " + file + ": write error: No space left on device\n", r.err);
    EXPECT_EQ(2, r.status);
}

// Also when the first findings come from a later file.
TEST(CheckFiles, ClosedOutputEndsWithSigpipe) {
    TempDir dir;
    std::string first = dir.write("first.txt", "See [1].\n");
    std::string second = dir.write("second.txt", "See [2].\n");
    std::string clean = dir.write("clean.txt", "");
    for (const auto &files : {std::vector<std::string>{first, second},
                              std::vector<std::string>{clean, clean, second}}) {
        SCOPED_TRACE(files.size() == 2 ? "findings in the first file" : "findings in a later file");
        std::vector<std::string> args = {"-c"};
        args.insert(args.end(), files.begin(), files.end());
        int p[2];
        ASSERT_EQ(0, pipe2(p, O_CLOEXEC));
        close(p[0]);
        Outcome r = run(args, "", p[1]);
        close(p[1]);
        EXPECT_EQ("", r.err);
        EXPECT_EQ(-SIGPIPE, r.status);
    }
}

// The check against the filter's own tables on random inputs: "never defined"
// is reported exactly for the numbers used in the body whose listing line is
// empty or missing, and "never used" exactly for the numbers that only a
// definition brought in.

size_t numbers_in_body;

// The filter's tables filled as its own run fills them, and the count of
// numbers that the body used taken when the section opens.
struct listing_with_body_count {
    bool repeated(int32_t) { return false; }
    void reference(int32_t, int32_t, bool, int) {}
    void too_large(const char *, size_t) {}
    void section_opened() { numbers_in_body = footnote_id_count; }
    void definition(int32_t, int, const char *text, size_t) { define_footnote(text); }
    void empty_definition(int32_t, int) {}
    void newline_dropped() {}
};

int fill_listing(int rule) {
    listing_with_body_count events;
    return run_action(rule, events);
}

// Runs the filter on the input; afterwards the registry holds its tables.
void run_filter_in_process(const std::string &input) {
    reset_footnote_registry();
    yylex_destroy();
    FILE *discard = fopen("/dev/null", "w");
    yyout = discard;
    yy_scan_bytes(input.data(), static_cast<int>(input.size()));
    numbers_in_body = SIZE_MAX;
    scan_actions = fill_listing;
    yylex();
    scan_actions = nullptr;
    if (numbers_in_body == SIZE_MAX) numbers_in_body = footnote_id_count;
    yylex_destroy();
    fclose(discard);
}

// The registry's map from old to new numbers, copied out of its table.
std::map<int32_t, int32_t> registered_ids() {
    std::map<int32_t, int32_t> ids;
    for (uint32_t old_id = 0; old_id < fn_id_direct_limit; ++old_id)
        if (fn_id_direct[old_id] != 0) ids.emplace(old_id, fn_id_direct[old_id]);
    for (const auto &part : footnote_ids)
        for (const auto &slot : part)
            if (slot.second != 0) ids.emplace(slot.first, slot.second);
    return ids;
}

// The new numbers of the numbers that the report names with the message.
std::multiset<int32_t> new_numbers_named(const std::string &report, const std::string &message,
                                         const std::map<int32_t, int32_t> &ids) {
    std::multiset<int32_t> named;
    size_t start = 0;
    for (size_t end; (end = report.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = report.substr(start, end - start);
        if (line.size() < message.size() ||
            line.compare(line.size() - message.size(), message.size(), message) != 0)
            continue;
        size_t open = line.find(": [");
        if (open == std::string::npos) {
            ADD_FAILURE() << "unexpected line " << line;
            continue;
        }
        int64_t value = std::stoll(line.substr(open + 3));
        auto it = ids.find(static_cast<int32_t>(value));
        if (it == ids.end())
            ADD_FAILURE() << "the filter never registered the number of " << line;
        else
            named.insert(it->second);
    }
    return named;
}

TEST(CheckAgreement, NeverDefinedAndNeverUsedMatchTheListing) {
    for (unsigned seed = 1; seed <= 400; ++seed) {
        std::mt19937 rng(seed);
        std::string input = random_input(rng);
        run_filter_in_process(input);
        std::map<int32_t, int32_t> ids = registered_ids();
        std::vector<std::string> listing = footnotes;
        size_t body = numbers_in_body;

        std::multiset<int32_t> empty_lines, defined_only;
        for (size_t m = 1; m <= ids.size(); ++m) {
            if (m > body)
                defined_only.insert(static_cast<int32_t>(m));
            else if (m >= listing.size() || listing[m].empty())
                empty_lines.insert(static_cast<int32_t>(m));
        }
        CheckRun r = check_in_process("r", input, 1 + rng() % 5000);
        ASSERT_EQ(empty_lines, new_numbers_named(r.report, never_defined, ids))
            << "seed " << seed << "\n"
            << r.report;
        ASSERT_EQ(defined_only, new_numbers_named(r.report, never_used, ids))
            << "seed " << seed << "\n"
            << r.report;
    }
}

// A scan that ends right after a definition's number leaves it without a
// text; the next scan's newlines in its own section end nothing of it.
TEST(CheckAgreement, DefinitionLeftOpenByAnEarlierScanIsNotReportedAgain) {
    run_filter_in_process("[1]\n@footnote\n[1]");
    EXPECT_EQ("", check_in_process("text", "@footnote\nnotes\n\n", 4096).report);
}

// The hash key of the registry and of the check's own tables changes nothing
// in a report.
TEST(CheckAgreement, SameReportUnderEveryKey) {
    const uint64_t drawn = fn_hash_key;
    const uint64_t keys[] = {0, 1, 0x0123456789abcdef};
    for (unsigned seed = 1; seed <= 100; ++seed) {
        std::mt19937 rng(seed);
        std::string input = random_input(rng);
        fn_hash_key = drawn;
        CheckRun expected = check_in_process("r", input, 4096);
        for (uint64_t key : keys) {
            fn_hash_key = key;
            CheckRun r = check_in_process("r", input, 4096);
            ASSERT_EQ(expected.report, r.report) << "seed " << seed << ", key " << key;
            ASSERT_EQ(expected.found, r.found);
        }
    }
    std::vector<CheckCase> cases = check_cases();
    for (uint64_t key : keys) {
        fn_hash_key = key;
        for (const CheckCase &c : cases)
            EXPECT_EQ(report_of("text", c.expected), check_in_process("text", c.input, 700).report)
                << c.name;
    }
    fn_hash_key = drawn;
}

// Every finding, its line and its place in the report, against a checker
// that works each one out from its plain definition over the reference
// model's tokens.
TEST(CheckAgreement, EveryFindingMatchesItsPlainDefinition) {
    for (unsigned seed = 1; seed <= 2000; ++seed) {
        std::mt19937 rng(seed);
        std::string input = random_input(rng);
        CheckRun r = check_in_process("r", input, 1 + rng() % 5000);
        ASSERT_EQ(reference_check("r", input), r.report) << "seed " << seed;
        ASSERT_EQ(!r.report.empty(), r.found == 1) << "seed " << seed;
    }
}

// The rule that the scanner's tables accept after reading all of text from
// the start of the body.
int rule_after(const std::string &text) {
    int state = 1 + 2 * INITIAL;
    for (unsigned char byte : text)
        state = yy_next_state[state][byte];
    return yy_accept[state];
}

// Check mode spells the marker word in echoed text to find a marker that opens
// no section: it must be the word whose line the tables take as rule 2, and
// no shorter word nor one with a letter changed may be.
TEST(MarkerWord, IsTheWordWhoseLineTheTablesTake) {
    const std::string word = footnote_marker;
    EXPECT_EQ(2, rule_after(word + "\n"));
    EXPECT_EQ(2, rule_after(word + "s [1] and more\n"));
    for (size_t k = 0; k < word.size(); ++k) {
        EXPECT_NE(2, rule_after(word.substr(0, k) + "\n")) << word.substr(0, k);
        std::string changed = word;
        changed[k] = static_cast<char>(changed[k] ^ 0x20);
        EXPECT_NE(2, rule_after(changed + "\n")) << changed;
    }
}

} // namespace
