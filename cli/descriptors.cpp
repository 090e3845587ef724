#include "descriptors.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// Where /proc is missing, every descriptor below the limit is probed, this
// many at a time: poll marks each one that is not open.
constexpr int probed_at_once = 1024;

static size_t probed_descriptors(rlim_t limit) {
    static pollfd probes[probed_at_once];
    size_t count = 0;
    for (rlim_t first = 0; first < limit; first += probed_at_once) {
        int n = limit - first < probed_at_once ? static_cast<int>(limit - first) : probed_at_once;
        for (int i = 0; i < n; ++i)
            probes[i] = pollfd{static_cast<int>(first) + i, 0, 0};
        // Asked for no events and not waiting, poll reports only POLLNVAL.
        if (poll(probes, static_cast<nfds_t>(n), 0) < 0) return static_cast<size_t>(limit);
        for (int i = 0; i < n; ++i)
            if (!(probes[i].revents & POLLNVAL)) ++count;
    }
    return count;
}

static size_t open_descriptors(rlim_t limit) {
    DIR *dir = opendir("/proc/self/fd");
    if (dir) {
        size_t count = 0;
        while (dirent *entry = readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        closedir(dir);
        // Less the one that listed them.
        return count > 0 ? count - 1 : 0;
    }
    if (errno == EMFILE || errno == ENFILE) return static_cast<size_t>(limit);
    return probed_descriptors(limit);
}

size_t free_descriptors() {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    rlim_t most = limit.rlim_cur == RLIM_INFINITY ? INT_MAX : limit.rlim_cur;
    size_t open = open_descriptors(most);
    // A limit lowered after descriptors were opened can be below the count, and the unsigned
    // difference would then wrap.
    return open < most ? static_cast<size_t>(most - open) : 0;
}

static void close_range_of(unsigned first, unsigned last) {
    if (first > last) return;
    if (syscall(SYS_close_range, first, last, 0) == 0) return;
    // Without the system call: the descriptors /proc lists, or every number up
    // to the open-file limit, that one included.
    if (DIR *dir = opendir("/proc/self/fd")) {
        int listing = dirfd(dir);
        while (dirent *entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            long fd = strtol(entry->d_name, nullptr, 10);
            if (fd != listing && fd >= first && fd <= last) close(static_cast<int>(fd));
        }
        closedir(dir);
        return;
    }
    long most = sysconf(_SC_OPEN_MAX);
    for (long fd = first; fd <= last && fd <= most; ++fd)
        close(static_cast<int>(fd));
}

void close_descriptors_from(int first, int keep) {
    if (keep < first) {
        close_range_of(static_cast<unsigned>(first), UINT_MAX);
        return;
    }
    close_range_of(static_cast<unsigned>(first), static_cast<unsigned>(keep) - 1);
    close_range_of(static_cast<unsigned>(keep) + 1, UINT_MAX);
}
