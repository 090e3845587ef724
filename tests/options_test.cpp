// The command line around the check and in-place modes: which arguments are
// options, the refusals, the help, and the default command line left as it was.
#include "run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// These tests run the program with many command lines and check its output, its status and the
// files it leaves behind. Tables of cases feed the parameterised tests, and the runs that touch
// files each get a temporary directory of their own. The help and the manual, formatted by groff,
// are searched for the same syntax, and the manual also for messages taken from real runs. The
// last test crosses files named like options with the modes and works out what to expect from the
// arguments instead of a table. usage_line serves both the refusals and the manual check, so the
// two must agree.
const std::string usage_line =
    "usage: fnrenum [FILE] | fnrenum -c [FILE...] | fnrenum -l FILE... | fnrenum -i[SUFFIX] "
    "FILE...\n";

struct OptionCase {
    std::string name;
    std::vector<std::string> args; // run in a directory holding "FILE" and "-n"
    std::string out;               // "HELP" stands for the help text
    std::string err;
    // In the table 0 is success, 1 means that a check had findings or a listing named a file, and
    // 2 is a refusal or a file that could not be read.
    int status;
};

void PrintTo(const OptionCase &c, std::ostream *os) { *os << c.name; }

class Options : public testing::TestWithParam<OptionCase> {};

// "FILE" holds text the filter would change; it must be left as it is.
const std::string file_text = "See [7].\n@footnote\n[7] seven\n";

TEST_P(Options, OutputStatusAndNoFileChanged) {
    const OptionCase &c = GetParam();
    TempDir dir;
    std::string file = dir.write("FILE", file_text);
    dir.write("-n", "[5] [6] file named -n\n");
    // The expected help comes from the program itself, so the HELP rows only prove that the same
    // text is printed; what it says is tested in Help below.
    std::string help = run({"--help"}).out;
    // Every case gets standard input with a number of its own, [4], so a run that reads it by
    // mistake shows up in the output.
    Outcome r = run(c.args, "[4] stdin\n", -1, dir.path());
    EXPECT_EQ(c.out == "HELP" ? help : c.out, r.out);
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ(c.status, r.status);
    // The comparison depends on order as well as on names, and an extra entry such as a backup
    // fails it. The outer parentheses keep the comma inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((std::vector<std::string>{"-n", "FILE"}), dir.entries());
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(file_text, std::string(std::istreambuf_iterator<char>(in), {}));
}

// In the table this message proves that an argument such as -x was taken as a FILE and not as an
// option: an unknown option would give the usage line instead.
std::string missing(const std::string &name) {
    return "fnrenum: " + name + ": No such file or directory\n";
}

