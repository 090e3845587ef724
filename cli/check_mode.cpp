#include "check_mode.h"

#include "interrupt.h"
#include "quote.h"
#include "worker.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One run of the check over its FILEs, and its status so far.
struct check_run final : job_source {
    char **names;
    bool dash_is_file;
    int status = 0;
    // A FIFO found where a regular file was looked at, held open from then
    // on without blocking until its turn, so that a writer that opens it
    // meanwhile has a reader and what it writes waits in the FIFO.
    int held_fifo = -1;

    int open_input(int index, bool due, std::string &refusal) override;
    int done(int index, job_outcome outcome) override;
};

} // namespace

// A file that is not a regular file (a FIFO, a device) is opened in its
// turn, as a program that reads its files one after another would, a FIFO
// as its readers are, waiting for a writer. Anything else is opened without
// blocking and judged by what was opened: a FIFO put in the place of a
// regular file after the look waits its turn too, and is read once a writer
// has come. A directory opens but cannot be read: it is refused by name
// before the worker gets it.
int check_run::open_input(int index, bool due, std::string &refusal) {
    const char *name = names[index];
    bool standard_input = !dash_is_file && !strcmp(name, "-");
    struct stat st;
    int fd = STDIN_FILENO;
    if (due && held_fifo >= 0) {
        fd = held_fifo;
        held_fifo = -1;
        pollfd written{fd, POLLIN, 0};
        while (poll(&written, 1, -1) < 0 && errno == EINTR) {
        }
    } else if (!standard_input) {
        bool looked = stat(name, &st) == 0;
        if (!due && (!looked || !S_ISREG(st.st_mode))) return open_when_due;
        bool fifo = looked && S_ISFIFO(st.st_mode);
        fd = open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC | (fifo ? 0 : O_NONBLOCK));
        if (fd >= 0 && !fifo && fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
            held_fifo = fd;
            return due ? open_input(index, true, refusal) : open_when_due;
        }
    }
    if (fd < 0) {
        refusal = strerror(errno);
    } else if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        refusal = strerror(EISDIR);
        if (!standard_input) close(fd);
        fd = -1;
    } else if (!standard_input) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    return fd;
}

// Findings that cannot be written end the run: the output is gone for every file.
int check_run::done(int, job_outcome outcome) {
    if (outcome == job_outcome::flagged && status == 0)
        status = 1;
    else if (outcome != job_outcome::clean && outcome != job_outcome::flagged)
        status = 2;
    return outcome == job_outcome::findings_lost;
}

int check_files(int count, char **names, const run_options &options) {
    static char standard_input[] = "-";
    static char *standard_input_only[] = {standard_input, nullptr};
    if (count == 0) {
        names = standard_input_only;
        count = 1;
    }
    check_run run;
    run.names = names;
    run.dash_is_file = options.after_double_dash;
    ignore_file_size_limit();
    start_work(names);
    run_jobs(job_check, count, run);
    end_work();
    return run.status;
}
