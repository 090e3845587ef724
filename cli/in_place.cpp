#include "in_place.h"

#include "descriptors.h"
#include "filter/filter.h"
#include "interrupt.h"
#include "options.h"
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
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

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
// Files whose new texts are made durable together, at most; each holds three
// descriptors until its new text is in place, and a few are kept free for
// the rest: the worker's socket pair, a directory listed or synced, a spare.
constexpr size_t max_batch = 64;
constexpr size_t descriptors_kept = 5;
constexpr size_t descriptors_per_edit = 3;

// One file being edited: its name as given; the directory that holds it (by
// descriptor, so that no path is ever too long, and by a path for messages)
// and its name there; the original, open and locked, as it was when it was
// read; the temporary file; and the name under which the original stays
// while the new text takes its place. An empty name has nothing to remove.
struct edit {
    const char *name;
    int index;
    int directory_fd = -1;
    std::string directory;
    std::string base;
    int original_fd = -1;
    struct stat original;
    std::string temporary;
    int temporary_fd = -1;
    struct stat temporary_stat;
    std::string held;
};

// The files whose new texts wait for the batch to be made durable, and the
// largest batch the free descriptors allow.
static std::vector<edit> batch;
static size_t batch_limit;
static off_t batch_bytes;

// The suffix of backups, null when none is kept; and the run's status so
// far, which a batch installed early adds to.
static const char *backup_name_suffix;
static int run_status;

// Whether the names of the files replaced are written, and whether any was.
static bool list_replaced;
static bool any_replaced;

static void install_batch();

// The files this run has read or written, with the name that led there first.
static std::map<std::pair<dev_t, ino_t>, std::string> files_seen;

static int fail(const edit &e, const std::string &reason) {
    fprintf(stderr, "fnrenum: %s: %s\n", e.name, reason.c_str());
    return 2;
}

static int fail_errno(const edit &e) { return fail(e, strerror(errno)); }

// kept says where a file that could not be put back stays, if anywhere.
static int fail_changed(const edit &e, const std::string &kept = "") {
    return fail(e, "changed while it was being edited" + kept);
}

static bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether st is the original as it was read: same file, size and modification
// time, and, until the program renames it itself, status change time, which
// no writer can set back.
static bool is_original(const edit &e, const struct stat &st, bool renamed = false) {
    return same_file(st, e.original) && st.st_size == e.original.st_size &&
           st.st_mtim.tv_sec == e.original.st_mtim.tv_sec &&
           st.st_mtim.tv_nsec == e.original.st_mtim.tv_nsec &&
           (renamed || (st.st_ctim.tv_sec == e.original.st_ctim.tv_sec &&
                        st.st_ctim.tv_nsec == e.original.st_ctim.tv_nsec));
}

