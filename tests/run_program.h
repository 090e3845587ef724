// Running the fnrenum program in tests: its standard streams and exit, and a
// scratch directory for its files.
#ifndef FNRENUM_TESTS_RUN_PROGRAM_H
#define FNRENUM_TESTS_RUN_PROGRAM_H

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Defined when the program and its tests run under AddressSanitizer.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FNRENUM_TESTS_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define FNRENUM_TESTS_ASAN 1
#endif

// Long enough that a child which stops making progress fails the test instead of hanging it.
constexpr int guard_ms = 60000;

struct Outcome {
    std::string out;
    std::string err;
    int status = -1; // exit status, or minus the signal number
};

int decode_status(int raw);

// The program that spawn and run start: the build's own unless a test points
// it at a copy.
extern std::string program_path;

// Starts the program with the given arguments and file descriptors for its
// standard streams; the working directory changes when dir is not empty, and
// before_exec, when given, runs in the child just before the program starts.
pid_t spawn(const std::vector<std::string> &args, int in, int out, int err,
            const std::string &dir = "", const std::function<void()> &before_exec = {});

// Runs the program with input on a pipe as its standard input, and collects
// its standard output (unless stdout_fd replaces it) and standard error.
Outcome run(const std::vector<std::string> &args, const std::string &input = "", int stdout_fd = -1,
            const std::string &dir = "", const std::function<void()> &before_exec = {});

// The bytes of a file; empty when it cannot be read.
std::string read_file(const std::string &path);

// Everything fd delivers until the other side is closed (a terminal's reads
// fail once the program on it has exited), or until guard_ms pass without a byte.
std::string read_to_end(int fd);

// A scratch directory, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }

    // Writes a file in the directory and returns its path.
    std::string write(const std::string &name, const std::string &bytes);

    // The names in the directory, sorted.
    std::vector<std::string> entries() const;

  private:
    std::string path_;
};

// A copy of the program that every user can run, in a directory of its own;
// program_path names it for as long as it lives. The build's own may lie in a
// checkout that only its owner can enter.
class ProgramCopy {
  public:
    ProgramCopy();
    ~ProgramCopy();
    ProgramCopy(const ProgramCopy &) = delete;
    ProgramCopy &operator=(const ProgramCopy &) = delete;

  private:
    TempDir dir_;
};

// The user and group a test runs the program as when it needs one without
// privileges, and the statuses with which become_unprivileged ends the child
// when it cannot.
constexpr unsigned unprivileged_id = 65534;
constexpr int status_no_other_user = 126;
constexpr int status_unreachable = 125;

// For before_exec: runs the program as unprivileged_id with no supplementary
// groups, once the program and every path are found readable from there.
void become_unprivileged(const std::vector<std::string> &paths);

// For before_exec: the leak check of a sanitized build cannot run under a
// tracer, nor with a thread of its own at exit where no process may start;
// it is turned off.
void without_leak_check();

// For before_exec: no process of the user may start another. The leak check
// of a sanitized build needs a thread of its own at exit, so it is turned off.
void forbid_new_processes();

// For before_exec: loads the faults library (tests/system_call_faults.cpp)
// into the program, with the faults named.
void load_faults(const char *faults);

// Why a test that ended with one of those statuses must be skipped; "" otherwise.
std::string unprivileged_skip_reason(int status);

// Runs the program under strace, its worker included, with the given options
// (such as "-e", "inject=..."); skip says why it could not, else is empty.
Outcome run_traced(const std::vector<std::string> &strace_options,
                   const std::vector<std::string> &args, std::string &skip,
                   const std::string &input = "", const std::string &dir = "");

// Waits, up to the guard, until ready says yes; whether it did. Each look is
// at evidence of the step waited for, never a guess at how long it takes.
bool wait_until(const std::function<bool()> &ready);

// A file of a process in /proc, "" when the process is gone.
std::string read_process_file(const std::string &pid, const char *name);

// The state letter of a process in /proc, or 0 when it is gone.
char state_of(pid_t pid);

