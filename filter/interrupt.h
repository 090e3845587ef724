// SIGINT, SIGTERM and SIGHUP while files are edited in place: the handler only
// records the signal, the editing stops at its next step, and the program then
// ends by the signal itself.
#ifndef FNRENUM_INTERRUPT_H
#define FNRENUM_INTERRUPT_H

#include <csignal>

// The first signal recorded; 0 while none has arrived.
extern volatile sig_atomic_t pending_signal;

// The child doing a file's work, killed by the handler so that no wait
// outlasts a signal; 0 while there is none.
extern volatile sig_atomic_t interrupted_child;

// Installs the handler for each of the signals that the program does not
// ignore, and ignores SIGPIPE.
void catch_interrupts();

// Holds the signals back, around a fork; release_interrupts lets them in again.
void hold_interrupts();
void release_interrupts();

// In a child: the dispositions and the mask the program started with.
void restore_interrupts();

// Ends the process by the pending signal.
[[noreturn]] void end_by_pending_signal();

#endif
