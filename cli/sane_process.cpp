#include "sane_process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

static bool open_if_closed(int fd, int flags) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) return true;
    // The lowest free number is fd itself, since the ones below it are open.
    return open("/dev/null", flags) == fd;
}

bool make_process_sane() {
    if (!open_if_closed(STDIN_FILENO, O_WRONLY) || !open_if_closed(STDOUT_FILENO, O_RDONLY) ||
        !open_if_closed(STDERR_FILENO, O_RDONLY))
        return false;
    signal(SIGCHLD, SIG_DFL);
    return true;
}