// The directory holds a file "-n" but none named "-x", which is why -n is read as a FILE where -x
// is refused. The hint rows probe how near a miss may be: --nall differs from --null in one letter
// and gets a hint, while --lxyz differs from --list in three and gets none. The row for --null
// gives the length 5 because a plain literal would end at the zero byte and lose it.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, Options,
    testing::Values(
        OptionCase{"unknown_option",
                   {"-c", "-x", "FILE"},
                   "",
                   "fnrenum: unknown option '-x'\n" + usage_line,
                   2},
        OptionCase{"unknown_long_option_after_in_place",
                   {"-i", "--backup", "FILE"},
                   "",
                   "fnrenum: unknown option '--backup'\n" + usage_line,
                   2},
        OptionCase{"options_are_not_bundled",
                   {"-c", "-ci", "FILE"},
                   "",
                   "fnrenum: unknown option '-ci'\n" + usage_line,
                   2},
        OptionCase{"check_then_in_place",
                   {"-c", "-i", "FILE"},
                   "",
                   "fnrenum: --check and --in-place cannot be used together\n" + usage_line,
                   2},
        OptionCase{"in_place_then_check",
                   {"--in-place=.bak", "--check", "FILE"},
                   "",
                   "fnrenum: --check and --in-place cannot be used together\n" + usage_line,
                   2},
        OptionCase{"check_then_list",
                   {"-c", "--list", "f"},
                   "",
                   "fnrenum: --check and --list cannot be used together\n" + usage_line,
                   2},
        OptionCase{"list_without_file",
                   {"-l"},
                   "",
                   "fnrenum: --list needs at least one FILE\n" + usage_line,
                   2},
        OptionCase{"null_with_check",
                   {"-c", "-z", "FILE"},
                   "",
                   "fnrenum: --null needs --list\n" + usage_line,
                   2},
        OptionCase{"null_with_in_place_alone",
                   {"-i", "--null", "FILE"},
                   "",
                   "fnrenum: --null needs --list\n" + usage_line,
                   2},
        OptionCase{"in_place_without_file",
                   {"-i.bak"},
                   "",
                   "fnrenum: --in-place needs at least one FILE\n" + usage_line,
                   2},
        OptionCase{"in_place_with_double_dash_only",
                   {"--in-place", "--"},
                   "",
                   "fnrenum: --in-place needs at least one FILE\n" + usage_line,
                   2},
        OptionCase{"help_after_check", {"-c", "--help", "-x"}, "HELP", "", 0},
        OptionCase{"help_after_in_place", {"-i", "-h"}, "HELP", "", 0},
        OptionCase{
            "version_after_in_place", {"-i.bak", "--version", "FILE"}, "fnrenum 0.1.0\n", "", 0},
        OptionCase{"double_dash_then_option_like_file", {"-c", "--", "-x"}, "", missing("-x"), 2},
        OptionCase{"arguments_after_a_file_are_files", {"-c", "FILE", "-x"}, "", missing("-x"), 2},
        OptionCase{"check_reads_standard_input_for_dash",
                   {"-c", "-"},
                   "-:1: [4] is used but never defined\n",
                   "",
                   1},
        OptionCase{"unknown_option_naming_a_file_is_the_first_file",
                   {"-c", "-n", "FILE"},
                   "-n:1: [5] is used but never defined\n-n:1: [6] is used but never defined\n",
                   "",
                   1},
        OptionCase{
            "default_unknown_option", {"-x"}, "", "fnrenum: unknown option '-x'\n" + usage_line, 2},
        OptionCase{"default_unknown_option_naming_a_file_is_read",
                   {"-n"},
                   "[1] [2] file named -n\n",
                   "",
                   0},
        OptionCase{"near_miss_gets_a_hint",
                   {"--chec", "FILE"},
                   "",
                   "fnrenum: unknown option '--chec'; did you mean --check?\n" + usage_line,
                   2},
        OptionCase{"swapped_letters_get_a_hint",
                   {"--chekc", "FILE"},
                   "",
                   "fnrenum: unknown option '--chekc'; did you mean --check?\n" + usage_line,
                   2},
        OptionCase{"a_dash_short_gets_a_hint",
                   {"-list", "FILE"},
                   "",
                   "fnrenum: unknown option '-list'; did you mean --list?\n" + usage_line,
                   2},
        OptionCase{"a_letter_changed_gets_a_hint",
                   {"--nall", "FILE"},
                   "",
                   "fnrenum: unknown option '--nall'; did you mean --null?\n" + usage_line,
                   2},
        OptionCase{"an_abbreviation_with_a_suffix_gets_a_hint",
                   {"--in-plac=.bak", "FILE"},
                   "",
                   "fnrenum: unknown option '--in-plac=.bak'; did you mean --in-place?\n" + usage_line,
                   2},
        OptionCase{"the_shortest_abbreviation_gets_a_hint",
                   {"--v", "FILE"},
                   "",
                   "fnrenum: unknown option '--v'; did you mean --version?\n" + usage_line,
                   2},
        OptionCase{"three_edits_away_is_no_near_miss",
                   {"--lxyz", "FILE"},
                   "",
                   "fnrenum: unknown option '--lxyz'\n" + usage_line,
                   2},
        OptionCase{"no_abbreviation_is_accepted",
                   {"--in", "FILE"},
                   "",
                   "fnrenum: unknown option '--in'; did you mean --in-place?\n" + usage_line,
                   2},
        OptionCase{"long_form_with_a_stray_suffix",
                   {"--in-placeX"},
                   "",
                   "fnrenum: unknown option '--in-placeX'; did you mean --in-place?\n" + usage_line,
                   2},
        OptionCase{"bundle_is_unknown_first_too",
                   {"-ci"},
                   "",
                   "fnrenum: unknown option '-ci'\n" + usage_line,
                   2},
        OptionCase{
            "null_may_come_before_list", {"-z", "-l", "FILE"}, std::string("FILE\0", 5), "", 1},
        OptionCase{"follow_symlinks_needs_in_place",
                   {"-l", "--follow-symlinks", "FILE"},
                   "",
                   "fnrenum: --follow-symlinks needs --in-place\n" + usage_line,
                   2},
        OptionCase{"suffix_directory_needs_the_name",
                   {"-ibak/", "FILE"},
                   "",
                   "fnrenum: a SUFFIX that holds / needs a * for the file's name, as in "
                   "-i'bak/*'\n" +
                       usage_line,
                   2},
        OptionCase{"default_double_dash_then_option_like_file",
                   {"--", "-n"},
                   "[1] [2] file named -n\n",
                   "",
                   0},
        OptionCase{"default_names_the_arguments_it_ignores",
                   {"-", "-c", "-i"},
                   "[1] stdin\n",
                   "fnrenum: ignored '-c' and 1 more: without -c, -l or -i only the first FILE is "
                   "read\n",
                   0}),
    [](const testing::TestParamInfo<OptionCase> &info) { return info.param.name; });

