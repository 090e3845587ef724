/* Runs a program and writes its peak resident memory in KiB, its own
 * children's included, to a file: peak_memory REPORT PROGRAM [ARG...].
 * A program started straight from a test would count the test's own memory
 * too, which its forked copy holds until the exec; started from here it
 * counts only this small program's. Exits with the program's status, or
 * 128 plus the signal that ended it. */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 3) return 125;
    pid_t pid = fork();
    if (pid < 0) return 126;
    if (pid == 0) {
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int raw = 0;
    struct rusage usage;
    if (wait4(pid, &raw, 0, &usage) != pid) return 126;
    FILE *report = fopen(argv[1], "w");
    if (!report || fprintf(report, "%ld\n", usage.ru_maxrss) < 0 || fclose(report) != 0) return 126;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}
