// Preloaded into fnrenum by the fault-injection test: the recvmsg call chosen
// by FNRENUM_TRUNCATE_CALL (counted from 1 in each process) comes back as a
// control message cut short by a full descriptor table would: MSG_CTRUNC set
// and only the first FNRENUM_TRUNCATE_KEEP descriptors received, the others
// closed. A tracer cannot fake this, as the descriptors are real.
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

static int calls;
static pid_t counted_in;

static void truncate_rights(msghdr *message, int keep) {
    for (cmsghdr *header = CMSG_FIRSTHDR(message); header; header = CMSG_NXTHDR(message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        int count = static_cast<int>((header->cmsg_len - CMSG_LEN(0)) / sizeof(int));
        int *fds = reinterpret_cast<int *>(CMSG_DATA(header));
        for (int i = keep; i < count; ++i)
            close(fds[i]);
        if (keep < count) header->cmsg_len = CMSG_LEN(keep * sizeof(int));
        // The kernel leaves out a header that no descriptor fits behind.
        if (keep == 0) message->msg_controllen = 0;
        break;
    }
    message->msg_flags |= MSG_CTRUNC;
}

extern "C" ssize_t recvmsg(int socket, msghdr *message, int flags) {
    using receive = ssize_t (*)(int, msghdr *, int);
    static auto next = reinterpret_cast<receive>(dlsym(RTLD_NEXT, "recvmsg"));
    ssize_t n = next(socket, message, flags);
    // A forked worker counts its own calls.
    if (counted_in != getpid()) {
        counted_in = getpid();
        calls = 0;
    }
    const char *chosen = getenv("FNRENUM_TRUNCATE_CALL");
    const char *keep = getenv("FNRENUM_TRUNCATE_KEEP");
    if (n >= 0 && chosen && ++calls == atoi(chosen))
        truncate_rights(message, keep ? atoi(keep) : 0);
    return n;
}
