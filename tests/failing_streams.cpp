/*
 * Takes the place of the library's fopencookie and either refuses a call or forwards it.
 */
#include "failing_streams.h"

#include <cerrno>
#include <cstdio>
#include <dlfcn.h>

bool cookie_streams_fail = false;
int cookie_streams_spared = 0;

extern "C" FILE *fopencookie(void *cookie, const char *mode, cookie_io_functions_t io) {
    if (cookie_streams_fail && cookie_streams_spared > 0) {
        --cookie_streams_spared;
    } else if (cookie_streams_fail) {
        errno = ENOMEM;
        return nullptr;
    }
    using open_cookie = FILE *(*)(void *, const char *, cookie_io_functions_t);
    // RTLD_NEXT skips this definition; a plain call by name would recurse without end.
    static auto next = reinterpret_cast<open_cookie>(dlsym(RTLD_NEXT, "fopencookie"));
    return next(cookie, mode, io);
}
