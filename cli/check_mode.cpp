#include "check_mode.h"

#include "interrupt.h"
#include "quote.h"
#include "worker.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One run of the check over its FILEs, and its status so far.
struct check_run final : job_source {
    char **names;
    bool dash_is_file;
    int status = 0;

    int open_input(int index, bool due, std::string &refusal) override;
    int done(int index, int result) override;
};

} // namespace

// A file that is not a regular file (a FIFO, a device) is opened in its
// turn, as a program that reads its files one after another would. A
// directory opens but cannot be read: it is refused by name before the
// worker gets it.
int check_run::open_input(int index, bool due, std::string &refusal) {
    const char *name = names[index];
    bool standard_input = !dash_is_file && !strcmp(name, "-");
    struct stat st;
    if (!due && !standard_input && (stat(name, &st) != 0 || !S_ISREG(st.st_mode)))
        return open_when_due;
    int fd = standard_input ? STDIN_FILENO : open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        refusal = strerror(errno);
    } else if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        refusal = strerror(EISDIR);
        if (!standard_input) close(fd);
        fd = -1;
    }
    return fd;
}

// Findings that cannot be written end the run: the output is gone for every file.
int check_run::done(int, int result) {
    if (result == 1 && status == 0)
        status = 1;
    else if (result != 0 && result != 1)
        status = 2;
    return result == output_failed;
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
