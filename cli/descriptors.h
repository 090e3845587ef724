// The descriptors a process has: how many more it may open, and closing all
// but the few it keeps.
#ifndef FNRENUM_DESCRIPTORS_H
#define FNRENUM_DESCRIPTORS_H

#include <cstddef>

// How many more descriptors the process may open now: its limit less those
// open, 0 when that cannot be told.
size_t free_descriptors();

// Closes every descriptor from first up, except keep (-1 for none).
void close_descriptors_from(int first, int keep);

#endif
