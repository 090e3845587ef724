#include "check.h"

#include "number_set.h"
#include "registry.h"
#include "rule_actions.h"
#include "rules.h"
#include "scanner/scanner.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string_view>
#include <unistd.h>
#include <vector>

// What a diagnostic says, after "[digits] ", or after the marker word when it
// is about the marker.
constexpr uint8_t never_defined = 0;
constexpr uint8_t never_used = 1;
constexpr uint8_t defined_again = 2;
constexpr uint8_t empty_definition = 3;
constexpr uint8_t too_large = 4;      // number is the value of the digits
constexpr uint8_t too_large_long = 5; // number is the handle of the digits in long_values
constexpr uint8_t marker_alone = 6;
constexpr uint8_t too_large_rising = 7; // number indexes rising_long_values
constexpr int kind_bits = 3;

constexpr std::string_view messages[] = {
    "is used but never defined",
    "is defined but never used",
    "is defined again; the later text replaces the earlier",
    "has an empty definition",
    "is too large for a footnote number and stays text",
    "is too large for a footnote number and stays text",
    " without a newline opens no section", // after the marker
    "is too large for a footnote number and stays text",
};

// One diagnostic: what it says, the leading zeros of its digits as written,
// its line, its place in the scan and the number after the zeros (or the
// index of its digits). Places order the diagnostics: rule events take the
// even places, echoed text between two events the odd place between.
using diagnostic = std::array<uint64_t, 5>;
constexpr size_t kind = 0;
constexpr size_t zeros = 1;
constexpr size_t line = 2;
constexpr size_t place = 3;
constexpr size_t number = 4;

// Diagnostics are kept in streams of variable-length fields, each position
// written as the step from the one before: those found during the scan, in
// input order, and the first uses in the body, one per new number from 1 in
// order, of which the end of input tells which were never defined.
// They grow a block at a time, never copied whole.
using note_stream = std::deque<uint8_t>;

// The marker as echoed text spells it.
constexpr const char *marker = footnote_marker;
constexpr size_t marker_length = sizeof footnote_marker - 1;

// What the section has shown of each number: for the numbers used in the
// body, by new number, with whether the listing has a text for it; for the
// others by old number, two bits each, in ranges of 2^16 numbers, each range a
// sorted list of low bits and flags while it holds few numbers, a bitmap after
// (check.h). Only the body's numbers are registered, so that the section costs
// no more than its numbers need.
constexpr uint8_t given_text = 1;
constexpr uint8_t reported_empty = 2;
constexpr uint8_t listed = 4;

// A number too large held back while its slot is fetched: what its finding
// needs, as it was when the number was met.
struct held_number {
    uint64_t high; // the value of the digits before the last 19
    uint64_t low;  // of the last 19
    uint64_t hash;
    uint64_t line;
    uint64_t place;
    uint64_t zeros;
    size_t count; // characters as written, zeros included
    bool waiting; // whether a finding then would have waited
    char written[most_held_back];
};

// A run's state: what the scan has found, held back, and the report in the making.
struct check_state {
    // The scan's diagnostics and the body's first uses (note_stream), and the
    // last of each, from which the next one's fields are steps.
    note_stream scan_notes;
    note_stream first_uses;
    diagnostic last_scan_note{};
    diagnostic last_first_use{};

    // Newlines before the current token: echoed to yyout, then, in the
    // section, dropped after the marker line. Events counts the rules' events
    // before the current one.
    uint64_t echoed_newlines = 0;
    uint64_t section_line = 0;
    uint64_t dropped_newlines = 0;
    uint64_t events = 0;

    // Whether echoed text on the current line spells the marker, and where.
    // The echo of a marker that the rules take ends with its newline, so a
    // marker seen here when the input ends opens nothing.
    size_t marker_matched = 0;
    bool marker_on_line = false;
    uint64_t marker_place = 0;
    bool marker_unopened = false; // on the last line when the input ended in the body

    // Numbers registered when the section opened: the new numbers 1 to this
    // are the numbers used in the body.
    size_t numbers_in_body = 0;
    bool section_open = false;

    // The flags of the numbers used in the body, by new number, and of the
    // others in ranges (see above).
    std::vector<uint8_t> body_flags;
    std::vector<uint32_t> range_places; // 1 + a range's place in ranges; 0: none yet
    std::vector<std::vector<uint32_t>> ranges;

