// In-place editing: files rewritten with and without backups, left alone when
// already right, links, and the faults that must leave the original byte for
// byte as it was with nothing left over beside it.
#include "cli/in_place.h"
#include "filter/filter.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <linux/fs.h>
#include <ostream>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string text = "See [7] and [3].\n@footnote:\n[3] Second note\n[7] First note\n";
const std::string renumbered = "See [1] and [2].\n@footnote:\n[1] First note\n[2] Second note\n";

// A file that another program changed during the edit is given up: it is
// named with the cause, with status 2, the other program's text (kept) stays,
// and nothing is left beside it (the directory holds only name).
void expect_edit_given_up(const Outcome &r, const std::string &file, const std::string &kept,
                          const TempDir &dir, const std::string &name) {
    EXPECT_EQ("fnrenum: " + file + ": changed while it was being edited\n", r.err);
    EXPECT_EQ(2, r.status);
    EXPECT_TRUE(kept == read_file(file)) << "the other program's text is kept";
    EXPECT_EQ(std::vector<std::string>{name}, dir.entries());
}

struct stat status_of(const std::string &path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) ADD_FAILURE() << "lstat " << path << ": " << strerror(errno);
    return st;
}

std::vector<std::string> names_in(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string resolved(const std::string &path) {
    char *r = realpath(path.c_str(), nullptr);
    std::string s = r ? r : path;
    free(r);
    return s;
}

// The program starts with the three signals at their defaults, whatever the test runner set.
void default_interrupts() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        signal(sig, SIG_DFL);
}

struct BackupCase {
    std::string name;
    std::string option;
    std::string suffix; // "" when no backup is kept
};

void PrintTo(const BackupCase &c, std::ostream *os) { *os << c.name; }

class Backups : public testing::TestWithParam<BackupCase> {};

TEST_P(Backups, FileRewrittenWithItsPermissionsAndBackup) {
    const BackupCase &c = GetParam();
    TempDir dir;
    std::string file = dir.write("text.txt", text);
    ASSERT_EQ(0, chmod(file.c_str(), 0640));
    ino_t old_inode = status_of(file).st_ino;
    std::vector<std::string> expected_names = {"text.txt"};
    if (!c.suffix.empty()) {
        dir.write("text.txt" + c.suffix, "a stale backup\n");
        expected_names.push_back("text.txt" + c.suffix);
    }

    Outcome r = run({c.option, file});
    EXPECT_EQ("", r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(renumbered, read_file(file));
    EXPECT_EQ(0640u, status_of(file).st_mode & 07777);
    EXPECT_EQ(expected_names, dir.entries());
    if (!c.suffix.empty()) {
        std::string backup = file + c.suffix;
        EXPECT_EQ(text, read_file(backup));
        EXPECT_EQ(old_inode, status_of(backup).st_ino) << "the backup is the original itself";
    }
}

INSTANTIATE_TEST_SUITE_P(InPlace, Backups,
                         testing::Values(BackupCase{"no_suffix", "-i", ""},
                                         BackupCase{"attached_suffix", "-i.bak", ".bak"},
                                         BackupCase{"long_form", "--in-place", ""},
                                         BackupCase{"long_form_empty_suffix", "--in-place=", ""},
                                         BackupCase{"long_form_suffix", "--in-place=~", "~"}),
                         [](const testing::TestParamInfo<BackupCase> &info) {
                             return info.param.name;
                         });

TEST(InPlace, FileAlreadyRightIsLeftAlone) {
    TempDir dir;
    std::string file = dir.write("text.txt", renumbered);
    const timespec old_times[2] = {{978307200, 0}, {978307200, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, file.c_str(), old_times, 0));
    ASSERT_EQ(0, utimensat(AT_FDCWD, dir.path().c_str(), old_times, 0));
    struct stat before = status_of(file);

    Outcome r = run({"-i.bak", file});
    EXPECT_EQ("", r.out + r.err);
    EXPECT_EQ(0, r.status);
    struct stat after = status_of(file);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(978307200, after.st_mtim.tv_sec);
    EXPECT_EQ(renumbered, read_file(file));
    EXPECT_EQ(std::vector<std::string>{"text.txt"}, dir.entries())
        << "no backup of an unchanged file";
    EXPECT_EQ(978307200, status_of(dir.path()).st_mtim.tv_sec)
        << "nothing was created in the directory, not even for a while";
}

TEST(InPlace, SymbolicLinkIsFollowedAndStaysALink) {
    TempDir dir;
    ASSERT_EQ(0, mkdir((dir.path() + "/notes").c_str(), 0755));
    std::string target = dir.write("notes/text.txt", text);
    std::string link = dir.path() + "/link";
    ASSERT_EQ(0, symlink("notes/text.txt", link.c_str()));

    Outcome r = run({"-i.bak", "--follow-symlinks", link});
    EXPECT_EQ("", r.out + r.err);
    EXPECT_EQ(0, r.status);
    EXPECT_TRUE(S_ISLNK(status_of(link).st_mode));
    char points_to[PATH_MAX] = {};
    EXPECT_LT(0, readlink(link.c_str(), points_to, sizeof points_to - 1));
    EXPECT_STREQ("notes/text.txt", points_to);
    EXPECT_EQ(renumbered, read_file(target));
    EXPECT_EQ(text, read_file(target + ".bak"));
    EXPECT_EQ((std::vector<std::string>{"link", "notes"}), dir.entries());
    EXPECT_EQ((std::vector<std::string>{"text.txt", "text.txt.bak"}),
              names_in(dir.path() + "/notes"));
}

// The new text ends one byte past a block of the filter's, short of the
// original by its last newline: the file holds exactly the new text.
TEST(InPlace, NewTextEndingJustPastABlockIsExactlyTheFiltersOutput) {
    TempDir dir;
    const std::string body(filter_block - 9, 'A');
    std::string file = dir.write("text.txt", body + "@footnote\n\n");
    Outcome r = run({"-i", file});
    EXPECT_EQ("", r.out + r.err);
    EXPECT_EQ(0, r.status);
    std::string after = read_file(file);
    EXPECT_EQ(filter_block + 1, after.size());
    EXPECT_TRUE(after == body + "@footnote\n");
}

// Links that lead round in a circle are refused, whether the circle is there
// from the start or closes once the first link has been read.
TEST(InPlace, SymbolicLinksInACircleAreRefused) {
    const std::string loop = strerror(ELOOP);
    {
        TempDir dir;
        std::string a = dir.path() + "/a", b = dir.path() + "/b";
        ASSERT_EQ(0, symlink("b", a.c_str()));
        ASSERT_EQ(0, symlink("a", b.c_str()));
        Outcome r = run({"-i", "--follow-symlinks", a});
        EXPECT_EQ("fnrenum: " + a + ": " + loop + "\n", r.err);
        EXPECT_EQ(2, r.status);
        EXPECT_EQ((std::vector<std::string>{"a", "b"}), dir.entries());
    }
    TempDir dir;
    std::string file = dir.write("text.txt", text);
    std::string a = dir.path() + "/a", b = dir.path() + "/b";
    ASSERT_EQ(0, symlink("b", a.c_str()));
    ASSERT_EQ(0, symlink("text.txt", b.c_str()));
    StoppedAtCall program("readlinkat", {"-i", "--follow-symlinks", a}, [] { return true; });
    if (!program.skip.empty()) GTEST_SKIP() << program.skip;
    std::string turned = dir.path() + "/turned";
    ASSERT_EQ(0, symlink("a", turned.c_str()));
    ASSERT_EQ(0, rename(turned.c_str(), b.c_str()));
    Outcome r = program.finish();
    EXPECT_EQ("fnrenum: " + a + ": " + loop + "\n", r.err);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(text, read_file(file));
    EXPECT_EQ((std::vector<std::string>{"a", "b", "text.txt"}), dir.entries());
}

TEST(InPlace, OtherHardLinksKeepTheOldText) {
    TempDir dir;
    std::string file = dir.write("text.txt", text);
    std::string other = dir.path() + "/other.txt";
    ASSERT_EQ(0, link(file.c_str(), other.c_str()));
    Outcome r = run({"-i", file});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(renumbered, read_file(file));
    EXPECT_EQ(text, read_file(other));
}

// As root the owner is kept, and with it the set-id bits.
TEST(InPlace, OwnerIsKept) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another owner";
    for (mode_t mode : {0604, 06755}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        std::string file = dir.write("text.txt", text);
        ASSERT_EQ(0, chown(file.c_str(), 65534, 65534));
        ASSERT_EQ(0, chmod(file.c_str(), mode));
        Outcome r = run({"-i", file});
        EXPECT_EQ("", r.err);
        EXPECT_EQ(0, r.status);
        struct stat st = status_of(file);
        EXPECT_EQ(65534u, st.st_uid);
        EXPECT_EQ(65534u, st.st_gid);
        EXPECT_EQ(mode, st.st_mode & 07777);
        EXPECT_EQ(renumbered, read_file(file));
    }
}

// No descriptor may stay open per file, in the program or for the messages
// of the child that filters it.
TEST(InPlace, MoreFilesThanMayBeOpenAtOnceAreEachEdited) {
    constexpr int open_limit = 32;
    constexpr int file_count = 100;
    TempDir dir;
    std::vector<std::string> args = {"-i"};
    for (int i = 0; i < file_count; ++i)
        args.push_back(dir.write(std::to_string(i) + ".txt", text));
    Outcome r = run(args, "", -1, "", [] {
        rlimit limit{open_limit, open_limit};
        setrlimit(RLIMIT_NOFILE, &limit);
    });
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.status);
    for (size_t i = 1; i < args.size(); ++i)
        EXPECT_EQ(renumbered, read_file(args[i])) << args[i];
    EXPECT_EQ(static_cast<size_t>(file_count), dir.entries().size());
}

TEST(InPlace, FilesThatCannotBeEditedAreRefusedAndTheOthersRewritten) {
    TempDir dir;
    std::string first = dir.write("first.txt", text);
    std::string last = dir.write("last.txt", "[5]\n@footnote\n[5] five\n[4] four\n");
    std::string missing = dir.path() + "/missing.txt";
    std::string subdir = dir.path() + "/subdir";
    std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(0, mkdir(subdir.c_str(), 0755));
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));

    // Opening the FIFO would block with no writer: it must be refused unopened.
    Outcome r = run({"-i", first, missing, subdir, fifo, "/dev/null", "-", last}, "[1] stdin\n");
    EXPECT_EQ("", r.out);
    EXPECT_EQ("fnrenum: " + missing + ": No such file or directory\nfnrenum: " + subdir +
                  ": not a regular file\nfnrenum: " + fifo +
                  ": not a regular file\nfnrenum: /dev/null: not a regular file\n"
                  "fnrenum: -: standard input cannot be edited in place\n",
              r.err);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(renumbered, read_file(first));
    EXPECT_EQ("[1]\n@footnote\n[1] five\n[2] four\n", read_file(last));
    EXPECT_TRUE(S_ISFIFO(status_of(fifo).st_mode));
    EXPECT_EQ((std::vector<std::string>{"fifo", "first.txt", "last.txt", "subdir"}), dir.entries());
}

// The original, its bytes and its modification time, to be found unchanged.
struct Original {
    std::string path;
    std::string bytes;
    timespec mtime;
};

Original keep(const std::string &path) { return {path, read_file(path), status_of(path).st_mtim}; }

void expect_intact(const Original &o) {
    EXPECT_TRUE(o.bytes == read_file(o.path)) << o.path << " changed";
    struct stat st = status_of(o.path);
    EXPECT_EQ(o.mtime.tv_sec, st.st_mtim.tv_sec);
    EXPECT_EQ(o.mtime.tv_nsec, st.st_mtim.tv_nsec);
}

TEST(InPlaceFaults, ReadOnlyDirectory) {
    TempDir dir;
    std::string file = dir.write("text.txt", text);
    Original original = keep(file);
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0555));
    // Root writes in any directory: the program runs as an unprivileged user there.
    bool as_nobody = geteuid() == 0;
    ProgramCopy program;
    Outcome r = run({"-i", file}, "", -1, "", [&] {
        if (as_nobody) become_unprivileged({file});
    });
    if (std::string reason = unprivileged_skip_reason(r.status); !reason.empty())
        GTEST_SKIP() << reason;
    EXPECT_EQ("fnrenum: " + file + ": cannot create a temporary file in " + resolved(dir.path()) +
                  ": Permission denied\n",
              r.err);
    EXPECT_EQ(2, r.status);
    expect_intact(original);
    EXPECT_EQ(std::vector<std::string>{"text.txt"}, dir.entries());
}

