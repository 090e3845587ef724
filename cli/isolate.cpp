/*
 * Runs a job in a forked child with a pipe as its standard error, and turns the way the child ends
 * into a status. run_isolated holds the interrupt signals from before the fork until the child is
 * reaped; relay_messages lets them in only inside ppoll, so that one can cut the relay short, and
 * the child is then killed. Otherwise the pipe is drained before waitpid, since a child blocked on
 * a full pipe would never end.
 */
#include "isolate.h"

#include "interrupt.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

static const char program_prefix[] = "fnrenum: ";

static void relay_line(const char *name, const char *line, size_t length) {
    size_t prefix_length = sizeof program_prefix - 1;
    if (length >= prefix_length && !memcmp(line, program_prefix, prefix_length)) {
        line += prefix_length;
        length -= prefix_length;
    }
    std::string message = program_prefix;
    message.append(name).append(": ").append(line, length).append("\n");
    fwrite(message.data(), 1, message.size(), stderr);
}

// Passes on the child's messages until it closes its standard error, which
// it does by ending, or until a signal is recorded.
static void relay_messages(const char *name, int fd) {
    std::string text;
    char chunk[4096];
    while (!pending_signal) {
        pollfd ready{fd, POLLIN, 0};
        if (ppoll(&ready, 1, nullptr, &mask_before_hold) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        text.append(chunk, static_cast<size_t>(n));
        // A read can end inside a line: after "a\nb" the a is relayed and the b stays in text for
        // the next chunk.
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            relay_line(name, text.data() + start, end - start);
        text.erase(0, start);
    }
    if (!text.empty()) relay_line(name, text.data(), text.size());
}

[[noreturn]] static void run_child(int (*job)(), pid_t parent, int error_pipe) {
    restore_interrupts();
    // The work ends with the program, whatever ends the program.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Had the parent died before prctl, no death signal would come; a changed parent id shows
    // that.
    if (getppid() != parent) _exit(2);
    if (dup2(error_pipe, STDERR_FILENO) < 0) _exit(2);
    close(error_pipe);
    exit(job());
}

int run_isolated(const char *name, int (*job)()) {
    // Text still buffered here would be copied into the child and written twice, since the child's
    // exit flushes too.
    fflush(stdout);
    int error_pipe[2];
    if (pipe2(error_pipe, O_CLOEXEC) != 0) {
        fprintf(stderr, "fnrenum: %s: %s\n", name, strerror(errno));
        return 2;
    }
    pid_t parent = getpid();
    hold_interrupts();
    pid_t pid = fork();
    if (pid == 0) {
        close(error_pipe[0]);
        run_child(job, parent, error_pipe[1]);
    }
    int fork_error = errno;
    // While the parent held this writing end open, read would never report the end of the pipe.
    close(error_pipe[1]);
    if (pid < 0) {
        release_interrupts();
        close(error_pipe[0]);
        fprintf(stderr, "fnrenum: %s: %s\n", name, strerror(fork_error));
        return 2;
    }

    relay_messages(name, error_pipe[0]);
    close(error_pipe[0]);
    if (pending_signal) kill(pid, SIGKILL);
    int raw = 0;
    pid_t reaped;
    while ((reaped = waitpid(pid, &raw, 0)) < 0 && errno == EINTR) {
    }
    int wait_error = errno;
    release_interrupts();

    // A held signal may come in on release, so even a child that finished normally can give -1.
    if (pending_signal) return -1;
    if (reaped < 0) {
        fprintf(stderr, "fnrenum: %s: %s\n", name, strerror(wait_error));
        return 2;
    }
    if (WIFSIGNALED(raw)) {
        int sig = WTERMSIG(raw);
        // Standard output is closed for good: the program ends as a filter would.
        // A program that ignores SIGPIPE (in-place editing does) reports it instead.
        struct sigaction pipe_action {};
        sigaction(SIGPIPE, nullptr, &pipe_action);
        if (sig == SIGPIPE && pipe_action.sa_handler != SIG_IGN) {
            signal(SIGPIPE, SIG_DFL);
            raise(SIGPIPE);
        }
        fprintf(stderr, "fnrenum: %s: %s (signal %d)\n", name, strsignal(sig), sig);
        return 2;
    }
    // Only the low eight bits of the job's result survive exit: 256 would come back as 0.
    return WEXITSTATUS(raw);
}
