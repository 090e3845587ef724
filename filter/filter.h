// The footnote filter as a program runs it: the filter and the check over one
// stream, and the standard output they write to. What lies below, the rules,
// the registry and the scanner, is reached only through these.
#ifndef FNRENUM_FILTER_H
#define FNRENUM_FILTER_H

#include "check.h"

#include <cstdio>

// Copies in to standard output with its footnotes renumbered, then the
// listing; returns the exit status. A failed write ends the process. The
// scanner and the registry start afresh, so that one process can filter
// many streams.
int run_filter(FILE *in);

// Runs the filter on in and compares its output with what in holds, byte for
// byte, writing nothing: 1 when they differ, else 0.
int filter_differs(FILE *in);

// Makes stdout a stream on descriptor 1 that, when a write fails, reports
// "fnrenum: write error: REASON" and ends the process with status, so that no
// more input is read for output that cannot be written. Output to a terminal
// goes out line by line, anything else in full blocks, as descriptor 1 is at
// the first call; a later call only changes the status.
void stop_at_failed_write(int status);

// Flushes standard output; 2 after a message when writing failed, else 0.
int finish_output();

#endif
