// fnrenum: copies a text with its footnotes renumbered, then lists the footnotes.
#include "backup_clash.h"
#include "check_mode.h"
#include "filter/filter.h"
#include "in_place.h"
#include "list_mode.h"
#include "options.h"
#include "quote.h"
#include "sane_process.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static int print_help() {
    fputs(help_text, stdout);
    return finish_output();
}

static int print_version() {
    puts("fnrenum " FNRENUM_VERSION);
    return finish_output();
}

// Whether the output writes into the very regular file that is read, where the
// input has yet to come: the filter would then read its own output without end.
static bool input_is_output(int input_fd) {
    struct stat in, out;
    if (fstat(input_fd, &in) != 0 || fstat(STDOUT_FILENO, &out) != 0) return false;
    if (!S_ISREG(in.st_mode) || in.st_dev != out.st_dev || in.st_ino != out.st_ino) return false;
    off_t read_at = lseek(input_fd, 0, SEEK_CUR);
    if (read_at < 0 || read_at >= in.st_size) return false;
    int flags = fcntl(STDOUT_FILENO, F_GETFL);
    off_t write_at = lseek(STDOUT_FILENO, 0, SEEK_CUR);
    return (flags >= 0 && (flags & O_APPEND)) || (write_at >= 0 && write_at <= in.st_size);
}

// A directory opens for reading but cannot be read: it is refused by name, as
// other programs that read files refuse it.
static bool is_directory(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

// Copies one FILE, or standard input, with its footnotes renumbered.
static int filter_file(int argc, char **argv, int first) {
    const char *name = "-";
    FILE *in = stdin;
    if (first < argc && strcmp(argv[first], "-") != 0) {
        name = argv[first];
        in = fopen(name, "r");
        if (!in) {
            fprintf(stderr, "fnrenum: %s: %s\n", shown_name(name).c_str(), strerror(errno));
            return 2;
        }
    }
    if (is_directory(fileno(in))) {
        fprintf(stderr, "fnrenum: %s: %s\n", shown_name(name).c_str(), strerror(EISDIR));
        return 2;
    }
    if (input_is_output(fileno(in))) {
        fprintf(stderr, "fnrenum: %s: input file is output file\n", shown_name(name).c_str());
        return 2;
    }
    stop_at_failed_write(2);
    return run_filter(in);
}

int main(int argc, char **argv) {
    if (!make_process_sane()) return 2;
    run_options options;
    if (!read_options(argc, argv, options)) return 2;
    int first = options.first_file;
    switch (options.mode) {
    case run_mode::help: return print_help();
    case run_mode::version: return print_version();
    case run_mode::check: return check_files(argc - first, argv + first, options);
    case run_mode::list: return list_changed_files(argc - first, argv + first, options);
    case run_mode::in_place:
        if (backup_would_replace_a_file(argc - first, argv + first, options)) return 2;
        return edit_files_in_place(argc - first, argv + first, options);
    case run_mode::filter: break;
    }
    return filter_file(argc, argv, first);
}
