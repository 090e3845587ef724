// The command line: the help text, and the options read into one value that
// the chosen mode is given.
#ifndef FNRENUM_OPTIONS_H
#define FNRENUM_OPTIONS_H

extern const char help_text[];

enum class run_mode { filter, check, list, in_place, help, version };

// What the command line asks for. The FILEs are argv[first_file] onwards.
struct run_options {
    run_mode mode = run_mode::filter;
    // -l: the names of the files that renumbering changes (with -i, replaced).
    bool list = false;
    // What ends each name -l writes: a newline, or with -z a NUL byte, which
    // no file name holds.
    char name_terminator = '\n';
    // The -i suffix for backups; null when none is kept.
    const char *backup_suffix = nullptr;
    // Whether -i edits the file a symbolic link leads to instead of refusing it.
    bool follow_symlinks = false;
    // Whether the FILEs came after --, so that "-" names a file, not standard
    // input, in the modes that take many FILEs.
    bool after_double_dash = false;
    int first_file = 1;
};

// Reads the options before the FILEs. An argument is an option only where
// options may stand and only when no file of that name exists: an option
// spelling that is also a file refuses the run, and an unknown one that is a
// file is the first FILE. Returns false after writing a message and a usage
// line to standard error.
bool read_options(int argc, char **argv, run_options &options);

#endif
