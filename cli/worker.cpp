#include "worker.h"

#include "descriptors.h"
#include "filter/filter.h"
#include "interrupt.h"
#include "job_protocol.h"
#include "quote.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <new>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static const char program_prefix[] = "fnrenum: ";

// Files sent to the worker and not yet done, at most; each holds a descriptor
// until it is done.
constexpr size_t max_in_flight = 8;
// Descriptors left free beside the files in flight: a new worker's socket
// pair, and one to spare.
constexpr size_t descriptors_kept = 3;
static char **job_names;
static int job_count;
static pid_t worker = -1;
static int worker_socket = -1;
static uint64_t requests_sent;

// In the worker: the job in progress, and whether its started record has
// gone to the parent.
static uint64_t current_job;
static bool start_sent;

// Memory the program shares with its worker. The number of the job the
// worker took last is the evidence, for a worker that ends with no record of
// the job, that it took the job, which then fails rather than go to a new
// worker; the worker sets it before it touches the job's files, so that it
// costs the program no wake-up, and the started record itself goes with the
// job's next one. The numbers of the last job answered and the last asked
// only let each process see that the other is about to be done, so that it
// waits a moment instead of going to sleep and being woken.
struct shared_numbers {
    std::atomic<uint64_t> taken{0};
    std::atomic<uint64_t> answered{0};
    alignas(64) std::atomic<uint64_t> asked{0};
};
static shared_numbers *shared;

// How long a process waits, at most, for the other to answer before it
// sleeps until the answer comes: about what a small file takes, and short
// beside a wake-up.
constexpr long answer_wait_ns = 50000;

// Whether the two processes may run at once: on one processor a process
// that waits only keeps the other from answering.
static bool processors_to_share;

// Waits until number reaches at_least, for answer_wait_ns at most, unless a
// signal is recorded; what then waits in the socket is received at once.
static void wait_a_moment(const std::atomic<uint64_t> &number, uint64_t at_least) {
    if (!processors_to_share) return;
    timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (unsigned round = 1; number.load(std::memory_order_acquire) < at_least; ++round) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if (round % 64 != 0) continue;
        if (pending_signal) return;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) >=
            answer_wait_ns)
            return;
    }
}

// Where a job's input starts when that is to be found out only if a worker
// is given the job again.
constexpr off_t offset_not_known = -2;

// A job as the parent has it: the file's index and descriptors (input -1 when
// it was refused, open_when_due until it is opened), where its input starts
// (-1 where it stands: such an input is sent only when due, since it cannot
// be read again by a new worker if one that had it ends), whether a worker
// has it and whether one had it before, under what number, and whether the
// worker is known to have taken it.
struct in_flight {
    int index;
    int input;
    int output;
    off_t offset = -1;
    bool sent = false;
    bool sent_before = false;
    bool started = false;
    uint64_t number = 0;
    std::string refusal;
};

// A regular file opened for the job is read from its start, whoever reads it.
static off_t start_of(int input) {
    struct stat st;
    if (input >= 0 && input != STDIN_FILENO && fstat(input, &st) == 0 && S_ISREG(st.st_mode))
        return 0;
    return -1;
}

static in_flight job_of(int index, int input, int output, off_t offset) {
    in_flight f;
    f.index = index;
    f.input = input;
    f.output = output;
    f.offset = offset;
    return f;
}

// What waiting for a verdict gives when the worker ended before it started
// the job and said nothing: the job can go to a new worker.
using awaited_outcome = std::optional<job_outcome>;
constexpr std::nullopt_t worker_lost = std::nullopt;

// Writes a message to standard error after what standard output holds, so
// that the two come out in the order of the files.
static void to_standard_error(const std::string &message) {
    fflush(stdout);
    fwrite(message.data(), 1, message.size(), stderr);
}

static void (*message_sink)(const std::string &message) = to_standard_error;

void send_messages_to(void (*sink)(const std::string &message)) { message_sink = sink; }

// Whether run_job, waiting for its worker, lets the signals in, as it does
// until it has a message to write or a worker to start: its waits are then
// cut short by the signal itself, and need not hold the signals first.
// Otherwise they are held, as they are for the whole of run_jobs, so that a
// write or a fork is not cut short.
static bool interrupts_let_in;

static void hold_for_writing() {
    if (!interrupts_let_in) return;
    hold_interrupts();
    interrupts_let_in = false;
}

static void say(const char *name, const std::string &reason) {
    hold_for_writing();
    message_sink(std::string(program_prefix) + shown_name(name) + ": " + reason + "\n");
}

