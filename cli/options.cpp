/*
 * Turns the leading arguments into a mode and the settings that go with it, kept in globals.
 * read_mode_options walks argv from 1, records each option as it meets it, and stops at the first
 * FILE, after --, or at once for help and version. Combinations are then checked, and chosen_mode
 * is set only when the command line is accepted; after -1 the other globals may already have
 * changed.
 */
#include "options.h"

#include <cstdio>
#include <cstring>

// Fits one screen: fewer than 24 lines of at most 80 columns.
const char help_text[] =
    "usage: fnrenum [FILE]\n"
    "       fnrenum -c|--check [FILE...]\n"
    "       fnrenum [-l|--list [-z|--null]] -i[SUFFIX]|--in-place[=SUFFIX] FILE...\n"
    "       fnrenum -l|--list [-z|--null] FILE...\n"
    "Copy FILE, or standard input when FILE is absent or -, to standard output with\n"
    "footnote references [N] renumbered 1, 2, 3, ... in order of first use. The\n"
    "definitions that follow an @footnote line are collected and listed at the end.\n"
    "\n"
    "  -c, --check        write no text; report each footnote problem as\n"
    "                     NAME:LINE: message (- names standard input)\n"
    "  -l, --list         write only the name of each FILE renumbering would change\n"
    "                     (with -i, of each FILE replaced), one a line\n"
    "  -z, --null         with -l, end each name with a NUL byte instead of a newline\n"
    "  -i, --in-place     replace each FILE that filtering changes with its new text\n"
    "  -iSUFFIX, --in-place=SUFFIX\n"
    "                     the same, first keeping each original it replaces as\n"
    "                     FILE followed by SUFFIX\n"
    "  -h, --help         print this help\n"
    "      --version      print the version\n"
    "  --                 end the options\n"
    "Options come before the files. Each FILE of -c, -l and -i is read on its own.\n"
    "Exit status: 0 success, 1 problems reported by -c or files listed by -l,\n"
    "2 trouble (an unreadable file, a failed write or edit, a bad option).\n";

static const char usage_line[] =
    "usage: fnrenum [FILE] | fnrenum -c [FILE...] | fnrenum -l FILE... | fnrenum -i[SUFFIX] "
    "FILE...\n";

int chosen_mode;
bool list_files;
char name_terminator = '\n';
const char *backup_suffix;

static const char in_place_long[] = "--in-place";

static bool is_check_option(const char *arg) {
    return !strcmp(arg, "-c") || !strcmp(arg, "--check");
}

// The backup suffix an in-place option gives, "" for none; null for any other argument.
static const char *in_place_suffix(const char *arg) {
    // All that follows -i is the suffix, so short options cannot be joined: -il means the suffix
    // l, not -i with -l.
    if (!strncmp(arg, "-i", 2)) return arg + 2;
    size_t length = sizeof in_place_long - 1;
    if (strncmp(arg, in_place_long, length)) return nullptr;
    // Points at the closing NUL, which makes an empty suffix rather than null. With =, the suffix
    // starts one further: at index 11 for --in-place=.bak.
    if (arg[length] == '\0') return arg + length;
    return arg[length] == '=' ? arg + length + 1 : nullptr;
}

static bool is_list_option(const char *arg) { return !strcmp(arg, "-l") || !strcmp(arg, "--list"); }

static bool is_null_option(const char *arg) { return !strcmp(arg, "-z") || !strcmp(arg, "--null"); }

bool is_mode_option(const char *arg) {
    // The pointer is tested, not its text, so a plain -i with its empty suffix counts too.
    return is_check_option(arg) || is_list_option(arg) || in_place_suffix(arg);
}

// Ends a refusal whose message has been written.
static int usage_error() {
    fputs(usage_line, stderr);
    return -1;
}

int read_mode_options(int argc, char **argv) {
    bool check = false;
    bool in_place = false;
    int i = 1;
    for (; i < argc; ++i) {
        const char *arg = argv[i];
        const char *suffix = in_place_suffix(arg);
        if (is_check_option(arg)) {
            check = true;
        } else if (is_list_option(arg)) {
            list_files = true;
        } else if (is_null_option(arg)) {
            name_terminator = '\0';
        } else if (suffix) {
            in_place = true;
            // The last -i decides: -i.bak followed by -i keeps no backup. The suffix points into
            // argv and is not copied.
            backup_suffix = *suffix ? suffix : nullptr;
        } else if (!strcmp(arg, "-h") || !strcmp(arg, "--help")) {
            chosen_mode = mode_help;
            // Returns before the checks below the loop, so -l -h prints help although no FILE is
            // given.
            return i;
        } else if (!strcmp(arg, "--version")) {
            chosen_mode = mode_version;
            return i;
        } else if (!strcmp(arg, "--")) {
            // Steps past the -- so that i is the index of the first FILE: for -l -- -x it returns
            // 3, and -x is a file name.
            ++i;
            break;
        } else if (arg[0] == '-' && arg[1] != '\0') {
            // A lone - does not come here; it counts as a FILE and ends the options.
            fprintf(stderr, "fnrenum: unknown option '%s'\n", arg);
            return usage_error();
        } else {
            break;
        }
        // Tested after each option, so a clash is reported before any later argument is looked at,
        // even a -h.
        if (check && (in_place || list_files)) {
            fprintf(stderr, "fnrenum: --check and %s cannot be used together\n",
                    in_place ? "--in-place" : "--list");
            return usage_error();
        }
    }
    // Only names are ended: -z with nothing to list is a mistake, not a no-op.
    if (name_terminator == '\0' && !list_files) {
        fputs("fnrenum: --null needs --list\n", stderr);
        return usage_error();
    }
    // A bare -c passes, as its FILEs are optional. An i equal to argc means that nothing follows
    // the options.
    if ((in_place || list_files) && i == argc) {
        fprintf(stderr, "fnrenum: %s needs at least one FILE\n",
                in_place ? "--in-place" : "--list");
        return usage_error();
    }
    // In-place comes first because -l may go with it: the mode is then mode_in_place, and
    // list_files alone asks for the names.
    chosen_mode = in_place ? mode_in_place : list_files ? mode_list : mode_check;
    return i;
}