TEST(Help, NamesEveryOptionOnOneScreen) {
    Outcome r = run({"-h"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    for (const char *option : {"-c, --check", "-l, --list", "-z, --null", "-i, --in-place",
                               "--in-place=SUFFIX", "-iSUFFIX", "-h, --help", "--version", "--"})
        EXPECT_NE(std::string::npos, r.out.find(option)) << option;
    size_t lines = 0;
    // start moves to one past each newline found. For "ab\ncd\n" the newlines are at 2 and 5, so
    // the loop counts two lines and leaves start at 6, the size of the text. A last line without
    // its newline would leave start short of the size.
    size_t start = 0;
    for (size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1) {
        ++lines;
        EXPECT_LE(end - start, 80u) << r.out.substr(start, end - start);
    }
    EXPECT_EQ(r.out.size(), start) << "the help ends with a newline";
    // Fewer than 24 lines leaves room for the prompt on a terminal of 24 lines.
    EXPECT_LT(lines, 24u);
    // The long spelling, and a help option that follows a mode, must give the very same text.
    for (const auto &args : std::vector<std::vector<std::string>>{{"--help"}, {"--check", "-h"}})
        EXPECT_EQ(r.out, run(args).out);
}

// The manual as a terminal shows it, its lines long enough that no command
// line breaks and nothing is hyphenated, every run of blanks one space.
std::string formatted_manual() {
#ifdef FNRENUM_GROFF
    // Both ends close when groff is executed. Its standard output stays open, because the
    // descriptor dup2 makes does not carry the close-on-exec flag.
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], STDOUT_FILENO);
        // -P hands an option on to groff's terminal driver: together these three leave out colour
        // escapes and the overstriking for bold and underline, so that the words can be found by a
        // plain search. LL sets the line length and HY=0 turns hyphenation off.
        execl(FNRENUM_GROFF, FNRENUM_GROFF, "-man", "-Tascii", "-P-c", "-P-b", "-P-u", "-rLL=1000n",
              "-rHY=0", FNRENUM_SOURCE_DIR "/doc/fnrenum.1", nullptr);
        // Reached only if groff could not be started. _exit leaves out the exit handlers and the
        // buffered output that the child copied from the test process, and the status 127 makes
        // the parent return "".
        _exit(127);
    }
    // While this process holds the write end, read never reports the end of the data and the loop
    // below would hang.
    close(p[1]);
    std::string text;
    char chunk[4096];
    // The pipe is drained before waitpid, since groff would block on a full pipe if the manual
    // were longer than the pipe holds. After a failed fork there is no writer, so the loop ends at
    // once.
    for (ssize_t n; (n = read(p[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(n));
    close(p[0]);
    int raw = 0;
    // An empty string stands for every failure, from fork to a nonzero status of groff; the
    // callers assert that the text is not empty before they search it.
    if (pid < 0 || waitpid(pid, &raw, 0) != pid || decode_status(raw) != 0) return "";
    std::string collapsed;
    // A blank is kept only after a character that is not one, so "a\n   b" becomes "a b" and
    // blanks at the very start are dropped. The result holds no newline, so a text searched for in
    // it must hold none either.
    for (char c : text)
        if (!isspace(static_cast<unsigned char>(c)))
            collapsed += c;
        else if (!collapsed.empty() && collapsed.back() != ' ')
            collapsed += ' ';
    return collapsed;
#else
    // The tests that need the manual skip themselves in this build before they get here.
    return "";
#endif
}

// tests/names_test.cpp has a different type of the same name; both are in unnamed namespaces, so
// they do not clash. A row whose in_help is false holds text that is looked for in the manual
// alone.
struct ShownCase {
    std::string name;
    std::string text;
    bool in_help;
    bool in_manual;
};

void PrintTo(const ShownCase &c, std::ostream *os) { *os << c.name; }

class Shown : public testing::TestWithParam<ShownCase> {};

TEST_P(Shown, InTheHelpAndTheManual) {
#ifndef FNRENUM_GROFF
    GTEST_SKIP() << "groff is not installed: the manual cannot be formatted";
#endif
    const ShownCase &c = GetParam();
    std::string manual = formatted_manual();
    ASSERT_NE("", manual) << "groff failed on the manual";
    std::string help = run({"--help"}).out;
    // The help is searched as printed, line breaks included, while the blanks of the manual are
    // collapsed. A text expected in both must therefore stand on a single line of the help.
    if (c.in_help) {
        EXPECT_NE(std::string::npos, help.find(c.text)) << help;
    }
    if (c.in_manual) {
        EXPECT_NE(std::string::npos, manual.find(c.text));
    }
}

// The usage row cuts off the final newline, which the collapsed manual cannot contain.
INSTANTIATE_TEST_SUITE_P(
    Modes, Shown,
    testing::Values(ShownCase{"default", "fnrenum [FILE]", true, true},
                    ShownCase{"check", "fnrenum -c|--check [FILE...]", true, true},
                    ShownCase{"list", "fnrenum -l|--list [-z|--null]", true, true},
                    ShownCase{"in_place", "-i[SUFFIX]|--in-place[=SUFFIX] FILE...", true, true},
                    ShownCase{"null_option", "-z, --null", true, true},
                    ShownCase{"follow_symlinks_option", "--follow-symlinks", true, true},
                    ShownCase{"refusals_usage_line", usage_line.substr(0, usage_line.size() - 1),
                              false, true},
                    ShownCase{"listing_example", "xargs -0 -r fnrenum -l -z --", false, true}),
    [](const testing::TestParamInfo<ShownCase> &info) { return info.param.name; });

// A message as the program writes it, run in a directory that holds the files
// named (each one a short text).
struct MessageCase {
    std::string name;
    std::vector<std::string> files;
    std::vector<std::string> args;
};

void PrintTo(const MessageCase &c, std::ostream *os) { *os << c.name; }

class ManualMessage : public testing::TestWithParam<MessageCase> {};

// The manual quotes the first line of standard error whole, so that a message
// changed in the program and not in the manual, or the other way, is caught.
TEST_P(ManualMessage, IsQuotedAsTheProgramWritesIt) {
#ifndef FNRENUM_GROFF
    GTEST_SKIP() << "groff is not installed: the manual cannot be formatted";
#endif
    const MessageCase &c = GetParam();
    TempDir dir;
    for (const std::string &file : c.files)
        dir.write(file, "[1]\n");
    Outcome r = run(c.args, "", -1, dir.path());
    // Only the message itself is compared; a usage line after it is cut off. A file name with a
    // newline does not cut the message short, because the program shows that name escaped. Without
    // a newline, find gives npos and substr keeps the whole text.
    std::string message = r.err.substr(0, r.err.find('\n'));
    ASSERT_NE("", message) << "the program wrote no message";
    std::string manual = formatted_manual();
    ASSERT_NE("", manual) << "groff failed on the manual";
    EXPECT_NE(std::string::npos, manual.find(message)) << message;
}

// Each row sets up just the condition that provokes its message. For instance, "-i.txt" has to
// exist to be both an option and a file, while the name with a newline must not exist, so that
// opening it fails.
INSTANTIATE_TEST_SUITE_P(
    Messages, ManualMessage,
    testing::Values(
        MessageCase{"option_that_is_also_a_file", {"-i.txt", "a.txt"}, {"-l", "-i.txt", "a.txt"}},
        MessageCase{"unknown_option_with_a_hint", {"a.txt"}, {"--chec", "a.txt"}},
        MessageCase{"files_the_filter_ignores", {"c1.txt", "c2.txt"}, {"c1.txt", "c2.txt"}},
        MessageCase{"listing_standard_input", {}, {"-l", "-"}},
        MessageCase{"suffix_with_a_directory_and_no_star", {"a.txt"}, {"-ibak/", "a.txt"}},
        MessageCase{
            "follow_symlinks_without_in_place", {"a.txt"}, {"-c", "--follow-symlinks", "a.txt"}},
        MessageCase{"name_with_a_newline_escaped", {}, {"two\nlines.txt"}},
        MessageCase{"backup_on_a_file_of_the_run",
                    {"notes", "notes.txt"},
                    {"-i.txt", "notes", "notes.txt"}}),
    [](const testing::TestParamInfo<MessageCase> &info) { return info.param.name; });

// A directory whose files are named after every option spelling, given to
// every mode as a glob gives them: no name makes a run write what it was
// not asked to, and no status 0 comes without the work.
const std::vector<std::string> option_names = {"-i.txt",    "-i",     "--in-place", "--in-place=x",
                                               "--version", "--help", "-h",         "-z",
                                               "-c",        "-l",     "-",          "--"};
// Numbers are given in order of appearance, so an edit turns this into "[1] [2]\n" and a file that
// was written can be told from one that was not. Neither number is defined, so a check has
// findings too.
const std::string unrenumbered = "[2] [1]\n";
// The filter turns this into "[1]\n", which differs from the "[1] [2]\n" a file gives, so the
// output tells which input was read.
const std::string stdin_text = "[9]\n";

struct NamedRun {
    std::vector<std::string> mode; // the arguments before the FILEs
    // Must not be empty, and the first name must be one of option_names: the rules below take the
    // front and expect a refusal wherever it spells an option.
    std::vector<std::string> files;
};

// Each argument is quoted, since names and options look alike in a failure message.
std::ostream &operator<<(std::ostream &os, const NamedRun &r) {
    for (const auto *part : {&r.mode, &r.files})
        for (const std::string &arg : *part)
            os << "'" << arg << "' ";
    return os;
}

bool in(const std::vector<std::string> &args, const std::string &arg) {
    return std::find(args.begin(), args.end(), arg) != args.end();
}

// What the run must do: refuse, or read its FILEs, "-" before -- standing for
// standard input.
void expect_only_what_was_asked(const NamedRun &c) {
    TempDir dir;
    for (const std::string &name : c.files)
        dir.write(name, unrenumbered);
    std::vector<std::string> args = c.mode;
    args.insert(args.end(), c.files.begin(), c.files.end());
    Outcome r = run(args, stdin_text, -1, dir.path());
    // Only the short spellings are looked for, so a mode has to be given in that form.
    bool edit = in(c.mode, "-i");
    bool list = in(c.mode, "-l");
    bool check = in(c.mode, "-c");
    bool literal = in(c.mode, "--");
    const std::string &first = c.files.front();
    // An option that is also a file refuses the run: one of the mode's, or,
    // without --, the first name where it spells one.
    std::string refused;
    // The first option of the mode that is also a file is the one named: -l -i with both files
    // present gives '-l'. A "--" in the mode does not lift this, so -c -- with a file "-c" is
    // still refused.
    for (const std::string &arg : c.mode)
        if (arg != "--" && in(c.files, arg) && refused.empty()) refused = arg;
    // "-" and "--" are left out because they have meanings of their own as a first argument:
    // standard input and the end of the options.
    if (refused.empty() && !literal && first != "-" && first != "--") refused = first;
    if (!refused.empty()) {
        EXPECT_EQ(2, r.status) << c;
        EXPECT_NE(std::string::npos, r.err.find("'" + refused + "' is both an option and a file"))
            << c << r.err;
        // A refused run must leave every file alone, so the loop below then expects no edit, not
        // even of the files that are not at fault.
        edit = false;
    }
    // The condition counts as 0 or 1 and so skips a leading "--" that ends the options: {"--",
    // "a.txt"} leaves "a.txt". If the mode already has its own "--", a second one is a FILE and
    // stays.
    std::vector<std::string> operands(c.files.begin() + (!literal && first == "--"), c.files.end());
    // The filter reads standard input for "-" even after --.
    bool reads_stdin = (!literal || !(edit || list || check)) && operands.front() == "-";
    for (const std::string &name : c.files) {
        // A file named "-" lies in the directory as well, but where "-" means standard input that
        // file must stay as it was. The same goes for a file "--" whose name was used up as the
        // end of the options.
        bool is_operand = in(operands, name) && !(reads_stdin && name == "-");
        std::string now = read_file(dir.path() + "/" + name);
        if (edit && is_operand) {
            EXPECT_EQ("[1] [2]\n", now) << c << name;
        } else {
            EXPECT_EQ(unrenumbered, now) << c << name << " changed";
        }
    }
    // One entry for each file given means that nothing was added and nothing removed.
    EXPECT_EQ(c.files.size(), dir.entries().size()) << c << "no backup, no temporary file";
    if (!refused.empty()) return;
    // The order of the branches matters for -l -i: the loop above has checked that the files were
    // edited, and the output and status are then those of a listing.
    if (check) {
        EXPECT_EQ(1, r.status) << c << r.err;
        // Standard input is covered too, because its findings carry the name "-".
        for (const std::string &name : operands)
            EXPECT_NE(std::string::npos, r.out.find(name + ":1: [")) << c << name << " unchecked";
    } else if (list) {
        // Standard input cannot be listed, which gives status 2, yet the other operands must still
        // be listed.
        EXPECT_EQ(reads_stdin ? 2 : 1, r.status) << c << r.err;
        for (const std::string &name : operands) {
            if (reads_stdin && name == "-") continue;
            EXPECT_NE(std::string::npos, r.out.find(name + "\n")) << c << name << " unlisted";
        }
    } else if (edit) {
        // As with a listing, "-" makes the status 2, while the loop above still expects the
        // remaining files to be edited.
        EXPECT_EQ(reads_stdin ? 2 : 0, r.status) << c << r.err;
    } else {
        EXPECT_EQ(0, r.status) << c << r.err;
        // The filter reads only its first operand, so one line is expected however many files the
        // glob gives.
        EXPECT_EQ(reads_stdin ? "[1]\n" : "[1] [2]\n", r.out) << c;
    }
}

TEST(OptionNamedFiles, NoNameMakesARunWriteWhatItWasNotAskedTo) {
    // The empty mode is the plain filter.
    std::vector<std::vector<std::string>> modes = {{}, {"-c"}, {"-l"}, {"-i"}, {"-l", "-i"}};
    for (const auto &[id, entry] : std::map<std::string, std::vector<std::string>>{
             {"check", {"-c", "--"}}, {"list", {"-l", "--"}}})
        modes.push_back(entry); // as the hooks run: tests/hooks_test.cpp reads their entries
    std::vector<std::string> glob = option_names;
    glob.push_back("a.txt");
    // In byte order "-" comes before every longer name that starts with it, so in this arrangement
    // the first FILE is "-".
    std::sort(glob.begin(), glob.end());
    for (const auto &mode : modes) {
        std::vector<std::vector<std::string>> arrangements = {glob};
        // A glob in another collation may give any of them first.
        for (const std::string &name : option_names)
            arrangements.push_back({name, "a.txt"});
        // The sorted glob and the twelve pairs make 13 arrangements. With seven modes, each run as
        // it is and with "--", that is 182 runs.
        for (const auto &files : arrangements) {
            expect_only_what_was_asked({mode, files});
            // The "--" goes into a copy, so that the next arrangement starts from the mode as it
            // was. A mode that already ends in "--" gets no second one, which would count as a
            // FILE.
            std::vector<std::string> with_double_dash = mode;
            if (!in(mode, "--")) with_double_dash.push_back("--");
            expect_only_what_was_asked({with_double_dash, files});
        }
    }
}

} // namespace