    // Values too large for a footnote number, reported once each. Those that
    // fit in 64 bits: while each is above all before it, as numbered texts
    // often give them, appended to a sorted list that is searched by halves;
    // the others in a set (such values being above 2^31, none is the 0 that
    // marks its empty slots). Longer ones as their digits, those of up to 37
    // digits in a rising list too, as the values are.
    std::deque<uint64_t> rising_values;
    value_set large_values;
    rising_numbers rising_long_values;
    number_set long_values;
    // Numbers for long_values held back, oldest first from held_first, in a ring.
    std::array<held_number, pipeline_depth> held;
    size_t held_first = 0;
    size_t held_count = 0;

    // Where the report goes, and whether anything has been reported.
    const char *report_name = nullptr;
    size_t report_name_length = 0;
    FILE *report_to = nullptr;
    int found_any = 0;

    // Lines gather a block at a time in the report buffer: room in the
    // report's own buffer where it shows some, so that they are written
    // there once, else the run's own buffer, which is written to the report.
    // Echoed text reaches the sink's count through its buffer.
    std::unique_ptr<char[]> buffers;
    char *report_buffer = nullptr;
    char *own_report_buffer = nullptr;
    char *sink_buffer = nullptr;
    size_t report_used = 0;
    // Bytes at the start of the sink's buffer counted where they lie, before
    // the sink is handed them.
    size_t sink_counted = 0;
};

// Never destroyed: a run ended by a scanner failure exits with the sink still
// open, and the exit flushes the sink into its buffer here after the static
// destructors have run.
alignas(check_state) static unsigned char state_room[sizeof(check_state)];
static check_state &state = *new (state_room) check_state;

// Seven bits a byte, the last byte of a field below 0x80.
static uint8_t *put_field(uint8_t *p, uint64_t v) {
    for (; v >= 0x80; v >>= 7)
        *p++ = static_cast<uint8_t>(v | 0x80);
    *p++ = static_cast<uint8_t>(v);
    return p;
}

static uint64_t take_field(note_stream::const_iterator &p) {
    uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
        uint8_t byte = *p++;
        v |= static_cast<uint64_t>(byte & 0x7f) << shift;
        if (byte < 0x80) return v;
    }
}

// The section's diagnostics come after all of the body's, so that their
// places are left out, a flag by their kind standing for the last place.
constexpr uint64_t in_section = 1 << kind_bits;
constexpr uint64_t after_the_body = UINT64_MAX;

static void put_diagnostic(note_stream &stream, diagnostic &last, const diagnostic &d) {
    uint8_t fields[4 * 10];
    uint8_t *p = put_field(fields, d[kind] | (state.section_open ? in_section : 0) |
                                       d[zeros] << (kind_bits + 1));
    p = put_field(p, d[line] - last[line]);
    if (!state.section_open) p = put_field(p, d[place] - last[place]);
    p = put_field(p, d[number]);
    stream.insert(stream.end(), fields, p);
    last = d;
}

static void take_diagnostic(note_stream::const_iterator &p, diagnostic &d) {
    uint64_t head = take_field(p);
    d[kind] = head & (in_section - 1);
    d[zeros] = head >> (kind_bits + 1);
    d[line] += take_field(p);
    d[place] = head & in_section ? after_the_body : d[place] + take_field(p);
    d[number] = take_field(p);
}

// Follows the marker through echoed text that holds no newline. Text may
// reach the sink some events after it was echoed; a marker found in it takes
// the place after the events met so far, which still comes before the place
// of every diagnostic after it, since each event with a diagnostic in the
// body hands the sink its text first.
static void spell_marker(const char *p, const char *end) {
    while (p < end && !state.marker_on_line) {
        if (state.marker_matched == 0 &&
            !(p = static_cast<const char *>(memchr(p, marker[0], end - p))))
            return;
        char c = *p++;
        state.marker_matched =
            c == marker[state.marker_matched] ? state.marker_matched + 1 : c == marker[0];
        if (state.marker_matched < marker_length) continue;
        state.marker_matched = 0;
        state.marker_place = 2 * state.events + 1;
        state.marker_on_line = true;
    }
}

