#include "run_filter.h"

#include "output.h"
#include "scanner/scanner.h"
#include "standard_output.h"

int run_filter() {
    yylex();
    print_footnotes();
    return finish_output();
}
