#include "check.h"

#include "registry.h"
#include "rules.h"
#include "scanner/scanner.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

// Where a diagnostic points: its line, then its place in the scan, so that the
// diagnostics of one line come out in the order of their tokens. Rule events
// take the even places; echoed text between two events the odd place between.
using position = std::pair<uint64_t, uint64_t>;

static std::multimap<position, std::string> diagnostics;

// Newlines before the current token: echoed to yyout, and dropped by rule 5.
static uint64_t echoed_newlines;
static uint64_t dropped_newlines;
static uint64_t events;

// Whether echoed text on the current line spells the marker, and where. The
// echo of a marker that the rules take ends with its newline, so a marker
// seen here when the input ends opens nothing.
static const char marker[] = "@footnote";
static size_t marker_matched;
static bool marker_on_line;
static uint64_t marker_place;

// What has been met of each number, by value: its first body reference and
// the digits written there, the definitions that gave it text, and the
// diagnostics given once per number.
static std::unordered_map<int32_t, std::pair<position, std::string>> first_use;
static std::unordered_set<int32_t> given_text;
static std::unordered_set<int32_t> reported_empty;
static std::unordered_set<std::string> reported_too_large; // digits without leading zeros

// A definition's number, waiting for its text or the end of its line.
static bool definition_open;
static int32_t open_number;
static position open_position;
static std::string open_digits;

// Follows the marker through echoed text that holds no newline.
static void spell_marker(const char *p, const char *end) {
    while (p < end && !marker_on_line) {
        if (marker_matched == 0 && !(p = static_cast<const char *>(memchr(p, marker[0], end - p))))
            return;
        char c = *p++;
        marker_matched = c == marker[marker_matched] ? marker_matched + 1 : c == marker[0];
        if (marker_matched < sizeof marker - 1) continue;
        marker_matched = 0;
        marker_place = 2 * events + 1;
        marker_on_line = true;
    }
}

// The sink that yyout becomes: echoed text is counted, not kept.
static ssize_t count_echoed(void *, const char *bytes, size_t size) {
    const char *end = bytes + size;
    for (const char *p = bytes; p < end;) {
        auto newline = static_cast<const char *>(memchr(p, '\n', end - p));
        spell_marker(p, newline ? newline : end);
        if (!newline) break;
        ++echoed_newlines;
        marker_matched = 0;
        marker_on_line = false;
        p = newline + 1;
    }
    return static_cast<ssize_t>(size);
}

// The position of the token in yytext. Text echoed before it is counted first;
// the token itself breaks any marker that echoed text was spelling.
static position token_position() {
    fflush(yyout);
    marker_matched = 0;
    return {1 + echoed_newlines + dropped_newlines, 2 * ++events};
}

static std::string token_digits() { return std::string(yytext + 1, yyleng - 2); }

static void add_diagnostic(position at, const std::string &digits, const char *message) {
    diagnostics.emplace(at, "[" + digits + "] " + message);
}

static void note_too_large(position at) {
    const char *digit = yytext + 1;
    while (*digit == '0')
        ++digit;
    if (reported_too_large.emplace(digit, yytext + yyleng - 1 - digit).second)
        add_diagnostic(at, token_digits(), "is too large for a footnote number and stays text");
}

static void note_reference(position at) {
    int32_t value;
    if (!bracketed_number(yytext, yyleng, value)) return note_too_large(at);
    if (!first_use.count(value)) first_use.emplace(value, std::make_pair(at, token_digits()));
}

static void open_definition(position at) {
    if (!bracketed_number(yytext, yyleng, open_number)) return note_too_large(at);
    definition_open = true;
    open_position = at;
    open_digits = token_digits();
}

static void note_definition_text() {
    if (!definition_open) return;
    definition_open = false;
    if (!given_text.insert(open_number).second)
        add_diagnostic(open_position, open_digits,
                       "is defined again; the later text replaces the earlier");
    else if (!first_use.count(open_number))
        add_diagnostic(open_position, open_digits, "is defined but never used");
}

// The newline or the end of input came right after the definition's number.
static void close_definition() {
    if (!definition_open) return;
    definition_open = false;
    if (reported_empty.insert(open_number).second)
        add_diagnostic(open_position, open_digits, "has an empty definition");
}

static void observe_rule(int rule) {
    position at = token_position();
    switch (rule) {
    case 1: note_reference(at); break;
    case 3: open_definition(at); break;
    case 4: note_definition_text(); break;
    case 5:
        close_definition();
        ++dropped_newlines;
        break;
    }
}

// What only the end of the scan shows: the last line's marker, and the numbers
// used whose listing line is empty or missing.
static void note_end_of_input() {
    fflush(yyout);
    close_definition();
    if (yy_start_condition() == INITIAL && marker_on_line)
        diagnostics.emplace(position{1 + echoed_newlines + dropped_newlines, marker_place},
                            "@footnote without a newline opens no section");
    for (const auto &[value, use] : first_use) {
        auto n = static_cast<size_t>(lookup_fn_id(value));
        if (footnotes.size() <= n || footnotes[n].empty())
            add_diagnostic(use.first, use.second, "is used but never defined");
    }
}

static void start_afresh() {
    reset_footnote_registry();
    yylex_destroy();
    diagnostics.clear();
    first_use.clear();
    given_text.clear();
    reported_empty.clear();
    reported_too_large.clear();
    echoed_newlines = dropped_newlines = events = 0;
    marker_matched = 0;
    marker_on_line = false;
    definition_open = false;
}

[[noreturn]] static void fail_out_of_memory() {
    fputs("fnrenum: out of memory\n", stderr);
    exit(2);
}

int check_stream(const char *name, FILE *in, FILE *report) {
    start_afresh();
    FILE *sink =
        fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, count_echoed, nullptr, nullptr});
    if (!sink) fail_out_of_memory();
    yyin = in;
    yyout = sink;
    rule_observer = observe_rule;
    yylex();
    try {
        note_end_of_input();
    } catch (const std::bad_alloc &) {
        fail_out_of_memory();
    }
    rule_observer = nullptr;
    yylex_destroy();
    fclose(sink);
    for (const auto &[at, message] : diagnostics) {
        fprintf(report, "%s:%" PRIu64 ": ", name, at.first);
        fwrite(message.data(), 1, message.size(), report);
        putc('\n', report);
    }
    int found = diagnostics.empty() ? 0 : 1;
    start_afresh();
    return found;
}
