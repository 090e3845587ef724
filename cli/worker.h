// The work on each file, done in one worker process that takes the files one
// after another, so that a scanner failure, memory running out or a crash
// ends the work on that file alone; a new worker starts after one dies.
//
// A file counts as done only when the worker's own record of that very job,
// its number and status, arrives. A failed send, the end of the stream, a
// truncated request or an exit without that record fails the file, with a
// message that says why.
#ifndef FNRENUM_WORKER_H
#define FNRENUM_WORKER_H

#include <cstddef>
#include <string>

// What the worker does with a file. Each job reads input and returns an exit
// status: the check sends its findings to the program's standard output; the
// filter compares its text with input and returns 1 once it has written a
// text that differs to output, 0 when there was none to write; the
// comparison returns 1 when the filtered text would differ from input, else 0.
enum worker_job { job_check, job_filter, job_compare };

// The largest piece of a check's findings that the worker sends in one packet.
constexpr size_t findings_piece = size_t{1} << 17;

// The status of a check whose findings could not be written, after a message.
constexpr int output_failed = 3;

// What open_input returns for a file that is to be opened only when its turn
// comes, because opening it may block (a FIFO) or have effects (a device).
constexpr int open_when_due = -2;

// Starts the work on the files named, null-terminated: a job names its file
// by its index there, which the worker has as it was when the work started.
void start_work(char **names);

// Runs the job in the worker on the descriptors (output -1 when the job has
// none) and returns its status: 2 after a message when the job failed or the
// worker could not run it, -1 when it was stopped for a signal recorded in
// pending_signal. Each line written to standard error by the job comes out
// as "fnrenum: NAME: line", without the job's own "fnrenum: ".
int run_job(worker_job job, int index, int input, int output);

// Runs the job on files 0 to count - 1 in turn, as run_job does, with the
// next files sent to the worker before the earlier ones are done, as many as
// the free descriptors allow, so that neither process waits for the other.
// open_input gives a file's descriptor, or -1 and why it was refused, which is
// reported in its turn, or open_when_due when due is false and the file is to
// be opened in its turn; done takes each file's status in order, and a
// nonzero result from it ends the work there.
void run_jobs(worker_job job, int count,
              int (*open_input)(int index, bool due, std::string &refusal),
              int (*done)(int index, int status));

// Lets the worker end and waits for it.
void end_work();

#endif
