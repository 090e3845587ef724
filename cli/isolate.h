// One file's work in a child process, so that a scanner failure, memory
// running out or a crash ends that work alone.
#ifndef FNRENUM_ISOLATE_H
#define FNRENUM_ISOLATE_H

// Runs job in a child process and returns the status it exits with; 2 after a
// message when the child cannot start or is killed by a signal, -1 when it was
// stopped for a signal recorded in pending_signal. A child killed by SIGPIPE
// ends the program by SIGPIPE, unless the program ignores it. Each line the child writes to
// standard error comes out as "fnrenum: NAME: line", without the child's own "fnrenum: ".
int run_isolated(const char *name, int (*job)());

#endif