// The backup's name is taken by a directory, which cannot be replaced.
TEST(InPlaceFaults, BackupThatCannotBeMade) {
    TempDir dir;
    std::string file = dir.write("text.txt", text);
    Original original = keep(file);
    std::string backup = resolved(dir.path()) + "/text.txt.bak";
    ASSERT_EQ(0, mkdir(backup.c_str(), 0755));
    std::string other = dir.write("other.txt", text);
    Outcome r = run({"-i.bak", file, other});
    EXPECT_EQ("fnrenum: " + file + ": cannot keep the original as " + backup + ": " +
                  strerror(EISDIR) + "\n",
              r.err);
    EXPECT_EQ(2, r.status);
    expect_intact(original);
    EXPECT_EQ(renumbered, read_file(other)) << "the next file is still edited";
    EXPECT_EQ((std::vector<std::string>{"other.txt", "other.txt.bak", "text.txt", "text.txt.bak"}),
              dir.entries());
}

// Root is not held to a limit on processes: the program runs as another user.
TEST(InPlaceFaults, ChildThatCannotBeStarted) {
    TempDir dir;
    std::string file = dir.write("text.txt", text);
    Original original = keep(file);
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0777));
    bool as_nobody = geteuid() == 0;
    ProgramCopy program;
    Outcome r = run({"-i", file}, "", -1, "", [&] {
        if (as_nobody) become_unprivileged({file});
        forbid_new_processes();
    });
    if (std::string reason = unprivileged_skip_reason(r.status); !reason.empty())
        GTEST_SKIP() << reason;
    EXPECT_EQ("fnrenum: " + file + ": " + strerror(EAGAIN) + "\n", r.err);
    EXPECT_EQ(2, r.status);
    expect_intact(original);
    EXPECT_EQ(std::vector<std::string>{"text.txt"}, dir.entries());
}

struct SizeLimitCase {
    std::string name;
    bool ignore_sigxfsz;
    std::string reason;
};

void PrintTo(const SizeLimitCase &c, std::ostream *os) { *os << c.name; }

// A line of 30 000 references whose renumbered text runs past 64 KiB.
std::string descending_references() {
    std::string body;
    for (int i = 0; i < 30000; ++i)
        body += "word [" + std::to_string(30000 - i) + "] ";
    return body + "\n";
}

class SizeLimit : public testing::TestWithParam<SizeLimitCase> {};

