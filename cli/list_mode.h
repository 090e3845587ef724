// Listing mode: the names of the files that renumbering would change.
#ifndef FNRENUM_LIST_MODE_H
#define FNRENUM_LIST_MODE_H

#include "options.h"

// Writes the name of each file whose filtered text differs from its text, one
// a line, and nothing else. Returns 2 when a file could not be read or
// compared, else 1 when any was listed, else 0.
int list_changed_files(int count, char **names, const run_options &options);

#endif
