#include "in_place.h"

#include "backup_name.h"
#include "descriptors.h"
#include "filter/filter.h"
#include "interrupt.h"
#include "links.h"
#include "options.h"
#include "quote.h"
#include "worker.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <linux/fs.h>
#include <map>
#include <pthread.h>
#include <set>
#include <signal.h>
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
// Opening found the batch in hand in the way: it goes in first, and the
// file is then opened afresh.
constexpr int edit_after_batch = -3;

// How often a file that another run replaced while this one waited for it,
// or that another program replaced while its name was followed, is looked up
// again.
constexpr int max_lookups = 16;
// How many temporary names are tried before giving up.
constexpr int max_name_attempts = 100;
// How often the original's access is compared again after the swap, when
// another program keeps changing it.
constexpr int max_access_rounds = 4;
// Files whose new texts are made durable together, at most; each holds three
// descriptors until its new text is in place, four when its backup goes to
// another directory, and a few are kept free for the rest: the worker's
// socket pair, a directory listed or synced, a spare.
constexpr size_t max_batch = 64;
constexpr size_t descriptors_kept = 5;
constexpr size_t descriptors_per_edit = 3;
// How many threads sync a batch's files at once, at most, and the stack of each.
constexpr size_t sync_threads = 16;
constexpr size_t sync_stack_bytes = 256 << 10;

// The access a file gives: what the new text must have of the original's.
// The attributes are the user. ones and the access list, by name.
struct access_state {
    mode_t mode;
    uid_t owner;
    gid_t group;
    std::map<std::string, std::string> attributes;
};

// A directory open (O_PATH) for the lookups of the files edited in it, and
// its identity; an edit closes it when it owns it.
struct open_directory {
    int fd = -1;
    bool owned = false;
    dev_t dev = 0;
    ino_t ino = 0;
};

// One file being edited: its name as given and what that name led to when it
// was looked up; the directory that holds it (by descriptor, so that no path
// is ever too long, and by a path for messages) and its name there; the
// directory and name of its backup (the file's own directory when the
// descriptor is -1); the original, open and locked, as it was when it was
// read, and the access that was copied from it; the temporary file; and the
// name under which the original stays while the new text takes its place,
// and the temporary file's key, with a descriptor of it when the key needs
// one. An empty name has nothing to remove.
struct edit {
    const char *name;
    int index;
    struct stat named;
    open_directory folder;
    std::string directory;
    std::string base;
    int backup_directory_fd = -1;
    std::string backup_directory;
    std::string backup_base;
    int original_fd = -1;
    struct stat original;
    std::string key;
    bool key_unique;
    access_state copied;
    std::string temporary;
    int temporary_fd = -1;
    struct stat temporary_stat;
    std::string new_key;
    int new_kept_fd = -1;
    std::string held;
    // The original's status taken just after the swap, when the names were swapped.
    struct stat swapped_out;
    bool swapped_out_taken = false;
};

// What is said of each file while a batch before it waits: its messages and
// its listed name, written when the batch is in place, so that both come out
// in the order of the FILEs. The file in hand is the one the worker's
// messages are about.
struct report {
    int index;
    std::string messages;
    std::string listed;
};

static void say_for_file_in_hand(const std::string &message);

// One run of -i: its options and everything it learns on the way, so that
// what one run holds or has seen cannot leak into another; every step that
// reads or changes that state is a member.
class in_place_run {
  public:
    explicit in_place_run(const run_options &options);
    ~in_place_run();
    in_place_run(const in_place_run &) = delete;
    in_place_run &operator=(const in_place_run &) = delete;

    // Edits the files in turn and returns the run's exit status.
    int run(int count, char **names);

  private:
    friend void say_for_file_in_hand(const std::string &message);

    report &report_of(int index);
    void say(int index, const std::string &message);
    void write_reports();
    int fail(const edit &e, const std::string &reason);
    int fail_errno(const edit &e);
    // kept says where a file that could not be put back stays, if anywhere.
    int fail_changed(const edit &e, const std::string &kept = "");
    void remember(const std::string &key, int kept, const char *name);
    std::string unique_name();
    int refuse_link(const edit &e);
    int find_file(edit &e);
    int open_found(edit &e);
    int find_backup(edit &e);
    int lock_original(const edit &e);
    bool is_backup_in_batch(const edit &e);
    int open_original(edit &e);
    int fail_temporary(const edit &e);
    bool can_name_later();
    int create_temporary(edit &e);
    int name_temporary(edit &e);
    bool hold_original(edit &e);
    int put_new_text_in_place(edit &e, bool keep_original);
    int keep_backup(edit &e);
    int copy_access(edit &e);
    int install_temporary(edit &e);
    int remove_entry(const edit &e, std::string &name);
    int end_edit(edit &e);
    int prepare_edit(edit &e);
    std::vector<int> sync_batch();
    void install_batch();
    int edit_file(char **names, int index);
    size_t largest_batch();

