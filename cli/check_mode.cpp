#include "check_mode.h"

#include "filter/filter.h"
#include "isolate.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// What a check exits with when its report could not be written: the output is
// gone for every file, so the run ends there.
constexpr int output_failed = 3;

// The file the child checks.
static const char *check_name;
static FILE *check_input;

static int check_one() {
    stop_at_failed_write(output_failed);
    int found = check_stream(check_name, check_input, stdout);
    return finish_output() ? output_failed : found;
}

int check_files(int count, char **names) {
    static char standard_input[] = "-";
    char *standard_input_only[] = {standard_input};
    if (count == 0) {
        names = standard_input_only;
        count = 1;
    }
    int status = 0;
    for (int i = 0; i < count; ++i) {
        check_name = names[i];
        check_input = stdin;
        if (strcmp(check_name, "-") != 0 && !(check_input = fopen(check_name, "r"))) {
            fprintf(stderr, "fnrenum: %s: %s\n", check_name, strerror(errno));
            status = 2;
            continue;
        }
        int result = run_isolated(check_name, check_one);
        if (check_input != stdin) fclose(check_input);
        if (result == output_failed) return 2;
        if (result == 1 && status == 0)
            status = 1;
        else if (result != 0 && result != 1)
            status = 2;
    }
    return status;
}
