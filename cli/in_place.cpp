#include "in_place.h"

#include "filter/filter.h"
#include "interrupt.h"
#include "worker.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/fs.h>
#include <map>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

// What the steps return besides 0 and 2: a signal stopped the edit (the
// message comes after the cleanup), or the file was already edited in this run.
constexpr int edit_interrupted = -1;
constexpr int edit_skipped = -2;

// As many symbolic links as the system follows in one path.
constexpr int max_link_hops = 40;
// How often a file that another run replaced while this one waited for it is
// looked up again.
constexpr int max_lookups = 16;
// How many temporary names are tried before giving up.
constexpr int max_name_attempts = 100;

// The file being edited: its name as given; the directory that holds it (by
// descriptor, so that no path is ever too long, and by a path for messages)
// and its name there; the original, open and locked, as it was when it was
// read; the temporary file; and the name under which the original stays
// while the new text takes its place. An empty name has nothing to remove.
static const char *edit_name;
static int edit_index;
static int directory_fd = -1;
static std::string directory;
static std::string base;
static int original_fd = -1;
static struct stat original;
static std::string temporary;
static int temporary_fd = -1;
static std::string held;

// The files this run has read or written, with the name that led there first,
// and whether the file being edited has been replaced.
static std::map<std::pair<dev_t, ino_t>, std::string> files_seen;
static bool replaced;

static int fail(const std::string &reason) {
    fprintf(stderr, "fnrenum: %s: %s\n", edit_name, reason.c_str());
    return 2;
}

static int fail_errno() { return fail(strerror(errno)); }

static int fail_changed() { return fail("changed while it was being edited"); }

static bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether st is the original as it was read: same file, size and modification time.
static bool is_original(const struct stat &st) {
    return same_file(st, original) && st.st_size == original.st_size &&
           st.st_mtim.tv_sec == original.st_mtim.tv_sec &&
           st.st_mtim.tv_nsec == original.st_mtim.tv_nsec;
}

