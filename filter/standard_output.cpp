#include "filter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>

static char output_buffer[1 << 16];
static int failed_write_status;

static ssize_t write_or_end(void *, const char *bytes, size_t size) {
    for (size_t done = 0; done < size;) {
        ssize_t n = write(STDOUT_FILENO, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        // An output that another program made non-blocking is waited on
        // until it takes the bytes.
        if (n < 0 && errno == EAGAIN) {
            pollfd writable{STDOUT_FILENO, POLLOUT, 0};
            poll(&writable, 1, -1);
            continue;
        }
        if (n <= 0) {
            fprintf(stderr, "fnrenum: write error: %s\n", strerror(n < 0 ? errno : EIO));
            // Not exit: that would flush this stream again from inside its own write.
            _exit(failed_write_status);
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(size);
}

void stop_at_failed_write(int status) {
    static FILE *out;
    failed_write_status = status;
    if (out) return;
    out = fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, write_or_end, nullptr, nullptr});
    if (!out) return;
    setvbuf(out, output_buffer, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, sizeof output_buffer);
    // Bytes still held by the old stream must go out ahead of those written through the new one.
    fflush(stdout);
    stdout = out;
}

int finish_output() {
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "fnrenum: write error: %s\n", strerror(errno));
        return 2;
    }
    return 0;
}