static void relay_line(const char *name, const char *line, size_t length) {
    size_t prefix_length = sizeof program_prefix - 1;
    if (length >= prefix_length && !memcmp(line, program_prefix, prefix_length)) {
        line += prefix_length;
        length -= prefix_length;
    }
    say(name, std::string(line, length));
}

// Messages of the job in progress, line by line; a job's last message may
// lack its newline. lines_relayed counts what was said for the job.
static std::string pending_text;
static size_t lines_relayed;

static void relay_messages(const char *name, bool job_ended) {
    size_t start = 0;
    for (size_t end; (end = pending_text.find('\n', start)) != std::string::npos; start = end + 1) {
        relay_line(name, pending_text.data() + start, end - start);
        ++lines_relayed;
    }
    pending_text.erase(0, start);
    if (job_ended && !pending_text.empty()) {
        relay_line(name, pending_text.data(), pending_text.size());
        ++lines_relayed;
    }
    if (job_ended) pending_text.clear();
}

// The worker's side.

// Sends one record of the job in progress, after the job's started record
// when that has not gone yet, both in one call; the worker cannot go on
// without its parent.
static void send_record(record_kind kind, const char *body = nullptr, size_t length = 0) {
    record_header start = header_of(record_kind::started, current_job, 0);
    record_header header = header_of(kind, current_job, length);
    iovec parts[3] = {
        {&start, sizeof start}, {&header, sizeof header}, {const_cast<char *>(body), length}};
    mmsghdr messages[2] = {};
    messages[0].msg_hdr.msg_iov = &parts[0];
    messages[0].msg_hdr.msg_iovlen = 1;
    messages[1].msg_hdr.msg_iov = &parts[1];
    messages[1].msg_hdr.msg_iovlen = length ? 2 : 1;
    unsigned first = start_sent ? 1 : 0;
    start_sent = true;
    while (first < 2) {
        int n = sendmmsg(STDERR_FILENO, messages + first, 2 - first, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) _exit(2);
        for (int i = 0; i < n; ++i, ++first)
            if (messages[first].msg_len != (first == 0 ? sizeof start : sizeof header + length))
                _exit(2);
    }
}

// Text of the job in progress, as records of the kind, each as long as a
// record may be.
static ssize_t send_text(record_kind kind, const char *bytes, size_t size) {
    for (size_t done = 0; done < size;) {
        size_t piece = size - done < max_record_body ? size - done : max_record_body;
        send_record(kind, bytes + done, piece);
        done += piece;
    }
    return static_cast<ssize_t>(size);
}

static ssize_t send_findings(void *, const char *bytes, size_t size) {
    return send_text(record_kind::findings, bytes, size);
}

static ssize_t send_message(void *, const char *bytes, size_t size) {
    return send_text(record_kind::message, bytes, size);
}

// The worker's standard error: unbuffered, so that each write is one record
// sent at once and a worker that dies has said all it wrote.
static bool frame_messages() {
    FILE *messages =
        fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, send_message, nullptr, nullptr});
    if (!messages) return false;
    setvbuf(messages, nullptr, _IONBF, 0);
    stderr = messages;
    return true;
}

// The check's findings go to the parent, which writes them in turn with the
// messages of every file.
static FILE *findings_stream() {
    static char buffer[2 * max_record_body];
    static FILE *findings;
    if (findings) return findings;
    findings =
        fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, send_findings, nullptr, nullptr});
    if (findings) setvbuf(findings, buffer, _IOFBF, sizeof buffer);
    return findings;
}

static int fail_job(int error) {
    fprintf(stderr, "fnrenum: %s\n", strerror(error));
    return 2;
}

// The filter and the comparison read the input's descriptor itself; only
// the check reads it as a stream.
static int job_result(worker_job job, const char *name, int input, int output) {
    if (job == job_filter) {
        int status = filter_unless_same(input, output);
        close(output);
        close(input);
        return status;
    }
    if (job == job_compare) {
        int status = filter_differs(input);
        close(input);
        return status;
    }
    // Large reads, as the filter makes.
    static char input_buffer[1 << 17];
    FILE *in = fdopen(input, "r");
    if (!in) {
        int error = errno;
        close(input);
        if (output >= 0) close(output);
        return fail_job(error);
    }
    setvbuf(in, input_buffer, _IOFBF, sizeof input_buffer);
    FILE *findings = findings_stream();
    int status = findings ? check_stream(name, in, findings) : fail_job(errno);
    if (findings) fflush(findings);
    fclose(in);
    return status;
}

