// Every file of -i, -c and -l reaches its verdict or is named as failed,
// whatever limits and other programs the run meets, and status 0 comes only
// with every file done.
#include "run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const std::string text = "See [7] and [3].\n@footnote\n[3] Second\n[7] First\n";
const std::string renumbered = "See [1] and [2].\n@footnote\n[1] First\n[2] Second\n";

std::string waiting_for(const std::string &file) {
    return "fnrenum: " + file + ": waiting for another program to finish with it\n";
}

// The program running with its standard output and error on pipes, read as
// they come.
class Running {
  public:
    explicit Running(const std::vector<std::string> &args) {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe: " << strerror(errno);
            return;
        }
        int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        pid = spawn(args, null, out[1], err[1]);
        close(null);
        close(out[1]);
        close(err[1]);
        fds[0] = out[0];
        fds[1] = err[0];
    }

    ~Running() {
        if (pid > 0) finish();
    }

    // Reads until standard error holds the text; false when the program
    // ended or stalled first.
    bool wait_for_message(const std::string &message) {
        while (r.err.find(message) == std::string::npos)
            if (!read_some()) return false;
        return true;
    }

    Outcome finish() {
        while (read_some()) {
        }
        int raw = 0;
        if (pid > 0 && waitpid(pid, &raw, 0) == pid) r.status = decode_status(raw);
        pid = -1;
        return r;
    }

    pid_t pid = -1;

  private:
    bool read_some() {
        pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        if (p[0].fd < 0 && p[1].fd < 0) return false;
        if (poll(p, 2, guard_ms) <= 0) {
            ADD_FAILURE() << "the program made no progress";
            kill(pid, SIGKILL);
            for (int &fd : fds)
                if (fd >= 0) close(fd), fd = -1;
            return false;
        }
        std::string *sinks[2] = {&r.out, &r.err};
        for (int i = 0; i < 2; ++i) {
            if (!p[i].revents) continue;
            char chunk[65536];
            ssize_t n = read(fds[i], chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i]);
                fds[i] = -1;
            }
        }
        return true;
    }

    int fds[2] = {-1, -1};
    Outcome r;
};

// A file locked as another program that edits it would lock it.
class HeldLock {
  public:
    explicit HeldLock(const std::string &path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0 || flock(fd_, LOCK_EX) != 0) ADD_FAILURE() << "cannot lock " << path;
    }
    ~HeldLock() { release(); }
    void release() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

// The names of the program's temporary files left in the directory.
std::vector<std::string> temporaries(const TempDir &dir) {
    std::vector<std::string> left;
    for (const std::string &name : dir.entries())
        if (name.rfind(".fnrenum-", 0) == 0) left.push_back(name);
    return left;
}

// Files of every kind the modes tell apart: one whose reference is never
// defined, one that renumbering changes, the rest already renumbered.
std::string mixed_text(int i) { return i == 0 ? "bad [7]\n" : i % 5 == 4 ? text : renumbered; }

std::vector<std::string> mixed_files(TempDir &dir, int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        char name[16];
        snprintf(name, sizeof name, "f%02d", i);
        names.push_back(dir.write(name, mixed_text(i)));
    }
    return names;
}

// Descriptors in flight between processes are counted for the whole user
// against the sender's limit, so that other processes of an unprivileged user
// (tests running beside this one) can make a send fail under a low limit.
// Every message must then give that cause; a file whose text or output line
// is not as without a limit must be named, and a text is whole, old or new.
bool failed_for_other_processes(const Outcome &r, const Outcome &expected,
                                const std::vector<std::string> &texts,
                                const std::vector<std::string> &expected_texts) {
    if (geteuid() == 0 || r.status != 2 || r.err.empty()) return false;
    const std::string cause = ": Too many references: cannot splice\n";
    for (size_t at = 0; at < r.err.size(); at = r.err.find('\n', at) + 1) {
        std::string line = r.err.substr(at, r.err.find('\n', at) + 1 - at);
        if (line.size() < cause.size() ||
            line.compare(line.size() - cause.size(), cause.size(), cause) != 0)
            return false;
    }
    auto named = [&](const std::string &file) {
        return r.err.find("fnrenum: " + file + cause) != std::string::npos;
    };
    for (size_t i = 0; i < texts.size(); ++i) {
        char name[16];
        snprintf(name, sizeof name, "f%02d", static_cast<int>(i));
        if (texts[i] != expected_texts[i] &&
            (texts[i] != mixed_text(static_cast<int>(i)) || !named(name)))
            return false;
    }
    for (size_t at = 0; at < expected.out.size(); at = expected.out.find('\n', at) + 1) {
        std::string line = expected.out.substr(at, expected.out.find('\n', at) + 1 - at);
        if (r.out.find(line) == std::string::npos && !named(line.substr(0, 3))) return false;
    }
    return true;
}

