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

static char **list_names;
static const run_options *list_options;
static int list_status;

// Only a regular file can be read again to be compared. A name is looked at
// first, so that what is not a regular file is refused unopened, and then
// opened without blocking and judged by what was opened, so that a FIFO put
// in its place meanwhile cannot block.
static int open_for_list(int index, bool, std::string &refusal) {
    const char *name = list_names[index];
    struct stat st;
    int fd = -1;
    bool standard_input = !list_options->after_double_dash && !strcmp(name, "-");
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

static int list_done(int index, int result) {
    if (result == 1) {
        std::string line = listed_name(list_names[index], list_options->name_terminator);
        fwrite(line.data(), 1, line.size(), stdout);
        if (list_status == 0) list_status = 1;
    } else if (result != 0) {
        list_status = 2;
    }
    return 0;
}

int list_changed_files(int count, char **names, const run_options &options) {
    list_names = names;
    list_options = &options;
    ignore_file_size_limit();
    stop_at_failed_write(2);
    shown_names shown;
    show_names(count, names, shown);
    start_work(shown.pointers.data());
    run_jobs(job_compare, count, open_for_list, list_done);
    end_work();
    return finish_output() ? 2 : list_status;
}
