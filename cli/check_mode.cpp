#include "check_mode.h"

#include "worker.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

static char **check_names;
static int check_status;

static int open_for_check(int index, std::string &refusal) {
    if (!strcmp(check_names[index], "-")) return STDIN_FILENO;
    int fd = open(check_names[index], O_RDONLY | O_CLOEXEC);
    if (fd < 0) refusal = strerror(errno);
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
    start_work(names);
    run_jobs(job_check, count, open_for_check, check_done);
    end_work();
    return check_status;
}
