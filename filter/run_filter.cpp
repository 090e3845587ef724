#include "filter.h"
#include "output.h"
#include "registry.h"
#include "scanner/scanner.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>
#include <unistd.h>

// Interruptions in a row after which a read or write counts as failed, so that
// a steady stream of signals cannot hold a comparison up for ever.
constexpr int max_interruptions = 64;

static void scan(FILE *in) {
    reset_footnote_registry();
    yylex_destroy();
    yyin = in;
    yylex();
    print_footnotes();
}

int run_filter(FILE *in) {
    // Large reads from a file or pipe; a terminal keeps its lines.
    static char input_buffer[filter_block];
    if (!isatty(fileno(in))) setvbuf(in, input_buffer, _IOFBF, sizeof input_buffer);
    scan(in);
    return finish_output();
}

// A scan whose output is compared with the text it reads: the text's
// descriptor, how many bytes it has given the scan, how much of the output
// has been found equal to it, where a changed text goes (-1 when only the
// verdict counts), and the first failure.
enum compare_state { output_same, output_differs, compare_failed };
static int original_fd;
static off_t original_read;
static off_t compared;
static int changed_fd;
static compare_state state;
static const char *failure_reason;
static bool failure_in_write;

static void fail(const char *reason, bool in_write) {
    if (state == compare_failed) return;
    state = compare_failed;
    failure_reason = reason;
    failure_in_write = in_write;
}

// The scan reads nothing more once its verdict is known or cannot be had.
static ssize_t read_original(void *, char *dest, size_t size) {
    if (state == compare_failed || (state == output_differs && changed_fd < 0)) return 0;
    for (int interrupted = 0;; ++interrupted) {
        ssize_t n = read(original_fd, dest, size);
        if (n >= 0) {
            original_read += n;
            return n;
        }
        if (errno != EINTR || interrupted == max_interruptions) {
            // In the words of the scanner's own refill, which the filter's reads go through.
            fail(errno == EINTR ? strerror(errno) : "input in scanner failed", false);
            return 0;
        }
    }
}

// Up to size bytes of the original at offset at; 0 at its end, -1 after a failure.
static ssize_t read_original_at(char *dest, size_t size, off_t at) {
    for (int interrupted = 0;; ++interrupted) {
        ssize_t n = pread(original_fd, dest, size, at);
        if (n >= 0) return n;
        if (errno != EINTR || interrupted == max_interruptions) {
            fail(strerror(errno), false);
            return -1;
        }
    }
}

static bool write_changed(const char *bytes, size_t size) {
    int interrupted = 0;
    for (size_t done = 0; done < size;) {
        ssize_t n = write(changed_fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR && interrupted++ < max_interruptions) continue;
        if (n <= 0) {
            fail(strerror(n < 0 ? errno : EIO), true);
            return false;
        }
        done += static_cast<size_t>(n);
        interrupted = 0;
    }
    return true;
}

static char original_block[filter_block];

// Whether the output's next bytes equal the original's at compared.
static bool same_as_original(const char *bytes, size_t size) {
    for (size_t done = 0; done < size;) {
        size_t want = size - done < filter_block ? size - done : filter_block;
        ssize_t n = read_original_at(original_block, want, compared + static_cast<off_t>(done));
        if (n <= 0 || memcmp(original_block, bytes + done, static_cast<size_t>(n)) != 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The output so far equals the original's first length bytes: they are
// copied from it, so that they need not have been kept.
static bool copy_original(off_t length) {
    for (off_t at = 0; at < length;) {
        off_t left = length - at;
        size_t want =
            left < static_cast<off_t>(filter_block) ? static_cast<size_t>(left) : filter_block;
        ssize_t n = read_original_at(original_block, want, at);
        if (n == 0) fail("changed while it was being edited", false);
        if (n <= 0 || !write_changed(original_block, static_cast<size_t>(n))) return false;
        at += n;
    }
    return true;
}

// Output is never refused here, so that the scan goes on to its end; a
// failure is kept for the verdict instead.
static ssize_t follow_output(void *, const char *bytes, size_t size) {
    if (state == output_same) {
        if (same_as_original(bytes, size)) {
            compared += static_cast<off_t>(size);
            return static_cast<ssize_t>(size);
        }
        if (state == compare_failed) return static_cast<ssize_t>(size);
        state = output_differs;
        if (changed_fd >= 0 && !copy_original(compared)) return static_cast<ssize_t>(size);
    }
    if (state == output_differs && changed_fd >= 0) write_changed(bytes, size);
    return static_cast<ssize_t>(size);
}

// Runs the filter on input_fd, which must be unread, comparing the output
// with it; the verdict as filter_unless_same gives it.
static int filter_compared(int input_fd, int output_fd) {
    static char input_block[filter_block];
    static char output_block[filter_block];
    FILE *original =
        fopencookie(nullptr, "r", cookie_io_functions_t{read_original, nullptr, nullptr, nullptr});
    FILE *sink =
        fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, follow_output, nullptr, nullptr});
    if (!original || !sink) {
        if (original) fclose(original);
        if (sink) fclose(sink);
        fputs("fnrenum: out of memory\n", stderr);
        return 2;
    }
    setvbuf(original, input_block, _IOFBF, sizeof input_block);
    setvbuf(sink, output_block, _IOFBF, sizeof output_block);
    original_fd = input_fd;
    original_read = 0;
    compared = 0;
    changed_fd = output_fd;
    state = output_same;
    FILE *out = stdout;
    stdout = sink;
    scan(original);
    fflush(sink);
    stdout = out;
    fclose(sink);
    yylex_destroy();
    fclose(original);
    // Output that stops short of what was read is a difference too.
    if (state == output_same && compared < original_read) {
        state = output_differs;
        if (changed_fd >= 0) copy_original(compared);
    }
    if (state == compare_failed) {
        fprintf(stderr, "fnrenum: %s%s\n", failure_in_write ? "write error: " : "", failure_reason);
        return 2;
    }
    return state == output_differs ? 1 : 0;
}

int filter_differs(FILE *in) { return filter_compared(fileno(in), -1); }

int filter_differs(int input_fd) { return filter_compared(input_fd, -1); }

int filter_unless_same(FILE *in, int output_fd) { return filter_compared(fileno(in), output_fd); }

int filter_unless_same(int input_fd, int output_fd) { return filter_compared(input_fd, output_fd); }
