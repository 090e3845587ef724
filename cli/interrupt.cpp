#include "interrupt.h"

#include <cerrno>
#include <csetjmp>
#include <sys/socket.h>
#include <unistd.h>

volatile sig_atomic_t pending_signal;
sigset_t mask_before_hold;

// The signals that end the program by default and can be caught.
static const int interrupts[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,
                                 SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU};
static struct sigaction started_with[sizeof interrupts / sizeof interrupts[0]];

// Ignored while editing: a write to a closed standard error or past the file
// size limit then fails as a write instead of ending the program with a
// temporary file left.
static const int ignored[] = {SIGPIPE, SIGXFSZ};
static struct sigaction ignored_started_with[sizeof ignored / sizeof ignored[0]];
static bool caught;

// Where a blocking call waits that has no form taking a signal mask, and
// whether it does: a signal that comes just before the call would otherwise
// find it not yet started and leave it blocked for ever.
static sigjmp_buf wait_cut_short;
static volatile sig_atomic_t in_blocking_call;

// The socket that a receive waits on, if any: the handler shuts it for
// reading, so that the receive returns at once even when the signal came
// just before it started.
static volatile sig_atomic_t socket_to_shut = -1;

static void record_signal(int sig) {
    if (!pending_signal) pending_signal = sig;
    if (socket_to_shut >= 0) {
        int error = errno;
        shutdown(socket_to_shut, SHUT_RD);
        socket_to_shut = -1;
        errno = error;
    }
    if (in_blocking_call) {
        in_blocking_call = 0;
        siglongjmp(wait_cut_short, 1);
    }
}

int interruptible_call(int (*call)(int), int fd) {
    if (sigsetjmp(wait_cut_short, 1)) {
        errno = EINTR;
        return -1;
    }
    in_blocking_call = 1;
    if (pending_signal) {
        in_blocking_call = 0;
        errno = EINTR;
        return -1;
    }
    int result = call(fd);
    int error = errno;
    in_blocking_call = 0;
    errno = error;
    return result;
}

ssize_t interruptible_receive(int socket, void *buffer, size_t size, int flags) {
    socket_to_shut = socket;
    ssize_t n = pending_signal ? -1 : recv(socket, buffer, size, flags);
    int error = errno;
    socket_to_shut = -1;
    if (pending_signal) {
        errno = EINTR;
        return -1;
    }
    errno = error;
    return n;
}

static sigset_t interrupt_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : interrupts)
        sigaddset(&set, sig);
    return set;
}

void catch_interrupts() {
    struct sigaction action {};
    action.sa_handler = record_signal;
    action.sa_mask = interrupt_set();
    // No SA_RESTART: a wait in progress returns, so that the signal is seen at once.
    action.sa_flags = 0;
    for (size_t i = 0; i < sizeof interrupts / sizeof interrupts[0]; ++i) {
        sigaction(interrupts[i], nullptr, &started_with[i]);
        if (started_with[i].sa_handler != SIG_IGN) sigaction(interrupts[i], &action, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (size_t i = 0; i < sizeof ignored / sizeof ignored[0]; ++i)
        sigaction(ignored[i], &ignore, &ignored_started_with[i]);
    caught = true;
}

void ignore_file_size_limit() { signal(SIGXFSZ, SIG_IGN); }

void hold_interrupts() {
    sigset_t set = interrupt_set();
    sigprocmask(SIG_BLOCK, &set, &mask_before_hold);
}

void release_interrupts() { sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr); }

void restore_interrupts() {
    if (caught) {
        for (size_t i = 0; i < sizeof interrupts / sizeof interrupts[0]; ++i)
            sigaction(interrupts[i], &started_with[i], nullptr);
        for (size_t i = 0; i < sizeof ignored / sizeof ignored[0]; ++i)
            sigaction(ignored[i], &ignored_started_with[i], nullptr);
    }
    release_interrupts();
}

void end_by_pending_signal() {
    int sig = pending_signal;
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}
