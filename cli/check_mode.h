// The check of each FILE on the command line, each in a process of its own.
#ifndef FNRENUM_CHECK_MODE_H
#define FNRENUM_CHECK_MODE_H

#include "options.h"

// Checks the files in turn, standard input when there are none or for "-"
// before --. Returns 2 when a file could not be read or checked, else 1 when
// anything was reported, else 0.
int check_files(int count, char **names, const run_options &options);

#endif
