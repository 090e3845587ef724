// fnrenum: copies a text with its footnotes renumbered, then lists the footnotes.
#include "check_mode.h"
#include "in_place.h"
#include "options.h"
#include "run_filter.h"
#include "scanner/scanner.h"

#include <cerrno>
#include <cstring>

static int print_help() {
    fputs(help_text, stdout);
    return finish_output();
}

static int print_version() {
    puts("fnrenum " FNRENUM_VERSION);
    return finish_output();
}

// A command line that starts with -c or -i: options, then any number of FILEs.
static int run_mode(int argc, char **argv) {
    int first = read_mode_options(argc, argv);
    // A negative result ends the run with status 2. Otherwise first is the index of the first
    // FILE: with argc 5 and first 3, two files are handed on, starting at argv[3].
    if (first < 0) return 2;
    switch (chosen_mode) {
    case mode_help: return print_help();
    case mode_version: return print_version();
    case mode_check: return check_files(argc - first, argv + first);
    default: return edit_files_in_place(argc - first, argv + first, backup_suffix);
    }
}

int main(int argc, char **argv) {
    int first = 1;
    if (first < argc) {
        if (is_mode_option(argv[first])) return run_mode(argc, argv);
        if (!strcmp(argv[first], "-h") || !strcmp(argv[first], "--help")) return print_help();
        if (!strcmp(argv[first], "--version")) return print_version();
        // Only one argument is tested for options, so after "--" a name such as "-h" is opened as
        // a file, while a lone "-" there still means standard input.
        if (!strcmp(argv[first], "--")) ++first;
    }

    yyin = stdin;
    // With no argument left, first equals argc and yyin stays on standard input.
    if (first < argc && strcmp(argv[first], "-") != 0) {
        yyin = fopen(argv[first], "r");
        if (!yyin) {
            fprintf(stderr, "fnrenum: %s: %s\n", argv[first], strerror(errno));
            return 2;
        }
    }
    return run_filter();
}
