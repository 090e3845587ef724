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

// The ready text of the new number of each old number below
// ready_number_limit met so far, by the old number, so that a reference met
// before costs one table read instead of two; a length of 0 marks an old
// number not met, or whose new number's text is not ready. Its pages, like
// the ready texts', take memory only as far as the numbers met reach.
extern char known_references[ready_number_limit][ready_number_size];

// Writes the text of old_id's new number when it is known; false otherwise,
// and then nothing is written.
inline bool print_known_reference(int32_t old_id) {
    auto i = static_cast<uint32_t>(old_id);
    if (i >= ready_number_limit) return false;
    const char *text = known_references[i];
    auto length = static_cast<unsigned char>(text[ready_number_size - 1]);
    if (!length) return false;
    char *room = yy_stream_room(stdout, ready_number_size);
    if (!room) return false;
    memcpy(room, text, ready_number_size);
    yy_stream_commit(stdout, room + length);
    return true;
}

// Keeps the text of the new number for the old one, where both have a place.
void remember_reference(int32_t old_id, int32_t new_id);

// Forgets every old number remembered, as the registry is emptied.
void forget_references();

#endif
