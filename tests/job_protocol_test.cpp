// The records the worker sends for a job, read as the program reads them:
// only started, then messages and findings, then one verdict, each whole and
// of that very job, are taken; any other packet fails the file with why.
#include "cli/job_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Carried by each record that names no other job. It stays above 0 so that job - 1, here 6, is
// truly an earlier number rather than one wrapped round to the largest.
constexpr uint64_t job = 7;

// The header takes its length from the body given, so a packet built here is whole. Cases of a
// wrong length alter the packet afterwards.
std::string record(record_kind kind, const std::string &body = "", uint64_t of = job) {
    record_header header = header_of(kind, of, body.size());
    // The size is given because the header holds zero bytes, at which a string made from the
    // pointer alone would end.
    return std::string(reinterpret_cast<const char *>(&header), sizeof header) + body;
}

// The four bytes of a verdict's body, in the machine's own byte order. Taking a plain number
// rather than a verdict lets a case send values that have no meaning, such as 3 or -1.
std::string status(int32_t value) {
    return std::string(reinterpret_cast<const char *>(&value), sizeof value);
}

const std::string started = record(record_kind::started);
const std::string message = record(record_kind::message, "fnrenum: why\n");
const std::string findings = record(record_kind::findings, "r:1: [2] is used but never defined\n");

// Works on its own copy, so that shared packets such as findings stay whole for other cases. Only
// the length field changes: findings given 0xffffffff claims 4294967295 bytes but still carries
// its one short line. The packet must hold at least a full header.
std::string with_length(std::string packet, uint32_t length) {
    memcpy(&packet[offsetof(record_header, length)], &length, sizeof length);
    return packet;
}

struct ExchangeCase {
    std::string name;
    bool takes_findings;
    std::vector<std::string> packets;
    // The fault of the last packet; "" when every packet is taken and the
    // last is the verdict given.
    std::string fault;
    // Compared only when fault is empty, so rows that expect a fault leave it out.
    verdict result = verdict::failed;
};

void PrintTo(const ExchangeCase &c, std::ostream *os) { *os << c.name; }

class Exchange : public testing::TestWithParam<ExchangeCase> {};

TEST_P(Exchange, TakesOnlyTheRecordsOfTheJobInTheirTurn) {
    const ExchangeCase &c = GetParam();
    // One exchange serves the whole row, since it carries what came before from packet to packet.
    // With a fresh one for each packet, a second verdict could not be told from a first.
    job_exchange exchange{job, c.takes_findings};
    received_record r;
    for (size_t i = 0; i < c.packets.size(); ++i) {
        r = read_record(exchange, c.packets[i].data(), c.packets[i].size());
        // The last packet is left to be judged after the loop, as it alone may be refused. In
        // verdict_twice, packets 0 and 1 must pass and packet 2 leaves here with its fault. A row
        // needs at least one packet, or nothing would have been read into r.
        if (i + 1 == c.packets.size()) break;
        ASSERT_EQ(nullptr, r.fault) << "packet " << i << ": " << r.fault;
    }
    if (!c.fault.empty()) {
        // This must stop the test on null, because the next line compares a string with the
        // pointer's text.
        ASSERT_NE(nullptr, r.fault);
        EXPECT_EQ(c.fault, r.fault);
        return;
    }
    ASSERT_EQ(nullptr, r.fault) << r.fault;
    EXPECT_EQ(record_kind::verdict, r.kind);
    EXPECT_EQ(c.result, r.result);
    EXPECT_TRUE(exchange.ended);
}

// Faults are compared as whole texts, so a change of wording in the program must be made here too.
const std::string not_a_record = "the worker sent a packet that is not a record";
const std::string out_of_turn = "the worker sent a record before it started the file";
const std::string cut = "the worker sent a record cut short";

// The message body is 13 bytes, so body_cut_short brings 12 and body_longer_than_said 14, and both
// count as cut. One byte over max_record_body is refused even with the body all there. The length
// beyond any record must also be called too long, not cut, although its body is far shorter than
// claimed. The names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Records, Exchange,
    testing::Values(
        ExchangeCase{"check_in_order",
                     true,
                     {started, message, findings, message, record(record_kind::verdict, status(1))},
                     "",
                     verdict::changed},
        ExchangeCase{"filter_without_messages",
                     false,
                     {started, record(record_kind::verdict, status(0))},
                     "",
                     verdict::unchanged},
        ExchangeCase{"failed_job",
                     false,
                     {started, message, record(record_kind::verdict, status(2))},
                     "",
                     verdict::failed},
        ExchangeCase{"bare_text", false, {started, "fnrenum: imitated\n"}, not_a_record},
        ExchangeCase{
            "shorter_than_a_header", false, {started, started.substr(0, 20)}, not_a_record},
        ExchangeCase{"mark_of_another", false, {"\1" + started.substr(1)}, not_a_record},
        ExchangeCase{
            "body_cut_short", false, {started, message.substr(0, message.size() - 1)}, cut},
        ExchangeCase{"body_longer_than_said", false, {started, message + "x"}, cut},
        ExchangeCase{"too_long_for_a_record",
                     true,
                     {started, with_length(record(record_kind::findings,
                                                  std::string(max_record_body + 1, 'x')),
                                           max_record_body + 1)},
                     "the worker sent a record too long"},
        ExchangeCase{"length_beyond_any_record",
                     true,
                     {started, with_length(findings, 0xffffffff)},
                     "the worker sent a record too long"},
        ExchangeCase{"verdict_before_started",
                     false,
                     {record(record_kind::verdict, status(0))},
                     out_of_turn},
        ExchangeCase{"message_before_started", false, {message}, out_of_turn},
        ExchangeCase{
            "started_twice", false, {started, started}, "the worker started the file twice"},
        ExchangeCase{"verdict_twice",
                     false,
                     {started, record(record_kind::verdict, status(0)),
                      record(record_kind::verdict, status(1))},
                     "the worker went on after its verdict"},
        ExchangeCase{"message_after_the_verdict",
                     false,
                     {started, record(record_kind::verdict, status(0)), message},
                     "the worker went on after its verdict"},
        ExchangeCase{"another_job",
                     false,
                     {started, record(record_kind::message, "x", job + 1)},
                     "the worker answered for another file"},
        ExchangeCase{"an_earlier_job",
                     false,
                     {record(record_kind::started, "", job - 1)},
                     "the worker answered for another file"},
        ExchangeCase{"unknown_kind",
                     false,
                     {started, record(static_cast<record_kind>(9))},
                     "the worker sent a record of no known kind"},
        ExchangeCase{"findings_of_a_filter",
                     false,
                     {started, findings},
                     "the worker sent findings for a file that has none"},
        ExchangeCase{"started_with_a_body",
                     false,
                     {record(record_kind::started, "x")},
                     "the worker sent a record of the wrong size"},
        ExchangeCase{"verdict_of_the_wrong_size",
                     false,
                     {started, record(record_kind::verdict, "\1")},
                     "the worker sent a record of the wrong size"},
        ExchangeCase{"verdict_of_no_meaning",
                     false,
                     {started, record(record_kind::verdict, status(3))},
                     "the worker sent a verdict of no known meaning"},
        ExchangeCase{"negative_verdict",
                     false,
                     {started, record(record_kind::verdict, status(-1))},
                     "the worker sent a verdict of no known meaning"}),
    [](const testing::TestParamInfo<ExchangeCase> &info) { return info.param.name; });

} // namespace
