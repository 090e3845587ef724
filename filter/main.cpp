// fnrenum: copies a text with its footnotes renumbered, then lists the footnotes.
#include "run_filter.h"
#include "scanner/scanner.h"

#include <cerrno>
#include <cstring>

static const char usage[] =
    "usage: fnrenum [FILE]\n"
    "Copy FILE, or standard input when FILE is absent or -, to standard output with\n"
    "footnote references [N] renumbered 1, 2, 3, ... in order of first use. The\n"
    "definitions that follow an @footnote line are collected and listed at the end.\n";

int main(int argc, char **argv) {
    int first = 1;
    if (first < argc) {
        if (!strcmp(argv[first], "-h") || !strcmp(argv[first], "--help")) {
            fputs(usage, stdout);
            return finish_output();
        }
        if (!strcmp(argv[first], "--version")) {
            puts("fnrenum " FNRENUM_VERSION);
            return finish_output();
        }
        if (!strcmp(argv[first], "--")) ++first;
    }

    yyin = stdin;
    if (first < argc && strcmp(argv[first], "-") != 0) {
        yyin = fopen(argv[first], "r");
        if (!yyin) {
            fprintf(stderr, "fnrenum: %s: %s\n", argv[first], strerror(errno));
            return 2;
        }
    }
    return run_filter();
}