// Newlines in a stretch, eight bytes at a time: a byte equal to the newline
// leaves a zero byte in x, which sets the top bit of its byte in found alone.
// Each byte of sums counts for its place, up to 255 words before they are added.
static uint64_t count_newlines(const char *p, const char *end) {
    constexpr uint64_t ones = 0x0101010101010101;
    constexpr uint64_t low_bits = 0x7f * ones;
    constexpr uint64_t even_bytes = 0x00ff00ff00ff00ff;
    uint64_t n = 0;
    while (end - p >= 8) {
        uint64_t sums = 0;
        for (int k = 0; k < 255 && end - p >= 8; ++k, p += 8) {
            uint64_t x;
            memcpy(&x, p, 8);
            x ^= '\n' * ones;
            sums += ~(((x & low_bits) + low_bits) | x | low_bits) >> 7;
        }
        uint64_t pairs = (sums & even_bytes) + (sums >> 8 & even_bytes);
        n += pairs * 0x0001000100010001 >> 48;
    }
    for (; p < end; ++p)
        n += *p == '\n';
    return n;
}

// Counts the newlines of echoed text and spells the marker in it. A marker
// spelled on a line that ends here is forgotten with its line, so only the
// text after the last newline is spelled.
static void count_stretch(const char *bytes, size_t size) {
    const char *end = bytes + size;
    if (auto last = static_cast<const char *>(memrchr(bytes, '\n', size))) {
        state.echoed_newlines += count_newlines(bytes, last + 1);
        state.marker_matched = 0;
        state.marker_on_line = false;
        bytes = last + 1;
    }
    spell_marker(bytes, end);
}

// The sink that yyout becomes: echoed text is counted, not kept. The stream
// hands it its buffer from the start, of which the bytes already counted
// where they lay are passed over.
static ssize_t count_echoed(void *, const char *bytes, size_t size) {
    size_t counted = bytes == state.sink_buffer ? std::min(state.sink_counted, size) : 0;
    state.sink_counted = 0;
    count_stretch(bytes + counted, size - counted);
    return static_cast<ssize_t>(size);
}

// Counts the text echoed before the token: where the stream's buffer shows
// where its next byte goes, the bytes before it that are not yet counted, as
// they lie there; else the stream hands them to the sink.
static void count_echoed_text() {
    auto base = reinterpret_cast<uintptr_t>(state.sink_buffer);
    auto next = reinterpret_cast<uintptr_t>(yy_stream_room(yyout, 0));
    if (next >= base + state.sink_counted && next <= base + echoed_block) {
        count_stretch(state.sink_buffer + state.sink_counted, next - base - state.sink_counted);
        state.sink_counted = next - base;
        return;
    }
    fflush_unlocked(yyout);
}

// The line of the current token; in the body, the text echoed before it is
// counted first, so that only a token with a diagnostic costs a count.
static uint64_t token_line() {
    if (state.section_open) return state.section_line + state.dropped_newlines;
    count_echoed_text();
    return 1 + state.echoed_newlines;
}

static uint64_t decimal_length(uint64_t v) {
    uint64_t n = 1;
    for (; v >= 10000; v /= 10000)
        n += 4;
    return n + (v >= 10) + (v >= 100) + (v >= 1000);
}

// "00" to "99", so that numbers are formatted two digits at a time.
static constexpr char digit_pairs[] = "00010203040506070809101112131415161718192021222324"
                                      "25262728293031323334353637383940414243444546474849"
                                      "50515253545556575859606162636465666768697071727374"
                                      "75767778798081828384858687888990919293949596979899";

// A diagnostic of the current event, about a number of that many digits as written.
static diagnostic token_diagnostic(uint8_t what, uint64_t value, int digits) {
    return {what, static_cast<uint64_t>(digits) - decimal_length(value), token_line(),
            2 * state.events + 2, value};
}

// Room for the next block in the report's buffer, else the run's own
// buffer: the report is never made to write what it holds before its time.
static void take_report_room() {
    char *room = yy_stream_room(state.report_to, report_block);
    state.report_buffer = room ? room : state.own_report_buffer;
    state.report_used = 0;
}

static void flush_report() {
    if (state.report_buffer == state.own_report_buffer)
        fwrite_unlocked(state.report_buffer, 1, state.report_used, state.report_to);
    else
        yy_stream_commit(state.report_to, state.report_buffer + state.report_used);
    take_report_room();
}