struct Limit {
    std::string name;
    rlim_t limit;
    int open_before;           // descriptors the parent leaves open, up to this number
    bool without_proc = false; // run where /proc holds nothing
};

// The status with which the child ends when it cannot hide /proc.
constexpr int status_proc_not_hidden = 124;

// For before_exec: an empty file system over /proc, in a mount namespace of
// the child's own.
void hide_proc() {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
        _exit(status_proc_not_hidden);
}

void PrintTo(const Limit &l, std::ostream *os) { *os << l.name; }

class DescriptorLimit : public testing::TestWithParam<std::tuple<std::vector<std::string>, Limit>> {
};

// The outcome under a limit is the outcome without one: no file is left out,
// emptied or blamed for another's failure.
TEST_P(DescriptorLimit, EveryFileReachesItsVerdict) {
    const auto &[options, limit] = GetParam();
    constexpr int files = 20;
    auto run_mode = [&](const std::function<void()> &before_exec, std::vector<std::string> &texts,
                        std::vector<std::string> &entries) {
        TempDir dir;
        std::vector<std::string> args = options;
        for (const std::string &name : mixed_files(dir, files))
            args.push_back(name.substr(dir.path().size() + 1));
        Outcome r = run(args, "", -1, dir.path(), before_exec);
        texts.clear();
        for (int i = 0; i < files; ++i)
            texts.push_back(read_file(dir.path() + "/" + args[options.size() + i]));
        entries = dir.entries();
        return r;
    };
    std::vector<std::string> expected_texts, texts, expected_entries, entries;
    Outcome expected = run_mode({}, expected_texts, expected_entries);
    ASSERT_EQ("", expected.err);
#ifdef FNRENUM_TESTS_ASAN
    if (limit.without_proc) GTEST_SKIP() << "AddressSanitizer needs /proc";
#endif
    Outcome r = run_mode(
        [&limit = limit] {
            if (limit.without_proc) hide_proc();
            rlimit l{limit.limit, limit.limit};
            setrlimit(RLIMIT_NOFILE, &l);
            for (int fd = 3; fd < limit.open_before; ++fd)
                dup2(0, fd);
        },
        texts, entries);
    if (r.status == status_proc_not_hidden) GTEST_SKIP() << "cannot hide /proc here (needs root)";
    if (failed_for_other_processes(r, expected, texts, expected_texts)) {
        for (const std::string &name : entries)
            EXPECT_NE(0u, name.rfind(".fnrenum-", 0)) << name;
        return;
    }
    EXPECT_EQ(expected.out, r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(expected.status, r.status);
    EXPECT_EQ(expected_texts, texts);
    EXPECT_EQ(expected_entries, entries);
}

const std::vector<std::vector<std::string>> all_modes = {
    {"-i"}, {"-i.bak"}, {"-c"}, {"-l"}, {"-l", "-i"}};

std::string mode_name(const std::vector<std::string> &options) {
    std::string name;
    for (const std::string &o : options)
        for (char c : o)
            if (isalnum(static_cast<unsigned char>(c))) name += c;
    return name;
}

INSTANTIATE_TEST_SUITE_P(
    Verdict, DescriptorLimit,
    testing::Combine(testing::ValuesIn(all_modes),
                     testing::Values(Limit{"limit_8", 8, 0}, Limit{"limit_9", 9, 0},
                                     Limit{"limit_10", 10, 0}, Limit{"limit_11", 11, 0},
                                     Limit{"limit_12", 12, 0}, Limit{"limit_14", 14, 0},
                                     Limit{"limit_16", 16, 0}, Limit{"open_900_of_1024", 1024, 900},
                                     Limit{"open_1016_of_1024", 1024, 1016},
                                     // Most of them above the first 4096.
                                     Limit{"open_8180_of_8192_without_proc", 8192, 8180, true})),
    [](const auto &info) {
        return mode_name(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

struct WaitCase {
    std::string name;
    bool kill_idle_worker;
};

void PrintTo(const WaitCase &c, std::ostream *os) { *os << c.name; }

class LockHeldElsewhere : public testing::TestWithParam<WaitCase> {};

// While another program has the lock, the run says so once and holds nothing
// of its own: the files before it are already in place. A worker lost while
// idle is replaced for the next file.
TEST_P(LockHeldElsewhere, RunSaysSoAndInstallsWhatItHasFirst) {
    TempDir dir;
    std::string a = dir.write("a.txt", text);
    std::string b = dir.write("b.txt", text);
    std::string c = dir.write("c.txt", text);
    HeldLock lock(b);
    Running program({"-i", a, b, c});
    ASSERT_TRUE(program.wait_for_message(waiting_for(b)));
    EXPECT_EQ(renumbered, read_file(a));
    EXPECT_EQ(std::vector<std::string>{}, temporaries(dir));
    if (GetParam().kill_idle_worker) {
        pid_t worker = -1;
        ASSERT_TRUE(wait_until([&] { return (worker = child_of(program.pid)) > 0; }));
        ASSERT_EQ(0, kill(worker, SIGKILL));
        ASSERT_TRUE(wait_until([&] {
            char state = state_of(worker);
            return state == 0 || state == 'Z';
        }));
    }
    lock.release();
    Outcome r = program.finish();
    EXPECT_EQ(waiting_for(b), r.err);
    EXPECT_EQ(0, r.status);
    for (const std::string &file : {a, b, c})
        EXPECT_EQ(renumbered, read_file(file)) << file;
}

INSTANTIATE_TEST_SUITE_P(Verdict, LockHeldElsewhere,
                         testing::Values(WaitCase{"worker_kept", false},
                                         WaitCase{"idle_worker_killed", true}),
                         [](const auto &info) { return info.param.name; });

// Two runs over the same files in opposite orders both finish: neither waits
// for a lock while it holds one that the other waits for.
TEST(Verdict, RunsInOppositeOrdersBothFinish) {
    constexpr int files = 200;
    for (int round = 0; round < 3; ++round) {
        TempDir dir;
        std::vector<std::string> forward = {"-i"}, backward = {"-i"};
        for (int i = 0; i < files; ++i)
            forward.push_back(dir.write("f" + std::to_string(i), text));
        backward.insert(backward.end(), forward.rbegin(), forward.rend() - 1);
        Running first(forward), second(backward);
        for (Running *program : {&first, &second}) {
            Outcome r = program->finish();
            EXPECT_EQ(0, r.status) << r.err;
            for (size_t at = 0; at < r.err.size(); at = r.err.find('\n', at) + 1)
                EXPECT_NE(std::string::npos,
                          r.err.find(": waiting for another program to finish with it\n", at))
                    << r.err;
        }
        for (size_t i = 1; i < forward.size(); ++i)
            EXPECT_EQ(renumbered, read_file(forward[i])) << forward[i];
        EXPECT_EQ(std::vector<std::string>{}, temporaries(dir));
    }
}

struct LostListing {
    std::string name;
    std::function<int()> output; // the descriptor the listing goes to
    // Whether a file of the second batch ends its worker, so that a new one
    // is started while that batch is in hand.
    bool worker_ends = false;
};

void PrintTo(const LostListing &c, std::ostream *os) { *os << c.name; }

class ListingLost : public testing::TestWithParam<LostListing> {};

// A listing that cannot be written ends the run with the batch in hand whole
// and nothing left beside the files.
TEST_P(ListingLost, BatchIsWholeAndNothingIsLeft) {
    TempDir dir;
    std::vector<std::string> args = {"-l", "-i"};
    std::string large;
    for (int n = 20000; n > 0; --n)
        large += "[" + std::to_string(n) + "]\n";
    for (int i = 0; i < 150; ++i)
        args.push_back(
            dir.write("f" + std::to_string(i), GetParam().worker_ends && i == 70 ? large : text));
    int out = GetParam().output();
    ASSERT_GE(out, 0);
    // The large text's new one passes the file size limit, which ends its worker.
    Outcome r = run(args, "", out, "", [ends = GetParam().worker_ends] {
        if (!ends) return;
        rlimit limit{65536, 65536};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    close(out);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(0u, r.err.rfind("fnrenum: write error: ", 0)) << r.err;
    EXPECT_EQ(std::vector<std::string>{}, temporaries(dir));
    for (size_t i = 2; i < args.size(); ++i) {
        std::string now = read_file(args[i]);
        EXPECT_TRUE(now == text || now == renumbered || (i == 72 && now == large)) << args[i];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Verdict, ListingLost,
    testing::Values(LostListing{"full_device",
                                [] { return open("/dev/full", O_WRONLY | O_CLOEXEC); }},
                    LostListing{"full_device_and_a_worker_started_again",
                                [] { return open("/dev/full", O_WRONLY | O_CLOEXEC); }, true},
                    LostListing{"closed_pipe",
                                [] {
                                    int p[2];
                                    if (pipe2(p, O_CLOEXEC) != 0) return -1;
                                    close(p[0]);
                                    return p[1];
                                }}),
    [](const auto &info) { return info.param.name; });

// A signal in the middle of -l -i: the files replaced before it are listed.
TEST(Verdict, InterruptedListingNamesWhatWasReplaced) {
    TempDir dir;
    std::vector<std::string> args = {"-l", "-i"};
    for (int i = 0; i < 6; ++i)
        args.push_back(dir.write("f" + std::to_string(i), text));
    HeldLock lock(args[5]);
    Running program(args);
    ASSERT_TRUE(program.wait_for_message(waiting_for(args[5])));
    ASSERT_EQ(0, kill(program.pid, SIGTERM));
    Outcome r = program.finish();
    EXPECT_EQ(args[2] + "\n" + args[3] + "\n" + args[4] + "\n", r.out);
    EXPECT_EQ(waiting_for(args[5]) + "fnrenum: " + args[5] + ": interrupted\n", r.err);
    EXPECT_EQ(-SIGTERM, r.status);
    for (size_t i = 2; i < args.size(); ++i)
        EXPECT_EQ(i < 5 ? renumbered : text, read_file(args[i])) << args[i];
    EXPECT_EQ(std::vector<std::string>{}, temporaries(dir));
}

// FIFOs that a writer fills one after the other are read in that order, as
// cat reads them: the second is not opened while the first is being written.
TEST(Verdict, FifosAreOpenedInTheirTurn) {
    TempDir dir;
    std::string first = dir.path() + "/p1", second = dir.path() + "/p2";
    ASSERT_EQ(0, mkfifo(first.c_str(), 0600));
    ASSERT_EQ(0, mkfifo(second.c_str(), 0600));
    std::string big;
    while (big.size() < (1u << 20))
        big += "words and more words\n";
    big += "see [1]\n";
    const std::string lines = std::to_string(std::count(big.begin(), big.end(), '\n'));
    Running program({"-c", first, second});
    std::thread writer([&] {
        for (const auto &[path, bytes] :
             {std::make_pair(first, big), std::make_pair(second, std::string("[3] y\n"))}) {
            int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) return;
            for (size_t done = 0; done < bytes.size();) {
                ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            close(fd);
        }
    });
    Outcome r = program.finish();
    writer.join();
    EXPECT_EQ(first + ":" + lines + ": [1] is used but never defined\n" + second +
                  ":1: [3] is used but never defined\n",
              r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(1, r.status);
}

// With standard output and error on one pipe, the findings and the messages
// of every file, the program's own and the worker's, come in argument order.
TEST(Verdict, MessagesComeInArgumentOrder) {
    TempDir dir;
    std::string n1 = dir.write("n1", "[1]\n"), n2 = dir.write("n2", "[2]\n"),
                n3 = dir.write("n3", "[3]\n");
    std::string missing = dir.path() + "/missing";
    auto finding = [](const std::string &file, int n) {
        return file + ":1: [" + std::to_string(n) + "] is used but never defined\n";
    };
    const std::string expected =
        finding(n1, 1) + "fnrenum: " + missing + ": No such file or directory\n" + finding(n2, 2) +
        "fnrenum: /proc/self/mem: input in scanner failed\n" + finding(n3, 3);
    for (int round = 0; round < 10; ++round) {
        int p[2];
        ASSERT_EQ(0, pipe2(p, O_CLOEXEC));
        int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        pid_t pid = spawn({"-c", n1, missing, n2, "/proc/self/mem", n3}, null, p[1], p[1]);
        close(null);
        close(p[1]);
        std::string both;
        char chunk[4096];
        for (ssize_t n; (n = read(p[0], chunk, sizeof chunk)) > 0;)
            both.append(chunk, static_cast<size_t>(n));
        close(p[0]);
        int raw = 0;
        ASSERT_EQ(pid, waitpid(pid, &raw, 0));
        EXPECT_EQ(expected, both);
        EXPECT_EQ(2, decode_status(raw));
    }
}

// Both standard output and error of a run on one pipe, and its status.
Outcome run_on_one_pipe(const std::vector<std::string> &args) {
    Outcome r;
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return r;
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t pid = spawn(args, null, p[1], p[1]);
    close(null);
    close(p[1]);
    r.out = read_to_end(p[0]);
    close(p[0]);
    int raw = 0;
    if (waitpid(pid, &raw, 0) == pid) r.status = decode_status(raw);
    return r;
}

struct OrderCase {
    std::string name;
    std::vector<std::string> options;
    // The output with the files' names for %1 to %4: a file whose backup
    // cannot be made, one missing, two that renumbering changes.
    std::string expected;
};

void PrintTo(const OrderCase &c, std::ostream *os) { *os << c.name; }

class MessagesInFileOrder : public testing::TestWithParam<OrderCase> {};

// The messages of each mode and the names it lists come in the order of the
// FILEs, whether a file fails when it is read or when its batch is put in
// place after later files were read.
TEST_P(MessagesInFileOrder, WhateverStepFails) {
    const OrderCase &c = GetParam();
    TempDir dir;
    char *real = realpath(dir.path().c_str(), nullptr);
    std::string where = real ? real : dir.path();
    free(real);
    std::vector<std::string> files = {dir.write("n1", text), dir.path() + "/missing",
                                      dir.write("n2", text), dir.write("n3", text)};
    ASSERT_EQ(0, mkdir((files[0] + ".bak").c_str(), 0755));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), files.begin(), files.end());
    std::string expected = c.expected;
    for (size_t at; (at = expected.find("%D")) != std::string::npos;)
        expected.replace(at, 2, where);
    for (int i = 0; i < 4; ++i)
        for (size_t at; (at = expected.find("%" + std::to_string(i + 1))) != std::string::npos;)
            expected.replace(at, 2, files[i]);
    Outcome r = run_on_one_pipe(args);
    EXPECT_EQ(expected, r.out);
    EXPECT_EQ(2, r.status);
}

const std::string missing_message = "fnrenum: %2: No such file or directory\n";
const std::string backup_message =
    "fnrenum: %1: cannot keep the original as %D/n1.bak: " + std::string(strerror(EISDIR)) + "\n";

INSTANTIATE_TEST_SUITE_P(
    Verdict, MessagesInFileOrder,
    testing::Values(OrderCase{"list", {"-l"}, "%1\n" + missing_message + "%3\n%4\n"},
                    OrderCase{"backup", {"-i.bak"}, backup_message + missing_message},
                    OrderCase{"listed_backup",
                              {"-l", "-i.bak"},
                              backup_message + missing_message + "%3\n%4\n"}),
    [](const testing::TestParamInfo<OrderCase> &info) { return info.param.name; });

struct BlockingCase {
    std::string name;
    std::vector<std::string> options; // before the files
    int files;
};

void PrintTo(const BlockingCase &c, std::ostream *os) { *os << c.name; }

class NonBlockingOutput : public testing::TestWithParam<BlockingCase> {};

// Standard output is a small pipe that another program made non-blocking:
// the run waits until it takes the bytes, instead of failing when it is
// full. The test reads only once the run waits for it.
TEST_P(NonBlockingOutput, IsWaitedOnUntilItTakesTheBytes) {
    const BlockingCase &c = GetParam();
    std::string dense;
    for (int n = 3000; n > 0; --n)
        dense += "[" + std::to_string(n) + "] ";
    auto collect = [&](bool non_blocking) {
        Outcome r;
        TempDir dir;
        std::vector<std::string> args = c.options;
        for (int i = 0; i < c.files; ++i)
            args.push_back(dir.write("a-file-with-a-name-long-enough-" + std::to_string(i), dense));
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return r;
        fcntl(out[1], F_SETPIPE_SZ, 4096);
        if (non_blocking) fcntl(out[1], F_SETFL, O_NONBLOCK);
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        pid_t pid = spawn(args, null, out[1], null);
        close(null);
        close(out[1]);
        // poll, or ppoll, as the system call it waits in.
        if (non_blocking) {
            EXPECT_TRUE(wait_until([&] {
                std::string call = read_process_file(std::to_string(pid), "syscall");
                return call.rfind("7 ", 0) == 0 || call.rfind("271 ", 0) == 0 || call.empty();
            }));
        }
        r.out = read_to_end(out[0]);
        close(out[0]);
        int raw = 0;
        if (waitpid(pid, &raw, 0) == pid) r.status = decode_status(raw);
        // The names differ from run to run by their directory alone.
        for (size_t at; (at = r.out.find(dir.path())) != std::string::npos;)
            r.out.replace(at, dir.path().size(), "DIR");
        return r;
    };
    Outcome expected = collect(false), r = collect(true);
    EXPECT_LT(4096u, expected.out.size());
    EXPECT_EQ(expected.out, r.out);
    EXPECT_EQ(expected.status, r.status);
}

INSTANTIATE_TEST_SUITE_P(Verdict, NonBlockingOutput,
                         testing::Values(BlockingCase{"filter", {}, 1},
                                         BlockingCase{"check", {"-c"}, 2},
                                         BlockingCase{"list", {"-l"}, 200},
                                         BlockingCase{"listed_edit", {"-l", "-i"}, 200}),
                         [](const testing::TestParamInfo<BlockingCase> &info) {
                             return info.param.name;
                         });

} // namespace

namespace {

// The signal comes just as the run says that it waits, before the wait for
// the lock begins, or as the wait itself starts: the run ends by it at once
// instead of waiting on.
TEST(Verdict, SignalBeforeTheWaitForALockEndsTheRun) {
    // The program's first write is that message, and the worker has written
    // nothing yet; its second flock is the wait, after one that does not wait.
    for (const char *injection :
         {"inject=write:signal=SIGTERM:when=1", "inject=flock:signal=SIGTERM:when=2"}) {
        SCOPED_TRACE(injection);
        TempDir dir;
        std::string file = dir.write("f0", text);
        HeldLock lock(file);
        std::string skip;
        Outcome r = run_traced({"-e", injection}, {"-i", file}, skip);
        lock.release();
        if (!skip.empty()) GTEST_SKIP() << skip;
        EXPECT_EQ(waiting_for(file) + "fnrenum: " + file + ": interrupted\n", r.err);
        EXPECT_EQ(-SIGTERM, r.status);
        EXPECT_EQ(text, read_file(file));
        EXPECT_EQ(std::vector<std::string>{}, temporaries(dir));
    }
}

} // namespace
