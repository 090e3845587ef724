// The worker that takes the files in turn: one that dies, with the next files
// already sent to it, ends the work on its own file alone.
#include "run_program.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct DeathCase {
    std::string name;
    std::string option;
    std::string listed_or_found; // what each good file gives on standard output, %s its name
};

void PrintTo(const DeathCase &c, std::ostream *os) { *os << c.name; }

class WorkerDeath : public testing::TestWithParam<DeathCase> {};

// Reading a process's memory at offset 0 fails: the scanner's read error is
// fatal and ends the worker in the middle of the files.
TEST_P(WorkerDeath, OnlyThatFileFails) {
    const DeathCase &c = GetParam();
    TempDir dir;
    std::vector<std::string> args = {c.option};
    std::string expected_out, expected_err;
    for (int i = 0; i < 12; ++i) {
        std::string file = dir.write("f" + std::to_string(i), "[7]\n");
        if (i % 4 == 1) {
            file = "/proc/self/mem";
            expected_err += "fnrenum: " + file + ": input in scanner failed\n";
        } else {
            std::string line = c.listed_or_found;
            line.replace(line.find("%s"), 2, file);
            expected_out += line;
        }
        args.push_back(file);
    }
    Outcome r = run(args);
    EXPECT_EQ(expected_out, r.out);
    EXPECT_EQ(expected_err, r.err);
    EXPECT_EQ(2, r.status);
}

INSTANTIATE_TEST_SUITE_P(
    Worker, WorkerDeath,
    testing::Values(DeathCase{"check", "-c", "%s:1: [7] is used but never defined\n"},
                    DeathCase{"list", "-l", "%s\n"}),
    [](const testing::TestParamInfo<DeathCase> &info) { return info.param.name; });

const char problem[] = "See [1].\n";
const char found[] = ":1: [1] is used but never defined\n";

struct FailedCallCase {
    std::string name;
    std::vector<std::string> strace_options;
    std::vector<std::string> args; // files in the test's directory, which is the working one
    std::string out;
    std::string err; // a line ending in "*" stands for any line that starts so
    int status;
};

void PrintTo(const FailedCallCase &c, std::ostream *os) { *os << c.name; }

// Whether the text's lines are the pattern's, a line of it ending in "*"
// standing for any that starts as it does.
bool lines_match(const std::string &pattern, const std::string &text) {
    size_t p = 0, t = 0;
    while (p < pattern.size() && t < text.size()) {
        size_t p_end = pattern.find('\n', p), t_end = text.find('\n', t);
        if (p_end == std::string::npos || t_end == std::string::npos) break;
        std::string want = pattern.substr(p, p_end - p), got = text.substr(t, t_end - t);
        bool any = !want.empty() && want.back() == '*';
        if (any ? got.rfind(want.substr(0, want.size() - 1), 0) != 0 : got != want) return false;
        p = p_end + 1;
        t = t_end + 1;
    }
    return p == pattern.size() && t == text.size();
}

class FailedCall : public testing::TestWithParam<FailedCallCase> {};

// A system call of the program or its worker made to fail: the run ends with
// a message and a status that says so, and a call merely interrupted is
// made again.
TEST_P(FailedCall, EndsWithAMessageAndNeverClean) {
    const FailedCallCase &c = GetParam();
    TempDir dir;
    dir.write("a.txt", problem);
    dir.write("b.txt", problem);
    dir.write("edit.txt", "[5]\n");
    std::string skip;
    Outcome r = run_traced(c.strace_options, c.args, skip, "", dir.path());
    if (!skip.empty()) GTEST_SKIP() << skip;
    EXPECT_EQ(c.out, r.out);
    EXPECT_TRUE(lines_match(c.err, r.err)) << r.err;
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.status == 0 ? "[1]\n" : "[5]\n", read_file(dir.path() + "/edit.txt"));
}

const std::string no_memory = strerror(ENOMEM);

