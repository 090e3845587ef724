// The command line: the help text, and the leading options that choose a mode.
#ifndef FNRENUM_OPTIONS_H
#define FNRENUM_OPTIONS_H

extern const char help_text[];

// What a command line that starts with a mode option asks for.
enum mode { mode_check, mode_in_place, mode_list, mode_help, mode_version };
extern int chosen_mode;

// Whether -l asks for the names of the files that renumbering changes.
extern bool list_files;

// What ends each name -l writes: a newline, or with -z a NUL byte, which no
// file name holds.
extern char name_terminator;

// The -i suffix for backups; null when none is kept.
extern const char *backup_suffix;

// Whether arg is -c, -l, -i or one of their long forms, which alone leave the
// default command line (one FILE, further arguments ignored).
bool is_mode_option(const char *arg);

// Reads the leading options from argv[1] on and sets chosen_mode; returns
// the index of the first FILE, or -1 after writing a message and a usage
// line to standard error.
int read_mode_options(int argc, char **argv);

#endif