static void put_bytes(const char *bytes, size_t size) {
    while (size > 0) {
        if (state.report_used == report_block) flush_report();
        size_t n = std::min(size, report_block - state.report_used);
        memcpy(state.report_buffer + state.report_used, bytes, n);
        state.report_used += n;
        bytes += n;
        size -= n;
    }
}

static void put_zeros(uint64_t count) {
    static const char zeros_block[] =
        "0000000000000000000000000000000000000000000000000000000000000000";
    for (; count > 0;) {
        size_t n = count < sizeof zeros_block - 1 ? count : sizeof zeros_block - 1;
        put_bytes(zeros_block, n);
        count -= n;
    }
}

// Writes v in decimal at dest; returns the end.
static char *format_decimal(char *dest, uint64_t v) {
    char *end = dest + decimal_length(v);
    char *p = end;
    for (; v >= 100; v /= 100) {
        p -= 2;
        memcpy(p, digit_pairs + 2 * (v % 100), 2);
    }
    if (v >= 10)
        memcpy(p - 2, digit_pairs + 2 * v, 2);
    else
        p[-1] = static_cast<char>('0' + v);
    return end;
}

static void put_decimal(uint64_t v) {
    char digits[20];
    put_bytes(digits, static_cast<size_t>(format_decimal(digits, v) - digits));
}

// The longest line of a number short enough to be written in place, besides
// its name: the line, the digits, their zeros, the punctuation and the message.
constexpr size_t most_in_place = 20 + 20 + 64 + 8 + 64;

// Writes "NAME:LINE: [digits] message" and a newline; a short one straight
// into the buffer, a long one in pieces.
static void print_diagnostic(const diagnostic &d) {
    state.found_any = 1;
    if (state.report_used + state.report_name_length + most_in_place > report_block) flush_report();
    if (d[kind] != too_large_long && d[kind] != too_large_rising && d[zeros] <= 64 &&
        state.report_used + state.report_name_length + most_in_place <= report_block) {
        char *p = state.report_buffer + state.report_used;
        memcpy(p, state.report_name, state.report_name_length);
        p += state.report_name_length;
        *p++ = ':';
        p = format_decimal(p, d[line]);
        *p++ = ':';
        *p++ = ' ';
        if (d[kind] != marker_alone) {
            *p++ = '[';
            memset(p, '0', d[zeros]);
            p = format_decimal(p + d[zeros], d[number]);
            *p++ = ']';
            *p++ = ' ';
        } else {
            memcpy(p, marker, marker_length);
            p += marker_length;
        }
        memcpy(p, messages[d[kind]].data(), messages[d[kind]].size());
        p += messages[d[kind]].size();
        *p++ = '\n';
        state.report_used = static_cast<size_t>(p - state.report_buffer);
        return;
    }
    put_bytes(state.report_name, state.report_name_length);
    put_bytes(":", 1);
    put_decimal(d[line]);
    put_bytes(": ", 2);
    if (d[kind] != marker_alone) {
        put_bytes("[", 1);
        put_zeros(d[zeros]);
        if (d[kind] == too_large_long)
            state.long_values.put_digits(d[number], put_bytes);
        else if (d[kind] == too_large_rising)
            state.rising_long_values.put_digits(d[number], put_bytes);
        else
            put_decimal(d[number]);
        put_bytes("] ", 2);
    } else {
        put_bytes(marker, marker_length);
    }
    put_bytes(messages[d[kind]].data(), messages[d[kind]].size());
    put_bytes("\n", 1);
}

// A diagnostic that nothing still unknown can come before is written at once:
// none is waiting, no use in the body may yet turn out never defined, and no
// marker on the body's current line may yet turn out to open nothing.
static bool nothing_waiting() {
    return state.scan_notes.empty() && state.first_uses.empty() &&
           (state.section_open || !state.marker_on_line);
}

// What follows the digits of a number too large, made once.
constexpr char too_large_tail[] = "] is too large for a footnote number and stays text\n";