static bool stat_entry(const std::string &name, struct stat &st) {
    return fstatat(directory_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The directory with symbolic links resolved, as messages name it.
static std::string directory_path() {
    char *resolved = realpath(directory.c_str(), nullptr);
    std::string path = resolved ? resolved : directory;
    free(resolved);
    return path;
}

static std::string path_of(const std::string &name) {
    std::string dir = directory_path();
    return (dir == "/" ? dir : dir + "/") + name;
}

// A name for a new entry beside the file; O_EXCL makes it safe, so it only
// has to differ between tries.
static std::string unique_name() {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static uint64_t state;
    if (!state) {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        state = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^
                (static_cast<uint64_t>(getpid()) << 44) ^ 1;
    }
    std::string name = ".fnrenum-";
    for (int i = 0; i < 6; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        name += letters[state % (sizeof letters - 1)];
    }
    return name;
}

static void set_directory(int fd, const std::string &path) {
    if (directory_fd >= 0) close(directory_fd);
    directory_fd = fd;
    directory = path;
}

// Finds the directory and name of the file that the name leads to, following
// symbolic links in its last part one at a time.
static int find_file() {
    // stat follows every link, so that a name leading to a directory, a FIFO or a
    // device is refused before anything is opened and a FIFO cannot block.
    struct stat st;
    if (stat(edit_name, &st) != 0) return fail_errno();
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");
    std::string name = edit_name;
    size_t slash = name.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    base = name.substr(slash + 1);
    int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail_errno();
    set_directory(fd, dir);
    char link[PATH_MAX];
    for (int hops = 0;; ++hops) {
        ssize_t n = readlinkat(directory_fd, base.c_str(), link, sizeof link);
        if (n < 0 && errno == EINVAL) return 0;
        if (n < 0) return fail_errno();
        if (hops == max_link_hops) return fail(strerror(ELOOP));
        std::string target(link, static_cast<size_t>(n));
        slash = target.rfind('/');
        if (slash == std::string::npos) {
            base = target;
            continue;
        }
        dir = slash == 0 ? "/" : target.substr(0, slash);
        fd = openat(directory_fd, dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return fail_errno();
        set_directory(fd, dir[0] == '/' ? dir : directory + "/" + dir);
        base = target.substr(slash + 1);
    }
}

// Waits until no other run edits the file. Where the file system has no such
// locks, the check before the rename still keeps the other run's text.
static int lock_original() {
    while (flock(original_fd, LOCK_EX) != 0) {
        if (errno != EINTR) return 0;
        if (pending_signal) return edit_interrupted;
    }
    return 0;
}

static int open_original() {
    if (!strcmp(edit_name, "-")) return fail("standard input cannot be edited in place");
    for (int lookup = 1;; ++lookup) {
        if (find_file() != 0) return 2;
        original_fd = openat(directory_fd, base.c_str(),
                             O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (original_fd < 0 || fstat(original_fd, &original) != 0) return fail_errno();
        if (!S_ISREG(original.st_mode)) return fail("not a regular file");
        fcntl(original_fd, F_SETFL, fcntl(original_fd, F_GETFL) & ~O_NONBLOCK);
        auto seen = files_seen.find({original.st_dev, original.st_ino});
        if (seen != files_seen.end()) {
            fprintf(stderr, "fnrenum: %s: skipped, the same file as %s\n", edit_name,
                    seen->second.c_str());
            return edit_skipped;
        }
        if (pending_signal) return edit_interrupted;
        int locked = lock_original();
        if (locked != 0) return locked;
        struct stat now;
        // Taken again under the lock: another run may have changed it meanwhile.
        if (stat_entry(base, now) && same_file(now, original)) {
            if (fstat(original_fd, &original) != 0) return fail_errno();
            return 0;
        }
        // Another run replaced the file while this one waited: edit what is there now.
        if (lookup == max_lookups) return fail_changed();
        close(original_fd);
        original_fd = -1;
    }
}

static int create_temporary() {
    // An append-only directory lets a file be created but never removed or renamed.
    int listing = openat(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    bool append_only =
        listing >= 0 && ioctl(listing, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL);
    if (listing >= 0) close(listing);
    errno = EPERM;
    for (int attempt = 0; !append_only && attempt < max_name_attempts; ++attempt) {
        std::string name = unique_name();
        temporary_fd =
            openat(directory_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (temporary_fd >= 0) {
            temporary = name;
            return 0;
        }
        if (errno != EEXIST) break;
    }
    return fail("cannot create a temporary file in " + directory_path() + ": " + strerror(errno));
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

// Puts the file under the held name back at the path, over what is there.
// Where that fails the held file stays, and the message says where it is.
static std::string put_back() {
    std::string kept;
    if (renameat(directory_fd, held.c_str(), directory_fd, base.c_str()) != 0)
        kept = "; it is kept as " + path_of(held);
    held.clear();
    return kept;
}

// Gives the path the new text while the original stays under a temporary
// name. Swapping the two names leaves a whole text under each at every
// instant, and lets the program see what it swapped out and undo the swap.
// Where the file system cannot swap, the original is linked to a second name
// (when it must be kept) and the new text renamed over the path.
static int put_new_text_in_place(bool keep_original) {
    if (renameat2(directory_fd, temporary.c_str(), directory_fd, base.c_str(), RENAME_EXCHANGE) ==
        0) {
        held = temporary;
        temporary.clear();
        struct stat out;
        if (stat_entry(held, out) && is_original(out)) return 0;
        // Another writer's file was at the path: it goes back there.
        std::string kept = put_back();
        return fail("changed while it was being edited" + kept);
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return fail_errno();
    if (keep_original) {
        for (int attempt = 0; held.empty() && attempt < max_name_attempts; ++attempt) {
            std::string name = unique_name();
            if (linkat(directory_fd, base.c_str(), directory_fd, name.c_str(), 0) == 0)
                held = name;
            else if (errno != EEXIST)
                break;
        }
        struct stat linked;
        if (held.empty())
            return fail("cannot keep the original as " + path_of(base) + ": " + strerror(errno));
        if (!stat_entry(held, linked) || !is_original(linked)) return fail_changed();
    }
    if (renameat(directory_fd, temporary.c_str(), directory_fd, base.c_str()) != 0)
        return fail_errno();
    temporary.clear();
    return 0;
}

// Renames the held original to its backup name, or puts it back at the path
// when that fails, so that an older backup stays until the new one is whole.
static int keep_backup(const char *suffix) {
    std::string backup = base + suffix;
    struct stat st;
    // Renaming a file onto another name of itself would do nothing.
    if (stat_entry(backup, st) && same_file(st, original)) return 0;
    if (renameat(directory_fd, held.c_str(), directory_fd, backup.c_str()) == 0) {
        held.clear();
        return 0;
    }
    std::string reason = "cannot keep the original as " + path_of(backup) + ": " + strerror(errno);
    return fail(reason + put_back());
}

static void sync_directory() {
    int fd = openat(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Gives the temporary file the original's owner and permissions, syncs it,
// checks that the path still holds the original, and puts the new text in
// its place, the original kept as the backup when a suffix is given.
static int install_temporary(const char *suffix) {
    mode_t mode = original.st_mode & 07777;
    // Where the owner cannot be kept, no set-id bit goes to a file of another owner.
    if (fchown(temporary_fd, original.st_uid, original.st_gid) != 0) mode &= ~(S_ISUID | S_ISGID);
    // Synced last, so that the owner and permissions too are on disk before the rename.
    if (fchmod(temporary_fd, mode) != 0 || fsync(temporary_fd) != 0) return fail_errno();
    if (pending_signal) return edit_interrupted;
    struct stat now;
    if (!stat_entry(base, now) || !is_original(now)) return fail_changed();
    int status = put_new_text_in_place(suffix != nullptr);
    if (status == 0 && suffix) status = keep_backup(suffix);
    if (status != 0) return status;
    replaced = true;
    sync_directory();
    return 0;
}

static int replace_file(const char *suffix) {
    int status = open_original();
    if (status != 0) return status;
    if (pending_signal) return edit_interrupted;
    if (create_temporary() != 0) return 2;
    if (pending_signal) return edit_interrupted;
    status = run_job(job_filter, edit_index, original_fd, temporary_fd);
    if (status < 0 || pending_signal) return edit_interrupted;
    // The child's own message has been passed on.
    if (status != 0) return 2;
    int same = same_as_original();
    if (pending_signal) return edit_interrupted;
    if (same != 0) return same == 1 ? 0 : 2;
    return install_temporary(suffix);
}

static void remove_entry(std::string &name) {
    if (!name.empty()) unlinkat(directory_fd, name.c_str(), 0);
    name.clear();
}

// Remembers what this run has edited. A replaced original with no other name
// and no backup is gone, and its number may come back for a new file.
static void remember_file(bool backup_kept) {
    struct stat result;
    if (replaced && fstat(temporary_fd, &result) == 0)
        files_seen.emplace(std::make_pair(result.st_dev, result.st_ino), edit_name);
    if (!replaced || backup_kept || original.st_nlink > 1)
        files_seen.emplace(std::make_pair(original.st_dev, original.st_ino), edit_name);
}

static int edit_file(char **names, int index, const char *suffix) {
    edit_name = names[index];
    edit_index = index;
    replaced = false;
    int status = replace_file(suffix);
    if (original_fd >= 0 && status != edit_skipped) remember_file(suffix != nullptr);
    if (temporary_fd >= 0) close(temporary_fd);
    remove_entry(temporary);
    remove_entry(held);
    if (original_fd >= 0) close(original_fd);
    set_directory(-1, "");
    temporary_fd = original_fd = -1;
    if (status == edit_skipped) return 0;
    return status == edit_interrupted ? fail("interrupted") : status;
}

int edit_files_in_place(int count, char **names, const char *suffix) {
    catch_interrupts();
    start_work(names);
    int status = 0;
    for (int i = 0; i < count && !pending_signal; ++i)
        if (edit_file(names, i, suffix) != 0) status = 2;
    end_work();
    if (pending_signal) end_by_pending_signal();
    return status;
}
