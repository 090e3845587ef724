// The check of each FILE on the command line, each in a process of its own.
#ifndef FNRENUM_CHECK_MODE_H
#define FNRENUM_CHECK_MODE_H

// Checks the files in turn, standard input for "-" or when there are none.
// Returns 2 when a file could not be read or checked, else 1 when anything
// was reported, else 0.
int check_files(int count, char **names);

#endif