// Writes the line of a number too large with its digits as written, as
// print_diagnostic would; a long one in pieces.
static void print_too_large(uint64_t line_number, const char *written, size_t count) {
    state.found_any = 1;
    size_t size = state.report_name_length + 20 + 3 + count + sizeof too_large_tail - 1;
    if (state.report_used + size > report_block) flush_report();
    if (size > report_block) {
        put_bytes(state.report_name, state.report_name_length);
        put_bytes(":", 1);
        put_decimal(line_number);
        put_bytes(": [", 3);
        put_bytes(written, count);
        put_bytes(too_large_tail, sizeof too_large_tail - 1);
        return;
    }
    char *p = state.report_buffer + state.report_used;
    memcpy(p, state.report_name, state.report_name_length);
    p += state.report_name_length;
    *p++ = ':';
    p = format_decimal(p, line_number);
    memcpy(p, ": [", 3);
    memcpy(p + 3, written, count);
    p += 3 + count;
    memcpy(p, too_large_tail, sizeof too_large_tail - 1);
    p += sizeof too_large_tail - 1;
    state.report_used = static_cast<size_t>(p - state.report_buffer);
}

// Looks up the oldest number held back; met for the first time, its finding
// is written or noted as it would have been when it was met. Whatever made
// a finding wait then still does: nothing that waits is written, and a
// newline after a marker opens the section, before which all are looked up.
static void look_up_oldest() {
    const held_number &h = state.held[state.held_first];
    state.held_first = (state.held_first + 1) % pipeline_depth;
    --state.held_count;
    number_set::added met = state.long_values.add_wide_hashed(h.high, h.low, h.hash);
    if (!met.first) return;
    if (!h.waiting) {
        print_too_large(h.line, h.written, h.count);
        return;
    }
    put_diagnostic(state.scan_notes, state.last_scan_note,
                   {too_large_long, h.zeros, h.line, h.place, met.handle});
}

// Every number held back is looked up, before anything else is written,
// noted or looked up.
static void look_up_held_back() {
    while (state.held_count > 0)
        look_up_oldest();
}

// Holds the number back and starts fetching its slot; the oldest held back
// is looked up when the ring is full.
static void hold_back(const rising_numbers::number &n, uint64_t leading_zeros, const char *written,
                      size_t count) {
    if (state.held_count == pipeline_depth) look_up_oldest();
    held_number &h = state.held[(state.held_first + state.held_count) % pipeline_depth];
    h.high = n.high;
    h.low = n.low;
    h.hash = number_set::wide_hash(n.high, n.low);
    state.long_values.prefetch_hashed(h.hash);
    h.line = token_line();
    h.waiting = !nothing_waiting();
    h.place = 2 * state.events + 2;
    h.zeros = leading_zeros;
    h.count = count;
    memcpy(h.written, written, count);
    ++state.held_count;
}

static void add_scan_note(const diagnostic &d) {
    look_up_held_back();
    if (nothing_waiting())
        print_diagnostic(d);
    else
        put_diagnostic(state.scan_notes, state.last_scan_note, d);
}

// A number too large met for the first time, written at once from its
// digits as written when nothing waits, else noted as `what` with `number`.
static void report_too_large(uint8_t what, uint64_t number_of, uint64_t leading_zeros,
                             const char *written, size_t count) {
    look_up_held_back();
    uint64_t line_number = token_line();
    if (nothing_waiting()) {
        print_too_large(line_number, written, count);
        return;
    }
    put_diagnostic(state.scan_notes, state.last_scan_note,
                   {what, leading_zeros, line_number, 2 * state.events + 2, number_of});
}

static bool first_large_value(uint64_t value) {
    if (state.rising_values.empty() || value > state.rising_values.back()) {
        state.rising_values.push_back(value);
        return true;
    }
    if (std::binary_search(state.rising_values.begin(), state.rising_values.end(), value))
        return false;
    return state.large_values.add(value);
}

// The largest value of 64 bits, whose digits a 20-digit value must not exceed.
static const char most_in_64_bits[] = "18446744073709551615";

static void note_too_large(const char *digit, size_t count) {
    const char *end = digit + count;
    const char *first = digit;
    while (digit < end && *digit == '0')
        ++digit;
    size_t length = static_cast<size_t>(end - digit);
    auto leading_zeros = static_cast<uint64_t>(digit - first);
    if (length < sizeof most_in_64_bits - 1 ||
        (length == sizeof most_in_64_bits - 1 && memcmp(digit, most_in_64_bits, length) <= 0)) {
        uint64_t value = 0;
        for (const char *p = digit; p < end; ++p)
            value = value * 10 + static_cast<uint64_t>(*p - '0');
        if (first_large_value(value))
            report_too_large(too_large, value, count - decimal_length(value), first, count);
        return;
    }
    if (length <= rising_numbers::most_digits) {
        rising_numbers::number n = rising_numbers::of(digit, length);
        if (state.rising_long_values.above_all(n)) {
            state.rising_long_values.append(n);
            report_too_large(too_large_rising, state.rising_long_values.size() - 1, leading_zeros,
                             first, count);
            return;
        }
        if (state.rising_long_values.holds(n)) return;
        if (state.long_values.size() >= held_back_from && count <= most_held_back) {
            hold_back(n, leading_zeros, first, count);
            return;
        }
    }
    look_up_held_back();
    number_set::added met = state.long_values.add(digit, length);
    if (met.first) report_too_large(too_large_long, met.handle, leading_zeros, first, count);
}

