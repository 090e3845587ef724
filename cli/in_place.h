// Editing files in place: each FILE is replaced by its filtered text, or left
// alone, so that its path always holds either the whole old or the whole new text.
#ifndef FNRENUM_IN_PLACE_H
#define FNRENUM_IN_PLACE_H

#include "options.h"

#include <sys/types.h>

// The new texts that a batch holds, in bytes, beyond which it is installed,
// so that the disk it takes beyond the files' own is at most this and the
// largest text.
constexpr off_t max_batch_bytes = 16 << 20;

// Edits the files in turn, keeping each replaced original as its backup when
// the options give a suffix, and writing the name of each file replaced when
// they ask for a list. Returns 2 when any failed, else 1 when a list is asked
// for and any was replaced, else 0. A signal that ends a program stops the
// work at its next step and then ends the program by that signal.
int edit_files_in_place(int count, char **names, const run_options &options);

#endif
