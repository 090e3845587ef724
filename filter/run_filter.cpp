#include "run_filter.h"

#include "output.h"
#include "scanner/scanner.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

// Output to a file or pipe is written in large blocks; a terminal keeps its line buffering.
static char output_buffer[1 << 16];

int finish_output() {
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "fnrenum: write error: %s\n", strerror(errno));
        return 2;
    }
    return 0;
}

int run_filter() {
    if (!isatty(STDOUT_FILENO)) setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
    yylex();
    print_footnotes();
    return finish_output();
}
