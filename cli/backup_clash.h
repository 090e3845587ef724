// Whether a backup of -iSUFFIX would land on another FILE of the same run:
// renaming an original there would destroy that file's text before it is edited.
#ifndef FNRENUM_BACKUP_CLASH_H
#define FNRENUM_BACKUP_CLASH_H

#include "options.h"

// Compares the backup of each FILE with every FILE, by the entry each name
// and the file it leads to stand at, and by the file a backup name already
// leads to. Returns true after a message naming both when one clashes.
bool backup_would_replace_a_file(int count, char **names, const run_options &options);

#endif
