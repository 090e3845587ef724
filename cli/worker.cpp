#include "worker.h"

#include "filter/filter.h"
#include "interrupt.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

static const char program_prefix[] = "fnrenum: ";

// What a check exits with when its findings could not be written.
constexpr int output_failed = 3;

// What the parent sends for each file, with the file's descriptors attached.
struct job_request {
    int job;
    int index;
    int descriptors;
};

static char **job_names;
static pid_t worker = -1;
static int worker_socket = -1;
static int worker_errors = -1;

// The worker's end of the work: descriptor 1 as it was, for jobs that write
// their output elsewhere.
static int saved_output = -1;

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

// Messages of the job in progress, line by line.
static std::string pending_text;

static void relay_lines(const char *name) {
    size_t start = 0;
    for (size_t end; (end = pending_text.find('\n', start)) != std::string::npos; start = end + 1)
        relay_line(name, pending_text.data() + start, end - start);
    pending_text.erase(0, start);
}

// Reads what the worker has written to standard error; false at its end.
static bool read_errors() {
    char chunk[4096];
    for (;;) {
        ssize_t n = read(worker_errors, chunk, sizeof chunk);
        if (n > 0) {
            pending_text.append(chunk, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && errno == EAGAIN;
    }
}

// What a dying worker wrote is passed on before the verdict on its file.
static void drain_errors(const char *name) {
    pollfd ready{worker_errors, POLLIN, 0};
    while (read_errors())
        if (poll(&ready, 1, -1) < 0 && errno != EINTR) break;
    relay_lines(name);
}

// A job's last message may lack its newline.
static void end_messages(const char *name) {
    relay_lines(name);
    if (!pending_text.empty()) relay_line(name, pending_text.data(), pending_text.size());
    pending_text.clear();
}

static int job_result(worker_job job, const char *name, int input, int output) {
    switch (job) {
    case job_check: {
        FILE *in = fdopen(input, "r");
        if (!in) return 2;
        stop_at_failed_write(output_failed);
        int found = check_stream(name, in, stdout);
        fclose(in);
        return finish_output() ? output_failed : found;
    }
    case job_filter: {
        FILE *in = fdopen(input, "r");
        if (!in || dup2(output, STDOUT_FILENO) < 0) return 2;
        close(output);
        stop_at_failed_write(2);
        int status = run_filter(in);
        fclose(in);
        dup2(saved_output, STDOUT_FILENO);
        return status;
    }
    case job_compare: {
        FILE *in = fdopen(input, "r");
        if (!in) return 2;
        int status = filter_differs(in);
        fclose(in);
        return status;
    }
    }
    return 2;
}

// Receives a request and its descriptors; false when the parent has gone.
static bool receive(job_request &request, int fds[2]) {
    char control[CMSG_SPACE(2 * sizeof(int))];
    iovec data{&request, sizeof request};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    while ((n = recvmsg(worker_socket, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (n != static_cast<ssize_t>(sizeof request)) return false;
    cmsghdr *header = CMSG_FIRSTHDR(&message);
    if (!header || header->cmsg_type != SCM_RIGHTS) return false;
    memcpy(fds, CMSG_DATA(header), request.descriptors * sizeof(int));
    return true;
}

[[noreturn]] static void serve(pid_t parent, int errors) {
    restore_interrupts();
    // The work ends with the program, whatever ends the program.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(2);
    if (dup2(errors, STDERR_FILENO) < 0) _exit(2);
    close(errors);
    saved_output = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    job_request request;
    int fds[2] = {-1, -1};
    while (receive(request, fds)) {
        int status = job_result(static_cast<worker_job>(request.job), job_names[request.index],
                                fds[0], fds[1]);
        if (send(worker_socket, &status, sizeof status, MSG_NOSIGNAL) != sizeof status) _exit(2);
    }
    _exit(0);
}

void start_work(char **names) { job_names = names; }

static bool start_worker(const char *name) {
    int sockets[2];
    int errors[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
        fprintf(stderr, "fnrenum: %s: %s\n", name, strerror(errno));
        return false;
    }
    if (pipe2(errors, O_CLOEXEC) != 0) {
        fprintf(stderr, "fnrenum: %s: %s\n", name, strerror(errno));
        close(sockets[0]);
        close(sockets[1]);
        return false;
    }
    fflush(stdout);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        close(sockets[0]);
        close(errors[0]);
        worker_socket = sockets[1];
        serve(parent, errors[1]);
    }
    int fork_error = errno;
    close(sockets[1]);
    close(errors[1]);
    if (pid < 0) {
        close(sockets[0]);
        close(errors[0]);
        fprintf(stderr, "fnrenum: %s: %s\n", name, strerror(fork_error));
        return false;
    }
    worker = pid;
    worker_socket = sockets[0];
    worker_errors = errors[0];
    fcntl(worker_errors, F_SETFL, O_NONBLOCK);
    return true;
}

static bool send_request(const job_request &request, const int *fds) {
    char control[CMSG_SPACE(2 * sizeof(int))] = {};
    iovec data{const_cast<job_request *>(&request), sizeof request};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(request.descriptors * sizeof(int));
    cmsghdr *header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(request.descriptors * sizeof(int));
    memcpy(CMSG_DATA(header), fds, request.descriptors * sizeof(int));
    ssize_t n;
    while ((n = sendmsg(worker_socket, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR &&
           !pending_signal) {
    }
    return n == static_cast<ssize_t>(sizeof request);
}

// Waits for the worker to end, and says how it ended: the status it exited
// with, or 2 after a message when a signal killed it.
static int reap_worker(const char *name) {
    close(worker_socket);
    close(worker_errors);
    worker_socket = worker_errors = -1;
    int raw = 0;
    pid_t reaped;
    while ((reaped = waitpid(worker, &raw, 0)) < 0 && errno == EINTR) {
    }
    int wait_error = errno;
    worker = -1;
    if (pending_signal) return -1;
    if (reaped < 0) {
        fprintf(stderr, "fnrenum: %s: %s\n", name, strerror(wait_error));
        return 2;
    }
    if (!WIFSIGNALED(raw)) return WEXITSTATUS(raw);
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

// Relays the job's messages until its status arrives; -1 when the worker
// died first (or a signal was recorded).
static int wait_for_status(const char *name) {
    pollfd ready[2] = {{worker_socket, POLLIN, 0}, {worker_errors, POLLIN, 0}};
    bool errors_open = true;
    while (!pending_signal) {
        if (ppoll(ready, errors_open ? 2 : 1, nullptr, &mask_before_hold) < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (ready[1].revents) {
            errors_open = read_errors();
            relay_lines(name);
        }
        if (ready[0].revents) {
            int status;
            ssize_t n = recv(worker_socket, &status, sizeof status, 0);
            // Messages written before the status are in the pipe by now.
            read_errors();
            if (n == static_cast<ssize_t>(sizeof status)) return status;
            if (n < 0 && errno == EINTR) continue;
            return -1;
        }
    }
    return -1;
}

int run_job(worker_job job, int index, int input, int output) {
    const char *name = job_names[index];
    hold_interrupts();
    if (worker < 0 && !start_worker(name)) {
        release_interrupts();
        return 2;
    }
    int fds[2] = {input, output};
    job_request request{job, index, output >= 0 ? 2 : 1};
    int status = send_request(request, fds) ? wait_for_status(name) : -1;
    if (status < 0) {
        if (pending_signal)
            kill(worker, SIGKILL);
        else
            drain_errors(name);
        status = reap_worker(name);
    }
    end_messages(name);
    release_interrupts();
    return pending_signal ? -1 : status;
}

void end_work() {
    if (worker < 0) return;
    close(worker_socket);
    close(worker_errors);
    worker_socket = worker_errors = -1;
    int raw;
    while (waitpid(worker, &raw, 0) < 0 && errno == EINTR) {
    }
    worker = -1;
}