// Receives a request and the descriptors attached, as many as could be
// received (received counts them); false when the parent has gone.
static bool receive(job_request &request, int fds[2], int &received) {
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
    iovec data{&request, sizeof request};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    while ((n = recvmsg(STDERR_FILENO, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (n == 0) return false;
    if (n < 0) _exit(fail_job(errno));
    received = 0;
    for (cmsghdr *header = CMSG_FIRSTHDR(&message); header;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            if (received < 2)
                fds[received++] = fd;
            else
                close(fd);
        }
    }
    // A request of another size has no number to answer to.
    if (n != static_cast<ssize_t>(sizeof request) || (message.msg_flags & MSG_TRUNC)) _exit(2);
    if (message.msg_flags & MSG_CTRUNC) request.descriptors = -1;
    return true;
}

[[noreturn]] static void serve(pid_t parent, int socket) {
    restore_interrupts();
    // The work ends with the program, whatever ends the program.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(2);
    if (dup2(socket, STDERR_FILENO) < 0 || !frame_messages()) _exit(2);
    // Nothing the parent had open stays open here: no lock it holds, no
    // file it has not sent.
    close_descriptors_from(3, -1);
    job_request request;
    int fds[2] = {-1, -1};
    int received = 0;
    while (receive(request, fds, received)) {
        // A request for no job or no file is not answered.
        if (request.job < job_check || request.job > job_compare || request.index < 0 ||
            request.index >= job_count)
            _exit(2);
        shared->taken.store(request.number, std::memory_order_release);
        current_job = request.number;
        start_sent = false;
        int status;
        if (received != request.descriptors) {
            // The descriptors that did not fit were lost on the way.
            for (int i = 0; i < received; ++i)
                close(fds[i]);
            status = fail_job(EMFILE);
        } else {
            // A worker that ended may have read part of it.
            if (request.offset >= 0 && lseek(fds[0], request.offset, SEEK_SET) < 0) {
                int error = errno;
                for (int i = 0; i < received; ++i)
                    close(fds[i]);
                status = fail_job(error);
            } else {
                status = job_result(static_cast<worker_job>(request.job),
                                    shown_name(job_names[request.index]).c_str(), fds[0],
                                    received > 1 ? fds[1] : -1);
            }
        }
        int32_t result = status;
        send_record(record_kind::verdict, reinterpret_cast<const char *>(&result), sizeof result);
        shared->answered.store(current_job, std::memory_order_release);
        wait_a_moment(shared->asked, current_job + 1);
    }
    _exit(0);
}

// The parent's side.

static bool start_worker(const char *name) {
    hold_for_writing();
    if (!shared) {
        void *memory = mmap(nullptr, sizeof *shared, PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            if (name) say(name, strerror(errno));
            return false;
        }
        shared = new (memory) shared_numbers;
        cpu_set_t usable;
        processors_to_share =
            sched_getaffinity(0, sizeof usable, &usable) == 0 && CPU_COUNT(&usable) > 1;
    }
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
        if (name) say(name, strerror(errno));
        return false;
    }
    fflush(stdout);
    fflush(stderr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        close(sockets[0]);
        serve(parent, sockets[1]);
    }
    int fork_error = errno;
    close(sockets[1]);
    if (pid < 0) {
        close(sockets[0]);
        if (name) say(name, strerror(fork_error));
        return false;
    }
    worker = pid;
    worker_socket = sockets[0];
    return true;
}

// The worker starts before any file is opened, so that its socket takes no
// descriptor that the files need; where it cannot, the first file tries again
// and says why it could not.
void start_work(char **names) {
    job_names = names;
    for (job_count = 0; names[job_count]; ++job_count) {
    }
    if (worker < 0 && names[0]) start_worker(nullptr);
}

// Sends the job; 0, or the error of the send. Only a job that is due waits
// for room in the socket.
static int send_request(worker_job job, in_flight &f, bool due) {
    int fds[2] = {f.input, f.output};
    // A file opened for the job is read where it stands, its start, by the
    // first worker given it; another is told where it starts.
    if (f.sent_before && f.offset == offset_not_known) f.offset = start_of(f.input);
    int64_t offset = f.sent_before ? f.offset : -1;
    job_request request{requests_sent + 1, offset, job, f.index, f.output >= 0 ? 2 : 1};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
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
    int flags = MSG_NOSIGNAL | (due ? 0 : MSG_DONTWAIT);
    while ((n = sendmsg(worker_socket, &message, flags)) < 0 && errno == EINTR && !pending_signal) {
    }
    if (n < 0) return errno;
    if (n != static_cast<ssize_t>(sizeof request)) return EIO;
    shared->asked.store(request.number, std::memory_order_release);
    f.sent = f.sent_before = true;
    f.started = false;
    f.number = request.number;
    requests_sent = request.number;
    return 0;
}

// Closes the worker's socket, which ends a worker between jobs, and waits
// for it; the jobs it had are no longer sent.
static pid_t wait_for_worker(int &raw, std::deque<in_flight> *queue) {
    close(worker_socket);
    worker_socket = -1;
    pid_t reaped;
    // A signal that ends the run ends the worker too, even one that was stopped.
    while ((reaped = waitpid(worker, &raw, 0)) < 0 && errno == EINTR)
        if (pending_signal) kill(worker, SIGKILL);
    worker = -1;
    if (queue)
        for (in_flight &f : *queue)
            f.sent = false;
    return reaped;
}

// Ends the worker at once and waits for it; returns outcome.
static job_outcome stop_worker(std::deque<in_flight> &queue, job_outcome outcome) {
    if (worker > 0) kill(worker, SIGKILL);
    int raw;
    wait_for_worker(raw, &queue);
    return outcome;
}

static job_outcome fail_worker(std::deque<in_flight> &queue, const char *reason) {
    say(job_names[queue.front().index], reason);
    return stop_worker(queue, job_outcome::failed);
}

// The worker ended before it sent the status of the job at the head: the
// file fails, with a message when the job said nothing of its own.
static awaited_outcome worker_ended(std::deque<in_flight> &queue, size_t lines_before,
                                    bool may_retry) {
    in_flight &head = queue.front();
    const char *name = job_names[head.index];
    relay_messages(name, true);
    bool said_nothing = lines_relayed == lines_before;
    int raw = 0;
    pid_t reaped = wait_for_worker(raw, &queue);
    int wait_error = errno;
    if (pending_signal) return job_outcome::stopped;
    if (reaped < 0) {
        say(name, strerror(wait_error));
        return job_outcome::failed;
    }
    // A worker that took a later job took this one too.
    if (shared->taken.load(std::memory_order_acquire) >= head.number) head.started = true;
    if (!head.started && said_nothing && may_retry) return worker_lost;
    if (WIFSIGNALED(raw)) {
        int sig = WTERMSIG(raw);
        say(name, std::string(strsignal(sig)) + " (signal " + std::to_string(sig) + ")");
    } else if (said_nothing) {
        say(name,
            "the worker ended without a verdict (status " + std::to_string(WEXITSTATUS(raw)) + ")");
    }
    return job_outcome::failed;
}

// Writes a piece of the findings as it comes, so that it stands in turn with
// the messages; 0, or the error of the write. An output that another program
// made non-blocking is waited on until it takes the bytes.
static int write_findings(const char *bytes, size_t size) {
    while (size > 0) {
        ssize_t n = write(STDOUT_FILENO, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd writable{STDOUT_FILENO, POLLOUT, 0};
            poll(&writable, 1, -1);
            continue;
        }
        if (n <= 0) return n < 0 ? errno : EIO;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

static job_outcome outcome_of(verdict v) {
    switch (v) {
    case verdict::unchanged: return job_outcome::clean;
    case verdict::changed: return job_outcome::flagged;
    case verdict::failed: break;
    }
    return job_outcome::failed;
}

// The packet received last; its size is its own, even when it is longer
// than the buffer.
static char packet[max_record];

// Waits for the next packet from the worker and receives it: its size, or
// -1 and errno. With the signals held, they are let in only during the wait.
static ssize_t next_packet(bool &wait_failed) {
    wait_failed = false;
    if (interrupts_let_in)
        return interruptible_receive(worker_socket, packet, sizeof packet, MSG_TRUNC);
    pollfd ready{worker_socket, POLLIN, 0};
    if (ppoll(&ready, 1, nullptr, &mask_before_hold) < 0) {
        wait_failed = errno != EINTR;
        return -1;
    }
    return recv(worker_socket, packet, sizeof packet, MSG_DONTWAIT | MSG_TRUNC);
}

// Relays what the worker sends until the verdict on the job at the head
// arrives, and returns it; when the worker ends first, what that means for
// the job.
static awaited_outcome next_outcome(worker_job job, std::deque<in_flight> &queue, bool may_retry) {
    in_flight &head = queue.front();
    const char *name = job_names[head.index];
    size_t lines_before = lines_relayed;
    job_exchange exchange{head.number, job == job_check};
    wait_a_moment(shared->answered, head.number);
    for (;;) {
        if (pending_signal) return stop_worker(queue, job_outcome::stopped);
        bool wait_failed;
        ssize_t n = next_packet(wait_failed);
        if (wait_failed) return fail_worker(queue, strerror(errno));
        // A worker that dies with files still queued for it resets the
        // connection; what it wrote before that is read after the error.
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == ECONNRESET)) continue;
        if (n < 0) return fail_worker(queue, strerror(errno));
        if (n == 0) return worker_ended(queue, lines_before, may_retry);
        received_record record = read_record(exchange, packet, static_cast<size_t>(n));
        if (record.fault) return fail_worker(queue, record.fault);
        switch (record.kind) {
        case record_kind::started: head.started = true; break;
        case record_kind::message:
            pending_text.append(record.body, record.length);
            relay_messages(name, false);
            break;
        case record_kind::findings:
            if (int error = write_findings(record.body, record.length)) {
                say(name, std::string("write error: ") + strerror(error));
                return stop_worker(queue, job_outcome::findings_lost);
            }
            break;
        case record_kind::verdict: relay_messages(name, true); return outcome_of(record.result);
        }
    }
}

// Sends the jobs after the head that are opened, in order, as many as fit;
// a job that cannot be sent now is sent when it is due.
static void send_ahead(worker_job job, std::deque<in_flight> &queue) {
    for (in_flight &f : queue) {
        if (f.input < 0 || (f.offset < 0 && &f != &queue.front())) return;
        if (!f.sent && send_request(job, f, false) != 0) return;
    }
}

// Runs the job at the head of the queue and returns what became of it; a
// worker that ended idle before it took the job is replaced once.
static job_outcome run_head(worker_job job, std::deque<in_flight> &queue) {
    in_flight &head = queue.front();
    const char *name = job_names[head.index];
    for (bool may_retry = true;; may_retry = false) {
        if (worker < 0 && !start_worker(name)) return job_outcome::failed;
        if (!head.sent) {
            int error = send_request(job, head, true);
            if (pending_signal) return stop_worker(queue, job_outcome::stopped);
            if ((error == EPIPE || error == ECONNRESET) && may_retry) {
                int raw;
                wait_for_worker(raw, &queue);
                continue;
            }
            if (error != 0) {
                say(name, strerror(error));
                return job_outcome::failed;
            }
        }
        send_ahead(job, queue);
        if (awaited_outcome outcome = next_outcome(job, queue, may_retry)) return *outcome;
    }
}

job_outcome run_job(worker_job job, int index, int input, int output) {
    std::deque<in_flight> queue;
    queue.push_back(job_of(index, input, output, offset_not_known));
    interrupts_let_in = true;
    job_outcome outcome = run_head(job, queue);
    if (!interrupts_let_in) release_interrupts();
    interrupts_let_in = false;
    return pending_signal ? job_outcome::stopped : outcome;
}

// How many files may be open and in flight at once: what the free
// descriptors allow, at least one.
static size_t files_in_flight() {
    size_t free = free_descriptors();
    if (free <= descriptors_kept + 1) return 1;
    return free - descriptors_kept < max_in_flight ? free - descriptors_kept : max_in_flight;
}

void run_jobs(worker_job job, int count, job_source &source) {
    size_t most = files_in_flight();
    std::deque<in_flight> queue;
    int next = 0;
    while (!pending_signal && (next < count || !queue.empty())) {
        // Files are opened ahead until one is to be opened in its turn.
        while (next < count && queue.size() < most &&
               (queue.empty() || queue.back().input != open_when_due)) {
            std::string refusal;
            int input = source.open_input(next, queue.empty(), refusal);
            queue.push_back(job_of(next, input, -1, start_of(input)));
            queue.back().refusal = refusal;
            ++next;
        }
        in_flight &head = queue.front();
        if (head.input == open_when_due) {
            std::string refusal;
            int input = source.open_input(head.index, true, refusal);
            head = job_of(head.index, input, -1, start_of(input));
            head.refusal = refusal;
        }
        job_outcome outcome = job_outcome::failed;
        hold_interrupts();
        if (head.input < 0)
            say(job_names[head.index], head.refusal.c_str());
        else
            outcome = run_head(job, queue);
        release_interrupts();
        int index = head.index;
        if (head.input >= 0 && head.input != STDIN_FILENO) close(head.input);
        queue.pop_front();
        if (pending_signal || source.done(index, outcome) != 0) break;
    }
    for (const in_flight &f : queue)
        if (f.input >= 0 && f.input != STDIN_FILENO) close(f.input);
}

void end_work() {
    int raw;
    if (worker >= 0) wait_for_worker(raw, nullptr);
}
