/*
 * Starts the program under test as a child process, feeds it input, collects its output and exit
 * status, and gives tests scratch directories and ways to watch a running process. run builds on
 * spawn, which executes whatever program_path names at that moment; ProgramCopy and run_traced
 * redirect a run by changing that shared path and setting it again afterwards. Functions such as
 * become_unprivileged and load_faults change the calling process itself, so they belong in the
 * before_exec hook, between fork and exec. The /proc readers report what a process is doing while
 * it still runs, and wait_until polls such a condition.
 */
#include "run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <grp.h>
#include <iterator>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// An exit code comes back as it is and a fatal signal as its negative number, so exit 2 gives 2
// and SIGKILL gives -9.
int decode_status(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw); }

std::string program_path = FNRENUM_PROGRAM;

// The child redirects, changes directory and only then calls before_exec, so what the hook changes
// touches the program and not the test. A failed step or exec shows as exit status 127, a failed
// fork as -1. The caller keeps its own descriptors and must reap the child.
pid_t spawn(const std::vector<std::string> &args, int in, int out, int err, const std::string &dir,
            const std::function<void()> &before_exec) {
    // The pointers lead into program_path and args without copying, so both must stay unchanged
    // until the exec.
    std::vector<char *> argv{program_path.data()};
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // The test process ignores SIGPIPE; the program must get the usual default.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigaction(SIGPIPE, &dfl, nullptr);
        if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
        if (before_exec) before_exec();
        execv(argv[0], argv.data());
        // _exit leaves out the exit handlers and the buffered output that the child inherited from
        // the test process.
        _exit(127);
    }
    return pid;
}

