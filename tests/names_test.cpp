// File names as the program shows them: as they are when a terminal would
// show them as they are, else in the shell's $'...' form, so that no name
// can act on a terminal or split a message or a finding in two; a listing
// for a program keeps them exact.
#include "cli/quote.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <ostream>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

// The suites here check how a file name is printed, at two levels. The first calls shown_name and
// quoted_name directly on one name per row. The second runs the program in a fresh temporary
// directory that holds a file with a hostile name and compares both output streams. The last test
// repeats a listing with a pseudo-terminal as standard output, where the same name must come out
// escaped. The program cases share odd and odd_shown, a pair kept by hand: a change to one needs
// the matching change to the other.
struct QuoteCase {
    std::string name;
    std::string file_name;
    std::string shown;
    std::string quoted;
};

void PrintTo(const QuoteCase &c, std::ostream *os) { *os << c.name; }

class Quote : public testing::TestWithParam<QuoteCase> {};

TEST_P(Quote, ShowsWhatATerminalWouldActOnEscaped) {
    const QuoteCase &c = GetParam();
    EXPECT_EQ(c.shown, shown_name(c.file_name));
    EXPECT_EQ(c.quoted, quoted_name(c.file_name));
}

// An escaped byte is written as three octal digits: 0x9b is 2*64 + 3*8 + 3, so \233. The
// c1_control_as_utf8 name is split into two literals because a hex escape takes in every hex digit
// after it, and the 1 would become part of \x9b.
INSTANTIATE_TEST_SUITE_P(
    Names, Quote,
    testing::Values(
        QuoteCase{"plain", "notes.txt", "notes.txt", "'notes.txt'"},
        QuoteCase{"blank_and_quote", "it's a.txt", "it's a.txt", "'it'\\''s a.txt'"},
        QuoteCase{"utf8_letters", "caf\xc3\xa9 \xe6\x97\xa5.txt", "caf\xc3\xa9 \xe6\x97\xa5.txt",
                  "'caf\xc3\xa9 \xe6\x97\xa5.txt'"},
        QuoteCase{"first_letter_of_three_bytes", "\xe0\xa0\x80", "\xe0\xa0\x80", "'\xe0\xa0\x80'"},
        QuoteCase{"newline", "a\nb", "$'a\\nb'", "$'a\\nb'"},
        QuoteCase{"terminal_title", "x\x1b]0;owned\a", "$'x\\033]0;owned\\a'",
                  "$'x\\033]0;owned\\a'"},
        QuoteCase{"tab_and_carriage_return", "\t\r", "$'\\t\\r'", "$'\\t\\r'"},
        QuoteCase{"delete", "a\x7f", "$'a\\177'", "$'a\\177'"},
        QuoteCase{"quote_and_backslash_among_controls", "'\\\n", "$'\\'\\\\\\n'", "$'\\'\\\\\\n'"},
        QuoteCase{"c1_control_as_utf8",
                  "a\xc2\x9b"
                  "1m",
                  "$'a\\302\\2331m'", "$'a\\302\\2331m'"},
        QuoteCase{"c1_control_as_a_byte", "a\x9b", "$'a\\233'", "$'a\\233'"},
        QuoteCase{"broken_sequence", "\xe6\x97", "$'\\346\\227'", "$'\\346\\227'"},
        QuoteCase{"overlong_slash", "\xc0\xaf", "$'\\300\\257'", "$'\\300\\257'"},
        QuoteCase{"surrogate", "\xed\xa0\x80", "$'\\355\\240\\200'", "$'\\355\\240\\200'"}),
    [](const testing::TestParamInfo<QuoteCase> &info) { return info.param.name; });

// A name with a newline and an escape sequence, in each place a name is shown.
const std::string odd = "n\nx\x1b]0;t\a.txt";
// The filter, check and edit message rows spell this form out again instead of using it, because
// their /x belongs inside the closing quote.
const std::string odd_shown = "$'n\\nx\\033]0;t\\a.txt'";