    // The suffix of backups, null when none is kept; whether a symbolic link
    // FILE is followed; whether the names of the files replaced are written,
    // and what ends each name; and whether "-" names a file.
    const char *const backup_name_suffix;
    const bool follow_links;
    const bool list_replaced;
    const char list_terminator;
    const bool dash_is_file;

    // The run's status so far, which a batch installed early adds to, and
    // whether any file was replaced.
    int run_status = 0;
    bool any_replaced = false;

    // The files whose new texts wait for the batch to be made durable, and
    // the largest batch the free descriptors allow.
    std::vector<edit> batch;
    size_t batch_limit = 1;
    off_t batch_bytes = 0;

    // What is said of the files after the batch in hand; the file in hand is
    // the one the worker's messages are about.
    std::deque<report> reports;
    int file_in_hand = -1;

    // The files this run has read or written, by a key no other file can
    // have while the run lasts, with the name that led there first; and the
    // files kept open so that their numbers stay theirs.
    std::map<std::string, std::string> files_seen;
    std::vector<int> kept_open;

    // The working directory, open once it is needed, and whether each
    // directory asked is append-only.
    open_directory working_directory;
    std::map<std::pair<dev_t, ino_t>, bool> append_only;

    // The state of the names made for new entries, and whether a file of no
    // name can be named later (-1 until it is asked).
    uint64_t name_state = 0;
    int nameable_later = -1;
};

// The run whose files the worker's messages are about.
static in_place_run *run_in_hand;

static void say_for_file_in_hand(const std::string &message) {
    run_in_hand->say(run_in_hand->file_in_hand, message);
}

in_place_run::in_place_run(const run_options &options)
    : backup_name_suffix(options.backup_suffix), follow_links(options.follow_symlinks),
      list_replaced(options.list), list_terminator(options.name_terminator),
      dash_is_file(options.after_double_dash) {
    run_in_hand = this;
}

in_place_run::~in_place_run() {
    run_in_hand = nullptr;
    for (int fd : kept_open)
        close(fd);
    if (working_directory.fd >= 0) close(working_directory.fd);
}

report &in_place_run::report_of(int index) {
    for (auto r = reports.rbegin(); r != reports.rend(); ++r)
        if (r->index == index) return *r;
    reports.push_back(report{index, "", ""});
    return reports.back();
}

void in_place_run::say(int index, const std::string &message) {
    if (batch.empty() && reports.empty())
        fwrite(message.data(), 1, message.size(), stderr);
    else
        report_of(index).messages += message;
}

// Writes what was said of the files in turn; the names listed are flushed
// before each message and at the end, so that no output waits in the buffer
// while a batch is in hand, where a failed write would end the run.
void in_place_run::write_reports() {
    for (const report &r : reports) {
        fwrite(r.listed.data(), 1, r.listed.size(), stdout);
        if (r.messages.empty()) continue;
        if (list_replaced) fflush(stdout);
        fwrite(r.messages.data(), 1, r.messages.size(), stderr);
    }
    reports.clear();
    if (list_replaced) fflush(stdout);
}

int in_place_run::fail(const edit &e, const std::string &reason) {
    say(e.index, "fnrenum: " + shown_name(e.name) + ": " + reason + "\n");
    return 2;
}

int in_place_run::fail_errno(const edit &e) { return fail(e, strerror(errno)); }

int in_place_run::fail_changed(const edit &e, const std::string &kept) {
    return fail(e, "changed while it was being edited" + kept);
}

static bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The file's key: its device and inode number, which the file system gives
// to a new file once this one is gone, made its own by the file system's
// handle, which carries the inode's generation, or else by the birth time.
// Where the file system gives neither, the number alone is the key, and
// unique is false: the file must then stay open for the run, so that its
// number is not given to another file. False, with errno, when the file
// system failed to say.
static bool key_of(int fd, const struct stat &st, std::string &key, bool &unique) {
    key.assign(reinterpret_cast<const char *>(&st.st_dev), sizeof st.st_dev);
    key.append(reinterpret_cast<const char *>(&st.st_ino), sizeof st.st_ino);
    struct {
        file_handle header;
        unsigned char bytes[MAX_HANDLE_SZ];
    } handle;
    handle.header.handle_bytes = MAX_HANDLE_SZ;
    int mount;
    unique = true;
    if (name_to_handle_at(fd, "", &handle.header, &mount, AT_EMPTY_PATH) == 0) {
        key += 'h';
        key.append(reinterpret_cast<const char *>(&handle.header.handle_type),
                   sizeof handle.header.handle_type);
        key.append(reinterpret_cast<const char *>(handle.header.f_handle),
                   handle.header.handle_bytes);
        return true;
    }
    if (errno != EOPNOTSUPP && errno != ENOSYS && errno != EPERM) return false;
    struct statx born;
    if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &born) != 0) return false;
    if (born.stx_mask & STATX_BTIME) {
        key += 'b';
        key.append(reinterpret_cast<const char *>(&born.stx_btime.tv_sec),
                   sizeof born.stx_btime.tv_sec);
        key.append(reinterpret_cast<const char *>(&born.stx_btime.tv_nsec),
                   sizeof born.stx_btime.tv_nsec);
        return true;
    }
    unique = false;
    key += 'n';
    return true;
}

