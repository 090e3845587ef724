#include "in_place.h"

#include "interrupt.h"
#include "isolate.h"
#include "run_filter.h"
#include "scanner/scanner.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// What replace_file returns when a signal stopped it; the message comes after the cleanup.
constexpr int edit_interrupted = -1;

// The file being edited: its name as given, the path it resolves to and that
// path's directory, the original open for reading and what is known of it,
// and the temporary file (an empty name once there is none to remove).
static const char *edit_name;
static std::string target;
static std::string directory;
static int original_fd = -1;
static struct stat original;
static std::string temporary;
static int temporary_fd = -1;

static int fail(const std::string &reason) {
    fprintf(stderr, "fnrenum: %s: %s\n", edit_name, reason.c_str());
    return 2;
}

static int fail_errno() { return fail(strerror(errno)); }

// The child's work: the filter, from the original into the temporary file.
static int filter_into_temporary() {
    if (dup2(temporary_fd, STDOUT_FILENO) < 0 || !(yyin = fdopen(original_fd, "r"))) {
        fprintf(stderr, "fnrenum: %s\n", strerror(errno));
        return 2;
    }
    return run_filter();
}

static ssize_t read_at(int fd, char *buffer, size_t size, off_t offset) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = pread(fd, buffer + got, size - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR && !pending_signal) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// 1 when the filtered text equals the original byte for byte, 0 when not,
// 2 after a message.
static int same_as_original() {
    struct stat result;
    if (fstat(temporary_fd, &result) != 0) return fail_errno();
    if (result.st_size != original.st_size) return 0;
    static char old_block[1 << 16];
    static char new_block[sizeof old_block];
    for (off_t at = 0; at < original.st_size && !pending_signal; at += sizeof old_block) {
        ssize_t old_size = read_at(original_fd, old_block, sizeof old_block, at);
        ssize_t new_size = read_at(temporary_fd, new_block, sizeof new_block, at);
        if (old_size < 0 || new_size < 0) return fail_errno();
        if (old_size != new_size || memcmp(old_block, new_block, old_size) != 0) return 0;
        if (old_size == 0) break;
    }
    return 1;
}

// Links the original to its backup name, first removing what bore that name.
static int keep_backup(const char *suffix) {
    std::string backup = target + suffix;
    if ((unlink(backup.c_str()) != 0 && errno != ENOENT) ||
        link(target.c_str(), backup.c_str()) != 0)
        return fail("cannot keep the original as " + backup + ": " + strerror(errno));
    return 0;
}

static void sync_directory() {
    int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

static int open_original() {
    if (!strcmp(edit_name, "-")) return fail("standard input cannot be edited in place");
    char *resolved = realpath(edit_name, nullptr);
    if (!resolved) return fail_errno();
    target = resolved;
    free(resolved);
    // Anything but a regular file is refused before it is opened, so that a FIFO cannot block.
    struct stat st;
    if (stat(target.c_str(), &st) != 0) return fail_errno();
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");
    original_fd = open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (original_fd < 0 || fstat(original_fd, &original) != 0) return fail_errno();
    if (!S_ISREG(original.st_mode)) return fail("not a regular file");
    fcntl(original_fd, F_SETFL, fcntl(original_fd, F_GETFL) & ~O_NONBLOCK);
    return 0;
}

static int create_temporary() {
    size_t slash = target.rfind('/');
    directory = slash == 0 ? "/" : target.substr(0, slash);
    temporary = target.substr(0, slash) + "/.fnrenum-XXXXXX";
    temporary_fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (temporary_fd >= 0) return 0;
    int error = errno;
    temporary.clear();
    return fail("cannot create a temporary file in " + directory + ": " + strerror(error));
}

// Gives the temporary file the original's owner and permissions, syncs it,
// keeps the backup, and renames it over the original.
static int install_temporary(const char *suffix) {
    mode_t mode = original.st_mode & 07777;
    // Where the owner cannot be kept, no set-id bit goes to a file of another owner.
    if (fchown(temporary_fd, original.st_uid, original.st_gid) != 0) mode &= ~(S_ISUID | S_ISGID);
    // Synced last, so that the owner and permissions too are on disk before the rename.
    if (fchmod(temporary_fd, mode) != 0 || fsync(temporary_fd) != 0) return fail_errno();
    if (pending_signal) return edit_interrupted;
    if (suffix && keep_backup(suffix) != 0) return 2;
    if (pending_signal) return edit_interrupted;
    if (rename(temporary.c_str(), target.c_str()) != 0) return fail_errno();
    temporary.clear();
    sync_directory();
    return 0;
}

static int replace_file(const char *suffix) {
    if (open_original() != 0) return 2;
    if (pending_signal) return edit_interrupted;
    if (create_temporary() != 0) return 2;
    if (pending_signal) return edit_interrupted;
    int status = run_isolated(edit_name, filter_into_temporary);
    if (status < 0 || pending_signal) return edit_interrupted;
    // The child's own message has been passed on.
    if (status != 0) return 2;
    int same = same_as_original();
    if (pending_signal) return edit_interrupted;
    if (same != 0) return same == 1 ? 0 : 2;
    return install_temporary(suffix);
}

static int edit_file(const char *name, const char *suffix) {
    edit_name = name;
    int status = replace_file(suffix);
    if (temporary_fd >= 0) close(temporary_fd);
    if (!temporary.empty()) unlink(temporary.c_str());
    if (original_fd >= 0) close(original_fd);
    temporary_fd = original_fd = -1;
    temporary.clear();
    return status == edit_interrupted ? fail("interrupted") : status;
}

int edit_files_in_place(int count, char **names, const char *suffix) {
    catch_interrupts();
    int status = 0;
    for (int i = 0; i < count && !pending_signal; ++i)
        if (edit_file(names[i], suffix) != 0) status = 2;
    if (pending_signal) end_by_pending_signal();
    return status;
}
