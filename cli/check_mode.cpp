#include "check_mode.h"

#include "interrupt.h"
#include "worker.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static char **check_names;
static int check_status;

// A directory opens but cannot be read: it is refused by name before the
// worker gets it.
static int open_for_check(int index, std::string &refusal) {
    bool standard_input = !strcmp(check_names[index], "-");
    int fd = standard_input ? STDIN_FILENO : open(check_names[index], O_RDONLY | O_CLOEXEC);
    struct stat st;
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
static int check_done(int, int result) {
    if (result == 1 && check_status == 0)
        check_status = 1;
    else if (result != 0 && result != 1)
        check_status = 2;
    return result == output_failed;
}

int check_files(int count, char **names) {
    static char standard_input[] = "-";
    static char *standard_input_only[] = {standard_input};
    if (count == 0) {
        names = standard_input_only;
        count = 1;
    }
    check_names = names;
    ignore_file_size_limit();
    start_work(names);
    run_jobs(job_check, count, open_for_check, check_done);
    end_work();
    return check_status;
}