INSTANTIATE_TEST_SUITE_P(
    Worker, FailedCall,
    testing::Values(FailedCallCase{"request_read_interrupted_once",
                                   {"-e", "inject=recvmsg:error=EINTR:when=1"},
                                   {"-c", "a.txt", "b.txt"},
                                   std::string("a.txt") + found + "b.txt" + found,
                                   "",
                                   1},
                    FailedCallCase{"requests_meet_the_end_of_the_stream",
                                   {"-e", "inject=recvmsg:retval=0"},
                                   {"-c", "a.txt", "b.txt"},
                                   "",
                                   // The new worker may end before the request reaches it.
                                   "fnrenum: a.txt: *\nfnrenum: b.txt: *\n",
                                   2},
                    FailedCallCase{"wait_for_a_dead_worker_fails",
                                   {"-e", "inject=wait4:error=ECHILD"},
                                   {"-c", "/proc/self/mem", "a.txt"},
                                   std::string("a.txt") + found,
                                   "fnrenum: /proc/self/mem: input in scanner failed\n"
                                   "fnrenum: /proc/self/mem: " +
                                       std::string(strerror(ECHILD)) + "\n",
                                   2},
                    FailedCallCase{"poll_out_of_memory_once",
                                   {"-e", "inject=ppoll:error=ENOMEM:when=1"},
                                   {"-c", "a.txt", "b.txt"},
                                   std::string("b.txt") + found,
                                   "fnrenum: a.txt: " + no_memory + "\n",
                                   2},
                    FailedCallCase{"poll_out_of_memory_always",
                                   {"-e", "inject=ppoll:error=ENOMEM"},
                                   {"-c", "a.txt", "b.txt"},
                                   "",
                                   "fnrenum: a.txt: " + no_memory +
                                       "\nfnrenum: b.txt: " + no_memory + "\n",
                                   2},
                    // While editing, the program waits for its worker in the receive itself.
                    FailedCallCase{"wait_out_of_memory_while_editing",
                                   {"-e", "inject=recvfrom:error=ENOMEM"},
                                   {"-i", "edit.txt"},
                                   "",
                                   "fnrenum: edit.txt: " + no_memory + "\n",
                                   2},
                    // The signal comes while the new text is synced; raising it again
                    // to end by it fails, and the program exits as a shell would report it.
                    FailedCallCase{"signal_that_cannot_be_raised_again",
                                   {"-e", "inject=fsync:signal=SIGTERM:when=1", "-e",
                                    "inject=tgkill:error=EPERM"},
                                   {"-i", "edit.txt"},
                                   "",
                                   "fnrenum: edit.txt: interrupted\n",
                                   128 + SIGTERM}),
    [](const testing::TestParamInfo<FailedCallCase> &info) { return info.param.name; });

// The system call that a process is in, or -1 when it is in none or gone.
long system_call_of(pid_t pid) {
    std::string call = read_process_file(std::to_string(pid), "syscall");
    return call.empty() || call[0] == 'r' ? -1 : strtol(call.c_str(), nullptr, 10);
}

class SignalWhileOpeningAFifo : public testing::TestWithParam<bool> {};

