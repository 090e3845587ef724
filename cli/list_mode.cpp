/*
 * Compares each file with its filtered text through the worker and prints the names of those that
 * differ. run_jobs gets descriptors from open_for_list and passes results to list_done; both look
 * names up in list_names, which must be set first.
 */
#include "list_mode.h"

#include "filter/filter.h"
#include "interrupt.h"
#include "options.h"
#include "worker.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static char **list_names;
static int list_status;

// Only a regular file can be read again to be compared, and refusing the rest
// unopened keeps a FIFO from blocking.
static int open_for_list(int index, bool, std::string &refusal) {
    const char *name = list_names[index];
    struct stat st;
    int fd = -1;
    if (strcmp(name, "-") != 0 && stat(name, &st) != 0)
        refusal = strerror(errno);
    else if (!strcmp(name, "-") || !S_ISREG(st.st_mode))
        refusal = "not a regular file";
    else if ((fd = open(name, O_RDONLY | O_CLOEXEC)) < 0)
        refusal = strerror(errno);
    return fd;
}

static int list_done(int index, int result) {
    if (result == 1) {
        fputs(list_names[index], stdout);
        putc(name_terminator, stdout);
        // A failure outlasts later differences: results 1, 2, 1 leave 2.
        if (list_status == 0) list_status = 1;
    } else if (result != 0) {
        list_status = 2;
    }
    return 0;
}

int list_changed_files(int count, char **names) {
    list_names = names;
    // Must precede start_work, because the worker inherits the disposition when it is forked.
    ignore_file_size_limit();
    stop_at_failed_write(2);
    start_work(names);
    run_jobs(job_compare, count, open_for_list, list_done);
    end_work();
    return finish_output() ? 2 : list_status;
}
