/* Counts the footnote references of a text and the definitions in its
 * footnote section: the scanner's own rules, with actions of this program's
 * own, built against the installed header and library. */
#include <fnrenum/scanner.h>

#include <stdio.h>

static long references;
static long definitions;

int yy_rule_action(int rule) {
    switch (rule) {
    case 1: ++references; break;
    case 2:
        yy_echo();
        yy_begin(FN_LIST);
        break;
    case 3:
        ++definitions;
        yy_begin(FN_TEXT);
        break;
    case 5:
        if (yy_start_condition() == FN_TEXT) yy_begin(FN_LIST);
        break;
    }
    return 0;
}

int main(int argc, char **argv) {
    yyin = argc > 1 ? fopen(argv[1], "r") : stdin;
    if (!yyin) {
        perror(argv[1]);
        return 2;
    }
    /* The text itself is not wanted, only the marker line. */
    yyout = fopen("/dev/null", "w");
    yylex();
    yylex_destroy();
    printf("%ld references, %ld definitions\n", references, definitions);
    return 0;
}
