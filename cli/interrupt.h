// SIGINT, SIGTERM, SIGHUP and the other signals that end a program by default
// while files are edited in place: the handler only
// records the signal, the editing stops at its next step, and the program then
// ends by the signal itself.
#ifndef FNRENUM_INTERRUPT_H
#define FNRENUM_INTERRUPT_H

#include <csignal>
#include <cstddef>
#include <sys/types.h>

// The first signal recorded; 0 while none has arrived.
extern volatile sig_atomic_t pending_signal;

// Installs the handler for each of the signals that the program does not
// ignore, and ignores SIGPIPE and SIGXFSZ.
void catch_interrupts();

// Ignores SIGXFSZ, here and in the worker started after it: a report or a
// name written past the file size limit then fails as a write, with its
// reason, and ends the run as a full disk does.
void ignore_file_size_limit();

// Holds the signals back while a child runs; release_interrupts lets them in
// again. A wait that passes mask_before_hold to ppoll lets them in while it
// waits, so that none arrives unseen between a test of pending_signal and the wait.
void hold_interrupts();
void release_interrupts();
extern sigset_t mask_before_hold;

// Runs call(fd), a blocking call, so that a signal that the handler records,
// even one that comes just before the call starts, ends it: then -1 with
// errno EINTR. The call's result otherwise.
int interruptible_call(int (*call)(int), int fd);

// Receives from socket as recv does, waiting, so that a signal that the
// handler records, even one that comes just before the call starts, ends the
// wait: then -1 with errno EINTR, and the socket, shut for reading, takes
// nothing more. recv's result otherwise.
ssize_t interruptible_receive(int socket, void *buffer, size_t size, int flags);

// In a child: the dispositions and the mask the program started with.
void restore_interrupts();

// Ends the process by the pending signal.
[[noreturn]] void end_by_pending_signal();

#endif