TEST_P(SizeLimit, OriginalIntact) {
    const SizeLimitCase &c = GetParam();
    TempDir dir;
    std::string file = dir.write("text.txt", descending_references());
    Original original = keep(file);
    bool ignore = c.ignore_sigxfsz;
    Outcome r = run({"-i.bak", file}, "", -1, "", [ignore] {
        signal(SIGXFSZ, ignore ? SIG_IGN : SIG_DFL);
        rlimit limit{65536, 65536};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ("fnrenum: " + file + ": " + c.reason + "\n", r.err);
    EXPECT_EQ(2, r.status);
    expect_intact(original);
    EXPECT_EQ(std::vector<std::string>{"text.txt"}, dir.entries());
}

INSTANTIATE_TEST_SUITE_P(
    InPlaceFaults, SizeLimit,
    testing::Values(SizeLimitCase{"write_fails", true, "write error: File too large"},
                    SizeLimitCase{"child_killed_by_sigxfsz", false,
                                  std::string(strsignal(SIGXFSZ)) + " (signal " +
                                      std::to_string(SIGXFSZ) + ")"}),
    [](const testing::TestParamInfo<SizeLimitCase> &info) { return info.param.name; });

TEST(InPlaceFaults, ClosedStandardErrorLeavesNothingBehind) {
    TempDir dir;
    std::string file = dir.write("text.txt", descending_references());
    Original original = keep(file);
    std::string other = dir.write("other.txt", text);
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    int p[2];
    ASSERT_EQ(0, pipe2(p, O_CLOEXEC));
    close(p[0]);
    // The write error is reported while the temporary file still exists.
    pid_t pid = spawn({"-i", file, other}, null, null, p[1], "", [] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{65536, 65536};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    close(p[1]);
    close(null);
    int raw = 0;
    ASSERT_EQ(pid, waitpid(pid, &raw, 0));
    EXPECT_EQ(2, decode_status(raw));
    expect_intact(original);
    EXPECT_EQ(renumbered, read_file(other));
    EXPECT_EQ((std::vector<std::string>{"other.txt", "text.txt"}), dir.entries());
}

TEST(InPlaceFaults, MemoryRunsOut) {
#ifdef FNRENUM_TESTS_ASAN
    GTEST_SKIP() << "AddressSanitizer cannot run under an address space limit";
#endif
    // One definition line longer than the whole address space allowed.
    constexpr rlim_t limit = 32 << 20;
    TempDir dir;
    std::string file =
        dir.write("text.txt", "[1]\n@footnote\n[1] " + std::string(40 << 20, 'x') + "\n");
    Original original = keep(file);
    std::string other = dir.write("other.txt", text);
    Outcome r = run({"-i", file, other}, "", -1, "", [] {
        rlimit space{limit, limit};
        setrlimit(RLIMIT_AS, &space);
    });
    std::string prefix = "fnrenum: " + file + ": ";
    EXPECT_EQ(0u, r.err.rfind(prefix, 0)) << r.err;
    EXPECT_EQ(r.err.size(), r.err.find('\n') + 1) << "one message: " << r.err;
    EXPECT_EQ(2, r.status);
    expect_intact(original);
    EXPECT_EQ(renumbered, read_file(other)) << "the next file is still edited";
    EXPECT_EQ((std::vector<std::string>{"other.txt", "text.txt"}), dir.entries());
}

// A text the filter takes a while over, so that a signal finds it at work.
std::string large_text() {
    std::string body;
    body.reserve(17 << 20);
    for (unsigned i = 0; body.size() < (16u << 20); ++i)
        body += "word [" + std::to_string(i * 7919 % 3000) + "] ";
    return body + "\n";
}

// Whether the process has put back the dispositions and the mask the program
// started with: SIGPIPE no longer ignored, no interrupt held. A signal sent
// before that could be discarded or stay pending. True once it is gone.
bool runs_with_started_signals(pid_t pid) {
    std::string status = read_process_file(std::to_string(pid), "status");
    auto mask = [&status](const char *field) -> unsigned long long {
        size_t at = status.find(field);
        return at == std::string::npos ? 0
                                       : strtoull(status.c_str() + at + strlen(field), nullptr, 16);
    };
    if (status.empty()) return true;
    auto bit = [](int sig) { return 1ull << (sig - 1); };
    return !(mask("\nSigIgn:") & bit(SIGPIPE)) &&
           !(mask("\nSigBlk:") & (bit(SIGINT) | bit(SIGTERM) | bit(SIGHUP)));
}

// Whether the process has a descriptor on the file and has read from it;
// true once it is gone.
bool has_read_from(pid_t pid, const std::string &path) {
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR *dir = opendir(fds.c_str());
    if (!dir) return true;
    std::string target = resolved(path);
    bool reading = false;
    while (dirent *entry = readdir(dir)) {
        char link[PATH_MAX];
        ssize_t n = readlinkat(dirfd(dir), entry->d_name, link, sizeof link);
        if (n <= 0 || std::string(link, static_cast<size_t>(n)) != target) continue;
        std::string info = read_process_file(std::to_string(pid),
                                             ("fdinfo/" + std::string(entry->d_name)).c_str());
        reading =
            reading || (info.rfind("pos:", 0) == 0 && strtoll(info.c_str() + 4, nullptr, 10) > 0);
    }
    closedir(dir);
    return reading;
}

// The program at work on a large file, its child stopped in the middle of the
// filter so that it cannot finish before the signal the test sends.
class InterruptedEdit : public testing::Test {
  protected:
    // A busy machine may let the filter finish before the test stops it; that
    // run tests nothing, and the program is started again on a fresh file.
    void start(const std::function<void()> &before_exec, const std::string &option = "-i") {
        constexpr int attempts = 5;
        for (int attempt = 1; attempt <= attempts; ++attempt) {
            launch(before_exec, option);
            if (HasFatalFailure() || state_of(child) == 'T') return;
            finish();
        }
        FAIL() << "the filter ended before it could be stopped, " << attempts << " times";
    }

    void launch(const std::function<void()> &before_exec, const std::string &option) {
        file = dir.write("big.txt", large_text());
        original = keep(file);
        for (const std::string &name : more_files)
            dir.write(name, text);
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        ASSERT_GE(null, 0);
        int err[2];
        ASSERT_EQ(0, pipe2(err, O_CLOEXEC));
        std::vector<std::string> args = {option, file};
        for (const std::string &name : more_files)
            args.push_back(dir.path() + "/" + name);
        program = spawn(args, null, null, err[1], "", before_exec);
        close(err[1]);
        close(null);
        error_pipe = err[0];
        ASSERT_GT(program, 0);
        // A program that ends first, on a machine that lets it, is started
        // again by start().
        auto ended = [&] {
            char state = state_of(program);
            return state == 0 || state == 'Z';
        };
        ASSERT_TRUE(wait_until([&] { return (child = child_of(program)) > 0 || ended(); }));
        if (child <= 0) return;
        ASSERT_TRUE(wait_until([&] { return runs_with_started_signals(child); }));
        // A worker stopped before it took the file would be replaced for it.
        ASSERT_TRUE(wait_until([&] { return has_read_from(child, file); }));
        // A child already gone is found out below.
        if (kill(child, SIGSTOP) != 0) {
            ASSERT_EQ(ESRCH, errno);
        }
        ASSERT_TRUE(wait_until([&] {
            char state = state_of(child);
            return state == 0 || strchr("RSD", state) == nullptr;
        }));
    }

    // The program's standard error once it has ended, and its status.
    Outcome finish() {
        Outcome r;
        for (;;) {
            pollfd p{error_pipe, POLLIN, 0};
            if (poll(&p, 1, guard_ms) <= 0) {
                ADD_FAILURE() << "the program made no progress";
                kill(program, SIGKILL);
                break;
            }
            char chunk[4096];
            ssize_t n = read(error_pipe, chunk, sizeof chunk);
            if (n <= 0) break;
            r.err.append(chunk, static_cast<size_t>(n));
        }
        close(error_pipe);
        int raw = 0;
        waitpid(program, &raw, 0);
        r.status = decode_status(raw);
        return r;
    }

    TempDir dir;
    // The files edited after the large one, each holding text.
    std::vector<std::string> more_files;
    std::string file;
    Original original;
    pid_t program = -1;
    pid_t child = -1;
    int error_pipe = -1;
};

class InterruptedBySignal : public InterruptedEdit, public testing::WithParamInterface<int> {};

TEST_P(InterruptedBySignal, ProgramEndsByTheSignalAndTheOriginalIsIntact) {
    int sig = GetParam();
    start(default_interrupts);
    if (HasFatalFailure()) return;
    ASSERT_EQ(0, kill(program, sig));
    Outcome r = finish();
    EXPECT_EQ("fnrenum: " + file + ": interrupted\n", r.err);
    EXPECT_EQ(-sig, r.status);
    expect_intact(original);
    EXPECT_EQ(std::vector<std::string>{"big.txt"}, dir.entries());
    EXPECT_EQ(-1, kill(child, 0)) << "the child is killed and reaped";
}

INSTANTIATE_TEST_SUITE_P(InPlaceFaults, InterruptedBySignal,
                         testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const testing::TestParamInfo<int> &info) {
                             return std::string(sigabbrev_np(info.param));
                         });

TEST_F(InterruptedEdit, SignalIgnoredAtTheStartStaysIgnored) {
    start([] {
        default_interrupts();
        signal(SIGHUP, SIG_IGN);
    });
    if (HasFatalFailure()) return;
    ASSERT_EQ(0, kill(program, SIGHUP));
    ASSERT_EQ(0, kill(child, SIGCONT));
    Outcome r = finish();
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(std::vector<std::string>{"big.txt"}, dir.entries());
    EXPECT_FALSE(original.bytes == read_file(file)) << "the file is rewritten";
}

} // namespace

namespace {

// The child's standard output is the temporary file, so a SIGPIPE can only
// come from outside: that file's edit fails and the program goes on.
TEST_F(InterruptedEdit, ChildKilledBySigpipeFailsThatFileAlone) {
    start(default_interrupts);
    if (HasFatalFailure()) return;
    ASSERT_EQ(0, kill(child, SIGPIPE));
    ASSERT_EQ(0, kill(child, SIGCONT));
    Outcome r = finish();
    EXPECT_EQ("fnrenum: " + file + ": " + strsignal(SIGPIPE) + " (signal 13)\n", r.err);
    EXPECT_EQ(2, r.status);
    expect_intact(original);
    EXPECT_EQ(std::vector<std::string>{"big.txt"}, dir.entries());
}

} // namespace

namespace {

// Another program saves the file while the edit is under way: its text stays,
// whether or not a backup was asked for.
class ChangedDuringEdit : public InterruptedEdit,
                          public testing::WithParamInterface<std::string> {};

TEST_P(ChangedDuringEdit, OtherWritersTextIsKept) {
    start(default_interrupts, GetParam());
    if (HasFatalFailure()) return;
    std::string saved = dir.write("saved.txt", "SAVED\n");
    ASSERT_EQ(0, rename(saved.c_str(), file.c_str()));
    ASSERT_EQ(0, kill(child, SIGCONT));
    Outcome r = finish();
    expect_edit_given_up(r, file, "SAVED\n", dir, "big.txt");
}

INSTANTIATE_TEST_SUITE_P(InPlaceFaults, ChangedDuringEdit, testing::Values("-i", "-i.bak"),
                         [](const testing::TestParamInfo<std::string> &info) {
                             return info.param == "-i" ? "no_backup" : "backup";
                         });

// The signals other than SIGINT, SIGTERM and SIGHUP that end a program by default.
class OtherEndingSignal : public InterruptedEdit, public testing::WithParamInterface<int> {};

TEST_P(OtherEndingSignal, HandledLikeSigterm) {
    int sig = GetParam();
    start([sig] {
        default_interrupts();
        signal(sig, SIG_DFL);
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
    });
    if (HasFatalFailure()) return;
    ASSERT_EQ(0, kill(program, sig));
    Outcome r = finish();
    EXPECT_EQ("fnrenum: " + file + ": interrupted\n", r.err);
    EXPECT_EQ(-sig, r.status);
    expect_intact(original);
    EXPECT_EQ(std::vector<std::string>{"big.txt"}, dir.entries());
}

INSTANTIATE_TEST_SUITE_P(InPlaceFaults, OtherEndingSignal,
                         testing::Values(SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU),
                         [](const testing::TestParamInfo<int> &info) {
                             return std::string(sigabbrev_np(info.param));
                         });

// Two runs on one file at once: the second edits what the first left, so
// neither the text nor the backup of the original is lost.
TEST(InPlaceFaults, ConcurrentRunsOnOneFileAreSerialised) {
    TempDir dir;
    std::string file = dir.write("text.txt", text);
    int held = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(0, flock(held, LOCK_EX));
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t first = spawn({"-i.bak", file}, null, null, null);
    ASSERT_TRUE(wait_until([&] { return waits_for_lock(first); })) << "the first run took no lock";
    pid_t second = spawn({"-i.bak", file}, null, null, null);
    ASSERT_TRUE(wait_until([&] { return waits_for_lock(second); }));
    close(held);
    close(null);
    for (pid_t pid : {first, second}) {
        int raw = 0;
        ASSERT_EQ(pid, waitpid(pid, &raw, 0));
        EXPECT_EQ(0, decode_status(raw));
    }
    EXPECT_EQ(renumbered, read_file(file));
    EXPECT_EQ(text, read_file(file + ".bak"));
    EXPECT_EQ((std::vector<std::string>{"text.txt", "text.txt.bak"}), dir.entries());
}

// Another program replaces the file each time this one has waited for its
// lock, and holds the lock on the new file: the edit is given up after a few
// lookups, also when the text needs no change.
class KeptReplaced : public testing::TestWithParam<std::string> {};

TEST_P(KeptReplaced, IsGivenUpAsChanged) {
    const std::string &content = GetParam();
    TempDir dir;
    std::string file = dir.write("text.txt", content);
    int held = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(0, flock(held, LOCK_EX));
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    int err[2];
    ASSERT_EQ(0, pipe2(err, O_CLOEXEC | O_NONBLOCK));
    pid_t program = spawn({"-i", file}, null, null, err[1]);
    close(err[1]);
    close(null);
    const std::string waiting =
        "fnrenum: " + file + ": waiting for another program to finish with it\n";
    const std::string given_up = "fnrenum: " + file + ": changed while it was being edited\n";
    std::string said;
    auto said_so = [&](size_t waits) {
        char chunk[4096];
        for (ssize_t n; (n = read(err[0], chunk, sizeof chunk)) > 0;)
            said.append(chunk, static_cast<size_t>(n));
        size_t count = 0;
        for (size_t at = 0; (at = said.find(waiting, at)) != std::string::npos;
             at += waiting.size())
            ++count;
        return count >= waits || said.find(given_up) != std::string::npos;
    };
    constexpr size_t most_rounds = 1000;
    size_t rounds = 0;
    for (; rounds < most_rounds; ++rounds) {
        ASSERT_TRUE(wait_until([&] { return said_so(rounds + 1); })) << said;
        if (said.find(given_up) != std::string::npos) break;
        std::string next = dir.write("next", content);
        int next_held = open(next.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(0, flock(next_held, LOCK_EX));
        ASSERT_EQ(0, rename(next.c_str(), file.c_str()));
        close(held);
        held = next_held;
    }
    struct stat last;
    ASSERT_EQ(0, fstat(held, &last));
    close(held);
    int raw = 0;
    ASSERT_EQ(program, waitpid(program, &raw, 0));
    said_so(0);
    close(err[0]);
    EXPECT_LT(rounds, most_rounds) << "the file was looked up again for ever";
    std::string expected;
    for (size_t k = 0; k < rounds; ++k)
        expected += waiting;
    EXPECT_EQ(expected + given_up, said);
    EXPECT_EQ(2, decode_status(raw));
    EXPECT_EQ(last.st_ino, status_of(file).st_ino) << "the other program's file stays";
    EXPECT_EQ(content, read_file(file));
    EXPECT_EQ(std::vector<std::string>{"text.txt"}, dir.entries());
}

INSTANTIATE_TEST_SUITE_P(InPlaceFaults, KeptReplaced, testing::Values(text, renumbered),
                         [](const testing::TestParamInfo<std::string> &info) {
                             return info.param == text ? "text_to_renumber" : "text_already_right";
                         });

struct SecondNameCase {
    std::string name;
    std::function<std::string(const TempDir &, const std::string &)> second_name;
};

void PrintTo(const SecondNameCase &c, std::ostream *os) { *os << c.name; }

class SecondName : public testing::TestWithParam<SecondNameCase> {};

// A text that each pass of the filter changes again: a second edit of it
// would leave its backup holding the first edit's result.
// In one batch the second name still leads to the original; in batches of
// one, to the new text that took its place.
TEST_P(SecondName, FileIsEditedOnceAndItsBackupIsTheOriginal) {
    const std::string changes_twice("See [1].\n@footnote\n[1] A\n[2]\0\n", 29);
    for (rlim_t limit : {rlim_t{0}, rlim_t{12}}) {
        TempDir dir;
        std::string file = dir.write("g.txt", changes_twice);
        std::string second = GetParam().second_name(dir, file);
        Outcome r = run({"-i.bak", "--follow-symlinks", file, second}, "", -1, "", [limit] {
            rlimit l{limit, limit};
            if (limit) setrlimit(RLIMIT_NOFILE, &l);
        });
        EXPECT_EQ("fnrenum: " + second + ": skipped, the same file as " + file + "\n", r.err)
            << "limit " << limit;
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("See [1].\n@footnote\n[1] A\n[2]\n", read_file(file));
        EXPECT_EQ(changes_twice, read_file(file + ".bak"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    InPlace, SecondName,
    testing::Values(SecondNameCase{"same_name",
                                   [](const TempDir &, const std::string &file) { return file; }},
                    SecondNameCase{"symbolic_link",
                                   [](const TempDir &dir, const std::string &) {
                                       std::string link = dir.path() + "/link";
                                       EXPECT_EQ(0, symlink("g.txt", link.c_str()));
                                       return link;
                                   }},
                    SecondNameCase{"hard_link",
                                   [](const TempDir &dir, const std::string &file) {
                                       std::string other = dir.path() + "/h.txt";
                                       EXPECT_EQ(0, link(file.c_str(), other.c_str()));
                                       return other;
                                   }}),
    [](const testing::TestParamInfo<SecondNameCase> &info) { return info.param.name; });

// The messages go to a log already past the file size limit: writing them
// fails, and the program goes on to the next file.
TEST(InPlaceFaults, SizeLimitOnTheMessageLogEndsNothing) {
    TempDir dir;
    std::string big = dir.write("big.txt", descending_references());
    Original original = keep(big);
    std::string small = dir.write("small.txt", text);
    std::string log = dir.write("log", std::string(20000, '\0'));
    int err = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(err, 0);
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t pid = spawn({"-i", big, small}, null, null, err, "", [] {
        default_interrupts();
        signal(SIGXFSZ, SIG_DFL);
        rlimit limit{16384, 16384};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    close(err);
    close(null);
    int raw = 0;
    ASSERT_EQ(pid, waitpid(pid, &raw, 0));
    EXPECT_EQ(2, decode_status(raw));
    expect_intact(original);
    EXPECT_EQ(renumbered, read_file(small));
    EXPECT_EQ((std::vector<std::string>{"big.txt", "log", "small.txt"}), dir.entries());
}

// The directory's own path runs past PATH_MAX; the file is reached from inside it.
TEST(InPlace, PathLongerThanPathMax) {
    TempDir dir;
    const std::string part(200, 'd');
    int depth = PATH_MAX / static_cast<int>(part.size()) + 2;
    int fd = open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < depth && fd >= 0; ++i) {
        ASSERT_EQ(0, mkdirat(fd, part.c_str(), 0755));
        int next = openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    ASSERT_GE(fd, 0);
    int file = openat(fd, "text.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(static_cast<ssize_t>(text.size()), write(file, text.data(), text.size()));
    close(file);
    Outcome r = run({"-i.bak", "text.txt"}, "", -1, "", [fd] {
        if (fchdir(fd) != 0) _exit(126);
    });
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.status);
    std::string result(text.size() + 16, '\0');
    file = openat(fd, "text.txt", O_RDONLY | O_CLOEXEC);
    result.resize(
        static_cast<size_t>(std::max<ssize_t>(0, read(file, result.data(), result.size()))));
    close(file);
    EXPECT_EQ(renumbered, result);
    EXPECT_EQ(0, unlinkat(fd, "text.txt", 0));
    EXPECT_EQ(0, unlinkat(fd, "text.txt.bak", 0));
    close(fd);
    // Removed from the bottom up here, as a walk by full paths could not reach them.
    for (int i = depth; i > 0; --i) {
        int parent = open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        for (int j = 1; j < i && parent >= 0; ++j) {
            int next = openat(parent, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            close(parent);
            parent = next;
        }
        EXPECT_EQ(0, unlinkat(parent, part.c_str(), AT_REMOVEDIR));
        close(parent);
    }
}

// Sets or clears the append-only flag; false where the file system or the
// user cannot.
bool set_append_only(const std::string &path, bool on) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    bool done = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0) close(fd);
    return done;
}

// Files can be made in an append-only directory but never removed again.
TEST(InPlaceFaults, AppendOnlyDirectoryGetsNoTemporaryFile) {
    TempDir dir;
    std::string file = dir.write("text.txt", text);
    Original original = keep(file);
    if (!set_append_only(dir.path(), true))
        GTEST_SKIP() << "cannot make a directory append-only here (needs root and a file system "
                        "with the flag)";
    Outcome r = run({"-i", file});
    set_append_only(dir.path(), false);
    EXPECT_EQ("fnrenum: " + file + ": cannot create a temporary file in " + resolved(dir.path()) +
                  ": Operation not permitted\n",
              r.err);
    EXPECT_EQ(2, r.status);
    expect_intact(original);
    EXPECT_EQ(std::vector<std::string>{"text.txt"}, dir.entries());
}

// In a sticky directory an older backup of another user cannot be
// replaced: the original goes back to the path, and both stay as they were.
TEST(InPlaceFaults, FailedRenameKeepsTheOlderBackup) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of two other users";
    TempDir dir;
    ASSERT_EQ(0, chmod(dir.path().c_str(), 01777));
    std::string file = dir.write("f", text);
    ASSERT_EQ(0, chown(file.c_str(), unprivileged_id, unprivileged_id));
    std::string backup = dir.write("f.bak", "an older backup\n");
    ASSERT_EQ(0, chown(backup.c_str(), 65533, 65533));
    Original original = keep(file);
    Original older = keep(backup);
    ProgramCopy program;
    Outcome r = run({"-i.bak", file}, "", -1, "", [&] { become_unprivileged({file}); });
    if (std::string reason = unprivileged_skip_reason(r.status); !reason.empty())
        GTEST_SKIP() << reason;
    EXPECT_EQ("fnrenum: " + file + ": cannot keep the original as " + resolved(dir.path()) +
                  "/f.bak: Operation not permitted\n",
              r.err);
    EXPECT_EQ(2, r.status);
    expect_intact(original);
    expect_intact(older);
    EXPECT_EQ((std::vector<std::string>{"f", "f.bak"}), dir.entries());
}

// Who owns the file and the directory it is in, for a user who is not root.
struct AccessCase {
    std::string name;
    uid_t owner;
    gid_t group;
    // The directory's group, set-group-ID when it is not the user's own.
    gid_t directory_group;
    std::string err; // after "fnrenum: FILE: ", "" when the file is edited
};

void PrintTo(const AccessCase &c, std::ostream *os) { *os << c.name; }

class AccessOfTheOriginal : public testing::TestWithParam<AccessCase> {};

// The new file has the original's owner and group, or the file is not
// edited: a user who cannot give them is refused, with the cause, rather
// than leaving a file that others can reach as they could not before.
TEST_P(AccessOfTheOriginal, IsKeptOrTheFileIsLeftAlone) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users";
    const AccessCase &c = GetParam();
    TempDir dir;
    std::string sub = dir.path() + "/shared";
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
    ASSERT_EQ(0, mkdir(sub.c_str(), 0777));
    ASSERT_EQ(0, chown(sub.c_str(), 0, c.directory_group));
    ASSERT_EQ(0, chmod(sub.c_str(), c.directory_group == unprivileged_id ? 0777 : 02777));
    std::string file = dir.write("shared/f", text);
    ASSERT_EQ(0, chown(file.c_str(), c.owner, c.group));
    ASSERT_EQ(0, chmod(file.c_str(), 0664));
    Original original = keep(file);
    ProgramCopy program;
    Outcome r = run({"-i", file}, "", -1, "", [&] { become_unprivileged({file}); });
    if (std::string reason = unprivileged_skip_reason(r.status); !reason.empty())
        GTEST_SKIP() << reason;
    if (c.err.empty()) {
        EXPECT_EQ("", r.err);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(renumbered, read_file(file));
    } else {
        EXPECT_EQ("fnrenum: " + file + ": " + c.err + "\n", r.err);
        EXPECT_EQ(2, r.status);
        expect_intact(original);
    }
    struct stat st = status_of(file);
    EXPECT_EQ(c.owner, st.st_uid);
    EXPECT_EQ(c.group, st.st_gid);
    EXPECT_EQ(0664u, st.st_mode & 07777);
    EXPECT_EQ(std::vector<std::string>{"f"}, names_in(sub));
}

INSTANTIATE_TEST_SUITE_P(
    InPlace, AccessOfTheOriginal,
    testing::Values(AccessCase{"own_file_in_a_set_group_id_directory", unprivileged_id,
                               unprivileged_id, 65533, ""},
                    AccessCase{"file_of_another_owner", 65533, unprivileged_id, unprivileged_id,
                               "cannot keep its owner: Operation not permitted"},
                    AccessCase{"group_the_user_is_not_in", unprivileged_id, 65533, unprivileged_id,
                               "cannot keep its group: Operation not permitted"}),
    [](const testing::TestParamInfo<AccessCase> &info) { return info.param.name; });

} // namespace

namespace {

// Several small files wait for the large one at the end of their batch.
TEST(InPlaceBatch, SignalInTheMiddleLeavesEveryFileOfTheBatchAsItWas) {
    TempDir dir;
    std::vector<std::string> files;
    std::vector<Original> originals;
    auto temporaries = [&] {
        size_t n = 0;
        for (const auto &name : dir.entries())
            n += name.rfind(".fnrenum-", 0) == 0;
        return n;
    };
    pid_t program = -1;
    int error_pipe = -1;
    // A busy machine may let the large file's filter finish before the test
    // stops it; that run tests nothing, and it starts again on fresh files.
    constexpr int attempts = 30;
    for (int attempt = 1;; ++attempt) {
        files.clear();
        originals.clear();
        for (const char *name : {"a.txt", "b.txt", "c.txt"}) {
            files.push_back(dir.write(name, text));
            originals.push_back(keep(files.back()));
        }
        files.push_back(dir.write("big.txt", large_text()));
        originals.push_back(keep(files.back()));
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        int err[2];
        ASSERT_EQ(0, pipe2(err, O_CLOEXEC));
        std::vector<std::string> args = {"-i"};
        args.insert(args.end(), files.begin(), files.end());
        program = spawn(args, null, null, err[1], "", default_interrupts);
        close(err[1]);
        close(null);
        error_pipe = err[0];
        // The three small files wait in the batch, named, while the large
        // one is filtered into a file that has no name until it is whole.
        ASSERT_TRUE(wait_until([&] { return temporaries() == files.size() - 1; }))
            << "the large file's turn never came";
        pid_t worker = child_of(program);
        if (worker > 0 && kill(worker, SIGSTOP) == 0) {
            ASSERT_TRUE(wait_until([&] {
                char state = state_of(worker);
                return state == 0 || strchr("RSD", state) == nullptr;
            }));
            // Stopped in the middle of the large file, which it still reads.
            if (state_of(worker) == 'T' && has_read_from(worker, files.back())) break;
            kill(worker, SIGCONT);
        }
        close(error_pipe);
        waitpid(program, nullptr, 0);
        ASSERT_LT(attempt, attempts)
            << "the filter ended before it could be stopped, " << attempts << " times";
    }
    ASSERT_EQ(0, kill(program, SIGTERM));
    std::string messages;
    char chunk[4096];
    for (ssize_t n; (n = read(error_pipe, chunk, sizeof chunk)) > 0;)
        messages.append(chunk, static_cast<size_t>(n));
    close(error_pipe);
    int raw = 0;
    ASSERT_EQ(program, waitpid(program, &raw, 0));
    std::string expected;
    for (const std::string &file : files)
        expected += "fnrenum: " + file + ": interrupted\n";
    EXPECT_EQ(expected, messages);
    EXPECT_EQ(-SIGTERM, decode_status(raw));
    for (const Original &o : originals)
        expect_intact(o);
    EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt", "big.txt", "c.txt"}), dir.entries());
}

struct BatchCase {
    std::string name;
    std::vector<std::string> texts; // of the files, in turn
    rlim_t open_files;              // the limit on open files
};

void PrintTo(const BatchCase &c, std::ostream *os) { *os << c.name; }

class WaitTogether : public testing::TestWithParam<BatchCase> {};

// The files before the last wait in one batch for their new texts to be made
// durable together: SIGTERM as the last is locked leaves every one as it was.
TEST_P(WaitTogether, SignalAsTheLastIsLockedLeavesThemAllAsTheyWere) {
    const BatchCase &c = GetParam();
    TempDir dir;
    std::vector<std::string> args = {"-i"};
    std::vector<Original> originals;
    std::string expected;
    for (size_t k = 0; k < c.texts.size(); ++k) {
        args.push_back(dir.write(std::string(1, static_cast<char>('a' + k)) + ".txt", c.texts[k]));
        originals.push_back(keep(args.back()));
        expected += "fnrenum: " + args.back() + ": interrupted\n";
    }
    rlim_t open_files = c.open_files;
    // Each file's lock is tried once when no other program holds it.
    StoppedAtCall program(
        "flock", args, [] { return true; }, "", static_cast<int>(c.texts.size()), -1,
        [open_files] {
            // The room is counted from what is open: nothing the test inherited stays.
            syscall(SYS_close_range, 3u, ~0u, 0u);
            rlimit limit{open_files, open_files};
            if (open_files != RLIM_INFINITY) setrlimit(RLIMIT_NOFILE, &limit);
        });
    if (!program.skip.empty()) GTEST_SKIP() << program.skip;
    ASSERT_EQ(0, kill(program.stopped, SIGTERM));
    Outcome r = program.finish();
    EXPECT_EQ(expected, r.err);
    EXPECT_EQ(-SIGTERM, r.status);
    for (const Original &o : originals)
        expect_intact(o);
    EXPECT_EQ(c.texts.size(), dir.entries().size()) << "nothing is left beside the files";
}

// A text that renumbering changes, of about size bytes.
std::string changing_text(size_t size) {
    std::string s = "See [2].\n";
    while (s.size() < size)
        s += "a line of plain words that renumbering leaves alone\n";
    return s;
}

INSTANTIATE_TEST_SUITE_P(InPlaceBatch, WaitTogether,
                         testing::Values(
                             // Together still under the bytes a batch holds.
                             BatchCase{"large_texts_under_the_batch_size",
                                       {changing_text(max_batch_bytes * 3 / 8),
                                        changing_text(max_batch_bytes * 3 / 8), text},
                                       RLIM_INFINITY},
                             // Room for two edits and no more.
                             BatchCase{"two_edits_at_15_open_files", {text, text}, 15},
                             BatchCase{"two_edits_at_16_open_files", {text, text}, 16},
                             BatchCase{"two_edits_at_17_open_files", {text, text}, 17}),
                         [](const testing::TestParamInfo<BatchCase> &info) {
                             return info.param.name;
                         });

// One file of the batch cannot keep its backup: it alone stays as it was.
TEST(InPlaceBatch, FailureInTheMiddleFailsThatFileAlone) {
    TempDir dir;
    std::string first = dir.write("a.txt", text);
    std::string middle = dir.write("b.txt", text);
    std::string last = dir.write("c.txt", text);
    Original original = keep(middle);
    ASSERT_EQ(0, mkdir((middle + ".bak").c_str(), 0755));
    Outcome r = run({"-i.bak", first, middle, last});
    EXPECT_EQ("fnrenum: " + middle + ": cannot keep the original as " + resolved(middle) +
                  ".bak: Is a directory\n",
              r.err);
    EXPECT_EQ(2, r.status);
    expect_intact(original);
    EXPECT_EQ(renumbered, read_file(first));
    EXPECT_EQ(renumbered, read_file(last));
    EXPECT_EQ(text, read_file(first + ".bak"));
    EXPECT_EQ((std::vector<std::string>{"a.txt", "a.txt.bak", "b.txt", "b.txt.bak", "c.txt",
                                        "c.txt.bak"}),
              dir.entries());
}

class NamesInTheWorkingDirectory : public testing::TestWithParam<rlim_t> {};

// Files named from the working directory, whose one descriptor serves every
// edit, are each edited and listed in turn, in batches of many files or,
// with few descriptors free, of one.
TEST_P(NamesInTheWorkingDirectory, AreEachEditedInTurn) {
    rlim_t limit = GetParam();
    TempDir dir;
    std::vector<std::string> args = {"-l", "-i"};
    std::string listed;
    for (int i = 0; i < 6; ++i) {
        std::string name = "n" + std::to_string(i) + ".txt";
        dir.write(name, text);
        args.push_back(name);
        listed += name + "\n";
    }
    Outcome r = run(args, "", -1, dir.path(), [limit] {
        if (limit == RLIM_INFINITY) return;
        rlimit few{limit, limit};
        setrlimit(RLIMIT_NOFILE, &few);
    });
    EXPECT_EQ("", r.err);
    EXPECT_EQ(listed, r.out);
    EXPECT_EQ(1, r.status);
    for (size_t i = 2; i < args.size(); ++i)
        EXPECT_EQ(renumbered, read_file(dir.path() + "/" + args[i])) << args[i];
    EXPECT_EQ(6u, dir.entries().size());
}

INSTANTIATE_TEST_SUITE_P(InPlaceBatch, NamesInTheWorkingDirectory,
                         testing::Values(RLIM_INFINITY, rlim_t{16}));

struct BatchSyncCase {
    std::string name;
    std::vector<std::string> strace_options;
};

void PrintTo(const BatchSyncCase &c, std::ostream *os) { *os << c.name; }

class BatchSync : public testing::TestWithParam<BatchSyncCase> {};

// Every new text of a batch is synced before the first of them takes its
// path, whether the syncs run in threads of their own or, where no thread
// can be started, one after another.
TEST_P(BatchSync, EveryNewTextIsSyncedBeforeAnyIsInPlace) {
    TempDir dir;
    std::vector<std::string> args = {"-i"};
    for (const char *name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"})
        args.push_back(dir.write(name, text));
    TempDir traces;
    std::string trace = traces.path() + "/trace";
    std::vector<std::string> options = {"-o", trace, "-e", "trace=fsync,renameat2"};
    options.insert(options.end(), GetParam().strace_options.begin(),
                   GetParam().strace_options.end());
    std::string skip;
    Outcome r = run_traced(options, args, skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.status);
    for (size_t i = 1; i < args.size(); ++i)
        EXPECT_EQ(renumbered, read_file(args[i])) << args[i];
    std::string calls = read_file(trace);
    size_t renamed = calls.find("renameat2(");
    ASSERT_NE(std::string::npos, renamed) << calls;
    size_t synced = 0;
    for (size_t at = calls.find("fsync("); at < renamed; at = calls.find("fsync(", at + 1))
        ++synced;
    EXPECT_EQ(args.size() - 1, synced) << calls;
}

INSTANTIATE_TEST_SUITE_P(
    InPlaceBatch, BatchSync,
    testing::Values(BatchSyncCase{"in_threads", {}},
                    BatchSyncCase{"without_threads", {"-e", "inject=clone3,clone:error=EAGAIN"}}),
    [](const testing::TestParamInfo<BatchSyncCase> &info) { return info.param.name; });

// Every sync of a batch fails: each file fails with the reason, in the order
// of the FILEs, and stays as it was, with nothing left beside it.
TEST(InPlaceBatch, FailedSyncsFailEachFileOfTheBatch) {
    TempDir dir;
    std::vector<std::string> files;
    for (const char *name : {"a.txt", "b.txt", "c.txt"})
        files.push_back(dir.write(name, text));
    std::string skip;
    Outcome r =
        run_traced({"-e", "inject=fsync:error=EIO"}, {"-i", files[0], files[1], files[2]}, skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    std::string expected;
    for (const std::string &file : files)
        expected += "fnrenum: " + file + ": " + strerror(EIO) + "\n";
    EXPECT_EQ(expected, r.err);
    EXPECT_EQ(2, r.status);
    for (const std::string &file : files)
        EXPECT_EQ(text, read_file(file)) << file;
    EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt", "c.txt"}), dir.entries());
}

// An access list in the kernel's form of its attribute: a version, then a
// tag, permission bits and id for each entry.
struct acl_entry {
    uint16_t tag;
    uint16_t perm;
    uint32_t id;
};
constexpr uint16_t acl_user_obj = 0x01, acl_user = 0x02, acl_group_obj = 0x04, acl_mask = 0x10,
                   acl_other = 0x20;
constexpr uint32_t acl_no_id = 0xffffffff;

std::string acl_bytes(std::initializer_list<acl_entry> entries) {
    const uint32_t version = 2;
    std::string bytes(reinterpret_cast<const char *>(&version), sizeof version);
    for (const acl_entry &e : entries) {
        bytes.append(reinterpret_cast<const char *>(&e.tag), sizeof e.tag);
        bytes.append(reinterpret_cast<const char *>(&e.perm), sizeof e.perm);
        bytes.append(reinterpret_cast<const char *>(&e.id), sizeof e.id);
    }
    return bytes;
}

// An access list that names another user, and an attribute of the owner's:
// the new text has both, and the permission bits that the list's mask gives.
TEST(InPlace, AccessListAndUserAttributesAreKept) {
    TempDir dir;
    std::string file = dir.write("text.txt", text);
    ASSERT_EQ(0, chmod(file.c_str(), 0600));
    // user::rw- user:65534:rw- group::--- mask::rw- other::---
    std::string acl = acl_bytes({{acl_user_obj, 6, acl_no_id},
                                 {acl_user, 6, unprivileged_id},
                                 {acl_group_obj, 0, acl_no_id},
                                 {acl_mask, 6, acl_no_id},
                                 {acl_other, 0, acl_no_id}});
    if (setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "no access lists here: " << strerror(errno);
    if (setxattr(file.c_str(), "user.note", "kept", 4, 0) != 0)
        GTEST_SKIP() << "no user attributes here: " << strerror(errno);
    auto attribute = [&file](const char *name) {
        char value[256];
        ssize_t n = getxattr(file.c_str(), name, value, sizeof value);
        return n < 0 ? std::string("none: ") + strerror(errno)
                     : std::string(value, static_cast<size_t>(n));
    };
    const std::string acl_before = attribute("system.posix_acl_access");
    const mode_t mode_before = status_of(file).st_mode;
    Outcome r = run({"-i", file});
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(renumbered, read_file(file));
    EXPECT_EQ(acl_before, attribute("system.posix_acl_access"));
    EXPECT_EQ("kept", attribute("user.note"));
    EXPECT_EQ(mode_before, status_of(file).st_mode);
}

// Another writer rewrites the file in place with a text of the same size and
// sets its modification time back while the new text is made durable: the
// status change time tells, and the writer's text stays.
TEST(InPlaceFaults, SameSizeRewriteWithTheTimeSetBackIsKept) {
    TempDir dir;
    std::string file = dir.write("text.txt", text);
    ASSERT_EQ(0, chmod(file.c_str(), 0640));
    // The sync comes once the new text has the original's permissions.
    StoppedAtCall program("fsync", {"-i", file}, [&dir] {
        for (const std::string &name : dir.entries())
            if (name.rfind(".fnrenum-", 0) == 0 &&
                (status_of(dir.path() + "/" + name).st_mode & 0777) == 0640)
                return true;
        return false;
    });
    if (!program.skip.empty()) GTEST_SKIP() << program.skip;
    std::string other = text;
    other.replace(other.find("Second"), 6, "Sekond");
    struct stat before = status_of(file);
    int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(other.size()), pwrite(fd, other.data(), other.size(), 0));
    timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(0, futimens(fd, times));
    close(fd);
    Outcome r = program.finish();
    expect_edit_given_up(r, file, other, dir, "text.txt");
}

// The name left behind when the original cannot be removed is reported.
TEST(InPlaceFaults, OriginalThatCannotBeRemovedIsReported) {
    TempDir dir;
    std::string file = dir.write("text.txt", text);
    std::string skip;
    Outcome r =
        run_traced({"-e", "trace=unlinkat", "-e", "inject=unlinkat:error=EIO"}, {"-i", file}, skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    std::vector<std::string> entries = dir.entries();
    ASSERT_EQ(2u, entries.size());
    const std::string left = dir.path() + "/" + entries[0];
    EXPECT_EQ("fnrenum: " + file + ": cannot remove " + resolved(left) + ": " + strerror(EIO) +
                  "\n",
              r.err);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(renumbered, read_file(file));
    EXPECT_EQ(text, read_file(left)) << "the old text stays under the name reported";
}

struct BackupClashCase {
    std::string name;
    std::string suffix;
    std::vector<std::string> files; // made in this order, each with text
    std::vector<std::string> args;  // after the suffix
    std::string err;                // after "fnrenum: "
    std::string hard_link = "";     // a name made for the first file, if any
    std::string soft_link = "";     // a symbolic link made to the first file, if any
};

void PrintTo(const BackupClashCase &c, std::ostream *os) { *os << c.name; }

class BackupClash : public testing::TestWithParam<BackupClashCase> {};

// A backup that would land on a FILE of the run, by its name or by a link
// that leads there, refuses the run before anything is read or written.
TEST_P(BackupClash, RefusesTheRunAndEditsNothing) {
    const BackupClashCase &c = GetParam();
    TempDir dir;
    mkdir((dir.path() + "/bak").c_str(), 0755);
    for (const std::string &name : c.files)
        dir.write(name, text);
    symlink("notes.txt", (dir.path() + "/link").c_str());
    if (!c.soft_link.empty()) {
        ASSERT_EQ(0, symlink(c.files[0].c_str(), (dir.path() + "/" + c.soft_link).c_str()));
    }
    if (!c.hard_link.empty()) {
        ASSERT_EQ(0, link((dir.path() + "/" + c.files[0]).c_str(),
                          (dir.path() + "/" + c.hard_link).c_str()));
    }
    std::vector<std::string> args{c.suffix};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<std::string> before = dir.entries();
    Outcome r = run(args, "", -1, dir.path());
    EXPECT_EQ("fnrenum: " + c.err + "\n", r.err);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(before, dir.entries());
    for (const std::string &name : c.files)
        EXPECT_EQ(text, read_file(dir.path() + "/" + name)) << name;
}

const std::string clash = " a FILE of this run; nothing was edited";

INSTANTIATE_TEST_SUITE_P(
    InPlace, BackupClash,
    testing::Values(BackupClashCase{"earlier_backup_on_a_later_file",
                                    "-i.txt",
                                    {"notes", "notes.txt"},
                                    {"notes", "notes.txt"},
                                    "the backup of notes would overwrite notes.txt," + clash},
                    BackupClashCase{"later_backup_on_an_earlier_file",
                                    "-i.txt",
                                    {"notes.txt", "notes"},
                                    {"notes.txt", "notes"},
                                    "the backup of notes would overwrite notes.txt," + clash},
                    BackupClashCase{"backup_name_of_a_file_given",
                                    "-i.bak",
                                    {"f", "f.bak"},
                                    {"f", "f.bak"},
                                    "the backup of f would overwrite f.bak," + clash},
                    BackupClashCase{"backup_on_where_a_followed_link_leads",
                                    "-i.txt",
                                    {"notes", "notes.txt"},
                                    {"--follow-symlinks", "notes", "link"},
                                    "the backup of notes would overwrite link," + clash},
                    BackupClashCase{"backup_in_a_directory_on_a_file_there",
                                    "-ibak/*",
                                    {"f", "bak/f"},
                                    {"f", "bak/f"},
                                    "the backup of f would overwrite bak/f," + clash},
                    BackupClashCase{"backup_on_another_name_of_a_file_given",
                                    "-i.bak",
                                    {"g", "f"},
                                    {"f", "g"},
                                    "the backup of f would overwrite g," + clash,
                                    "f.bak"},
                    BackupClashCase{"backup_on_a_link_to_a_file_given",
                                    "-i.bak",
                                    {"g", "f"},
                                    {"f", "g"},
                                    "the backup of f would overwrite g," + clash,
                                    "",
                                    "f.bak"},
                    BackupClashCase{"backup_named_as_the_file_itself",
                                    "-i*",
                                    {"f"},
                                    {"f"},
                                    "the backup of f would overwrite f," + clash}),
    [](const testing::TestParamInfo<BackupClashCase> &info) { return info.param.name; });

// A backup over another name of its own original is no clash, and a FILE
// that fails on its own fails alone.
TEST(InPlace, BackupOverAnotherNameOfItsOriginalIsNoClash) {
    TempDir dir;
    std::string f = dir.write("f", text);
    ASSERT_EQ(0, link(f.c_str(), (dir.path() + "/f.bak").c_str()));
    Outcome r = run({"-i.bak", f, dir.path() + "/f/x"});
    EXPECT_EQ("fnrenum: " + dir.path() + "/f/x: Not a directory\n", r.err);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(renumbered, read_file(f));
    EXPECT_EQ(text, read_file(dir.path() + "/f.bak"));
}

// Where a backup would go cannot be told without descriptors to look: no
// file is edited, and each is named.
TEST(InPlace, BackupThatCannotBeLookedUpEditsNothing) {
    TempDir dir;
    std::string f = dir.write("f", text);
    std::string g = dir.write("g", text);
    // Through a directory, so that following it takes a second descriptor.
    symlink("./f", (dir.path() + "/link").c_str());
    const std::string cannot =
        "fnrenum: link: cannot tell where its backup would go: " + std::string(strerror(EMFILE));
    // The FILE that cannot be looked up first, then between the others.
    for (const auto &[args, err] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"link", "f"}, cannot + "\nfnrenum: f: not edited\n"},
             {{"f", "link", "g"}, cannot + "\nfnrenum: f: not edited\nfnrenum: g: not edited\n"}}) {
        std::vector<std::string> command{"-i.bak", "--follow-symlinks"};
        command.insert(command.end(), args.begin(), args.end());
        // Room for one descriptor beside the standard three: the loader's opens
        // take it one at a time, and following the link takes two.
        Outcome r = run(command, "", -1, dir.path(), [] {
            for (int fd = 3; fd < 1024; ++fd)
                close(fd);
            rlimit l{4, 4};
            setrlimit(RLIMIT_NOFILE, &l);
        });
        EXPECT_EQ(err, r.err);
        EXPECT_EQ(2, r.status);
        EXPECT_EQ(text, read_file(f));
        EXPECT_EQ(text, read_file(g));
        EXPECT_EQ((std::vector<std::string>{"f", "g", "link"}), dir.entries());
    }
}

// The names beside the file that the program made, by their form.
std::vector<std::string> temporary_names(const TempDir &dir) {
    std::vector<std::string> found;
    for (const std::string &name : dir.entries())
        if (name.rfind(".fnrenum-", 0) == 0) found.push_back(name);
    return found;
}

// The new text waits beside the file, under a name of the documented form.
TEST(InPlace, TemporaryFileIsNamedAfterTheProgramAndSixCharacters) {
    TempDir dir;
    std::string file = dir.write("text.txt", text);
    StoppedAtCall program("fsync", {"-i", file}, [&dir] { return !temporary_names(dir).empty(); });
    if (!program.skip.empty()) GTEST_SKIP() << program.skip;
    std::vector<std::string> names = temporary_names(dir);
    Outcome r = program.finish();
    ASSERT_EQ(1u, names.size());
    const std::string &name = names[0];
    EXPECT_EQ(strlen(".fnrenum-") + 6, name.size()) << name;
    for (size_t i = strlen(".fnrenum-"); i < name.size(); ++i)
        EXPECT_TRUE(isalnum(static_cast<unsigned char>(name[i]))) << name;
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(renumbered, read_file(file));
    EXPECT_EQ(std::vector<std::string>{"text.txt"}, dir.entries());
}

struct LinkTargetCase {
    std::string name;
    // The link's target, given the test's directory; the file is notes/text.txt.
    std::function<std::string(const std::string &dir)> target;
};

void PrintTo(const LinkTargetCase &c, std::ostream *os) { *os << c.name; }

class LinkTarget : public testing::TestWithParam<LinkTargetCase> {};

// The backup's name is taken by a directory beside the target: the message
// names it in the target's own directory, with links resolved.
TEST_P(LinkTarget, MessagesNameTheTargetsDirectory) {
    TempDir dir;
    ASSERT_EQ(0, mkdir((dir.path() + "/notes").c_str(), 0755));
    ASSERT_EQ(0, symlink("notes", (dir.path() + "/via").c_str()));
    std::string target = dir.write("notes/text.txt", text);
    Original original = keep(target);
    ASSERT_EQ(0, mkdir((target + ".bak").c_str(), 0755));
    std::string link = dir.path() + "/link";
    ASSERT_EQ(0, symlink(GetParam().target(dir.path()).c_str(), link.c_str()));
    Outcome r = run({"-i.bak", "--follow-symlinks", link});
    EXPECT_EQ("fnrenum: " + link + ": cannot keep the original as " +
                  resolved(dir.path() + "/notes") + "/text.txt.bak: " + strerror(EISDIR) + "\n",
              r.err);
    EXPECT_EQ(2, r.status);
    expect_intact(original);
    EXPECT_EQ((std::vector<std::string>{"text.txt", "text.txt.bak"}),
              names_in(dir.path() + "/notes"));
}

INSTANTIATE_TEST_SUITE_P(
    InPlaceFaults, LinkTarget,
    testing::Values(
        LinkTargetCase{"relative", [](const std::string &) { return "notes/text.txt"; }},
        LinkTargetCase{"relative_through_a_link",
                       [](const std::string &) { return "via/text.txt"; }},
        LinkTargetCase{"absolute", [](const std::string &d) { return d + "/notes/text.txt"; }},
        LinkTargetCase{"absolute_through_a_link",
                       [](const std::string &d) { return d + "/via/text.txt"; }}),
    [](const testing::TestParamInfo<LinkTargetCase> &info) { return info.param.name; });

struct InjectedCase {
    std::string name;
    std::vector<std::string> strace_options;
    std::vector<std::string> options; // before the file, text.txt in the working directory
    std::string out;
    std::string err; // %s the directory's resolved path
    int status;
    std::string after;  // what text.txt holds afterwards
    std::string backup; // what text.txt.bak holds, "" when there is none
};

void PrintTo(const InjectedCase &c, std::ostream *os) { *os << c.name; }

class Injected : public testing::TestWithParam<InjectedCase> {};

TEST_P(Injected, FileEditedOrLeftAsItWas) {
    const InjectedCase &c = GetParam();
    TempDir dir;
    std::string file = dir.write("text.txt", text);
    std::vector<std::string> args = c.options;
    args.push_back("text.txt");
    std::string skip;
    Outcome r = run_traced(c.strace_options, args, skip, "", dir.path());
    if (!skip.empty()) GTEST_SKIP() << skip;
    std::string err = c.err;
    if (size_t at = err.find("%s"); at != std::string::npos)
        err.replace(at, 2, resolved(dir.path()));
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(err, r.err);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.after, read_file(file));
    std::vector<std::string> expected = {"text.txt"};
    if (!c.backup.empty()) {
        expected.push_back("text.txt.bak");
        EXPECT_EQ(c.backup, read_file(file + ".bak"));
    }
    EXPECT_EQ(expected, dir.entries());
}

const std::vector<std::string> cannot_swap = {"-e", "inject=renameat2:error=EINVAL"};

std::vector<std::string> with(std::vector<std::string> options,
                              const std::vector<std::string> &more) {
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

INSTANTIATE_TEST_SUITE_P(
    InPlaceFaults, Injected,
    testing::Values(
        InjectedCase{"no_swap_with_a_backup", cannot_swap, {"-i.bak"}, "", "", 0, renumbered, text},
        InjectedCase{"no_swap_without_a_backup", cannot_swap, {"-i"}, "", "", 0, renumbered, ""},
        InjectedCase{
            "no_swap_listed", cannot_swap, {"-l", "-i.bak"}, "text.txt\n", "", 1, renumbered, text},
        InjectedCase{"no_swap_and_every_second_name_taken",
                     with(cannot_swap, {"-e", "inject=linkat:error=EEXIST:when=2+"}),
                     {"-i.bak"},
                     "",
                     "fnrenum: text.txt: cannot keep the original as %s/text.txt.bak: " +
                         std::string(strerror(EEXIST)) + "\n",
                     2,
                     text,
                     ""},
        InjectedCase{"no_swap_nor_hard_links_without_a_backup",
                     with(cannot_swap, {"-e", "inject=linkat:error=EPERM:when=2+"}),
                     {"-i"},
                     "",
                     "",
                     0,
                     renumbered,
                     ""},
        InjectedCase{"temporary_file_that_cannot_be_named",
                     {"-e", "inject=linkat:error=ENOSPC:when=1"},
                     {"-i.bak"},
                     "",
                     "fnrenum: text.txt: cannot create a temporary file in %s: " +
                         std::string(strerror(ENOSPC)) + "\n",
                     2,
                     text,
                     ""},
        InjectedCase{"no_file_handles_on_this_file_system",
                     {"-e", "inject=name_to_handle_at:error=EOPNOTSUPP"},
                     {"-i.bak"},
                     "",
                     "",
                     0,
                     renumbered,
                     text},
        InjectedCase{"no_swap_and_the_first_second_name_taken",
                     with(cannot_swap, {"-e", "inject=linkat:error=EEXIST:when=1"}),
                     {"-i.bak"},
                     "",
                     "",
                     0,
                     renumbered,
                     text},
        InjectedCase{"file_handle_that_cannot_be_made",
                     {"-e", "inject=name_to_handle_at:error=ENOMEM"},
                     {"-i.bak"},
                     "",
                     "fnrenum: text.txt: " + std::string(strerror(ENOMEM)) + "\n",
                     2,
                     text,
                     ""},
        InjectedCase{"no_attributes_on_this_file_system",
                     {"-e", "inject=flistxattr:error=EOPNOTSUPP"},
                     {"-i.bak"},
                     "",
                     "",
                     0,
                     renumbered,
                     text},
        InjectedCase{"attributes_that_cannot_be_listed",
                     {"-e", "inject=flistxattr:error=EIO"},
                     {"-i.bak"},
                     "",
                     "fnrenum: text.txt: " + std::string(strerror(EIO)) + "\n",
                     2,
                     text,
                     ""},
        InjectedCase{"no_locks_on_this_file_system",
                     {"-e", "inject=flock:error=ENOLCK"},
                     {"-i.bak"},
                     "",
                     "",
                     0,
                     renumbered,
                     text}),
    [](const testing::TestParamInfo<InjectedCase> &info) { return info.param.name; });

struct UnfollowedLinkCase {
    std::string name;
    std::vector<std::string> strace_options;
    std::vector<std::string> options; // before the link, text.txt in the working directory
    int error;
};

void PrintTo(const UnfollowedLinkCase &c, std::ostream *os) { *os << c.name; }

class LinkThatCannotBeFollowed : public testing::TestWithParam<UnfollowedLinkCase> {};

// The FILE is a symbolic link to be followed, and reading the link fails or
// gives nothing: the file fails with the reason, and its target stays as it was.
TEST_P(LinkThatCannotBeFollowed, FailsTheFileAndLeavesTheTarget) {
    const UnfollowedLinkCase &c = GetParam();
    TempDir dir;
    std::string target = dir.write("target.txt", text);
    ASSERT_EQ(0, symlink("target.txt", (dir.path() + "/text.txt").c_str()));
    std::vector<std::string> args = c.options;
    args.push_back("text.txt");
    std::string skip;
    Outcome r = run_traced(c.strace_options, args, skip, "", dir.path());
    if (!skip.empty()) GTEST_SKIP() << skip;
    EXPECT_EQ("fnrenum: text.txt: " + std::string(strerror(c.error)) + "\n", r.err);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(text, read_file(target));
    EXPECT_EQ((std::vector<std::string>{"target.txt", "text.txt"}), dir.entries());
}

INSTANTIATE_TEST_SUITE_P(
    InPlaceFaults, LinkThatCannotBeFollowed,
    testing::Values(UnfollowedLinkCase{"link_that_reads_back_empty",
                                       {"-e", "inject=readlinkat:retval=0:when=1"},
                                       {"-i", "--follow-symlinks"},
                                       ENOENT},
                    UnfollowedLinkCase{"link_that_cannot_be_read",
                                       {"-e", "inject=readlinkat:error=EACCES"},
                                       {"-i.bak", "--follow-symlinks"},
                                       EACCES}),
    [](const testing::TestParamInfo<UnfollowedLinkCase> &info) { return info.param.name; });

// Every read of the comparison fails from the sixteenth on, past those of
// the program's loader, in a text that renumbering changes only at its end:
// the file fails instead of being read again for ever.
TEST(InPlaceFaults, PersistentReadErrorFailsTheFile) {
    TempDir dir;
    std::string plain;
    while (plain.size() < (4u << 20))
        plain += "a line with no reference in it\n";
    std::string file = dir.write("text.txt", plain + text);
    Original original = keep(file);
    std::string skip;
    Outcome r = run_traced({"-e", "inject=pread64:error=EIO:when=16+"}, {"-i.bak", "text.txt"},
                           skip, "", dir.path());
    if (!skip.empty()) GTEST_SKIP() << skip;
    EXPECT_EQ("fnrenum: text.txt: " + std::string(strerror(EIO)) + "\n", r.err);
    EXPECT_EQ(2, r.status);
    expect_intact(original);
    EXPECT_EQ(std::vector<std::string>{"text.txt"}, dir.entries());
}

// The directory is synced once the new text has its name, so that the
// rename itself survives a crash.
TEST(InPlace, DirectoryIsSyncedAfterTheRename) {
    TempDir dir;
    std::string file = dir.write("text.txt", text);
    TempDir traces;
    std::string trace = traces.path() + "/trace";
    std::string skip;
    Outcome r =
        run_traced({"-y", "-o", trace, "-e", "trace=renameat2,rename,renameat,fsync,fdatasync"},
                   {"-i", file}, skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(renumbered, read_file(file));
    std::string calls = read_file(trace);
    size_t renamed = calls.find("renameat2(");
    ASSERT_NE(std::string::npos, renamed) << calls;
    std::string directory = "<" + resolved(dir.path()) + ">) = 0";
    size_t synced = calls.find("fsync(", renamed);
    ASSERT_NE(std::string::npos, synced) << calls;
    EXPECT_NE(std::string::npos, calls.find(directory, synced)) << calls;
    EXPECT_LT(calls.find(directory, synced), calls.find('\n', synced)) << calls;
}

struct WorkerSignalCase {
    std::string name;
    int sig;
};

void PrintTo(const WorkerSignalCase &c, std::ostream *os) { *os << c.name; }

class SignalToTheWorkerAlone : public InterruptedEdit,
                               public testing::WithParamInterface<WorkerSignalCase> {};

// A signal that ends the program when sent to it, sent to the worker alone,
// fails the file being filtered; the next file is still edited.
TEST_P(SignalToTheWorkerAlone, FailsThatFileAndTheNextIsEdited) {
    int sig = GetParam().sig;
    more_files = {"next.txt"};
    start([] {
        default_interrupts();
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
    });
    if (HasFatalFailure()) return;
    ASSERT_EQ(0, kill(child, sig));
    ASSERT_EQ(0, kill(child, SIGCONT));
    Outcome r = finish();
    EXPECT_EQ("fnrenum: " + file + ": " + strsignal(sig) + " (signal " + std::to_string(sig) +
                  ")\n",
              r.err);
    EXPECT_EQ(2, r.status);
    expect_intact(original);
    EXPECT_EQ(renumbered, read_file(dir.path() + "/next.txt"));
    EXPECT_EQ((std::vector<std::string>{"big.txt", "next.txt"}), dir.entries());
}

INSTANTIATE_TEST_SUITE_P(InPlaceFaults, SignalToTheWorkerAlone,
                         testing::Values(WorkerSignalCase{"SIGUSR1", SIGUSR1},
                                         WorkerSignalCase{"SIGXCPU", SIGXCPU},
                                         WorkerSignalCase{"SIGTERM", SIGTERM}),
                         [](const testing::TestParamInfo<WorkerSignalCase> &info) {
                             return info.param.name;
                         });

// Two signals wait while the program is stopped; the system delivers the
// lower-numbered first, and the run ends by that one.
TEST_F(InterruptedEdit, TwoPendingSignalsEndTheRunByTheFirstDelivered) {
    start(default_interrupts);
    if (HasFatalFailure()) return;
    ASSERT_EQ(0, kill(program, SIGSTOP));
    ASSERT_TRUE(wait_until([&] { return state_of(program) == 'T'; }));
    ASSERT_EQ(0, kill(program, SIGTERM));
    ASSERT_EQ(0, kill(program, SIGHUP));
    ASSERT_EQ(0, kill(program, SIGCONT));
    Outcome r = finish();
    EXPECT_EQ("fnrenum: " + file + ": interrupted\n", r.err);
    EXPECT_EQ(-SIGHUP, r.status);
    expect_intact(original);
    EXPECT_EQ(std::vector<std::string>{"big.txt"}, dir.entries());
}

// How many times the program itself, not its worker, makes the call before
// it first makes the other (in the whole run when other is empty), in a
// traced run on a file of its own; -1 when it cannot be traced.
int calls_before(const std::string &call, const std::string &other,
                 const std::vector<std::string> &options) {
    TempDir dir;
    std::string file = dir.write("text.txt", text);
    std::string trace = dir.path() + "/trace";
    std::vector<std::string> args = options;
    args.push_back(file);
    std::string skip;
    run_traced({"-o", trace, "-e", "trace=" + call + (other.empty() ? "" : "," + other)}, args,
               skip);
    if (!skip.empty()) return -1;
    std::ifstream lines(trace);
    std::string line, program;
    int count = 0;
    while (std::getline(lines, line)) {
        std::string pid = line.substr(0, line.find(' '));
        if (program.empty()) program = pid;
        if (pid != program) continue;
        std::string rest = line.substr(line.find_first_not_of(' ', pid.size()));
        if (!other.empty() && rest.rfind(other + "(", 0) == 0) return count;
        count += rest.rfind(call + "(", 0) == 0;
    }
    return other.empty() ? count : -1;
}

std::string replace_with_saved(TempDir &dir, const std::string &file) {
    std::string saved = dir.write("saved.txt", "SAVED\n");
    EXPECT_EQ(0, rename(saved.c_str(), file.c_str()));
    return "SAVED\n";
}

// Another program saves the file after the last check and before the names
// are swapped: what was swapped out is not the original, so the other
// program's text goes back and stays.
TEST(InPlaceFaults, FileReplacedJustBeforeTheSwapIsKept) {
    int checks = calls_before("newfstatat", "renameat2", {"-i.bak"});
    if (checks < 0) GTEST_SKIP() << "the program cannot be traced here";
    TempDir dir;
    std::string file = dir.write("text.txt", text);
    StoppedAtCall program(
        "newfstatat", {"-i.bak", file}, [] { return true; }, "", checks);
    if (!program.skip.empty()) GTEST_SKIP() << program.skip;
    std::string saved = replace_with_saved(dir, file);
    Outcome r = program.finish();
    expect_edit_given_up(r, file, saved, dir, "text.txt");
}

// Where names cannot be swapped, the original is linked to a second name
// before the new text is renamed over it: a file saved in between is what
// gets linked, and it is kept.
TEST(InPlaceFaults, FileReplacedBeforeItIsLinkedIsKept) {
    TempDir dir;
    std::string file = dir.write("text.txt", text);
    StoppedAtCall program(
        "renameat2", {"-i.bak", file}, [] { return true; }, ":error=EINVAL");
    if (!program.skip.empty()) GTEST_SKIP() << program.skip;
    std::string saved = replace_with_saved(dir, file);
    Outcome r = program.finish();
    expect_edit_given_up(r, file, saved, dir, "text.txt");
}

class HardLinkAfterItsFile : public testing::TestWithParam<rlim_t> {};

// A hard link named after its file is skipped, whether the file's batch was
// installed before the link's turn or not, and keeps the old text.
TEST_P(HardLinkAfterItsFile, IsSkippedAndKeepsTheOldText) {
    TempDir dir;
    std::string file = dir.write("g.txt", text);
    std::string other = dir.path() + "/h.txt";
    ASSERT_EQ(0, link(file.c_str(), other.c_str()));
    rlim_t limit = GetParam();
    Outcome r = run({"-i", file, other}, "", -1, "", [limit] {
        rlimit l{limit, limit};
        if (limit) setrlimit(RLIMIT_NOFILE, &l);
    });
    EXPECT_EQ("fnrenum: " + other + ": skipped, the same file as " + file + "\n", r.err);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(renumbered, read_file(file));
    EXPECT_EQ(text, read_file(other));
}

INSTANTIATE_TEST_SUITE_P(InPlace, HardLinkAfterItsFile, testing::Values(0, 12),
                         [](const testing::TestParamInfo<rlim_t> &info) {
                             return info.param ? "batches_of_one" : "one_batch";
                         });

// The filter of the second file fails: its own name is on the message, and
// the first file, in the same batch, is still rewritten.
TEST(InPlaceFaults, FailureOfALaterFileIsReportedUnderItsName) {
    TempDir dir;
    std::string first = dir.write("first.txt", text);
    std::string big = dir.write("big.txt", descending_references());
    Original original = keep(big);
    Outcome r = run({"-i", first, big}, "", -1, "", [] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{65536, 65536};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ("fnrenum: " + big + ": write error: File too large\n", r.err);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(renumbered, read_file(first));
    expect_intact(original);
    EXPECT_EQ((std::vector<std::string>{"big.txt", "first.txt"}), dir.entries());
}

struct ComparisonRaceCase {
    std::string name;
    // What another program does to the file while the worker compares it.
    std::function<void(const std::string &path)> act;
};

void PrintTo(const ComparisonRaceCase &c, std::ostream *os) { *os << c.name; }

class ChangedDuringTheComparison : public testing::TestWithParam<ComparisonRaceCase> {};

// The text is the same as its renumbered form until its last lines, so the
// worker compares it block after block; it is stopped after a read of the
// comparison, past all the program's own reads, and what the other program
// left stays.
TEST_P(ChangedDuringTheComparison, OtherProgramsTextIsKept) {
    int program_reads = calls_before("pread64", "", {"-i"});
    if (program_reads < 0) GTEST_SKIP() << "the program cannot be traced here";
    TempDir dir;
    std::string plain;
    while (plain.size() < (4u << 20))
        plain += "a line with no reference in it\n";
    std::string file = dir.write("big.txt", plain + text);
    StoppedAtCall program(
        "pread64", {"-i", file}, [] { return true; }, "", program_reads + 1);
    if (!program.skip.empty()) GTEST_SKIP() << program.skip;
    EXPECT_NE(program.program, program.stopped) << "the program itself was stopped";
    GetParam().act(file);
    std::string left = read_file(file);
    Outcome r = program.finish();
    expect_edit_given_up(r, file, left, dir, "big.txt");
}

INSTANTIATE_TEST_SUITE_P(
    InPlaceFaults, ChangedDuringTheComparison,
    testing::Values(ComparisonRaceCase{"rewritten_in_place",
                                       [](const std::string &path) {
                                           int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
                                           EXPECT_EQ(1, pwrite(fd, "A", 1, 0));
                                           close(fd);
                                       }},
                    ComparisonRaceCase{
                        "truncated",
                        [](const std::string &path) { EXPECT_EQ(0, truncate(path.c_str(), 0)); }}),
    [](const testing::TestParamInfo<ComparisonRaceCase> &info) { return info.param.name; });

// Another program holds the lock, and the wait for it then fails for want of
// locks: the file is edited without it, after the message that it waited.
TEST(InPlaceFaults, WaitForTheLockThatFailsEditsWithoutIt) {
    TempDir dir;
    std::string file = dir.write("text.txt", text);
    int held = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(0, flock(held, LOCK_EX));
    std::string skip;
    Outcome r = run_traced({"-e", "inject=flock:error=ENOLCK:when=2"}, {"-i.bak", "text.txt"}, skip,
                           "", dir.path());
    close(held);
    if (!skip.empty()) GTEST_SKIP() << skip;
    EXPECT_EQ("fnrenum: text.txt: waiting for another program to finish with it\n", r.err);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(renumbered, read_file(file));
    EXPECT_EQ(text, read_file(file + ".bak"));
}

// More user attributes than the first look at their names takes, one of them
// empty and one longer than the first look at a value: each is kept with its
// value.
TEST(InPlace, ManyUserAttributesAreKept) {
    TempDir dir;
    std::string file = dir.write("text.txt", text);
    std::vector<std::pair<std::string, std::string>> attributes;
    for (int i = 0; i < 30; ++i)
        attributes.emplace_back("user.an_attribute_with_a_long_name_" + std::to_string(i),
                                i == 0   ? ""
                                : i == 1 ? std::string(1500, 'v')
                                         : "value " + std::to_string(i));
    for (const auto &[name, value] : attributes)
        if (setxattr(file.c_str(), name.c_str(), value.data(), value.size(), 0) != 0)
            GTEST_SKIP() << "cannot set user attributes here: " << strerror(errno);
    Outcome r = run({"-i", file});
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(renumbered, read_file(file));
    for (const auto &[name, value] : attributes) {
        char got[4096];
        ssize_t n = getxattr(file.c_str(), name.c_str(), got, sizeof got);
        EXPECT_EQ(value, n < 0 ? "none" : std::string(got, static_cast<size_t>(n))) << name;
    }
}

// A name relative to the working directory, through a directory of one
// letter: the file is edited there and its backup kept beside it.
TEST(InPlace, RelativeNameIsEditedInItsDirectory) {
    TempDir dir;
    ASSERT_EQ(0, mkdir((dir.path() + "/d").c_str(), 0755));
    std::string file = dir.write("d/text.txt", text);
    Outcome r = run({"-i.bak", "d/text.txt"}, "", -1, dir.path());
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(renumbered, read_file(file));
    EXPECT_EQ(text, read_file(file + ".bak"));
    EXPECT_EQ(std::vector<std::string>{"d"}, dir.entries());
}

} // namespace

namespace {

// The file that another program saved under a name, by a rename over it,
// with the given text.
void save_by_rename(const TempDir &dir, const std::string &path, const std::string &bytes) {
    std::string saved = dir.path() + "/saved";
    std::ofstream(saved, std::ios::binary) << bytes;
    EXPECT_EQ(0, rename(saved.c_str(), path.c_str()));
}

// A file saved by another program while the run waits for a later FILE's
// lock frees the number of the new file the run made, and the file system
// gives that number to the later FILE's new text: a different file, which
// is edited, not skipped as the same file as the first.
TEST(InPlaceIdentity, NumberGivenToAnotherFileDuringTheRunIsNotTheSameFile) {
    TempDir dir;
    std::string a = dir.write("a.txt", text), b = dir.write("b.txt", text);
    int held = open(b.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(0, flock(held, LOCK_EX));
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    int err[2];
    ASSERT_EQ(0, pipe2(err, O_CLOEXEC));
    pid_t pid = spawn({"-i", a, b}, null, null, err[1]);
    close(err[1]);
    close(null);
    ASSERT_TRUE(wait_until([&] { return waits_for_lock(pid); })) << "the run took no lock";
    ino_t number = status_of(a).st_ino;
    save_by_rename(dir, a, "saved again\n");
    // New files, each kept so that the next takes another free number,
    // until one has the number the run's new file had.
    bool reused = false;
    for (int i = 0; i < 20000 && !reused; ++i) {
        std::string candidate = dir.write("c" + std::to_string(i), text);
        reused = status_of(candidate).st_ino == number;
        if (reused) {
            EXPECT_EQ(0, rename(candidate.c_str(), b.c_str()));
        }
    }
    close(held);
    std::string messages;
    char chunk[4096];
    for (ssize_t n; (n = read(err[0], chunk, sizeof chunk)) > 0;)
        messages.append(chunk, static_cast<size_t>(n));
    close(err[0]);
    int raw = 0;
    ASSERT_EQ(pid, waitpid(pid, &raw, 0));
    if (!reused) GTEST_SKIP() << "the file system gave the number to no new file here";
    EXPECT_EQ("fnrenum: " + b + ": waiting for another program to finish with it\n", messages);
    EXPECT_EQ(0, decode_status(raw));
    EXPECT_EQ("saved again\n", read_file(a));
    EXPECT_EQ(renumbered, read_file(b));
}

// A descriptor's link to a file that was removed names no path that leads
// to that file: its text, followed as a path, leads to another file of the
// name it had, with " (deleted)" after it, which must not be rewritten.
TEST(InPlaceIdentity, LinkOfADeletedFilesDescriptorIsRefused) {
    TempDir dir;
    std::string file = dir.write("f", text);
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_LE(0, fd);
    ASSERT_EQ(0, unlink(file.c_str()));
    std::string other = dir.write("f (deleted)", text);
    std::string name = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
    Outcome r = run({"-i", "--follow-symlinks", name});
    close(fd);
    EXPECT_EQ("fnrenum: " + name + ": has no name that can be replaced\n", r.err);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(text, read_file(other));
    EXPECT_EQ(std::vector<std::string>{"f (deleted)"}, dir.entries());
}

struct LinkCase {
    std::string name;
    std::vector<std::string> options;
    std::string out;
    bool refused;
};

void PrintTo(const LinkCase &c, std::ostream *os) { *os << c.name; }

class SymbolicLinkFile : public testing::TestWithParam<LinkCase> {};

// A FILE that is a symbolic link is refused by -i unless it is asked to
// follow it, and the next FILE is still edited; -l and -c read through it.
TEST_P(SymbolicLinkFile, IsRefusedUnlessFollowed) {
    const LinkCase &c = GetParam();
    TempDir dir;
    std::string target = dir.write("target.txt", text);
    std::string link = dir.path() + "/link.txt";
    ASSERT_EQ(0, symlink("target.txt", link.c_str()));
    std::string next = dir.write("next.txt", text);
    std::vector<std::string> args = c.options;
    args.push_back(link);
    args.push_back(next);
    Outcome r = run(args);
    std::string out = c.out;
    for (size_t at; (at = out.find("%s")) != std::string::npos;)
        out.replace(at, 2, dir.path());
    EXPECT_EQ(out, r.out);
    if (c.refused) {
        EXPECT_EQ("fnrenum: " + link +
                      ": is a symbolic link; give --follow-symlinks to edit its target\n",
                  r.err);
        EXPECT_EQ(2, r.status);
        EXPECT_EQ(text, read_file(target));
    } else {
        EXPECT_EQ("", r.err);
        EXPECT_EQ(c.out.empty() ? 0 : 1, r.status);
    }
    bool edits = std::any_of(c.options.begin(), c.options.end(),
                             [](const std::string &o) { return o.rfind("-i", 0) == 0; });
    EXPECT_EQ(edits ? renumbered : text, read_file(next));
    EXPECT_EQ(edits && !c.refused ? renumbered : text, read_file(target));
    EXPECT_TRUE(S_ISLNK(status_of(link).st_mode));
}

INSTANTIATE_TEST_SUITE_P(
    InPlace, SymbolicLinkFile,
    testing::Values(LinkCase{"in_place", {"-i"}, "", true},
                    LinkCase{"with_a_backup", {"-i.bak"}, "", true},
                    LinkCase{"listed", {"-l", "-i"}, "%s/next.txt\n", true},
                    LinkCase{"followed", {"-i", "--follow-symlinks"}, "", false},
                    LinkCase{
                        "list_only_reads_through_it", {"-l"}, "%s/link.txt\n%s/next.txt\n", false},
                    LinkCase{"check_reads_through_it", {"-c"}, "", false}),
    [](const testing::TestParamInfo<LinkCase> &info) { return info.param.name; });

struct BackupPlaceCase {
    std::string name;
    std::string suffix; // %s the test's directory
    std::function<void(const std::string &dir)> arrange;
    std::string backup; // the backup's path from the test's directory, "" when refused
    std::string err;    // after "fnrenum: FILE: ", %s the test's directory resolved
};

void PrintTo(const BackupPlaceCase &c, std::ostream *os) { *os << c.name; }

class BackupPlace : public testing::TestWithParam<BackupPlaceCase> {};

// The backup goes where its name puts it, relative to the file's directory
// or absolute; a directory that is missing, is no directory or is on
// another file system refuses the file before it is edited.
TEST_P(BackupPlace, BackupLandsThereOrTheFileIsLeftAlone) {
    const BackupPlaceCase &c = GetParam();
    TempDir dir;
    ASSERT_EQ(0, mkdir((dir.path() + "/d").c_str(), 0755));
    std::string file = dir.write("d/text.txt", text);
    Original original = keep(file);
    c.arrange(dir.path());
    std::string suffix = c.suffix;
    if (size_t at = suffix.find("%s"); at != std::string::npos) suffix.replace(at, 2, dir.path());
    Outcome r = run({"-i" + suffix, file});
    if (c.backup.empty()) {
        std::string err = c.err;
        if (size_t at = err.find("%s"); at != std::string::npos)
            err.replace(at, 2, resolved(dir.path()));
        EXPECT_EQ("fnrenum: " + file + ": " + err + "\n", r.err);
        EXPECT_EQ(2, r.status);
        expect_intact(original);
    } else {
        EXPECT_EQ("", r.err);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(renumbered, read_file(file));
        EXPECT_EQ(text, read_file(dir.path() + "/" + c.backup));
    }
    for (const std::string &name : names_in(dir.path() + "/d"))
        EXPECT_NE(0u, name.rfind(".fnrenum-", 0)) << name << " was left";
}

const std::string other_file_system = "/dev/shm";

INSTANTIATE_TEST_SUITE_P(
    InPlace, BackupPlace,
    testing::Values(
        BackupPlaceCase{
            "directory_beside", "bak/*",
            [](const std::string &d) { EXPECT_EQ(0, mkdir((d + "/d/bak").c_str(), 0755)); },
            "d/bak/text.txt", ""},
        BackupPlaceCase{
            "directory_above", "../old/*.orig",
            [](const std::string &d) { EXPECT_EQ(0, mkdir((d + "/old").c_str(), 0755)); },
            "old/text.txt.orig", ""},
        BackupPlaceCase{"before_the_name", "old-*", [](const std::string &) {}, "d/old-text.txt",
                        ""},
        BackupPlaceCase{
            "absolute", "%s/abs/*",
            [](const std::string &d) { EXPECT_EQ(0, mkdir((d + "/abs").c_str(), 0755)); },
            "abs/text.txt", ""},
        BackupPlaceCase{"missing_directory", "bak/*", [](const std::string &) {}, "",
                        "cannot keep the original in %s/d/bak: No such file or directory"},
        BackupPlaceCase{"file_where_the_directory_would_be", "bak/*",
                        [](const std::string &d) { std::ofstream(d + "/d/bak") << "x\n"; }, "",
                        "cannot keep the original in %s/d/bak: Not a directory"},
        BackupPlaceCase{"directory_on_another_file_system", "sub/*",
                        [](const std::string &d) {
                            EXPECT_EQ(0,
                                      symlink(other_file_system.c_str(), (d + "/d/sub").c_str()));
                        },
                        "",
                        "cannot keep the original in " + other_file_system +
                            ": it is on another file system than the file"}),
    [](const testing::TestParamInfo<BackupPlaceCase> &info) { return info.param.name; });

// The directory's default access list gives a user access to each new file
// in it; the original has no list, and the new text must not have one.
TEST(InPlace, DirectorysDefaultAccessListIsNotInherited) {
    TempDir dir;
    std::string file = dir.write("text.txt", text);
    ASSERT_EQ(0, chmod(file.c_str(), 0660));
    // user::rwx user:65534:rw- group::r-x mask::rwx other::---
    std::string acl = acl_bytes({{acl_user_obj, 7, acl_no_id},
                                 {acl_user, 6, unprivileged_id},
                                 {acl_group_obj, 5, acl_no_id},
                                 {acl_mask, 7, acl_no_id},
                                 {acl_other, 0, acl_no_id}});
    if (setxattr(dir.path().c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "no access lists here: " << strerror(errno);
    Outcome r = run({"-i", file});
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(renumbered, read_file(file));
    char value[256];
    EXPECT_GT(0, getxattr(file.c_str(), "system.posix_acl_access", value, sizeof value));
    EXPECT_EQ(ENODATA, errno);
    EXPECT_EQ(0660u, status_of(file).st_mode & 07777);
}

struct WindowChangeCase {
    std::string name;
    std::function<bool(const std::string &file)> change; // false when it cannot be made here
    std::function<void(const std::string &file)> expect;
};

void PrintTo(const WindowChangeCase &c, std::ostream *os) { *os << c.name; }

class ChangedJustBeforeTheSwap : public testing::TestWithParam<WindowChangeCase> {};

// Another program changes the original's access after the last look and
// before the names are swapped: the change holds on the new file.
TEST_P(ChangedJustBeforeTheSwap, AccessChangeHolds) {
    TempDir dir;
    std::string file = dir.write("text.txt", text);
    ASSERT_EQ(0, chmod(file.c_str(), 0644));
    StoppedAtCall program(
        "renameat2", {"-i", file}, [] { return true; }, "", 1);
    if (!program.skip.empty()) GTEST_SKIP() << program.skip;
    bool made = GetParam().change(file);
    Outcome r = program.finish();
    if (!made) GTEST_SKIP() << "the change cannot be made here";
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(renumbered, read_file(file));
    GetParam().expect(file);
    EXPECT_EQ(std::vector<std::string>{"text.txt"}, dir.entries());
}

INSTANTIATE_TEST_SUITE_P(
    InPlaceFaults, ChangedJustBeforeTheSwap,
    testing::Values(
        WindowChangeCase{
            "permissions", [](const std::string &f) { return chmod(f.c_str(), 0600) == 0; },
            [](const std::string &f) { EXPECT_EQ(0600u, status_of(f).st_mode & 07777); }},
        WindowChangeCase{
            "user_attribute",
            [](const std::string &f) { return setxattr(f.c_str(), "user.late", "v", 1, 0) == 0; },
            [](const std::string &f) {
                char value[16];
                EXPECT_EQ(1, getxattr(f.c_str(), "user.late", value, sizeof value));
            }},
        WindowChangeCase{"owner",
                         [](const std::string &f) {
                             return geteuid() == 0 &&
                                    chown(f.c_str(), unprivileged_id, unprivileged_id) == 0;
                         },
                         [](const std::string &f) {
                             EXPECT_EQ(unprivileged_id, status_of(f).st_uid);
                             EXPECT_EQ(unprivileged_id, status_of(f).st_gid);
                         }}),
    [](const testing::TestParamInfo<WindowChangeCase> &info) { return info.param.name; });

class SavedBeforeTheLink : public testing::TestWithParam<std::string> {};

// Where names cannot be swapped, the path's file is linked to a second name
// just before the new text is renamed over it, with a backup or without: a
// file saved in between is what gets linked, and it is kept.
TEST_P(SavedBeforeTheLink, OtherProgramsTextIsKept) {
    TempDir dir;
    std::string file = dir.write("text.txt", text);
    StoppedAtCall program(
        "renameat2", {GetParam(), file}, [] { return true; }, ":error=EINVAL");
    if (!program.skip.empty()) GTEST_SKIP() << program.skip;
    std::string saved = replace_with_saved(dir, file);
    Outcome r = program.finish();
    expect_edit_given_up(r, file, saved, dir, "text.txt");
}

INSTANTIATE_TEST_SUITE_P(InPlaceFaults, SavedBeforeTheLink, testing::Values("-i", "-i.bak"),
                         [](const testing::TestParamInfo<std::string> &info) {
                             return info.param == "-i" ? "without_a_backup" : "with_a_backup";
                         });

} // namespace
