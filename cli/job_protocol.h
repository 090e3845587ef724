// The exchange between the program and its worker over one socket of packets.
//
// The program sends one job_request a packet, with the file's descriptors
// attached. The worker answers each job with records, one a packet, each a
// record_header followed by length bytes; nothing else ever crosses, its own
// messages included. For each job the program accepts, in this order:
// started (no body), then any number of messages (text of its standard
// error) and, for a check, findings (text of its report), then exactly one
// verdict (its status). Anything else, a packet too short, too long or cut,
// a record of another job or of no known kind, out of its turn or sent twice,
// fails that file with the reason.
#ifndef FNRENUM_JOB_PROTOCOL_H
#define FNRENUM_JOB_PROTOCOL_H

#include <cstddef>
#include <cstdint>

// What the program asks for one file. The input is read from offset on, -1
// for where it stands; descriptors says how many are attached.
struct job_request {
    uint64_t number;
    int64_t offset;
    int32_t job;
    int32_t index;
    int32_t descriptors;
};

enum class record_kind : uint32_t { started = 1, message, findings, verdict };

struct record_header {
    char mark[8];
    uint32_t kind;
    uint32_t length;
    uint64_t job;
};

// The longest body of one record; a longer text goes in several.
constexpr size_t max_record_body = size_t{1} << 17;
constexpr size_t max_record = sizeof(record_header) + max_record_body;

// A job's result as the worker gives it: what the job's status says, apart
// from everything the program itself concludes about a file.
enum class verdict : int32_t { unchanged = 0, changed = 1, failed = 2 };

// The header of a record of the job, whose body is length bytes.
record_header header_of(record_kind kind, uint64_t job, size_t length);

// Where the program stands in the records of one job.
struct job_exchange {
    uint64_t job;
    bool takes_findings;
    bool started = false;
    bool ended = false;
};

// What one packet brought: a kind with its body, or, for a packet that
// breaks the exchange, why.
struct received_record {
    record_kind kind;
    const char *body = nullptr;
    size_t length = 0;
    verdict result = verdict::failed;
    const char *fault = nullptr;
};

// Reads one packet of size bytes (its true size, even where it was cut) as
// the next record of the job.
received_record read_record(job_exchange &exchange, const char *packet, size_t size);

#endif
