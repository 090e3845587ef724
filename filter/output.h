// What the filter writes to standard output besides echoed text.
#ifndef FNRENUM_OUTPUT_H
#define FNRENUM_OUTPUT_H

#include <cstdint>

// Writes "[n]" to standard output; new numbers are positive.
void print_fn_number(int32_t n);

// Writes one "[n]text" line per new number that has a place in the table.
void print_footnotes();

#endif
