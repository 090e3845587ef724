// Refilling the current buffer from yyin when the scan runs out of data.
#include "internal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

// Grows the array until the carried text leaves room to read into; only an
// array the scanner owns can grow, and its size stays a positive int.
static int64_t make_room(yy_buffer_state *b, int carried) {
    int64_t room = static_cast<int64_t>(b->size) - carried - 1;
    while (room <= 0) {
        ptrdiff_t scan_offset = yy_c_buf_p - b->chars;
        if (!b->owns_chars || b->size == 0)
            yy_fatal_error("fatal error - scanner input buffer overflow");
        uint64_t new_size = b->size < (1u << 30) ? uint64_t{b->size} * 2 : b->size + b->size / 8;
        if (new_size > INT_MAX) yy_fatal_error("fatal error - scanner input buffer overflow");
        auto *grown = static_cast<char *>(yyrealloc(b->chars, new_size + 2));
        if (!grown) yy_fatal_error("fatal error - scanner input buffer overflow");
        b->chars = grown;
        b->size = static_cast<uint32_t>(new_size);
        yy_c_buf_p = grown + scan_offset;
        room = static_cast<int64_t>(b->size) - carried - 1;
    }
    return room;
}

// A terminal delivers one line, newline included, or as much of it as fits.
static int read_line(char *dest, int room) {
    int n = 0;
    int c = '*';
    while (n < room && (c = getc(yyin)) != EOF && c != '\n')
        dest[n++] = static_cast<char>(c);
    if (c == '\n') dest[n++] = '\n';
    if (c == EOF && ferror(yyin)) yy_fatal_error("input in scanner failed");
    return n;
}

// Anything else delivers a block; a read interrupted before any byte arrived is retried.
static int read_block(char *dest, int room) {
    size_t n;
    errno = 0;
    while ((n = fread(dest, 1, room, yyin)) == 0 && ferror(yyin)) {
        if (errno != EINTR) yy_fatal_error("input in scanner failed");
        errno = 0;
        clearerr(yyin);
    }
    // A short read cut off by an interruption must not leave an error behind
    // for the next refill to take for a read failure.
    if (n > 0 && errno == EINTR && ferror(yyin)) clearerr(yyin);
    return static_cast<int>(n);
}

int yy_get_next_buffer() {
    yy_buffer_state *b = yy_current_buffer();
    if (yy_c_buf_p > b->chars + yy_n_chars + 1)
        yy_fatal_error("fatal scanner internal error--end of buffer missed");
    if (!b->may_refill) return yy_c_buf_p - yytext == 1 ? refill_end_of_file : refill_last_match;

    int carried = static_cast<int>(yy_c_buf_p - yytext - 1);
    // A long token already at the front stays there: no copy for every read.
    if (yytext != b->chars) memmove(b->chars, yytext, carried);

    // With no stream there is nothing to read, and so no room to make.
    if (b->status == status_eof_pending || !yyin) {
        yy_n_chars = b->n_read = 0;
    } else {
        int room = static_cast<int>(std::min<int64_t>(make_room(b, carried), max_read_size));
        char *dest = b->chars + carried;
        if (b->interactive)
            yy_n_chars = read_line(dest, room);
        else
            yy_n_chars = read_block(dest, room);
        b->n_read = yy_n_chars;
    }

    int result = refill_continue;
    if (yy_n_chars == 0 && carried == 0) {
        result = refill_end_of_file;
        yyrestart(yyin);
    } else if (yy_n_chars == 0) {
        result = refill_last_match;
        b->status = status_eof_pending;
    }

    yy_n_chars += carried;
    b->chars[yy_n_chars] = '\0';
    b->chars[yy_n_chars + 1] = '\0';
    yytext = b->chars;
    return result;
}
