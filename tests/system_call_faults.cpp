// Faults for a program test to load into fnrenum ahead of the C library: the
// calls named by FNRENUM_TEST_FAULTS fail as the kernel could make them fail,
// the others go through.
//   pread_interrupted  every other pread fails with EINTR, the first among them
//   pread_fails        every pread fails with EIO
//   write_nothing      every write to standard output reports 0 bytes written
//   random_unavailable getrandom fails with ENOSYS
//   random_not_ready   getrandom fails with EAGAIN
//   random_trickles    getrandom delivers one byte at a time
//   no_close_range     the close_range system call is missing (ENOSYS) and
//                      /proc/self/fd cannot be listed (ENOENT)
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

bool fault_is(const char *name) {
    const char *faults = getenv("FNRENUM_TEST_FAULTS");
    return faults && strcmp(faults, name) == 0;
}

// Whether this pread fails; errno then says why.
bool pread_fails() {
    static unsigned calls;
    if (fault_is("pread_fails")) {
        errno = EIO;
        return true;
    }
    if (fault_is("pread_interrupted") && calls++ % 2 == 0) {
        errno = EINTR;
        return true;
    }
    return false;
}

using pread_call = ssize_t (*)(int, void *, size_t, off_t);

} // namespace

extern "C" ssize_t pread(int fd, void *buf, size_t count, off_t offset) {
    if (pread_fails()) return -1;
    static auto next = reinterpret_cast<pread_call>(dlsym(RTLD_NEXT, "pread"));
    return next(fd, buf, count, offset);
}

extern "C" ssize_t pread64(int fd, void *buf, size_t count, off_t offset) {
    if (pread_fails()) return -1;
    static auto next = reinterpret_cast<pread_call>(dlsym(RTLD_NEXT, "pread64"));
    return next(fd, buf, count, offset);
}

extern "C" ssize_t write(int fd, const void *buf, size_t count) {
    if (fd == STDOUT_FILENO && fault_is("write_nothing")) return 0;
    using write_call = ssize_t (*)(int, const void *, size_t);
    static auto next = reinterpret_cast<write_call>(dlsym(RTLD_NEXT, "write"));
    return next(fd, buf, count);
}

extern "C" long syscall(long number, ...) {
    va_list list;
    va_start(list, number);
    long a[6];
    for (long &argument : a)
        argument = va_arg(list, long);
    va_end(list);
    if (number == SYS_close_range && fault_is("no_close_range")) {
        errno = ENOSYS;
        return -1;
    }
    using syscall_call = long (*)(long, ...);
    static auto next = reinterpret_cast<syscall_call>(dlsym(RTLD_NEXT, "syscall"));
    return next(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

extern "C" DIR *opendir(const char *name) {
    if (fault_is("no_close_range") && strcmp(name, "/proc/self/fd") == 0) {
        errno = ENOENT;
        return nullptr;
    }
    using opendir_call = DIR *(*)(const char *);
    static auto next = reinterpret_cast<opendir_call>(dlsym(RTLD_NEXT, "opendir"));
    return next(name);
}

extern "C" ssize_t getrandom(void *buf, size_t size, unsigned flags) {
    if (fault_is("random_unavailable") || fault_is("random_not_ready")) {
        errno = fault_is("random_unavailable") ? ENOSYS : EAGAIN;
        return -1;
    }
    if (fault_is("random_trickles") && size > 1) size = 1;
    return syscall(SYS_getrandom, buf, size, flags);
}
