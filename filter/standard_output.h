// The program's standard output: full blocks to a file or pipe, lines to a
// terminal, and the end of the program at the first write that fails.
#ifndef FNRENUM_STANDARD_OUTPUT_H
#define FNRENUM_STANDARD_OUTPUT_H

// Makes stdout a stream on descriptor 1 that, when a write fails, reports
// "fnrenum: write error: REASON" and ends the process with status, so that no
// more input is read for output that cannot be written.
void stop_at_failed_write(int status);

// Flushes standard output; 2 after a message when writing failed, else 0.
int finish_output();

#endif
