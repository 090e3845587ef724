#include "backup_clash.h"

#include "backup_name.h"
#include "links.h"
#include "quote.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

// A name in a directory, the directory known by its file, so that two paths
// to one directory meet.
struct entry {
    dev_t dev = 0;
    ino_t ino = 0;
    std::string name;
};

static bool operator==(const entry &a, const entry &b) {
    return a.dev == b.dev && a.ino == b.ino && a.name == b.name;
}

static std::string key_of(const entry &e) {
    return std::to_string(e.dev) + ':' + std::to_string(e.ino) + '/' + e.name;
}

static std::string key_of(const struct stat &st) {
    return std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino);
}

// Gives e the directory open as fd, which it keeps, or closes it; false
// with errno set when it cannot be told.
static bool take_directory(int fd, entry &e) {
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0) {
        e.dev = st.st_dev;
        e.ino = st.st_ino;
        return true;
    }
    int error = errno;
    if (fd >= 0) close(fd);
    errno = error;
    return false;
}

// Opens the directory of path, relative to at, and gives the entry of its
// last name; the descriptor, or -1 with errno set.
static int open_entry(int at, const std::string &path, entry &e) {
    std::string dir;
    split_path(path, dir, e.name);
    int fd = openat(at, dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return take_directory(fd, e) ? fd : -1;
}

// The entry of the given name and the entry that following every symbolic
// link in its last part leads to, as editing follows them. With a
// descriptor of the final entry's directory; -1 with errno set when the
// name cannot be followed.
static int resolve(const char *name, entry &given, entry &final) {
    int dir = open_entry(AT_FDCWD, name, given);
    if (dir < 0) return -1;
    final = given;
    std::string path;
    for (int hops = 0;; ++hops) {
        int left = dir;
        link_step step = follow_link(dir, path, final.name);
        if (dir != left) close(left);
        if (step == link_step::not_a_link) return take_directory(dir, final) ? dir : -1;
        if (step == link_step::followed && hops < max_link_hops) continue;
        int error = step == link_step::failed ? errno : ELOOP;
        close(dir);
        errno = error;
        return -1;
    }
}

// What a FILE stands for: the entry of its name, that of the file it leads
// to, and that file; and where its backup would be, and the file that name
// leads to now.
struct operand {
    entry given, final;
    bool resolved = false;
    bool exists = false;
    struct stat file;
    bool has_backup = false;
    entry backup;
    bool backup_exists = false;
    struct stat backup_file;
};

// Errors with which editing the file fails on its own, before any backup.
static bool fails_alone(int error) {
    return error == ENOENT || error == ENOTDIR || error == ELOOP || error == EACCES ||
           error == ENAMETOOLONG;
}

// Finds what the FILE stands for; false with errno set when that cannot be told.
static bool look_up(const char *name, const run_options &options, operand &o) {
    o.exists = stat(name, &o.file) == 0;
    int dir = resolve(name, o.given, o.final);
    if (dir < 0) return fails_alone(errno);
    o.resolved = true;
    // A link that is not followed is refused: it gets no backup. Nor does a
    // file whose backup directory cannot be opened, which fails alone.
    int backup_dir = -1;
    if (options.follow_symlinks || o.final == o.given)
        backup_dir = open_entry(dir, backup_name(o.final.name, options.backup_suffix), o.backup);
    close(dir);
    if (backup_dir < 0) return true;
    o.has_backup = true;
    o.backup_exists = fstatat(backup_dir, o.backup.name.c_str(), &o.backup_file, 0) == 0;
    close(backup_dir);
    return true;
}

bool backup_would_replace_a_file(int count, char **names, const run_options &options) {
    if (!options.backup_suffix) return false;
    std::vector<operand> operands(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        if (look_up(names[i], options, operands[i])) continue;
        // Every FILE is named, since none is edited.
        fprintf(stderr, "fnrenum: %s: cannot tell where its backup would go: %s\n",
                shown_name(names[i]).c_str(), strerror(errno));
        for (int j = 0; j < count; ++j)
            if (j != i) fprintf(stderr, "fnrenum: %s: not edited\n", shown_name(names[j]).c_str());
        return true;
    }
    // The FILEs by the entries their names stand at and by their files.
    std::unordered_map<std::string, int> files;
    for (int y = count - 1; y >= 0; --y) {
        const operand &o = operands[y];
        files[key_of(o.given)] = y;
        if (o.resolved) files[key_of(o.final)] = y;
        if (o.exists) files[key_of(o.file)] = y;
    }
    for (int x = 0; x < count; ++x) {
        const operand &o = operands[x];
        if (!o.has_backup) continue;
        auto by_name = files.find(key_of(o.backup));
        // A backup over another name of a FILE's file, or a link to it, takes
        // that name from it; one over a name of its own original leaves the
        // old text.
        auto by_file = o.backup_exists && !(o.exists && key_of(o.file) == key_of(o.backup_file))
                           ? files.find(key_of(o.backup_file))
                           : files.end();
        auto found = by_name != files.end() ? by_name : by_file;
        if (found == files.end()) continue;
        fprintf(stderr,
                "fnrenum: the backup of %s would overwrite %s, a FILE of this run; "
                "nothing was edited\n",
                shown_name(names[x]).c_str(), shown_name(names[found->second]).c_str());
        return true;
    }
    return false;
}
