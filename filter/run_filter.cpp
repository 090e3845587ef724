#include "filter.h"
#include "output.h"
#include "registry.h"
#include "scanner/scanner.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

static void scan(FILE *in) {
    reset_footnote_registry();
    yylex_destroy();
    yyin = in;
    yylex();
    print_footnotes();
}

int run_filter(FILE *in) {
    // Large reads from a file or pipe; a terminal keeps its lines.
    static char input_buffer[1 << 17];
    if (!isatty(fileno(in))) setvbuf(in, input_buffer, _IOFBF, sizeof input_buffer);
    scan(in);
    return finish_output();
}

// The input's own descriptor, how much of the output has been compared with
// it, and whether a difference has been seen.
static int compared_fd;
static off_t compared;
static bool difference_seen;

static ssize_t compare_output(void *, const char *bytes, size_t size) {
    static char original[1 << 16];
    for (size_t done = 0; done < size && !difference_seen;) {
        size_t want = size - done < sizeof original ? size - done : sizeof original;
        ssize_t n = pread(compared_fd, original, want, compared + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            fprintf(stderr, "fnrenum: %s\n", strerror(errno));
            _exit(2);
        }
        difference_seen = n == 0 || memcmp(original, bytes + done, static_cast<size_t>(n)) != 0;
        done += static_cast<size_t>(n);
    }
    compared += static_cast<off_t>(size);
    return static_cast<ssize_t>(size);
}

int filter_differs(FILE *in) {
    static char buffer[1 << 16];
    FILE *sink =
        fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, compare_output, nullptr, nullptr});
    if (!sink) {
        fputs("fnrenum: out of memory\n", stderr);
        return 2;
    }
    setvbuf(sink, buffer, _IOFBF, sizeof buffer);
    compared_fd = fileno(in);
    compared = 0;
    difference_seen = false;
    FILE *out = stdout;
    stdout = sink;
    scan(in);
    fflush(sink);
    stdout = out;
    fclose(sink);
    yylex_destroy();
    struct stat st;
    if (fstat(compared_fd, &st) == 0 && st.st_size != compared) difference_seen = true;
    return difference_seen ? 1 : 0;
}