static bool stat_entry(const edit &e, const std::string &name, struct stat &st) {
    return fstatat(e.directory_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The directory with symbolic links resolved, as messages name it.
static std::string directory_path(const edit &e) {
    char *resolved = realpath(e.directory.c_str(), nullptr);
    std::string path = resolved ? resolved : e.directory;
    free(resolved);
    return path;
}

static std::string path_of(const edit &e, const std::string &name) {
    std::string dir = directory_path(e);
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

static void set_directory(edit &e, int fd, const std::string &path) {
    if (e.directory_fd >= 0) close(e.directory_fd);
    e.directory_fd = fd;
    e.directory = path;
}

// Finds the directory and name of the file that the name leads to, following
// symbolic links in its last part one at a time.
static int find_file(edit &e) {
    // stat follows every link, so that a name leading to a directory, a FIFO or a
    // device is refused before anything is opened and a FIFO cannot block.
    struct stat st;
    if (stat(e.name, &st) != 0) return fail_errno(e);
    if (!S_ISREG(st.st_mode)) return fail(e, "not a regular file");
    std::string name = e.name;
    size_t slash = name.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    e.base = name.substr(slash + 1);
    int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail_errno(e);
    set_directory(e, fd, dir);
    char link[PATH_MAX];
    for (int hops = 0;; ++hops) {
        ssize_t n = readlinkat(e.directory_fd, e.base.c_str(), link, sizeof link);
        if (n < 0 && errno == EINVAL) return 0;
        if (n < 0) return fail_errno(e);
        if (hops == max_link_hops) return fail(e, strerror(ELOOP));
        std::string target(link, static_cast<size_t>(n));
        slash = target.rfind('/');
        if (slash == std::string::npos) {
            e.base = target;
            continue;
        }
        dir = slash == 0 ? "/" : target.substr(0, slash);
        fd = openat(e.directory_fd, dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return fail_errno(e);
        set_directory(e, fd, dir[0] == '/' ? dir : e.directory + "/" + dir);
        e.base = target.substr(slash + 1);
    }
}

static int lock_exclusively(int fd) { return flock(fd, LOCK_EX); }

// Waits until no other program edits the file, holding no other lock while
// it waits: where another has the lock, the batch in hand is installed
// first, which releases its files. Where the file system has no such locks,
// the check before the rename still keeps the other program's text.
static int lock_original(const edit &e) {
    if (flock(e.original_fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) return 0;
    install_batch();
    fprintf(stderr, "fnrenum: %s: waiting for another program to finish with it\n", e.name);
    while (interruptible_call(lock_exclusively, e.original_fd) != 0) {
        if (errno != EINTR) return 0;
        if (pending_signal) return edit_interrupted;
    }
    return 0;
}

// Whether the file is where an edit of the batch keeps its backup: the batch
// goes in first, so that the file is edited as after that edit.
static bool is_backup_in_batch(const edit &e) {
    struct stat dir, other;
    if (!backup_name_suffix || fstat(e.directory_fd, &dir) != 0) return false;
    for (const edit &b : batch)
        if (b.base + backup_name_suffix == e.base && fstat(b.directory_fd, &other) == 0 &&
            same_file(dir, other))
            return true;
    return false;
}

static int open_original(edit &e) {
    if (!strcmp(e.name, "-")) return fail(e, "standard input cannot be edited in place");
    for (int lookup = 1;; ++lookup) {
        if (find_file(e) != 0) return 2;
        if (is_backup_in_batch(e)) install_batch();
        e.original_fd = openat(e.directory_fd, e.base.c_str(),
                               O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (e.original_fd < 0 || fstat(e.original_fd, &e.original) != 0) return fail_errno(e);
        if (!S_ISREG(e.original.st_mode)) return fail(e, "not a regular file");
        fcntl(e.original_fd, F_SETFL, fcntl(e.original_fd, F_GETFL) & ~O_NONBLOCK);
        auto seen = files_seen.find({e.original.st_dev, e.original.st_ino});
        if (seen != files_seen.end()) {
            fprintf(stderr, "fnrenum: %s: skipped, the same file as %s\n", e.name,
                    seen->second.c_str());
            return edit_skipped;
        }
        if (pending_signal) return edit_interrupted;
        int locked = lock_original(e);
        if (locked != 0) return locked;
        struct stat now;
        // Taken again under the lock: another run may have changed it meanwhile.
        if (stat_entry(e, e.base, now) && same_file(now, e.original)) {
            if (fstat(e.original_fd, &e.original) != 0) return fail_errno(e);
            files_seen.emplace(std::make_pair(e.original.st_dev, e.original.st_ino), e.name);
            return 0;
        }
        // Another run replaced the file while this one waited: edit what is there now.
        if (lookup == max_lookups) return fail_changed(e);
        close(e.original_fd);
        e.original_fd = -1;
    }
}

static int create_temporary(edit &e) {
    // An append-only directory lets a file be created but never removed or renamed.
    int listing = openat(e.directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    bool append_only =
        listing >= 0 && ioctl(listing, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL);
    if (listing >= 0) close(listing);
    errno = EPERM;
    for (int attempt = 0; !append_only && attempt < max_name_attempts; ++attempt) {
        std::string name = unique_name();
        e.temporary_fd =
            openat(e.directory_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (e.temporary_fd >= 0) {
            e.temporary = name;
            return 0;
        }
        if (errno != EEXIST) break;
    }
    return fail(e,
                "cannot create a temporary file in " + directory_path(e) + ": " + strerror(errno));
}

// Puts the file under the held name back at the path, over what is there.
// Where that fails the held file stays, and the message says where it is.
static std::string put_back(edit &e) {
    std::string kept;
    if (renameat(e.directory_fd, e.held.c_str(), e.directory_fd, e.base.c_str()) != 0)
        kept = "; it is kept as " + path_of(e, e.held);
    e.held.clear();
    return kept;
}

// Gives the path the new text while the original stays under a temporary
// name. Swapping the two names leaves a whole text under each at every
// instant, and lets the program see what it swapped out and undo the swap.
// Where the file system cannot swap, the original is linked to a second name
// (when it must be kept) and the new text renamed over the path.
static int put_new_text_in_place(edit &e, bool keep_original) {
    if (renameat2(e.directory_fd, e.temporary.c_str(), e.directory_fd, e.base.c_str(),
                  RENAME_EXCHANGE) == 0) {
        e.held = e.temporary;
        e.temporary.clear();
        struct stat out;
        if (stat_entry(e, e.held, out) && is_original(e, out, true)) return 0;
        // Another writer's file was at the path: it goes back there.
        return fail_changed(e, put_back(e));
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return fail_errno(e);
    if (keep_original) {
        for (int attempt = 0; e.held.empty() && attempt < max_name_attempts; ++attempt) {
            std::string name = unique_name();
            if (linkat(e.directory_fd, e.base.c_str(), e.directory_fd, name.c_str(), 0) == 0)
                e.held = name;
            else if (errno != EEXIST)
                break;
        }
        struct stat linked;
        if (e.held.empty())
            return fail(e, "cannot keep the original as " + path_of(e, e.base) + ": " +
                               strerror(errno));
        if (!stat_entry(e, e.held, linked) || !is_original(e, linked, true)) return fail_changed(e);
    }
    if (renameat(e.directory_fd, e.temporary.c_str(), e.directory_fd, e.base.c_str()) != 0)
        return fail_errno(e);
    e.temporary.clear();
    return 0;
}

// Renames the held original to its backup name, or puts it back at the path
// when that fails, so that an older backup stays until the new one is whole.
static int keep_backup(edit &e, const char *suffix) {
    std::string backup = e.base + suffix;
    struct stat st;
    // Renaming a file onto another name of itself would do nothing.
    if (stat_entry(e, backup, st) && same_file(st, e.original)) return 0;
    if (renameat(e.directory_fd, e.held.c_str(), e.directory_fd, backup.c_str()) == 0) {
        e.held.clear();
        return 0;
    }
    std::string reason =
        "cannot keep the original as " + path_of(e, backup) + ": " + strerror(errno);
    return fail(e, reason + put_back(e));
}

// Checks that the path still holds the original and puts the new text in its
// place, the original kept as the backup when a suffix is given; then
// remembers the new file, and forgets an original that is gone: its number
// may come back for a new file.
static int install_temporary(edit &e, const char *suffix) {
    struct stat now;
    if (!stat_entry(e, e.base, now) || !is_original(e, now)) return fail_changed(e);
    int status = put_new_text_in_place(e, suffix != nullptr);
    if (status == 0 && suffix) status = keep_backup(e, suffix);
    if (status != 0) return status;
    struct stat result;
    if (fstat(e.temporary_fd, &result) == 0)
        files_seen.emplace(std::make_pair(result.st_dev, result.st_ino), e.name);
    if (!suffix && e.original.st_nlink == 1)
        files_seen.erase({e.original.st_dev, e.original.st_ino});
    return 0;
}

// Removes a name the edit made; 2 after a message when it stays.
static int remove_entry(const edit &e, std::string &name) {
    int status = 0;
    if (!name.empty() && unlinkat(e.directory_fd, name.c_str(), 0) != 0 && errno != ENOENT)
        status = fail(e, "cannot remove " + path_of(e, name) + ": " + strerror(errno));
    name.clear();
    return status;
}

// Closes what the edit holds and removes what it left beside the file; 2
// after a message when something stays.
static int end_edit(edit &e) {
    if (e.temporary_fd >= 0) close(e.temporary_fd);
    int status = remove_entry(e, e.temporary);
    if (remove_entry(e, e.held) != 0) status = 2;
    if (e.original_fd >= 0) close(e.original_fd);
    set_directory(e, -1, "");
    e.temporary_fd = e.original_fd = -1;
    return status;
}

// Gives the temporary file the original's extended attributes that a user
// may set and its access list, after its permissions, which setting the
// list adjusts, so that access is neither widened nor lost.
static int copy_attributes(const edit &e) {
    std::vector<char> names(1024);
    ssize_t length;
    while ((length = flistxattr(e.original_fd, names.data(), names.size())) < 0 && errno == ERANGE)
        names.resize(names.size() * 2);
    if (length < 0) return errno == ENOTSUP ? 0 : fail_errno(e);
    std::vector<char> value(1024);
    for (const char *name = names.data(); name < names.data() + length; name += strlen(name) + 1) {
        if (strncmp(name, "user.", 5) != 0 && strcmp(name, "system.posix_acl_access") != 0)
            continue;
        ssize_t size;
        while ((size = fgetxattr(e.original_fd, name, value.data(), value.size())) < 0 &&
               errno == ERANGE)
            value.resize(value.size() * 2);
        if (size < 0 && errno == ENODATA) continue;
        if (size < 0 ||
            fsetxattr(e.temporary_fd, name, value.data(), static_cast<size_t>(size), 0) != 0)
            return fail(e,
                        std::string("cannot keep the attribute ") + name + ": " + strerror(errno));
    }
    return 0;
}

// Filters the file into its temporary file, which is written only when the
// text changes, and then gives that file the original's owner, permissions
// and attributes; 1 when it is then ready to take the original's place.
static int prepare_edit(edit &e) {
    int status = open_original(e);
    if (status != 0) return status;
    if (pending_signal) return edit_interrupted;
    if (create_temporary(e) != 0) return 2;
    if (pending_signal) return edit_interrupted;
    status = run_job(job_filter, e.index, e.original_fd, e.temporary_fd);
    if (status < 0 || pending_signal) return edit_interrupted;
    // The worker's own message has been passed on.
    if (status != 1) return status;
    // The disk can take the new text while the next file is filtered.
    sync_file_range(e.temporary_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (fstat(e.temporary_fd, &e.temporary_stat) != 0) return fail_errno(e);
    mode_t mode = e.original.st_mode & 07777;
    // Where the owner cannot be kept, no set-id bit goes to a file of another owner.
    if (fchown(e.temporary_fd, e.original.st_uid, e.original.st_gid) != 0)
        mode &= ~(S_ISUID | S_ISGID);
    if (fchmod(e.temporary_fd, mode) != 0) return fail_errno(e);
    if (copy_attributes(e) != 0) return 2;
    return 1;
}

// Makes the new texts of the batch durable, with their owners and
// permissions, and returns the error of each file's sync, in batch order.
// The write-back of every file started when it was made, so that the disk
// takes them together; other programs' data is not waited for.
static std::vector<int> sync_batch() {
    std::vector<int> errors;
    for (const edit &e : batch)
        errors.push_back(fsync(e.temporary_fd) == 0 ? 0 : errno);
    return errors;
}

static void sync_directory(const edit &e) {
    int fd = openat(e.directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Puts the new texts of the batch in place, then syncs each directory once,
// and adds any failure to the run's status. A signal leaves the files not yet
// renamed as they were. The names of the files replaced are written once
// the batch has left nothing behind, so that a failed write, which ends the
// program, finds no half-installed batch.
static void install_batch() {
    if (batch.empty()) return;
    std::vector<int> sync_errors = sync_batch();
    std::set<std::pair<dev_t, ino_t>> directories;
    std::vector<const edit *> directories_to_sync;
    std::string replaced;
    for (size_t i = 0; i < batch.size(); ++i) {
        edit &e = batch[i];
        int error = sync_errors[i];
        int result = pending_signal ? edit_interrupted
                     : error        ? fail(e, strerror(error))
                                    : install_temporary(e, backup_name_suffix);
        if (result == edit_interrupted) fail(e, "interrupted");
        if (result != 0) {
            run_status = 2;
            continue;
        }
        any_replaced = true;
        replaced.append(e.name).push_back(name_terminator);
        struct stat dir;
        if (fstat(e.directory_fd, &dir) != 0 || directories.insert({dir.st_dev, dir.st_ino}).second)
            directories_to_sync.push_back(&e);
    }
    for (const edit *e : directories_to_sync)
        sync_directory(*e);
    for (edit &e : batch)
        if (end_edit(e) != 0) run_status = 2;
    batch.clear();
    batch_bytes = 0;
    if (list_replaced) fwrite(replaced.data(), 1, replaced.size(), stdout);
}

// Takes one file as far as its batch; 2 after a message when it failed.
static int edit_file(char **names, int index) {
    edit e;
    e.name = names[index];
    e.index = index;
    int status = prepare_edit(e);
    if (status == 1) {
        batch.push_back(e);
        batch_bytes += e.temporary_stat.st_size;
        if (batch.size() >= batch_limit || batch_bytes >= max_batch_bytes) install_batch();
        return 0;
    }
    if (end_edit(e) != 0) status = 2;
    if (status != edit_interrupted) return status == edit_skipped ? 0 : status;
    // The files of the batch come first, in their order.
    install_batch();
    return fail(e, "interrupted");
}

static size_t largest_batch() {
    size_t free = free_descriptors();
    if (free < descriptors_kept + 2 * descriptors_per_edit) return 1;
    size_t fits = (free - descriptors_kept) / descriptors_per_edit;
    return fits < max_batch ? fits : max_batch;
}

int edit_files_in_place(int count, char **names, const char *suffix, bool list) {
    list_replaced = list;
    backup_name_suffix = suffix;
    if (list) stop_at_failed_write(2);
    catch_interrupts();
    start_work(names);
    batch_limit = largest_batch();
    batch.reserve(batch_limit);
    for (int i = 0; i < count && !pending_signal; ++i)
        if (edit_file(names, i) != 0) run_status = 2;
    install_batch();
    end_work();
    // The names of the files replaced come out whatever ends the run.
    if (list && finish_output()) run_status = 2;
    if (pending_signal) end_by_pending_signal();
    return run_status == 0 && list && any_replaced ? 1 : run_status;
}
