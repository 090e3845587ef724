// Where -iSUFFIX keeps the original of a file it replaces.
#ifndef FNRENUM_BACKUP_NAME_H
#define FNRENUM_BACKUP_NAME_H

#include <string>

// The backup of the file named base, as a path from the file's directory:
// base followed by suffix, or, when suffix holds a *, suffix with each *
// standing for base, so that "bak/*" keeps it in the directory bak and
// "old-*" before its name.
std::string backup_name(const std::string &base, const char *suffix);

#endif
