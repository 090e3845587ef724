#include "filter.h"
#include "output.h"
#include "scanner/scanner.h"

int run_filter(FILE *in) {
    yyin = in;
    yylex();
    print_footnotes();
    return finish_output();
}
