// The filter run on yyin, as the program runs it for one input.
#ifndef FNRENUM_RUN_FILTER_H
#define FNRENUM_RUN_FILTER_H

// Copies yyin to standard output with its footnotes renumbered, then the
// listing; returns the exit status. A failed write ends the process.
int run_filter();

#endif
