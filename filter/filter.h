// The footnote filter as a program runs it: the filter and the check over one
// stream, and the standard output they write to. What lies below, the rules,
// the registry and the scanner, is reached only through these.
#ifndef FNRENUM_FILTER_H
#define FNRENUM_FILTER_H

#include "check.h"

#include <cstddef>
#include <cstdio>

// The filter's reads, and the blocks in which its output is compared and written.
constexpr size_t filter_block = size_t{1} << 17;

// Copies in to standard output with its footnotes renumbered, then the
// listing; returns the exit status. A failed write ends the process. The
// scanner and the registry start afresh, so that one process can filter
// many streams.
int run_filter(FILE *in);

// Runs the filter on in and compares its output with what in holds, byte for
// byte, writing nothing: 1 when they differ, else 0; 2 after a message when
// reading failed. Reading ends at the first difference. in must be unread;
// its descriptor is read directly, and the original is read again by offset,
// so it must be a file that allows that.
int filter_differs(FILE *in);
// The same on a descriptor, unread, that no stream has.
int filter_differs(int input_fd);

// Runs the filter on in as filter_differs does, writing nothing to output_fd
// while the output equals the original; from the first difference on, the
// whole output goes to output_fd, its part before the difference copied from
// the original. Returns 0 when the output equals the original (nothing
// written), 1 when it differs and was written whole, 2 after a message
// ("fnrenum: REASON", or "fnrenum: write error: REASON") when reading or
// writing failed; then output_fd may hold part of the output.
int filter_unless_same(FILE *in, int output_fd);
// The same on a descriptor, unread, that no stream has.
int filter_unless_same(int input_fd, int output_fd);

// Makes stdout a stream on descriptor 1 that, when a write fails, reports
// "fnrenum: write error: REASON" and ends the process with status, so that no
// more input is read for output that cannot be written. Output to a terminal
// goes out line by line, anything else in full blocks, as descriptor 1 is at
// the first call; a later call only changes the status.
void stop_at_failed_write(int status);

// Flushes standard output; 2 after a message when writing failed, else 0.
int finish_output();

#endif
