/*
 * Builds the header that opens each record and checks packets against the state in job_exchange,
 * which advances only when a started or a verdict record is accepted. The tests go from the
 * packet's shape to its job and then to its kind and turn, and the first that fails gives the
 * reason.
 */
#include "job_protocol.h"

#include <cstring>

// Opens every record, so that a packet of other bytes is never taken for one.
static const char record_mark[8] = {'\0', 'f', 'n', 'r', 'e', 'n', 'u', 'm'};

record_header header_of(record_kind kind, uint64_t job, size_t length) {
    record_header header{};
    memcpy(header.mark, record_mark, sizeof header.mark);
    header.kind = static_cast<uint32_t>(kind);
    header.length = static_cast<uint32_t>(length);
    header.job = job;
    return header;
}

// The kind stays unset here, so fault must be tested before kind is read.
static received_record fault(const char *why) {
    received_record r;
    r.fault = why;
    return r;
}

received_record read_record(job_exchange &exchange, const char *packet, size_t size) {
    record_header header;
    if (size < sizeof header || memcmp(packet, record_mark, sizeof record_mark) != 0)
        return fault("the worker sent a packet that is not a record");
    // Copied out, as packet need not be aligned for a record_header.
    memcpy(&header, packet, sizeof header);
    if (size > max_record || header.length > max_record_body)
        return fault("the worker sent a record too long");
    // The first test made size at least the header's 24 bytes, so the subtraction cannot wrap: a
    // verdict's packet of 28 leaves 4.
    if (header.length != size - sizeof header) return fault("the worker sent a record cut short");
    if (header.job != exchange.job) return fault("the worker answered for another file");
    received_record r;
    r.kind = static_cast<record_kind>(header.kind);
    // Points into packet, so the body lasts only as long as the caller's buffer.
    r.body = packet + sizeof header;
    r.length = header.length;
    if (exchange.ended) return fault("the worker went on after its verdict");
    switch (r.kind) {
    case record_kind::started:
        if (exchange.started) return fault("the worker started the file twice");
        if (r.length != 0) return fault("the worker sent a record of the wrong size");
        exchange.started = true;
        return r;
    case record_kind::message:
    case record_kind::findings:
    case record_kind::verdict: break;
    default: return fault("the worker sent a record of no known kind");
    }
    if (!exchange.started) return fault("the worker sent a record before it started the file");
    if (r.kind == record_kind::findings && !exchange.takes_findings)
        return fault("the worker sent findings for a file that has none");
    if (r.kind != record_kind::verdict) return r;
    int32_t status;
    if (r.length != sizeof status) return fault("the worker sent a record of the wrong size");
    memcpy(&status, r.body, sizeof status);
    if (status < 0 || status > static_cast<int32_t>(verdict::failed))
        return fault("the worker sent a verdict of no known meaning");
    r.result = static_cast<verdict>(status);
    // From here on any further record of this job is refused, a second verdict included.
    exchange.ended = true;
    return r;
}
