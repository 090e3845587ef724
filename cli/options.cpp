/*
 * Turns the argument vector into a run_options, or into a refusal on standard error. read_options
 * walks the arguments from the left, has option_of classify each one, and stops at the first that
 * is not an option. Combinations are judged partly inside that loop and partly after it, once
 * everything has been seen; only then is the mode chosen. Refusals go through refuse, which adds
 * the usage line and returns the false that read_options passes on. The backup suffix stored in
 * the result points into argv, so argv must outlive it.
 */
#include "options.h"

#include "quote.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

// Fits one screen: fewer than 24 lines of at most 80 columns.
const char help_text[] =
    "usage: fnrenum [FILE]\n"
    "       fnrenum -c|--check [FILE...]\n"
    "       fnrenum [-l|--list [-z|--null]] -i[SUFFIX]|--in-place[=SUFFIX] FILE...\n"
    "       fnrenum -l|--list [-z|--null] FILE...\n"
    "Copy FILE, or standard input when FILE is absent or -, to standard output with\n"
    "footnote references [N] renumbered 1, 2, 3, ... in order of first use. The\n"
    "definitions that follow an @footnote line are collected and listed at the end.\n"
    "  -c, --check        write no text; report each footnote problem as\n"
    "                     NAME:LINE: message (- names standard input)\n"
    "  -l, --list         write only the name of each FILE renumbering would change\n"
    "                     (with -i, of each FILE replaced), one a line\n"
    "  -z, --null         with -l, end each name with a NUL byte instead of a newline\n"
    "  -i, --in-place     replace each FILE that filtering changes with its new text\n"
    "  -iSUFFIX, --in-place=SUFFIX\n"
    "                     keep each original as FILE followed by SUFFIX; a * in it\n"
    "                     is the FILE's base name, and bak/* keeps it in bak\n"
    "      --follow-symlinks\n"
    "                     with -i, edit a link's target instead of refusing the link\n"
    "  -h, --help         print this help\n"
    "      --version      print the version\n"
    "  --                 end the options; after it -c, -l and -i take - as a file\n"
    "An option that is also a file's name is refused: put -- before the FILEs.\n"
    "Exit status: 0 success, 1 problems (-c) or files listed (-l), 2 trouble.\n";

static const char usage_line[] =
    "usage: fnrenum [FILE] | fnrenum -c [FILE...] | fnrenum -l FILE... | fnrenum -i[SUFFIX] "
    "FILE...\n";

// An array rather than a pointer, so that sizeof gives option_of its length, counting the NUL.
static const char in_place_long[] = "--in-place";

// The long options, which a near miss is compared with for a hint.
static const char *const long_options[] = {"--check",           "--list", "--null",   "--in-place",
                                           "--follow-symlinks", "--help", "--version"};

enum class option { none, check, list, null, in_place, follow_symlinks, help, version };

static bool is(const char *arg, const char *short_form, const char *long_form) {
    return (short_form && !strcmp(arg, short_form)) || !strcmp(arg, long_form);
}

// The option arg spells, and for -i its suffix ("" for none).
static option option_of(const char *arg, const char **suffix) {
    if (is(arg, "-c", "--check")) return option::check;
    if (is(arg, "-l", "--list")) return option::list;
    if (is(arg, "-z", "--null")) return option::null;
    if (is(arg, nullptr, "--follow-symlinks")) return option::follow_symlinks;
    if (is(arg, "-h", "--help")) return option::help;
    if (is(arg, nullptr, "--version")) return option::version;
    size_t length = sizeof in_place_long - 1;
    // Whatever follows -i is its suffix, so -i.bak gives ".bak" and -il gives "l", not -i with -l.
    // The long form takes a suffix only after =, which leaves --in-places as option::none.
    if (!strncmp(arg, "-i", 2))
        *suffix = arg + 2;
    else if (!strncmp(arg, in_place_long, length) && arg[length] == '\0')
        *suffix = arg + length;
    else if (!strncmp(arg, in_place_long, length) && arg[length] == '=')
        *suffix = arg + length + 1;
    else
        return option::none;
    return option::in_place;
}

// Counts the insertions, deletions and substitutions that turn a into b, keeping two rows of the
// usual table. After round i, row[j] is the distance from the first i characters of a to the first
// j of b. Two swapped letters cost 2, as from --chekc to --check.
static size_t edit_distance(const std::string &a, const std::string &b) {
    std::string::size_type n = b.size();
    std::basic_string<size_t> row(n + 1, 0), next(n + 1, 0);
    for (size_t j = 0; j <= n; ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        next[0] = i;
        for (size_t j = 1; j <= n; ++j) {
            size_t substitute = row[j - 1] + (a[i - 1] != b[j - 1]);
            size_t shortest = row[j] + 1 < next[j - 1] + 1 ? row[j] + 1 : next[j - 1] + 1;
            next[j] = substitute < shortest ? substitute : shortest;
        }
        row.swap(next);
    }
    return row[n];
}

