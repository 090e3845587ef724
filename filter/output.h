// What the filter writes to standard output besides echoed text.
#ifndef FNRENUM_OUTPUT_H
#define FNRENUM_OUTPUT_H

#include "scanner/scanner.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

// Old numbers below this whose new number is below it too have the text of
// their new number kept, made the first time the old number is met.
constexpr uint32_t known_reference_limit = 100000;

// "[n]" of the new number of each such old number met so far, by the old
// number: at most seven bytes, with the length in the eighth, written with
// one copy, so that a reference met before costs one table read. A length of
// 0 marks an old number not met. Its pages take memory only as far as the
// old numbers met reach.
constexpr size_t known_reference_size = 8;
extern char known_references[known_reference_limit][known_reference_size];

// Writes the text of old_id's new number when it is kept and the stream has
// room for it; false otherwise, and then nothing is written.
inline bool print_known_reference(int32_t old_id) {
    auto i = static_cast<uint32_t>(old_id);
    if (i >= known_reference_limit) return false;
    const char *text = known_references[i];
    auto length = static_cast<unsigned char>(text[known_reference_size - 1]);
    if (!length) return false;
    char *room = yy_stream_room(stdout, known_reference_size);
    if (!room) return false;
    memcpy(room, text, known_reference_size);
    yy_stream_commit(stdout, room + length);
    return true;
}

// Writes "[n]" of new_id, the new number of old_id, and keeps the text for
// old_id where both have a place; new numbers are positive.
void print_reference(int32_t old_id, int32_t new_id);

// Forgets every old number kept, as the registry is emptied.
void forget_references();

// Writes one "[n]text" line per new number that has a place in the table.
void print_footnotes();

#endif
