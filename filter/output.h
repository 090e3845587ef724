// What the filter writes to standard output besides echoed text.
#ifndef FNRENUM_OUTPUT_H
#define FNRENUM_OUTPUT_H

#include "scanner/scanner.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

// New numbers below this have their text made once, the first time printed.
constexpr uint32_t ready_number_limit = 100000;

// "[n]" of each new number below ready_number_limit, up to ready_numbers_made:
// at most seven bytes, with the length in the eighth, written with one copy.
// Its pages take memory only as far as the numbers printed reach.
constexpr size_t ready_number_size = 8;
extern char ready_numbers[ready_number_limit][ready_number_size];
extern uint32_t ready_numbers_made;

// print_fn_number for a number whose text is not ready or has no room.
void print_fn_number_slowly(uint32_t value);

// Writes "[n]" to standard output; new numbers are positive. A text made
// before goes into the stream's buffer with one copy.
inline void print_fn_number(int32_t n) {
    auto value = static_cast<uint32_t>(n);
    FILE *out = stdout;
    if (value < ready_numbers_made) {
        if (char *room = yy_stream_room(out, ready_number_size)) {
            const char *text = ready_numbers[value];
            memcpy(room, text, ready_number_size);
            yy_stream_commit(out, room + text[ready_number_size - 1]);
            return;
        }
    }
    print_fn_number_slowly(value);
}

// Writes one "[n]text" line per new number that has a place in the table.
void print_footnotes();

#endif
