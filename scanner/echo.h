// Echoing text into an output stream's buffer directly, as the stream's own
// writes would put it there.
//
// May assume: the room that yy_stream_room gives (none where the build takes
// the portable path, or where the stream must see each write), and that
// where there is none every write goes through fwrite.
// May be changed: how the bytes are copied; what reaches the stream and in
// what order must stay what one fwrite of one item per write gives.
#ifndef FNRENUM_SCANNER_ECHO_H
#define FNRENUM_SCANNER_ECHO_H

#include "scanner.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

// Copies n bytes. Most echoed stretches between references are short: those
// are copied by two moves of a fixed size that overlap, instead of a call.
inline void yy_copy(char *to, const char *from, size_t n) {
    if (n > 32) {
        memcpy(to, from, n);
    } else if (n > 16) {
        memcpy(to, from, 16);
        memcpy(to + n - 16, from + n - 16, 16);
    } else if (n >= 8) {
        memcpy(to, from, 8);
        memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        memcpy(to, from, 4);
        memcpy(to + n - 4, from + n - 4, 4);
    } else {
        for (size_t i = 0; i < n; ++i)
            to[i] = from[i];
    }
}

// Writes n bytes to a stream in one step, as one fwrite of one item would.
inline void yy_write(const char *text, size_t n, FILE *stream) {
    if (char *room = yy_stream_room(stream, n)) {
        yy_copy(room, text, n);
        yy_stream_commit(stream, room + n);
    } else {
        fwrite_unlocked(text, n, 1, stream);
    }
}

// Runs up to this long after their first byte are moved as one block of this many bytes.
constexpr size_t yy_short_run = 32;

// A run that the stream's buffer has no room for, or that the stream must
// see, goes through the stream.
[[gnu::noinline]] inline void yy_write_through(const char *text, size_t n, FILE *stream) {
    fwrite_unlocked(text, n, 1, stream);
}

// Writes the n bytes at text (1 to yy_short_run + 1 of them), whose first
// byte is first, where the yy_short_run bytes after the first may be read.
inline void yy_echo_short(FILE *stream, char first, const char *text, size_t n) {
    char *room = yy_stream_room(stream, yy_short_run + 1);
    if (!room) return yy_write_through(text, n, stream);
    *room = first;
    memcpy(room + 1, text + 1, yy_short_run);
    yy_stream_commit(stream, room + n);
}

// Writes the n bytes at text (n at least 1), whose first byte is first: it was
// just stored there, and a wide load over a byte still being stored waits for
// the store. A short run, the commonest between references, is moved whole
// where the bytes readable from text reach that far and the stream's room
// does: no branch on its length, which varies from run to run.
inline void yy_echo_run(FILE *stream, char first, const char *text, size_t n,
                        const char *readable_end) {
    char *room = yy_stream_room(stream, yy_short_run + 1);
    if (!room) return yy_write_through(text, n, stream);
    *room = first;
    if (n <= yy_short_run + 1 && readable_end - (text + 1) >= static_cast<ptrdiff_t>(yy_short_run))
        memcpy(room + 1, text + 1, yy_short_run);
    else if (yy_stream_room(stream, n))
        yy_copy(room + 1, text + 1, n - 1);
    else
        return yy_write_through(text, n, stream);
    yy_stream_commit(stream, room + n);
}

#endif
