#include "check_mode.h"

#include "worker.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// What a check exits with when its findings could not be written: the output
// is gone for every file, so the run ends there.
constexpr int output_failed = 3;

int check_files(int count, char **names) {
    static char standard_input[] = "-";
    static char *standard_input_only[] = {standard_input};
    if (count == 0) {
        names = standard_input_only;
        count = 1;
    }
    start_work(names);
    int status = 0;
    for (int i = 0; i < count; ++i) {
        int input = STDIN_FILENO;
        if (strcmp(names[i], "-") != 0 && (input = open(names[i], O_RDONLY | O_CLOEXEC)) < 0) {
            fprintf(stderr, "fnrenum: %s: %s\n", names[i], strerror(errno));
            status = 2;
            continue;
        }
        int result = run_job(job_check, i, input, -1);
        if (input != STDIN_FILENO) close(input);
        if (result == output_failed) {
            status = 2;
            break;
        }
        if (result == 1 && status == 0)
            status = 1;
        else if (result != 0 && result != 1)
            status = 2;
    }
    end_work();
    return status;
}