// A descriptor of the file that keeps it open for the run, when its key
// needs one, else -1; false with errno when none is free.
static bool keep_if_needed(int fd, bool unique, int &kept) {
    kept = unique ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 3);
    return unique || kept >= 0;
}

void in_place_run::remember(const std::string &key, int kept, const char *name) {
    if (kept >= 0) kept_open.push_back(kept);
    files_seen.emplace(key, name);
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
    return fstatat(e.folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// A path with symbolic links resolved, as messages show it.
static std::string resolved(const std::string &path) {
    char *resolved = realpath(path.c_str(), nullptr);
    std::string result = resolved ? resolved : path;
    free(resolved);
    return result;
}

static std::string path_in(const std::string &directory, const std::string &name) {
    std::string dir = resolved(directory);
    return shown_name((dir == "/" ? dir : dir + "/") + name);
}

static std::string path_of(const edit &e, const std::string &name) {
    return path_in(e.directory, name);
}

static std::string backup_path(const edit &e) {
    return e.backup_directory_fd < 0 ? path_of(e, e.backup_base)
                                     : path_in(e.backup_directory, e.backup_base);
}

static int backup_directory_fd(const edit &e) {
    return e.backup_directory_fd < 0 ? e.folder.fd : e.backup_directory_fd;
}

// A name for a new entry beside the file; O_EXCL makes it safe, so it only
// has to differ between tries.
std::string in_place_run::unique_name() {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    uint64_t &state = name_state;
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

static void set_directory(edit &e, const open_directory &folder, const std::string &path) {
    if (e.folder.owned) close(e.folder.fd);
    e.folder = folder;
    e.directory = path;
}

// The directory open as fd, with its identity, to be owned by its edit;
// false, with errno and the descriptor closed, when that cannot be told.
static bool directory_of(int fd, open_directory &folder) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return false;
    }
    folder = open_directory{fd, true, st.st_dev, st.st_ino};
    return true;
}

int in_place_run::refuse_link(const edit &e) {
    return fail(e, "is a symbolic link; give --follow-symlinks to edit its target");
}

// Finds the directory and name that the name gives, and what the name
// leads to; the symbolic links in its last part are followed when the file
// is opened.
int in_place_run::find_file(edit &e) {
    // stat follows every link, so that a name leading to a directory, a FIFO or a
    // device is refused before anything is opened and a FIFO cannot block; a
    // name that is no link leads where lstat saw.
    struct stat &st = e.named;
    bool seen = false;
    if (!follow_links && lstat(e.name, &st) == 0) {
        if (S_ISLNK(st.st_mode)) return refuse_link(e);
        seen = true;
    }
    if (!seen && stat(e.name, &st) != 0) return fail_errno(e);
    if (!S_ISREG(st.st_mode)) return fail(e, "not a regular file");
    std::string dir;
    split_path(e.name, dir, e.base);
    // The working directory is the same directory whatever happens to the
    // paths that lead to it, so one descriptor of it serves the whole run.
    if (dir == "." && working_directory.fd >= 0) {
        set_directory(e, working_directory, dir);
        return 0;
    }
    int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    open_directory folder;
    if (fd < 0 || !directory_of(fd, folder)) return fail_errno(e);
    if (dir == ".") {
        // The run owns it.
        folder.owned = false;
        working_directory = folder;
    }
    set_directory(e, folder, dir);
    return 0;
}

// Opens the file found, following the symbolic link that its name may be
// when links are to be followed, one at a time from the directory each
// stands in. The descriptor is -1, with errno, when the open failed; 2
// after a message when a link cannot be followed or is refused.
int in_place_run::open_found(edit &e) {
    for (int hops = 0;; ++hops) {
        e.original_fd = openat(e.folder.fd, e.base.c_str(),
                               O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        // Only a symbolic link is refused for O_NOFOLLOW with ELOOP.
        if (e.original_fd >= 0 || errno != ELOOP) return 0;
        int fd = e.folder.fd;
        std::string directory = e.directory;
        link_step step = follow_link(fd, directory, e.base);
        if (step == link_step::failed) return fail_errno(e);
        if (step == link_step::followed) {
            // The name became a link after it was looked at.
            if (!follow_links) return refuse_link(e);
            if (fd != e.folder.fd) {
                open_directory folder;
                if (!directory_of(fd, folder)) return fail_errno(e);
                set_directory(e, folder, directory);
            }
        }
        if (hops == max_link_hops) return fail(e, strerror(ELOOP));
    }
}

// Opens the directory of the backup, when it is not the file's own, and
// checks that the original can be renamed into it: it is a directory, on
// the same mount as the file.
int in_place_run::find_backup(edit &e) {
    if (!backup_name_suffix) return 0;
    std::string path = backup_name(e.base, backup_name_suffix);
    size_t slash = path.rfind('/');
    e.backup_base = path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (slash == std::string::npos) return 0;
    std::string dir = slash == 0 ? "/" : path.substr(0, slash);
    e.backup_directory = dir[0] == '/' ? dir : e.directory + "/" + dir;
    auto refuse = [this, &e](const std::string &why) {
        return fail(e, "cannot keep the original in " + shown_name(resolved(e.backup_directory)) +
                           ": " + why);
    };
    e.backup_directory_fd = openat(e.folder.fd, dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (e.backup_directory_fd < 0) return refuse(strerror(errno));
    struct statx there, here;
    if (statx(e.backup_directory_fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &there) != 0 ||
        statx(e.folder.fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &here) != 0)
        return refuse(strerror(errno));
    bool same_mount = (there.stx_mask & here.stx_mask & STATX_MNT_ID)
                          ? there.stx_mnt_id == here.stx_mnt_id
                          : there.stx_dev_major == here.stx_dev_major &&
                                there.stx_dev_minor == here.stx_dev_minor;
    if (!same_mount) return refuse("it is on another file system than the file");
    return 0;
}

static int lock_exclusively(int fd) { return flock(fd, LOCK_EX); }

// Waits until no other program edits the file, once the lock was not had
// at once, holding no other lock while it waits: where another has the lock, the batch in hand must
// be installed first, which releases its files. Where the file system has no such locks, the check
// before the rename still keeps the other program's text.
int in_place_run::lock_original(const edit &e) {
    if (!batch.empty()) return edit_after_batch;
    say(e.index,
        "fnrenum: " + shown_name(e.name) + ": waiting for another program to finish with it\n");
    while (interruptible_call(lock_exclusively, e.original_fd) != 0) {
        if (errno != EINTR) return 0;
        if (pending_signal) return edit_interrupted;
    }
    return 0;
}

// Whether the file is where an edit of the batch keeps its backup: the batch
// must go in first, so that the file is edited as after that edit.
bool in_place_run::is_backup_in_batch(const edit &e) {
    if (!backup_name_suffix) return false;
    for (const edit &b : batch) {
        if (b.backup_base != e.base) continue;
        struct stat other;
        if (b.backup_directory_fd < 0
                ? b.folder.dev == e.folder.dev && b.folder.ino == e.folder.ino
                : fstat(b.backup_directory_fd, &other) == 0 && other.st_dev == e.folder.dev &&
                      other.st_ino == e.folder.ino)
            return true;
    }
    return false;
}

int in_place_run::open_original(edit &e) {
    if (!dash_is_file && !strcmp(e.name, "-"))
        return fail(e, "standard input cannot be edited in place");
    for (int lookup = 1;; ++lookup) {
        if (find_file(e) != 0 || open_found(e) != 0) return 2;
        int error = errno;
        if (is_backup_in_batch(e)) return edit_after_batch;
        if (e.original_fd < 0 && error != ENOENT) {
            errno = error;
            return fail_errno(e);
        }
        // A lock had at once is had before the status is taken, which then
        // stands for the text the worker reads.
        bool must_wait = e.original_fd >= 0 && flock(e.original_fd, LOCK_EX | LOCK_NB) != 0 &&
                         errno == EWOULDBLOCK;
        if (e.original_fd >= 0 && fstat(e.original_fd, &e.original) != 0) return fail_errno(e);
        // The path found must lead to the file that the name does: a name
        // of a file that has none, such as a descriptor's link to a deleted
        // file, leads to another file or to none.
        if (e.original_fd < 0 || !same_file(e.original, e.named)) {
            if (e.original_fd >= 0) close(e.original_fd);
            e.original_fd = -1;
            if (lookup == max_lookups) return fail(e, "has no name that can be replaced");
            continue;
        }
        if (!S_ISREG(e.original.st_mode)) return fail(e, "not a regular file");
        // O_NONBLOCK is the one flag of the open that F_SETFL changes.
        fcntl(e.original_fd, F_SETFL, 0);
        if (!key_of(e.original_fd, e.original, e.key, e.key_unique)) return fail_errno(e);
        auto seen = files_seen.find(e.key);
        if (seen != files_seen.end()) {
            say(e.index, "fnrenum: " + shown_name(e.name) + ": skipped, the same file as " +
                             shown_name(seen->second) + "\n");
            return edit_skipped;
        }
        if (pending_signal) return edit_interrupted;
        int locked = must_wait ? lock_original(e) : 0;
        if (locked != 0) return locked;
        struct stat now;
        if (stat_entry(e, e.base, now) && same_file(now, e.original)) {
            // Taken again under a lock waited for: another run may have changed it meanwhile.
            if (must_wait && fstat(e.original_fd, &e.original) != 0) return fail_errno(e);
            if (find_backup(e) != 0) return 2;
            int kept;
            if (!keep_if_needed(e.original_fd, e.key_unique, kept)) return fail_errno(e);
            remember(e.key, kept, e.name);
            return 0;
        }
        // Another run replaced the file while this one waited: edit what is there now.
        if (lookup == max_lookups) return fail_changed(e);
        close(e.original_fd);
        e.original_fd = -1;
    }
}

int in_place_run::fail_temporary(const edit &e) {
    int error = errno;
    return fail(e, "cannot create a temporary file in " + shown_name(resolved(e.directory)) + ": " +
                       strerror(error));
}

// Whether a file of no name can be named later, through the process's own
// view of its descriptors.
bool in_place_run::can_name_later() {
    if (nameable_later < 0) nameable_later = access("/proc/self/fd", X_OK) == 0;
    return nameable_later;
}

// The temporary file: one of no name where the file system makes them and
// it can be named later, so that a text that stays as it was leaves the
// directory untouched; else one named at once.
int in_place_run::create_temporary(edit &e) {
    // An append-only directory lets a file be created but never removed or
    // renamed. Each directory is asked once in the run, when it answers.
    auto known = append_only.find({e.folder.dev, e.folder.ino});
    bool refused = false;
    if (known != append_only.end()) {
        refused = known->second;
    } else {
        int listing = openat(e.folder.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        if (listing >= 0 && ioctl(listing, FS_IOC_GETFLAGS, &flags) == 0) {
            refused = flags & FS_APPEND_FL;
            append_only[{e.folder.dev, e.folder.ino}] = refused;
        }
        if (listing >= 0) close(listing);
    }
    errno = EPERM;
    if (refused) return fail_temporary(e);
    if (can_name_later()) {
        e.temporary_fd = openat(e.folder.fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (e.temporary_fd >= 0) return 0;
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fail_temporary(e);
    }
    for (int attempt = 0; attempt < max_name_attempts; ++attempt) {
        std::string name = unique_name();
        e.temporary_fd =
            openat(e.folder.fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (e.temporary_fd >= 0) {
            e.temporary = name;
            return 0;
        }
        if (errno != EEXIST) break;
    }
    return fail_temporary(e);
}

// Gives a temporary file of no name its name beside the file, once it holds
// the new text.
int in_place_run::name_temporary(edit &e) {
    if (!e.temporary.empty()) return 0;
    std::string self = "/proc/self/fd/" + std::to_string(e.temporary_fd);
    for (int attempt = 0; attempt < max_name_attempts; ++attempt) {
        std::string name = unique_name();
        if (linkat(AT_FDCWD, self.c_str(), e.folder.fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            e.temporary = name;
            return 0;
        }
        if (errno != EEXIST) break;
    }
    return fail_temporary(e);
}

// Puts the file under the held name back at the path, over what is there.
// Where that fails the held file stays, and the message says where it is.
static std::string put_back(edit &e) {
    std::string kept;
    if (renameat(e.folder.fd, e.held.c_str(), e.folder.fd, e.base.c_str()) != 0)
        kept = "; it is kept as " + path_of(e, e.held);
    e.held.clear();
    return kept;
}

// Gives the original a second name in its directory, the held one; false
// with errno when it cannot.
bool in_place_run::hold_original(edit &e) {
    for (int attempt = 0; attempt < max_name_attempts; ++attempt) {
        std::string name = unique_name();
        if (linkat(e.folder.fd, e.base.c_str(), e.folder.fd, name.c_str(), 0) == 0) {
            e.held = name;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

// Gives the path the new text while the original stays under a temporary
// name. Swapping the two names leaves a whole text under each at every
// instant, and lets the program see what it swapped out and undo the swap.
// Where the file system cannot swap, the file at the path is linked to a
// second name just before the new text is renamed over the path, so that
// what would be replaced is checked as late as the file system allows.
int in_place_run::put_new_text_in_place(edit &e, bool keep_original) {
    if (renameat2(e.folder.fd, e.temporary.c_str(), e.folder.fd, e.base.c_str(), RENAME_EXCHANGE) ==
        0) {
        e.held = e.temporary;
        e.temporary.clear();
        struct stat &out = e.swapped_out;
        if (stat_entry(e, e.held, out) && is_original(e, out, true)) {
            e.swapped_out_taken = true;
            return 0;
        }
        // Another writer's file was at the path: it goes back there.
        return fail_changed(e, put_back(e));
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return fail_errno(e);
    struct stat linked;
    if (hold_original(e)) {
        if (!stat_entry(e, e.held, linked) || !is_original(e, linked, true)) return fail_changed(e);
    } else if (keep_original) {
        int error = errno;
        return fail(e, "cannot keep the original as " + backup_path(e) + ": " + strerror(error));
    } else if (!stat_entry(e, e.base, linked) || !is_original(e, linked)) {
        // Without a second name, the path is looked at once more instead.
        return fail_changed(e);
    }
    if (renameat(e.folder.fd, e.temporary.c_str(), e.folder.fd, e.base.c_str()) != 0)
        return fail_errno(e);
    e.temporary.clear();
    return 0;
}

// Renames the held original to its backup name, or puts it back at the path
// when that fails, so that an older backup stays until the new one is whole.
int in_place_run::keep_backup(edit &e) {
    int to = backup_directory_fd(e);
    struct stat st;
    // Renaming a file onto another name of itself would do nothing.
    if (fstatat(to, e.backup_base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_file(st, e.original))
        return 0;
    if (renameat(e.folder.fd, e.held.c_str(), to, e.backup_base.c_str()) == 0) {
        e.held.clear();
        return 0;
    }
    int error = errno;
    std::string reason = "cannot keep the original as " + backup_path(e) + ": " + strerror(error);
    return fail(e, reason + put_back(e));
}

// The original's user. attributes and access list, by name; false with
// errno when they cannot be read.
static bool read_attributes(int fd, std::map<std::string, std::string> &attributes) {
    attributes.clear();
    std::vector<char> names(1024);
    ssize_t length;
    while ((length = flistxattr(fd, names.data(), names.size())) < 0 && errno == ERANGE)
        names.resize(names.size() * 2);
    if (length < 0) return errno == ENOTSUP;
    std::vector<char> value(1024);
    for (const char *name = names.data(); name < names.data() + length; name += strlen(name) + 1) {
        if (strncmp(name, "user.", 5) != 0 && strcmp(name, "system.posix_acl_access") != 0)
            continue;
        ssize_t size;
        while ((size = fgetxattr(fd, name, value.data(), value.size())) < 0 && errno == ERANGE)
            value.resize(value.size() * 2);
        if (size < 0 && errno == ENODATA) continue;
        if (size < 0) return false;
        attributes[name] = std::string(value.data(), static_cast<size_t>(size));
    }
    return true;
}

// The access of the file open as fd, whose status st was just taken.
static bool read_access(int fd, const struct stat &st, access_state &access) {
    access.mode = st.st_mode & 07777;
    access.owner = st.st_uid;
    access.group = st.st_gid;
    return read_attributes(fd, access.attributes);
}

static bool read_access(int fd, access_state &access) {
    struct stat st;
    return fstat(fd, &st) == 0 && read_access(fd, st, access);
}

static bool operator==(const access_state &a, const access_state &b) {
    return a.mode == b.mode && a.owner == b.owner && a.group == b.group &&
           a.attributes == b.attributes;
}

// Gives the file on fd exactly the access described, over the access it
// had: owner and group, then permissions, then the attributes, after which
// those it had and should not have are removed, an access list that the
// directory's default list gave it included; then the permissions once
// more, which setting or removing a list adjusts. Permissions it has already
// are not set again, unless a change of owner may have cleared some. The
// cause, when it cannot, else "".
static std::string give_access(int fd, const access_state &access, const access_state &had) {
    bool chowned = access.owner != had.owner || access.group != had.group;
    if (chowned && fchown(fd, access.owner, access.group) != 0)
        return std::string(access.owner != had.owner ? "cannot keep its owner: "
                                                     : "cannot keep its group: ") +
               strerror(errno);
    if ((chowned || access.mode != had.mode) && fchmod(fd, access.mode) != 0)
        return std::string("cannot keep its permissions: ") + strerror(errno);
    bool lists_changed = false;
    for (const auto &a : access.attributes) {
        auto old = had.attributes.find(a.first);
        if (old != had.attributes.end() && old->second == a.second) continue;
        if (fsetxattr(fd, a.first.c_str(), a.second.data(), a.second.size(), 0) != 0)
            return "cannot keep the attribute " + a.first + ": " + strerror(errno);
        lists_changed = true;
    }
    for (const auto &a : had.attributes) {
        if (access.attributes.count(a.first)) continue;
        if (fremovexattr(fd, a.first.c_str()) != 0 && errno != ENODATA)
            return "cannot remove the attribute " + a.first + ": " + strerror(errno);
        lists_changed = true;
    }
    if (lists_changed && fchmod(fd, access.mode) != 0)
        return std::string("cannot keep its permissions: ") + strerror(errno);
    return "";
}

// Gives the temporary file the original's access and checks that it has it
// exactly; where it cannot, the file is not edited, rather than left with
// access that someone did not have. The owners and permissions of both are
// those of the status taken of each.
int in_place_run::copy_access(edit &e) {
    access_state had;
    if (!read_access(e.original_fd, e.original, e.copied) ||
        !read_access(e.temporary_fd, e.temporary_stat, had))
        return fail_errno(e);
    std::string cause = give_access(e.temporary_fd, e.copied, had);
    if (!cause.empty()) return fail(e, cause);
    if (!read_access(e.temporary_fd, had)) return fail_errno(e);
    if (!(had == e.copied)) return fail(e, "cannot keep its access exactly");
    return 0;
}

// After the swap: what another program changed of the original's access
// since it was copied, which went to the original, now held, goes to the
// new file too, until the two agree. The cause when it cannot, else "".
static std::string follow_access_changes(edit &e) {
    for (int round = 0; round < max_access_rounds; ++round) {
        access_state now;
        // The status taken after the swap is the original's at that time.
        bool read = round == 0 && e.swapped_out_taken
                        ? read_access(e.original_fd, e.swapped_out, now)
                        : read_access(e.original_fd, now);
        if (!read) return strerror(errno);
        if (now == e.copied) return "";
        std::string cause = give_access(e.temporary_fd, now, e.copied);
        if (!cause.empty()) return cause;
        e.copied = now;
    }
    return "its access kept changing while it was being edited";
}

// Checks that the path still holds the original and puts the new text in its
// place, with what changed of the original's access meanwhile, the original
// kept as the backup when a suffix is given; then remembers the new file.
// Where that access cannot be given, the original goes back to the path.
int in_place_run::install_temporary(edit &e) {
    struct stat now;
    if (!stat_entry(e, e.base, now) || !is_original(e, now)) return fail_changed(e);
    int status = put_new_text_in_place(e, backup_name_suffix != nullptr);
    if (status != 0) return status;
    std::string cause = follow_access_changes(e);
    if (!cause.empty()) return fail(e, cause + (e.held.empty() ? "" : put_back(e)));
    if (backup_name_suffix) status = keep_backup(e);
    if (status != 0) return status;
    remember(e.new_key, e.new_kept_fd, e.name);
    e.new_kept_fd = -1;
    return 0;
}

// Removes a name the edit made; 2 after a message when it stays.
int in_place_run::remove_entry(const edit &e, std::string &name) {
    int status = 0;
    if (!name.empty() && unlinkat(e.folder.fd, name.c_str(), 0) != 0 && errno != ENOENT) {
        int error = errno;
        status = fail(e, "cannot remove " + path_of(e, name) + ": " + strerror(error));
    }
    name.clear();
    return status;
}

// Closes what the edit holds and removes what it left beside the file; 2
// after a message when something stays.
int in_place_run::end_edit(edit &e) {
    if (e.temporary_fd >= 0) close(e.temporary_fd);
    int status = remove_entry(e, e.temporary);
    if (remove_entry(e, e.held) != 0) status = 2;
    if (e.original_fd >= 0) close(e.original_fd);
    if (e.backup_directory_fd >= 0) close(e.backup_directory_fd);
    if (e.new_kept_fd >= 0) close(e.new_kept_fd);
    set_directory(e, open_directory{}, "");
    e.temporary_fd = e.original_fd = e.backup_directory_fd = e.new_kept_fd = -1;
    return status;
}

// Filters the file into its temporary file, which is written, and named,
// only when the text changes, and then gives that file the original's owner,
// permissions and attributes; 1 when it is then ready to take the
// original's place.
int in_place_run::prepare_edit(edit &e) {
    int status = open_original(e);
    if (status != 0) return status;
    if (pending_signal) return edit_interrupted;
    if (create_temporary(e) != 0) return 2;
    if (pending_signal) return edit_interrupted;
    job_outcome filtered = run_job(job_filter, e.index, e.original_fd, e.temporary_fd);
    if (filtered == job_outcome::stopped || pending_signal) return edit_interrupted;
    if (filtered == job_outcome::clean) return 0;
    // The worker's own message has been passed on.
    if (filtered != job_outcome::flagged) return 2;
    if (name_temporary(e) != 0) return 2;
    bool unique;
    if (fstat(e.temporary_fd, &e.temporary_stat) != 0 ||
        !key_of(e.temporary_fd, e.temporary_stat, e.new_key, unique) ||
        !keep_if_needed(e.temporary_fd, unique, e.new_kept_fd))
        return fail_errno(e);
    if (copy_access(e) != 0) return 2;
    return 1;
}

// The files of a batch to sync, the error of each sync (0 when it
// succeeded), and the next to be taken.
struct sync_work {
    std::vector<int> fds;
    std::vector<int> errors;
    std::atomic<size_t> next{0};
};

static void *sync_files(void *work) {
    auto &w = *static_cast<sync_work *>(work);
    for (size_t i; (i = w.next++) < w.fds.size();)
        w.errors[i] = fsync(w.fds[i]) == 0 ? 0 : errno;
    return nullptr;
}

// Makes the new texts of the batch durable, with their owners and
// permissions, and returns the error of each file's sync, in batch order.
// The files are synced from several threads at once, so that the file
// system commits them together; each file counts as synced on its own
// sync alone, and other programs' data is not waited for. The threads take
// no signal, which the program's own thread is left to record; where no
// thread can be started, that thread syncs the rest. Their stacks are
// small, so that the next batch's threads find them kept.
std::vector<int> in_place_run::sync_batch() {
    sync_work work;
    for (const edit &e : batch)
        work.fds.push_back(e.temporary_fd);
    work.errors.assign(batch.size(), 0);
    std::vector<pthread_t> helpers;
    pthread_attr_t attributes;
    bool small_stacks = pthread_attr_init(&attributes) == 0;
    if (small_stacks) pthread_attr_setstacksize(&attributes, sync_stack_bytes);
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    for (size_t n = 1; n < batch.size() && n < sync_threads; ++n) {
        pthread_t helper;
        if (pthread_create(&helper, small_stacks ? &attributes : nullptr, sync_files, &work) != 0)
            break;
        helpers.push_back(helper);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (small_stacks) pthread_attr_destroy(&attributes);
    sync_files(&work);
    for (pthread_t helper : helpers)
        pthread_join(helper, nullptr);
    return work.errors;
}

static void sync_directory(int directory_fd) {
    int fd = openat(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Puts the new texts of the batch in place, then syncs each directory once,
// and adds any failure to the run's status. A signal leaves the files not yet
// renamed as they were. What is said of the files, the names of those
// replaced included, is written once the batch has left nothing behind, so
// that a failed write, which ends the program, finds no half-installed batch.
void in_place_run::install_batch() {
    if (batch.empty()) return;
    std::vector<int> sync_errors = sync_batch();
    std::set<std::pair<dev_t, ino_t>> directories;
    std::vector<int> directories_to_sync;
    for (size_t i = 0; i < batch.size(); ++i) {
        edit &e = batch[i];
        int error = sync_errors[i];
        int result = pending_signal ? edit_interrupted
                     : error        ? fail(e, strerror(error))
                                    : install_temporary(e);
        if (result == edit_interrupted) fail(e, "interrupted");
        if (result != 0) {
            run_status = 2;
            continue;
        }
        any_replaced = true;
        if (list_replaced) report_of(e.index).listed = listed_name(e.name, list_terminator);
        if (directories.insert({e.folder.dev, e.folder.ino}).second)
            directories_to_sync.push_back(e.folder.fd);
        struct stat dir;
        if (e.backup_directory_fd >= 0 && (fstat(e.backup_directory_fd, &dir) != 0 ||
                                           directories.insert({dir.st_dev, dir.st_ino}).second))
            directories_to_sync.push_back(e.backup_directory_fd);
    }
    for (int fd : directories_to_sync)
        sync_directory(fd);
    for (edit &e : batch)
        if (end_edit(e) != 0) run_status = 2;
    batch.clear();
    batch_bytes = 0;
    write_reports();
}

// Takes one file as far as its batch; 2 after a message when it failed.
int in_place_run::edit_file(char **names, int index) {
    edit e;
    int status = edit_after_batch;
    // Only here does a batch go in before it is full.
    for (bool first = true; status == edit_after_batch; first = false) {
        if (!first) {
            if (end_edit(e) != 0) run_status = 2;
            install_batch();
        }
        e = edit{};
        e.name = names[index];
        e.index = file_in_hand = index;
        status = prepare_edit(e);
    }
    if (status == 1) {
        report_of(index);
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

size_t in_place_run::largest_batch() {
    size_t free = free_descriptors();
    size_t per_edit =
        descriptors_per_edit + (backup_name_suffix && strchr(backup_name_suffix, '/') ? 1 : 0);
    if (free < descriptors_kept + 2 * per_edit) return 1;
    size_t fits = (free - descriptors_kept) / per_edit;
    return fits < max_batch ? fits : max_batch;
}

int in_place_run::run(int count, char **names) {
    if (list_replaced) stop_at_failed_write(2);
    catch_interrupts();
    send_messages_to(say_for_file_in_hand);
    start_work(names);
    batch_limit = largest_batch();
    batch.reserve(batch_limit);
    for (int i = 0; i < count && !pending_signal; ++i)
        if (edit_file(names, i) != 0) run_status = 2;
    install_batch();
    end_work();
    // The names of the files replaced come out whatever ends the run.
    if (list_replaced && finish_output()) run_status = 2;
    if (pending_signal) end_by_pending_signal();
    return run_status == 0 && list_replaced && any_replaced ? 1 : run_status;
}

int edit_files_in_place(int count, char **names, const run_options &options) {
    in_place_run run(options);
    return run.run(count, names);
}