// The second file is a FIFO with no writer: its open waits, and SIGTERM ends
// the run there, whatever standard input holds.
TEST_P(SignalWhileOpeningAFifo, EndsTheRunAtOnce) {
    bool input_is_pipe = GetParam();
    TempDir dir;
    std::string first = dir.write("a.txt", problem);
    std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    int in[2];
    ASSERT_EQ(0, pipe2(in, O_CLOEXEC));
    close(in[1]);
    int input = input_is_pipe ? in[0] : open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out[2];
    ASSERT_EQ(0, pipe2(out, O_CLOEXEC));
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t program =
        spawn({"-c", first, fifo}, input, out[1], null, "", [] { signal(SIGTERM, SIG_DFL); });
    close(out[1]);
    close(null);
    close(in[0]);
    if (input != in[0]) close(input);
    std::string expected = first + found;
    std::string seen;
    while (seen.size() < expected.size()) {
        char chunk[256];
        ssize_t n = read(out[0], chunk, sizeof chunk);
        if (n <= 0) break;
        seen.append(chunk, static_cast<size_t>(n));
    }
    EXPECT_EQ(expected, seen) << "the first file is checked before the FIFO is opened";
    EXPECT_TRUE(wait_until([&] {
        return system_call_of(program) == SYS_openat && state_of(program) == 'S';
    })) << "the program never waited to open the FIFO";
    ASSERT_EQ(0, kill(program, SIGTERM));
    int raw = 0;
    bool ended = wait_until([&] { return waitpid(program, &raw, WNOHANG) == program; });
    if (!ended) {
        kill(program, SIGKILL);
        waitpid(program, &raw, 0);
    }
    close(out[0]);
    EXPECT_TRUE(ended) << "SIGTERM did not end the run";
    EXPECT_EQ(-SIGTERM, decode_status(raw));
}

INSTANTIATE_TEST_SUITE_P(Worker, SignalWhileOpeningAFifo, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                             return info.param ? "input_a_pipe_at_its_end" : "input_empty";
                         });

} // namespace

