// The work on each file, done in one worker process that takes the files one
// after another, so that a scanner failure, memory running out or a crash
// ends the work on that file alone; a new worker starts after one dies.
#ifndef FNRENUM_WORKER_H
#define FNRENUM_WORKER_H

#include <string>

// What the worker does with a file. Each job reads input and returns an exit
// status: the check writes its findings to standard output (3 when they could
// not be written), the filter writes the text to output, and the comparison
// returns 1 when the filtered text would differ from input, else 0.
enum worker_job { job_check, job_filter, job_compare };

// What a check returns when its findings could not be written.
constexpr int output_failed = 3;

// Starts the work on the files named: a job names its file by its index
// there, which the worker has as it was when the work started.
void start_work(char **names);

// Runs the job in the worker on the descriptors (output -1 for standard
// output) and returns its status: 2 after a message when the worker cannot
// run it or dies by a signal, -1 when it was stopped for a signal recorded in
// pending_signal. A worker killed by SIGPIPE ends the program by SIGPIPE,
// unless the program ignores it. Each line written to standard error by the
// job comes out as "fnrenum: NAME: line", without the job's own "fnrenum: ".
int run_job(worker_job job, int index, int input, int output);

// Runs the job on files 0 to count - 1 in turn, as run_job does, with the
// next files sent to the worker before the earlier ones are done, so that
// neither process waits for the other. open_input gives a file's descriptor,
// or -1 and why it was refused, which is reported in its turn; done
// takes each file's status in order, and a nonzero result from it ends the
// work there.
void run_jobs(worker_job job, int count, int (*open_input)(int index, std::string &refusal),
              int (*done)(int index, int status));

// Lets the worker end and waits for it.
void end_work();

#endif
