#include "list_mode.h"

#include "filter/filter.h"
#include "interrupt.h"
#include "options.h"
#include "quote.h"
#include "worker.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One run of the listing over its FILEs, and its status so far.
struct list_run final : job_source {
    char **names;
    const run_options *options;
    int status = 0;

    int open_input(int index, bool due, std::string &refusal) override;
    int done(int index, job_outcome outcome) override;
};

} // namespace

// Only a regular file can be read again to be compared. A name is looked at
// first, so that what is not a regular file is refused unopened, and then
// opened without blocking and judged by what was opened, so that a FIFO put
// in its place meanwhile cannot block.
int list_run::open_input(int index, bool, std::string &refusal) {
    const char *name = names[index];
    struct stat st;
    int fd = -1;
    bool standard_input = !options->after_double_dash && !strcmp(name, "-");
    if (standard_input)
        refusal = "standard input cannot be listed, only files";
    else if (stat(name, &st) != 0)
        refusal = strerror(errno);
    else if (!S_ISREG(st.st_mode))
        refusal = "not a regular file";
    else if ((fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) < 0)
        refusal = strerror(errno);
    else if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        refusal = "not a regular file";
        close(fd);
        fd = -1;
    } else {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    return fd;
}

int list_run::done(int index, job_outcome outcome) {
    if (outcome == job_outcome::flagged) {
        std::string line = listed_name(names[index], options->name_terminator);
        fwrite(line.data(), 1, line.size(), stdout);
        if (status == 0) status = 1;
    } else if (outcome != job_outcome::clean) {
        status = 2;
    }
    return 0;
}

int list_changed_files(int count, char **names, const run_options &options) {
    list_run run;
    run.names = names;
    run.options = &options;
    ignore_file_size_limit();
    stop_at_failed_write(2);
    start_work(names);
    run_jobs(job_compare, count, run);
    end_work();
    return finish_output() ? 2 : run.status;
}