namespace {

// Where the process's descriptor on the file stands, -1 when it has none.
long long offset_on(pid_t pid, const std::string &path) {
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR *dir = opendir(fds.c_str());
    if (!dir) return -1;
    long long offset = -1;
    while (dirent *entry = readdir(dir)) {
        char link[4096];
        ssize_t n = readlinkat(dirfd(dir), entry->d_name, link, sizeof link);
        if (n <= 0 || std::string(link, static_cast<size_t>(n)) != path) continue;
        std::string info = read_process_file(std::to_string(pid),
                                             ("fdinfo/" + std::string(entry->d_name)).c_str());
        if (info.rfind("pos:", 0) == 0) offset = strtoll(info.c_str() + 4, nullptr, 10);
    }
    closedir(dir);
    return offset;
}

// Whether the process has a descriptor on the file.
bool holds(pid_t pid, const struct stat &file) {
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR *dir = opendir(fds.c_str());
    if (!dir) return false;
    bool found_it = false;
    while (dirent *entry = readdir(dir)) {
        struct stat st;
        if (entry->d_name[0] != '.' && fstatat(dirfd(dir), entry->d_name, &st, 0) == 0 &&
            st.st_dev == file.st_dev && st.st_ino == file.st_ino)
            found_it = true;
    }
    closedir(dir);
    return found_it;
}

// Without close_range and without /proc, the worker closes every descriptor
// it was not sent by number, the one numbered at the open-file limit
// included: while it reads a FIFO it was sent, it holds nothing else that
// the program was started with.
TEST(Worker, HoldsOnlyWhatItWasSentWithoutCloseRangeOrProc) {
    constexpr int limit = 64;
    TempDir dir;
    std::string leaked = dir.write("leaked", "");
    std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    struct stat leaked_file, fifo_file;
    ASSERT_EQ(0, stat(leaked.c_str(), &leaked_file));
    ASSERT_EQ(0, stat(fifo.c_str(), &fifo_file));
    // Open for writing and reading, so that neither this open nor the program's waits.
    int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    int out = open((dir.path() + "/out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t program = spawn({"-c", fifo}, null, out, null, "", [&] {
        int fd = open(leaked.c_str(), O_RDONLY);
        if (fd < 0 || dup2(fd, 9) < 0 || dup2(fd, limit) < 0) _exit(127);
        rlimit open_files;
        getrlimit(RLIMIT_NOFILE, &open_files);
        open_files.rlim_cur = limit;
        if (setrlimit(RLIMIT_NOFILE, &open_files) != 0) _exit(127);
        load_faults("no_close_range");
    });
    close(out);
    close(null);
    pid_t worker = -1;
    bool reading = wait_until([&] {
        if (worker <= 0) worker = child_of(program);
        return (worker > 0 && holds(worker, fifo_file)) || state_of(program) == 'Z';
    });
    EXPECT_TRUE(reading && worker > 0 && holds(worker, fifo_file))
        << "the worker never had the FIFO";
    EXPECT_TRUE(holds(program, leaked_file)) << "the program itself keeps what it was started with";
    EXPECT_FALSE(holds(worker, leaked_file));
    ASSERT_EQ(static_cast<ssize_t>(sizeof problem - 1), write(writer, problem, sizeof problem - 1));
    close(writer);
    int raw = 0;
    waitpid(program, &raw, 0);
    EXPECT_EQ(1, decode_status(raw));
    EXPECT_EQ(fifo + found, read_file(dir.path() + "/out"));
}

// The worker is killed while it waits to read a FIFO it took, before it has
// sent a record of it: the FIFO fails with the signal and is not given to a
// new worker, which would read the text written to it afterwards and find
// what it holds.
TEST(Worker, FileOfAWorkerKilledBeforeItsFirstRecordIsNotTriedAgain) {
    TempDir dir;
    std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    struct stat fifo_file;
    ASSERT_EQ(0, stat(fifo.c_str(), &fifo_file));
    // Open for writing and reading, so that neither this open nor the program's waits.
    int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    int out = open((dir.path() + "/out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    int err = open((dir.path() + "/err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t program = spawn({"-c", fifo}, null, out, err);
    close(out);
    close(err);
    close(null);
    pid_t worker = -1;
    bool reading = wait_until([&] {
        if (worker <= 0) worker = child_of(program);
        return (worker > 0 && holds(worker, fifo_file) && system_call_of(worker) == SYS_read) ||
               state_of(program) == 'Z';
    });
    EXPECT_TRUE(reading && worker > 0 && system_call_of(worker) == SYS_read)
        << "the worker never read the FIFO";
    if (worker > 0) kill(worker, SIGKILL);
    ASSERT_EQ(static_cast<ssize_t>(sizeof problem - 1), write(writer, problem, sizeof problem - 1));
    close(writer);
    int raw = 0;
    waitpid(program, &raw, 0);
    EXPECT_EQ(2, decode_status(raw));
    EXPECT_EQ("", read_file(dir.path() + "/out"));
    EXPECT_EQ("fnrenum: " + fifo + ": " + strsignal(SIGKILL) + " (signal " +
                  std::to_string(SIGKILL) + ")\n",
              read_file(dir.path() + "/err"));
}

// The program's first wait for its worker fails, and it stops there while
// the worker goes on with the file sent ahead, until that file is read to its
// end: the new worker that takes it must read it whole again.
TEST(Worker, FileSentAheadToALostWorkerIsCheckedWhole) {
    TempDir dir;
    char *real = realpath(dir.path().c_str(), nullptr);
    std::string base = real ? real : dir.path();
    free(real);
    std::string first = dir.write("a.txt", problem), second = dir.write("b.txt", problem);
    std::string second_path = base + "/b.txt";
    int out = open((dir.path() + "/out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    StoppedAtCall program(
        "ppoll", {"-c", first, second},
        [&] {
            pid_t tracer = child_of(getpid());
            pid_t fnrenum = tracer > 0 ? child_of(tracer) : -1;
            return fnrenum > 0 && offset_on(fnrenum, second_path) == sizeof problem - 1;
        },
        ":error=ENOMEM", 1, out);
    close(out);
    if (!program.skip.empty()) GTEST_SKIP() << program.skip;
    Outcome r = program.finish();
    EXPECT_EQ("fnrenum: " + first + ": " + strerror(ENOMEM) + "\n", r.err);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(second + found, read_file(dir.path() + "/out"));
}

} // namespace
