#include "worker.h"

#include "filter/filter.h"
#include "interrupt.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

static const char program_prefix[] = "fnrenum: ";

// Files sent to the worker and not yet done, at most; each holds a descriptor
// until it is done.
constexpr size_t max_in_flight = 8;

// What the parent sends for each file, with the file's descriptors attached.
struct job_request {
    int job;
    int index;
    int descriptors;
};

// The worker writes its messages and, after each job, its status into one
// socket, so that they arrive in the order it wrote them. A status is a packet
// of its own that starts with a NUL byte, which no message does.
struct job_status {
    char mark;
    int status;
};

static char **job_names;
static pid_t worker = -1;
static int worker_socket = -1;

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

// Messages of the job in progress, line by line; a job's last message may
// lack its newline.
static std::string pending_text;

static void relay_messages(const char *name, bool job_ended) {
    size_t start = 0;
    for (size_t end; (end = pending_text.find('\n', start)) != std::string::npos; start = end + 1)
        relay_line(name, pending_text.data() + start, end - start);
    pending_text.erase(0, start);
    if (job_ended && !pending_text.empty())
        relay_line(name, pending_text.data(), pending_text.size());
    if (job_ended) pending_text.clear();
}

static int job_result(worker_job job, const char *name, int input, int output) {
    FILE *in = fdopen(input, "r");
    if (!in) return 2;
    int status = 2;
    switch (job) {
    case job_check:
        stop_at_failed_write(output_failed);
        status = check_stream(name, in, stdout);
        if (finish_output()) status = output_failed;
        break;
    case job_filter:
        if (dup2(output, STDOUT_FILENO) < 0) break;
        close(output);
        stop_at_failed_write(2);
        status = run_filter(in);
        dup2(saved_output, STDOUT_FILENO);
        break;
    case job_compare: status = filter_differs(in); break;
    }
    fclose(in);
    return status;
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

[[noreturn]] static void serve(pid_t parent) {
    restore_interrupts();
    // The work ends with the program, whatever ends the program.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(2);
    if (dup2(worker_socket, STDERR_FILENO) < 0) _exit(2);
    saved_output = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    job_request request;
    int fds[2] = {-1, -1};
    while (receive(request, fds)) {
        job_status reply{'\0', job_result(static_cast<worker_job>(request.job),
                                          job_names[request.index], fds[0], fds[1])};
        if (send(worker_socket, &reply, sizeof reply, MSG_NOSIGNAL) != sizeof reply) _exit(2);
    }
    _exit(0);
}

void start_work(char **names) { job_names = names; }

static bool start_worker(const char *name) {
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
        fprintf(stderr, "fnrenum: %s: %s\n", name, strerror(errno));
        return false;
    }
    fflush(stdout);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        close(sockets[0]);
        worker_socket = sockets[1];
        serve(parent);
    }
    int fork_error = errno;
    close(sockets[1]);
    if (pid < 0) {
        close(sockets[0]);
        fprintf(stderr, "fnrenum: %s: %s\n", name, strerror(fork_error));
        return false;
    }
    worker = pid;
    worker_socket = sockets[0];
    return true;
}

static bool send_request(worker_job job, int index, int input, int output) {
    int fds[2] = {input, output};
    job_request request{job, index, output >= 0 ? 2 : 1};
    char control[CMSG_SPACE(2 * sizeof(int))] = {};
    iovec data{&request, sizeof request};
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

// Closes the worker's socket, which ends a worker between jobs, and waits for it.
static pid_t wait_for_worker(int &raw) {
    close(worker_socket);
    worker_socket = -1;
    pid_t reaped;
    while ((reaped = waitpid(worker, &raw, 0)) < 0 && errno == EINTR) {
    }
    worker = -1;
    return reaped;
}

// Waits for the worker to end, and says how it ended: the status it exited
// with, or 2 after a message when a signal killed it.
static int reap_worker(const char *name) {
    if (pending_signal) kill(worker, SIGKILL);
    int raw = 0;
    pid_t reaped = wait_for_worker(raw);
    int wait_error = errno;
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

// Relays the messages of the job at the head of the queue until its status
// arrives and returns it; when the worker dies first (or a signal is
// recorded), its verdict on that job.
static int next_status(const char *name) {
    static char packet[1 << 16];
    pollfd ready{worker_socket, POLLIN, 0};
    while (!pending_signal) {
        if (ppoll(&ready, 1, nullptr, &mask_before_hold) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        ssize_t n = recv(worker_socket, packet, sizeof packet, 0);
        // A worker that dies with files still queued for it resets the
        // connection; what it wrote before that is read after the error.
        if (n < 0 && (errno == EINTR || errno == ECONNRESET)) continue;
        if (n <= 0) break;
        if (packet[0] == '\0' && n == static_cast<ssize_t>(sizeof(job_status))) {
            relay_messages(name, true);
            job_status reply;
            memcpy(&reply, packet, sizeof reply);
            return reply.status;
        }
        pending_text.append(packet, static_cast<size_t>(n));
        relay_messages(name, false);
    }
    relay_messages(name, true);
    return reap_worker(name);
}

int run_job(worker_job job, int index, int input, int output) {
    const char *name = job_names[index];
    hold_interrupts();
    int status = 2;
    if (worker >= 0 || start_worker(name))
        status = send_request(job, index, input, output) ? next_status(name) : reap_worker(name);
    release_interrupts();
    return pending_signal ? -1 : status;
}

void run_jobs(worker_job job, int count, int (*open_input)(int index, std::string &refusal),
              int (*done)(int index, int status)) {
    // Files opened and not yet done, in order, each with its descriptor (-1
    // when it could not be opened) and whether the worker has it.
    struct in_flight {
        int index;
        int input;
        bool sent;
        std::string refusal;
    };
    std::deque<in_flight> queue;
    int next = 0;
    while (!pending_signal && (next < count || !queue.empty())) {
        while (next < count && queue.size() < max_in_flight) {
            std::string refusal;
            int input = open_input(next, refusal);
            queue.push_back({next, input, false, refusal});
            ++next;
        }
        const in_flight &head = queue.front();
        const char *name = job_names[head.index];
        int status = 2;
        hold_interrupts();
        if (head.input < 0) {
            fprintf(stderr, "fnrenum: %s: %s\n", name, head.refusal.c_str());
        } else if (worker >= 0 || start_worker(name)) {
            bool sent = true;
            for (in_flight &f : queue)
                if (!f.sent && f.input >= 0 && sent)
                    sent = f.sent = send_request(job, f.index, f.input, -1);
            status = next_status(name);
            // A worker that died took the files sent after this one with it.
            if (worker < 0)
                for (in_flight &f : queue)
                    f.sent = false;
        }
        release_interrupts();
        int index = head.index;
        if (head.input >= 0 && head.input != STDIN_FILENO) close(head.input);
        queue.pop_front();
        if (pending_signal || done(index, status) != 0) break;
    }
    for (const in_flight &f : queue)
        if (f.input >= 0 && f.input != STDIN_FILENO) close(f.input);
}

void end_work() {
    int raw;
    if (worker >= 0) wait_for_worker(raw);
}