// A number first met here was registered by the rule; it stays in the list of
// first uses until the end of input tells whether it was ever defined. The
// sink is handed a byte where the reference stood, so that no marker spelled
// in echoed text spans it.
static void note_reference(int32_t old_id, bool is_new, int digits) {
    putc_unlocked('[', yyout);
    if (!is_new) return;
    put_diagnostic(state.first_uses, state.last_first_use,
                   token_diagnostic(never_defined, static_cast<uint64_t>(old_id), digits));
}

// The marker's line, newline included, has been echoed.
static void open_section() {
    look_up_held_back();
    count_echoed_text();
    state.section_line = 1 + state.echoed_newlines;
    state.numbers_in_body = footnote_id_count;
    state.body_flags.assign(state.numbers_in_body + 1, 0);
    state.section_open = true;
}

// Sets flag for a number that the body does not use; returns its flags before.
static uint8_t mark_defined_only(uint32_t number, uint8_t flag) {
    size_t high = number >> range_bits;
    uint32_t low = number & ((uint32_t{1} << range_bits) - 1);
    if (state.range_places.size() <= high) state.range_places.resize(high + 1);
    if (state.range_places[high] == 0) {
        state.ranges.emplace_back();
        state.range_places[high] = static_cast<uint32_t>(state.ranges.size());
    }
    std::vector<uint32_t> &range = state.ranges[state.range_places[high] - 1];
    if (range.size() == bitmap_words) {
        unsigned shift = low % 16 * 2;
        uint32_t &word = range[low / 16];
        auto before = static_cast<uint8_t>(word >> shift & 3);
        word |= uint32_t{flag} << shift;
        return before;
    }
    auto at = std::lower_bound(range.begin(), range.end(), low << 2);
    if (at != range.end() && *at >> 2 == low) {
        auto before = static_cast<uint8_t>(*at & 3);
        *at |= flag;
        return before;
    }
    if (range.size() < most_listed) {
        range.insert(at, low << 2 | flag);
        return 0;
    }
    std::vector<uint32_t> bitmap(bitmap_words);
    for (uint32_t entry : range)
        bitmap[(entry >> 2) / 16] |= (entry & 3) << ((entry >> 2) % 16 * 2);
    range.swap(bitmap);
    return mark_defined_only(number, flag);
}

// Sets flag for a number; returns its flags before.
static uint8_t mark_number(int32_t number, uint8_t flag) {
    auto known = state.numbers_in_body ? static_cast<size_t>(lookup_fn_id(number)) : 0;
    if (known == 0 || known > state.numbers_in_body)
        return mark_defined_only(static_cast<uint32_t>(number), flag);
    uint8_t before = state.body_flags[known];
    state.body_flags[known] |= flag;
    return before;
}

// The listing holds the last text of a number; the rules cut it at its first NUL.
static void note_definition_text(int32_t old_id, int digits, size_t length) {
    auto known = state.numbers_in_body ? static_cast<size_t>(lookup_fn_id(old_id)) : 0;
    bool used = known != 0 && known <= state.numbers_in_body;
    diagnostic d = token_diagnostic(never_used, static_cast<uint64_t>(old_id), digits);
    if (mark_number(old_id, given_text) & given_text) {
        d[kind] = defined_again;
        add_scan_note(d);
    } else if (!used) {
        add_scan_note(d);
    }
    if (used) {
        if (length != 0)
            state.body_flags[known] |= listed;
        else
            state.body_flags[known] &= static_cast<uint8_t>(~listed);
    }
}

// The newline or the end of input came right after the definition's number.
static void note_empty_definition(int32_t old_id, int digits) {
    if (mark_number(old_id, reported_empty) & reported_empty) return;
    add_scan_note(token_diagnostic(empty_definition, static_cast<uint64_t>(old_id), digits));
}

