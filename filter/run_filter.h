// The filter run on yyin, as the program runs it for one input.
#ifndef FNRENUM_RUN_FILTER_H
#define FNRENUM_RUN_FILTER_H

// Copies yyin to standard output with its footnotes renumbered, then the
// listing; returns the exit status.
int run_filter();

// Flushes standard output; 2 after a message when writing failed, else 0.
int finish_output();

#endif