Outcome run(const std::vector<std::string> &args, const std::string &input, int stdout_fd,
            const std::string &dir, const std::function<void()> &before_exec) {
    // A write to a program that has stopped reading must fail with EPIPE rather than kill the test
    // process. The setting outlasts this call.
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    // Close-on-exec keeps the child from holding the write end of its own input, with which it
    // would never see the end of it.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return {};
    }
    // With a stdout_fd of the caller's, nothing writes to the out pipe, and result.out stays
    // empty.
    pid_t pid = spawn(args, in[0], stdout_fd >= 0 ? stdout_fd : out[1], err[1], dir, before_exec);
    // While the parent held these ends too, the reads below would never meet the end of the
    // output.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << strerror(errno);
        for (int fd : {in[1], out[0], err[0]})
            close(fd);
        return {};
    }
    // A blocking write of a large input could wait for a program that is itself waiting for its
    // full output pipe to be drained.
    fcntl(in[1], F_SETFL, O_NONBLOCK);

    Outcome result;
    size_t written = 0;
    int to_child = in[1];
    if (input.empty()) {
        close(to_child);
        to_child = -1;
    }
    // poll skips negative descriptors, so a finished pipe is marked -1, and the loop ends when all
    // three are.
    pollfd fds[3] = {{to_child, POLLOUT, 0}, {out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *sinks[3] = {nullptr, &result.out, &result.err};
    while (fds[0].fd >= 0 || fds[1].fd >= 0 || fds[2].fd >= 0) {
        // The guard limits each silent stretch, not the whole run.
        int ready = poll(fds, 3, guard_ms);
        if (ready <= 0) {
            ADD_FAILURE() << "the program made no progress";
            kill(pid, SIGKILL);
            break;
        }
        if (fds[0].revents) {
            ssize_t n = write(fds[0].fd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            // A program that stops reading early closes the pipe (EPIPE): stop feeding it.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
                close(fds[0].fd);
                fds[0].fd = -1;
            }
        }
        for (int i = 1; i < 3; ++i) {
            // A hangup with no data also sets revents; the read then returns 0 and the pipe is
            // closed.
            if (!fds[i].revents) continue;
            char chunk[65536];
            ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
    for (auto &f : fds)
        if (f.fd >= 0) close(f.fd);
    int raw = 0;
    // Reaps a child killed above as well, whose status is then -9.
    waitpid(pid, &raw, 0);
    result.status = decode_status(raw);
    return result;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TempDir::TempDir() {
    const char *base = getenv("TMPDIR");
    path_ = std::string(base && *base ? base : "/tmp") + "/fnrenum_test.XXXXXX";
    if (!mkdtemp(path_.data())) ADD_FAILURE() << "mkdtemp: " << strerror(errno);
}

// A nonzero return stops the walk and reaches the destructor as nftw's result. FTW_DP is a
// directory whose contents have already been visited.
static int remove_entry(const char *path, const struct stat *, int type, struct FTW *) {
    if (type == FTW_DP) return rmdir(path) == 0 ? 0 : errno;
    return unlink(path) == 0 ? 0 : errno;
}

// Directories a test made read-only are opened up first, so that a test
// running without privileges can remove what is in them.
static int open_up(const char *path, const struct stat *st, int type, struct FTW *) {
    if (type == FTW_D) chmod(path, st->st_mode | S_IRWXU);
    return 0;
}

TempDir::~TempDir() {
    // Opening up needs a walk of its own: the removal goes depth first and meets a directory only
    // after the entries it must be writable for. FTW_PHYS keeps both walks from following symbolic
    // links out of the tree.
    nftw(path_.c_str(), open_up, 16, FTW_PHYS);
    if (nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS) != 0)
        ADD_FAILURE() << "cannot remove " << path_;
}

std::string TempDir::write(const std::string &name, const std::string &bytes) {
    std::string file = path_ + "/" + name;
    FILE *f = fopen(file.c_str(), "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0)
        ADD_FAILURE() << "cannot write " << file;
    return file;
}

std::vector<std::string> TempDir::entries() const {
    std::vector<std::string> names;
    DIR *d = opendir(path_.c_str());
    if (!d) {
        ADD_FAILURE() << "opendir " << path_ << ": " << strerror(errno);
        return names;
    }
    while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
    // readdir promises no order, so sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

ProgramCopy::ProgramCopy() {
    // mkdtemp makes the directory for its owner alone; another user must be able to enter it to
    // run the copy.
    chmod(dir_.path().c_str(), 0755);
    std::string bytes;
    if (FILE *f = fopen(FNRENUM_PROGRAM, "rb")) {
        char chunk[65536];
        for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;)
            bytes.append(chunk, n);
        fclose(f);
    }
    std::string copy = dir_.write("fnrenum", bytes);
    if (chmod(copy.c_str(), 0755) != 0)
        ADD_FAILURE() << "chmod " << copy << ": " << strerror(errno);
    program_path = copy;
}

// Goes back to the built program, not to the path before this copy, so copies must not be nested.
ProgramCopy::~ProgramCopy() { program_path = FNRENUM_PROGRAM; }

// For the child only, since it ends the process on failure; unprivileged_skip_reason turns the two
// statuses into words. Groups go first and the user last, because after setuid the process may no
// longer change its groups.
void become_unprivileged(const std::vector<std::string> &paths) {
    if (setgroups(0, nullptr) != 0 || setgid(unprivileged_id) != 0 || setuid(unprivileged_id) != 0)
        _exit(status_no_other_user);
    if (access(program_path.c_str(), X_OK) != 0) _exit(status_unreachable);
    for (const auto &path : paths)
        if (access(path.c_str(), R_OK) != 0) _exit(status_unreachable);
}

// Added at the end, the option overrides an earlier detect_leaks while the other options stay.
// Leak checking does not work in a traced process and needs to start a helper of its own.
void without_leak_check() {
    const char *options = getenv("ASAN_OPTIONS");
    std::string asan_options = std::string(options ? options : "") + ":detect_leaks=0";
    setenv("ASAN_OPTIONS", asan_options.c_str(), 1);
}

// The kernel does not hold root to this limit, so it bites only in a process without privileges.
void forbid_new_processes() {
    without_leak_check();
    rlimit none{0, 0};
    setrlimit(RLIMIT_NPROC, &none);
}

std::string unprivileged_skip_reason(int status) {
    if (status == status_no_other_user)
        return "cannot run the program as an unprivileged user here";
    if (status == status_unreachable)
        return "the unprivileged user cannot reach the program or the test's files (is the scratch "
               "directory's parent private?)";
    return "";
}

// Runs strace in the program's place: options {"-e", "X"} and args {"a"} become strace -f -o
// /dev/null -e X -- PROGRAM a. The trace is thrown away, so err holds what the program and strace
// say themselves. skip is set only when tracing is impossible and is otherwise left alone.
Outcome run_traced(const std::vector<std::string> &strace_options,
                   const std::vector<std::string> &args, std::string &skip,
                   const std::string &input, const std::string &dir) {
    static const char strace[] = "/usr/bin/strace";
    if (access(strace, X_OK) != 0) {
        skip = "strace is not installed";
        return {};
    }
    std::vector<std::string> traced = {"-f", "-o", "/dev/null"};
    traced.insert(traced.end(), strace_options.begin(), strace_options.end());
    traced.push_back("--");
    traced.push_back(program_path);
    traced.insert(traced.end(), args.begin(), args.end());
    std::string saved = program_path;
    // The real path is already in traced, so the shared one can now name strace for spawn.
    program_path = strace;
    Outcome r = run(traced, input, -1, dir, without_leak_check);
    program_path = saved;
    if (r.err.rfind("/usr/bin/strace: ", 0) == 0 && r.err.find("ptrace") != std::string::npos)
        skip = "the program cannot be traced here";
    return r;
}

// The guard is kept by the clock: a look at /proc may itself take long.
bool wait_until(const std::function<bool()> &ready) {
    constexpr int pause_us = 100;
    auto now_ms = [] {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        return t.tv_sec * 1000L + t.tv_nsec / 1000000;
    };
    for (long end = now_ms() + guard_ms; now_ms() < end;) {
        if (ready()) return true;
        usleep(pause_us);
    }
    // A last look, for a condition that came true during the final pause.
    return ready();
}

// A process may end between the open and the read, which then fails.
std::string read_process_file(const std::string &pid, const char *name) {
    std::string text;
    int fd = open(("/proc/" + pid + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(n));
    close(fd);
    // A failed read drops what came before it, so callers never parse half a file.
    return n < 0 ? "" : text;
}

char state_of(pid_t pid) {
    std::string stat = read_process_file(std::to_string(pid), "stat");
    // The command name stands in parentheses and may contain some itself, so the last ") " is the
    // one that ends it: "42 (a) b) S 7" gives S.
    size_t end = stat.rfind(") ");
    return end == std::string::npos || end + 2 >= stat.size() ? 0 : stat[end + 2];
}

// The kernel's list of the children is read first: a look through every
// process is slow on a loaded machine, slower than a child may live.
pid_t child_of(pid_t parent) {
    std::string id = std::to_string(parent);
    int fd = open(("/proc/" + id + "/task/" + id + "/children").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char list[64] = {};
        ssize_t n = read(fd, list, sizeof list - 1);
        close(fd);
        // atoi stops at the first space, so "123 456 " gives the first child, 123. An empty list
        // means no child and needs no search; only a list that cannot be opened or read leads on
        // to the look through /proc.
        if (n >= 0) return n > 0 ? static_cast<pid_t>(atoi(list)) : -1;
    }
    DIR *proc = opendir("/proc");
    if (!proc) return -1;
    pid_t found = -1;
    while (dirent *entry = readdir(proc)) {
        std::string name = entry->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = read_process_file(name, "stat");
        size_t end = stat.rfind(") ");
        if (end == std::string::npos) continue;
        int ppid = 0;
        // Past the name come the state, skipped here, and the parent's id: "S 7" gives 7.
        if (sscanf(stat.c_str() + end + 2, "%*c %d", &ppid) == 1 && ppid == parent) {
            found = static_cast<pid_t>(std::stoi(name));
            break;
        }
    }
    closedir(proc);
    return found;
}

bool waits_for_lock(pid_t pid) {
    std::ifstream locks("/proc/locks");
    std::string line;
    // The spaces keep 12 from matching 123. In /proc/locks an arrow marks a request still waiting,
    // so a lock already held does not count.
    std::string owner = " " + std::to_string(pid) + " ";
    while (std::getline(locks, line))
        if (line.find("->") != std::string::npos && line.find(owner) != std::string::npos)
            return true;
    return false;
}

// The library is named alone and found through the search path, since a
// space in its directory would split a path in the preload list. A sanitized
// program refuses to start with a library loaded ahead of its runtime unless
// told that the order is meant.
void load_faults(const char *faults) {
    const char *options = getenv("ASAN_OPTIONS");
    std::string asan_options = std::string(options ? options : "") + ":verify_asan_link_order=0";
    setenv("ASAN_OPTIONS", asan_options.c_str(), 1);
    setenv("LD_LIBRARY_PATH", FNRENUM_FAULTS_DIRECTORY, 1);
    // The loader reads these variables when a program starts, so they work on the next exec and
    // not on the calling process.
    setenv("LD_PRELOAD", FNRENUM_FAULTS_LIBRARY, 1);
    setenv("FNRENUM_TEST_FAULTS", faults, 1);
}

// Returns what has arrived by the end of the data, a failed read or guard_ms of silence, without
// telling which; fd stays open for the caller.
std::string read_to_end(int fd) {
    std::string got;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, guard_ms) <= 0) break;
        char chunk[4096];
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        got.append(chunk, static_cast<size_t>(n));
    }
    return got;
}