namespace {

// Check mode's consumer of the rules' events. Events count from 1; a token's
// place is twice its count, and events counts the tokens before it while it
// is noted.
struct check_events {
    bool repeated(int32_t) { return false; }
    void reference(int32_t old_id, int32_t, bool is_new, int digits) {
        note_reference(old_id, is_new, digits);
        ++state.events;
    }
    void too_large(const char *digits, size_t count) {
        note_too_large(digits, count);
        ++state.events;
    }
    void section_opened() {
        open_section();
        ++state.events;
    }
    void definition(int32_t old_id, int digits, const char *, size_t length) {
        note_definition_text(old_id, digits, length);
        ++state.events;
    }
    void empty_definition(int32_t old_id, int digits) {
        note_empty_definition(old_id, digits);
        ++state.events;
    }
    void newline_dropped() {
        ++state.dropped_newlines;
        ++state.events;
    }
};

} // namespace

static int check_action(int rule) {
    check_events events;
    return run_action(rule, events);
}

// Whether a number used in the body has an empty or missing listing line.
static bool undefined(size_t n) {
    return state.body_flags.size() <= n || !(state.body_flags[n] & listed);
}

// Writes the diagnostics not yet written in input order: those of the scan,
// the first uses never defined and the last line's marker, each in order of place.
static void print_diagnostics() {
    note_stream::const_iterator scan = state.scan_notes.begin();
    note_stream::const_iterator scan_end = state.scan_notes.end();
    note_stream::const_iterator use = state.first_uses.begin();
    note_stream::const_iterator use_end = state.first_uses.end();
    diagnostic next_note{}, next_use{};
    bool have_note = false, have_use = false;
    bool have_marker = state.marker_unopened;
    diagnostic marker_note{marker_alone, 0, 1 + state.echoed_newlines, state.marker_place, 0};
    size_t n = 0;
    for (;;) {
        if (!have_note && scan < scan_end) {
            take_diagnostic(scan, next_note);
            have_note = true;
        }
        while (!have_use && use < use_end) {
            take_diagnostic(use, next_use);
            have_use = undefined(++n);
        }
        const diagnostic *first = nullptr;
        if (have_note) first = &next_note;
        if (have_use && (!first || next_use[place] < (*first)[place])) first = &next_use;
        if (have_marker && (!first || marker_note[place] < (*first)[place])) first = &marker_note;
        if (!first) return;
        print_diagnostic(*first);
        if (first == &next_note)
            have_note = false;
        else if (first == &next_use)
            have_use = false;
        else
            have_marker = false;
    }
}

// The registry and the scanner start afresh, and so does the run's state.
static void start_afresh() {
    reset_footnote_registry();
    yylex_destroy();
    state = check_state{};
}

int check_stream(const char *name, FILE *in, FILE *report) {
    // Large reads from a file or pipe, as the filter's; a terminal keeps its
    // lines. The buffer is the stream's, which may be read on after the run.
    static char input_buffer[1 << 17];
    try {
        start_afresh();
        state.buffers.reset(new char[report_block + echoed_block]);
    } catch (const std::bad_alloc &) {
        fail_out_of_memory();
    }
    state.own_report_buffer = state.buffers.get();
    state.sink_buffer = state.own_report_buffer + report_block;
    FILE *sink =
        fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, count_echoed, nullptr, nullptr});
    if (!sink) fail_out_of_memory();
    setvbuf(sink, state.sink_buffer, _IOFBF, echoed_block);
    if (!isatty(fileno(in))) setvbuf(in, input_buffer, _IOFBF, sizeof input_buffer);
    state.report_name = name;
    state.report_name_length = strlen(name);
    state.report_to = report;
    take_report_room();
    yyin = in;
    yyout = sink;
    scan_actions = check_action;
    yylex();
    check_events events;
    end_of_input(events);
    fflush(yyout);
    state.marker_unopened = yy_start_condition() == INITIAL && state.marker_on_line;
    scan_actions = nullptr;
    yylex_destroy();
    fclose(sink);
    try {
        look_up_held_back();
        print_diagnostics();
        flush_report();
        int found = state.found_any;
        start_afresh();
        return found;
    } catch (const std::bad_alloc &) {
        fail_out_of_memory();
    }
}