// A process whose parent is the given one, or -1 when there is none.
pid_t child_of(pid_t parent);

// Whether a process waits in /proc/locks for a lock that another holds.
bool waits_for_lock(pid_t pid);

// The program traced, stopped when it first makes the system call, so that a
// test can act at that step; pid is the program's own.
class StoppedAtCall {
  public:
    // ready tells when the program has gone far enough to be stopped there.
    // effect is what the call does besides, such as ":error=EINVAL" in place
    // of its work; when is the number of the call, in each process, at which
    // it stops; only the calls on path count when it is given. Standard
    // output goes to out, when given; before_exec, when given, runs before
    // the tracer starts, so that what it sets holds for both.
    StoppedAtCall(const std::string &call, const std::vector<std::string> &args,
                  const std::function<bool()> &ready, const std::string &effect = "", int when = 1,
                  int out = -1, const std::function<void()> &before_exec = {},
                  const std::string &path = "") {
        static const char strace[] = "/usr/bin/strace";
        if (access(strace, X_OK) != 0) {
            skip = "strace is not installed";
            return;
        }
        std::vector<std::string> traced = {"-f",
                                           "-o",
                                           trace_dir.path() + "/trace",
                                           "-e",
                                           "trace=" + call,
                                           "-e",
                                           "inject=" + call + effect +
                                               ":signal=SIGSTOP:when=" + std::to_string(when)};
        if (!path.empty()) traced.insert(traced.end(), {"-P", path});
        traced.push_back("--");
        traced.push_back(program_path);
        traced.insert(traced.end(), args.begin(), args.end());
        saved_path = program_path;
        program_path = strace;
        int err[2];
        if (pipe2(err, O_CLOEXEC) != 0) return;
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        tracer = spawn(traced, null, out >= 0 ? out : null, err[1], "", [&before_exec] {
            without_leak_check();
            if (before_exec) before_exec();
        });
        program_path = saved_path;
        close(null);
        close(err[1]);
        error_pipe = err[0];
        if (!wait_until([&] {
                if (program <= 0) program = child_of(tracer);
                if (!stopped_by_the_signal()) return state_of(tracer) == 'Z';
                char state = state_of(stopped);
                return ((state == 't' || state == 'T') && ready()) || state_of(tracer) == 'Z';
            }) ||
            state_of(tracer) == 'Z')
            skip = "the program cannot be traced here";
    }

    // The first stop seen may come before the one the signal makes: SIGCONT
    // is sent again until the program ends.
    Outcome finish() {
        Outcome r;
        char chunk[4096];
        for (int quiet = 0; quiet < guard_ms; ++quiet) {
            kill(program, SIGCONT);
            if (stopped > 0) kill(stopped, SIGCONT);
            pollfd p{error_pipe, POLLIN, 0};
            if (poll(&p, 1, 1) == 0) continue;
            ssize_t n = read(error_pipe, chunk, sizeof chunk);
            if (n <= 0) break;
            r.err.append(chunk, static_cast<size_t>(n));
            quiet = 0;
        }
        close(error_pipe);
        int raw = 0;
        waitpid(tracer, &raw, 0);
        r.status = decode_status(raw);
        return r;
    }

    std::string skip;
    pid_t program = -1;
    // The process that the signal stopped: the program or its worker.
    pid_t stopped = -1;

  private:
    // The trace says that a process has stopped for the signal, not just for
    // the tracer, which stops it at every call.
    bool stopped_by_the_signal() {
        std::ifstream lines(trace_dir.path() + "/trace");
        std::string line;
        while (std::getline(lines, line))
            if (line.find("--- stopped by SIGSTOP ---") != std::string::npos) {
                stopped = static_cast<pid_t>(strtol(line.c_str(), nullptr, 10));
                return true;
            }
        return false;
    }

    TempDir trace_dir;
    std::string saved_path;
    pid_t tracer = -1;
    int error_pipe = -1;
};

#endif
