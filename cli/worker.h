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

// What the worker does with a file. The check sends its findings to the
// program's standard output; the filter compares its text with input and
// writes a text that differs to output; the comparison tells whether the
// filtered text would differ from input.
enum worker_job { job_check, job_filter, job_compare };

// What became of a job. The worker's own verdicts: clean (no findings, or no
// text that differs), flagged (findings, or a text that differs, which the
// filter has written) and failed (after a message). What the program itself
// concludes: findings_lost, when the check's findings could not be written
// (after a message), and stopped, when a signal recorded in pending_signal
// stopped the work.
enum class job_outcome { clean, flagged, failed, findings_lost, stopped };

// What open_input returns for a file that is to be opened only when its turn
// comes, because opening it may block (a FIFO) or have effects (a device).
constexpr int open_when_due = -2;

// Starts the work on the files named, null-terminated: a job names its file
// by its index there, which the worker has as it was when the work started.
void start_work(char **names);

// Runs the job in the worker on the descriptors (output -1 when the job has
// none) and returns what became of it: failed, after a message, also when
// the worker could not run it. Each line written to standard error by the
// job comes out as "fnrenum: NAME: line", without the job's own "fnrenum: ".
job_outcome run_job(worker_job job, int index, int input, int output);

// What a mode gives run_jobs. open_input gives a file's descriptor, or -1
// and why it was refused, which is reported in its turn, or open_when_due
// when due is false and the file is to be opened in its turn (a file refused
// is failed); done takes what became of each file in order, and a nonzero
// result from it ends the work there.
struct job_source {
    virtual int open_input(int index, bool due, std::string &refusal) = 0;
    virtual int done(int index, job_outcome outcome) = 0;

  protected:
    ~job_source() = default;
};

// Runs the job on files 0 to count - 1 in turn, as run_job does, with the
// next files sent to the worker before the earlier ones are done, as many as
// the free descriptors allow, so that neither process waits for the other.
void run_jobs(worker_job job, int count, job_source &source);

// Gives each message about a file, a whole line, to sink instead of writing
// it to standard error after flushing standard output.
void send_messages_to(void (*sink)(const std::string &message));

// Lets the worker end and waits for it.
void end_work();

#endif