// The long option that arg nearly spells, if any: one it abbreviates, or one
// at most two edits away. An abbreviation is never taken for the option.
static const char *near_miss(const char *arg) {
    std::string given = arg;
    // A value after = would count as edits, so --in-plce=.bak is compared as --in-plce. Without an
    // = find gives npos and the whole argument is kept.
    given = given.substr(0, given.find('='));
    // An argument such as --=x is cut to --, which begins every long option and would otherwise
    // hint at the first in the table.
    if (given.size() < 3) return nullptr;
    // Abbreviations are tried against the whole table before any distance is measured, and the
    // first match in table order wins: --in gives --in-place.
    for (const char *candidate : long_options)
        if (!strncmp(candidate, given.c_str(), given.size())) return candidate;
    for (const char *candidate : long_options)
        if (edit_distance(given, candidate) <= 2) return candidate;
    return nullptr;
}

// lstat does not follow links, so a symbolic link whose target is missing still counts as a file
// of that name.
static bool names_a_file(const char *arg) {
    struct stat st;
    return lstat(arg, &st) == 0;
}

// Ends a refusal whose message has been written.
static bool usage_error() {
    fputs(usage_line, stderr);
    return false;
}

static bool refuse(const std::string &message) {
    fprintf(stderr, "fnrenum: %s\n", message.c_str());
    return usage_error();
}

static bool refuse_unknown(const char *arg) {
    std::string message = "unknown option " + quoted_name(arg);
    if (const char *hint = near_miss(arg))
        message.append("; did you mean ").append(hint).append("?");
    return refuse(message);
}

// The filter reads one FILE; the rest are named, so that none is dropped unseen.
static void report_ignored(int argc, char **argv, int first) {
    // For "fnrenum a b c" argc is 4 and first is 1, so 2 are ignored, told as 'b' and 1 more. With
    // no FILE at all the count is -1, and nothing is said.
    int ignored = argc - first - 1;
    if (ignored <= 0) return;
    std::string more = ignored > 1 ? " and " + std::to_string(ignored - 1) + " more" : "";
    fprintf(stderr, "fnrenum: ignored %s%s: without -c, -l or -i only the first FILE is read\n",
            quoted_name(argv[first + 1]).c_str(), more.c_str());
}

// Fields that no option sets keep the defaults from run_options. Help and version return from
// inside the loop, so the checks after it do not apply to them.
bool read_options(int argc, char **argv, run_options &options) {
    bool check = false;
    bool in_place = false;
    int i = 1;
    for (; i < argc; ++i) {
        const char *arg = argv[i];
        if (!strcmp(arg, "--")) {
            options.after_double_dash = true;
            ++i;
            break;
        }
        // A lone - stands for standard input and so ends the options as a file name does. Options
        // placed after the first FILE are therefore taken as FILEs.
        if (arg[0] != '-' || arg[1] == '\0') break;
        const char *suffix = nullptr;
        option met = option_of(arg, &suffix);
        // This test must come before the refusal below it: an existing file named -notes is read
        // as the first FILE, while the same spelling without a file is an unknown option.
        if (met == option::none && names_a_file(arg)) break;
        if (met == option::none) return refuse_unknown(arg);
        if (names_a_file(arg))
            return refuse(quoted_name(arg) +
                          " is both an option and a file; put -- before the file names, or write " +
                          shown_name(std::string("./") + arg));
        switch (met) {
        case option::check: check = true; break;
        case option::list: options.list = true; break;
        case option::null: options.name_terminator = '\0'; break;
        case option::follow_symlinks: options.follow_symlinks = true; break;
        case option::in_place:
            in_place = true;
            // An empty suffix becomes null, so -i and --in-place= both mean no backup. The last
            // one given counts: -i.bak -i keeps none.
            options.backup_suffix = *suffix ? suffix : nullptr;
            break;
        case option::help: options.mode = run_mode::help; return true;
        case option::version: options.mode = run_mode::version; return true;
        case option::none: break;
        }
        // Tested after each option, so the clash is found in either order, at the second of the
        // two.
        if (check && (in_place || options.list))
            return refuse(std::string("--check and ") + (in_place ? "--in-place" : "--list") +
                          " cannot be used together");
    }
    // Past the -- if there was one; equal to argc when no FILE was given.
    options.first_file = i;
    // Only names are ended: -z with nothing to list is a mistake, not a no-op.
    if (options.name_terminator == '\0' && !options.list) return refuse("--null needs --list");
    if (options.follow_symlinks && !in_place) return refuse("--follow-symlinks needs --in-place");
    if (options.backup_suffix && strchr(options.backup_suffix, '/') &&
        !strchr(options.backup_suffix, '*'))
        return refuse("a SUFFIX that holds / needs a * for the file's name, as in -i'bak/*'");
    // Check and filter are left out because they fall back on standard input.
    if ((in_place || options.list) && i == argc)
        return refuse(std::string(in_place ? "--in-place" : "--list") + " needs at least one FILE");
    // In-place is tested before list because -l with -i is still an edit; options.list stays set
    // to ask for the names as well.
    options.mode = in_place       ? run_mode::in_place
                   : options.list ? run_mode::list
                   : check        ? run_mode::check
                                  : run_mode::filter;
    // Only a notice: the run goes on with the first FILE.
    if (options.mode == run_mode::filter) report_ignored(argc, argv, i);
    return true;
}
