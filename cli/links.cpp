/*
 * Resolves one symbolic link a call, relative to an open directory, and leaves its arguments ready
 * for the next call until the name is no link.
 */
#include "links.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

void split_path(const std::string &path, std::string &dir, std::string &base) {
    size_t slash = path.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    // Without a slash, npos + 1 wraps to 0 and base is the whole path.
    base = path.substr(slash + 1);
}

link_step follow_link(int &dir_fd, std::string &directory, std::string &base) {
    char link[PATH_MAX];
    ssize_t n = readlinkat(dir_fd, base.c_str(), link, sizeof link);
    if (n < 0 && errno == EINVAL) return link_step::not_a_link;
    if (n < 0) return link_step::failed;
    if (n == 0) {
        errno = ENOENT;
        return link_step::failed;
    }
    std::string target(link, static_cast<size_t>(n));
    if (target.find('/') == std::string::npos) {
        base = target;
        return link_step::followed;
    }
    std::string dir;
    split_path(target, dir, base);
    // For an absolute dir openat ignores dir_fd, so directory is then replaced rather than
    // extended.
    int fd = openat(dir_fd, dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return link_step::failed;
    dir_fd = fd;
    directory = dir[0] == '/' ? dir : directory + "/" + dir;
    return link_step::followed;
}