struct ShownCase {
    std::string name;
    std::vector<std::string> args; // ODD at the start stands for the odd name
    std::string out;
    std::string err;
};

void PrintTo(const ShownCase &c, std::ostream *os) { *os << c.name; }

class ShownNames : public testing::TestWithParam<ShownCase> {};

TEST_P(ShownNames, AreEscapedForAPersonAndExactForAProgram) {
    const ShownCase &c = GetParam();
    TempDir dir;
    dir.write(odd, "See [2].\n");
    std::vector<std::string> args = c.args;
    // The parameter is const, so the placeholder is replaced in a copy. "ODD/x" becomes the odd
    // name plus "/x", a path through a regular file, which fails with "Not a directory".
    for (std::string &arg : args)
        if (arg.rfind("ODD", 0) == 0) arg = odd + arg.substr(3);
    Outcome r = run(args, "", -1, dir.path());
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(c.err, r.err);
}

// The null-terminated row adds '\0' as a char; the literal "\0" would append nothing, since it
// reads as an empty C string.
INSTANTIATE_TEST_SUITE_P(
    Names, ShownNames,
    testing::Values(
        ShownCase{"check_finding_is_one_line",
                  {"-c", "ODD"},
                  odd_shown + ":1: [2] is used but never defined\n",
                  ""},
        ShownCase{"list_for_a_program_is_exact", {"-l", "ODD"}, odd + "\n", ""},
        ShownCase{"null_list_is_exact", {"-l", "-z", "ODD"}, odd + '\0', ""},
        ShownCase{"edit_list_is_exact", {"-l", "-i", "ODD"}, odd + "\n", ""},
        ShownCase{"message_of_the_filter",
                  {"ODD/x"},
                  "",
                  "fnrenum: $'n\\nx\\033]0;t\\a.txt/x': Not a directory\n"},
        ShownCase{"message_of_a_mode",
                  {"-c", "ODD/x"},
                  "",
                  "fnrenum: $'n\\nx\\033]0;t\\a.txt/x': Not a directory\n"},
        ShownCase{"message_of_an_edit",
                  {"-i", "ODD/x"},
                  "",
                  "fnrenum: $'n\\nx\\033]0;t\\a.txt/x': Not a directory\n"},
        ShownCase{
            "option_refused",
            {"-\x1b", "ODD"},
            "",
            "fnrenum: unknown option $'-\\033'\nusage: fnrenum [FILE] | fnrenum -c [FILE...] | "
            "fnrenum -l FILE... | fnrenum -i[SUFFIX] FILE...\n"}),
    [](const testing::TestParamInfo<ShownCase> &info) { return info.param.name; });

// On a terminal the listing is for a person: its names are escaped.
TEST(ShownNames, ListOnATerminalIsEscaped) {
    TempDir dir;
    dir.write(odd, "See [2].\n");
    int master, slave;
    ASSERT_EQ(0, openpty(&master, &slave, nullptr, nullptr, nullptr)) << strerror(errno);
    termios t;
    ASSERT_EQ(0, tcgetattr(slave, &t));
    // With output processing on, the terminal could turn "\n" into "\r\n" and the exact comparison
    // below would fail.
    t.c_oflag &= ~OPOST;
    ASSERT_EQ(0, tcsetattr(slave, TCSANOW, &t));
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_LE(0, null);
    pid_t pid = spawn({"-l", odd}, null, slave, null, dir.path());
    close(null);
    // The master side sees the end only when no slave descriptor is left open, so this copy must
    // go before read_to_end.
    close(slave);
    // Reading comes before waitpid, so the program cannot block on a full terminal buffer while
    // the test waits for it.
    std::string got = read_to_end(master);
    int raw = 0;
    ASSERT_EQ(pid, waitpid(pid, &raw, 0));
    EXPECT_EQ(1, decode_status(raw));
    EXPECT_EQ(odd_shown + "\n", got);
    close(master);
}

} // namespace
