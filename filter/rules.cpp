// The filter's consumer of the rules' events, and the action the scanner runs
// for each match.
#include "rules.h"

#include "output.h"
#include "registry.h"
#include "rule_actions.h"
#include "scanner/scanner.h"

#include <cstdio>
#include <cstdlib>

int (*scan_actions)(int rule);
open_definition definition_in_progress;

// Up to nine digits always fit, leading zeros or not.
constexpr int digits_that_fit = 9;

bool bracketed_number(const char *text, int length, int32_t &value) {
    const char *digit = text + 1;
    const char *end = text + length - 1;
    if (end - digit <= digits_that_fit) {
        uint32_t v = 0;
        for (; digit < end; ++digit)
            v = v * 10 + static_cast<uint32_t>(*digit - '0');
        value = static_cast<int32_t>(v);
        return true;
    }
    while (end - digit > 1 && *digit == '0')
        ++digit;
    if (end - digit > 10) return false;
    int64_t v = 0;
    for (; digit < end; ++digit)
        v = v * 10 + (*digit - '0');
    if (v > INT32_MAX) return false;
    value = static_cast<int32_t>(v);
    return true;
}

// The number of a reference that follows the match closely in the buffer, so
// that its slot can be fetched while this one is handled. The byte after the
// match is held as a NUL and the buffer's data ends in NUL bytes, so the
// search never passes either; a reference right after the match, or one
// made of more digits than fit, is not looked for.
constexpr int prefetch_window = 64;

static void prefetch_next_reference() {
    const char *p = yytext + yyleng + 1;
    const char *stop = p + prefetch_window;
    while (*p != '[') {
        if (!*p || ++p == stop) return;
    }
    uint32_t value = 0;
    const char *digit = ++p;
    for (; *p >= '0' && *p <= '9' && p - digit < digits_that_fit; ++p)
        value = value * 10 + static_cast<uint32_t>(*p - '0');
    if (*p == ']' && p > digit) prefetch_fn_id(static_cast<int32_t>(value));
}

// With many numbers hashed, the slot of the next reference is fetched first,
// so that its lookup does not wait on memory.
[[gnu::noinline]] int32_t register_reference(int32_t old_id) {
    if (fn_id_hashed_count >= fn_id_prefetch_from) prefetch_next_reference();
    return register_fn_id(old_id);
}

void fail_out_of_memory() {
    fputs("fnrenum: out of memory\n", stderr);
    exit(2);
}

namespace {

// The filter: references printed renumbered, definitions stored for the
// listing; the rest is echoed by the rules themselves.
struct listing_events {
    bool repeated(int32_t old_id) { return print_known_reference(old_id); }
    void reference(int32_t old_id, int32_t new_id, bool, int) { print_reference(old_id, new_id); }
    void too_large(const char *, size_t) {}
    void section_opened() {}
    void definition(int32_t, int, const char *text, size_t) { define_footnote(text); }
    void empty_definition(int32_t, int) {}
    void newline_dropped() {}
};

} // namespace

// Kept apart, so that the filter's own path only tests for another consumer.
[[gnu::noinline, gnu::cold]] static int run_other_actions(int rule) { return scan_actions(rule); }

int yy_rule_action(int rule) {
    if (scan_actions) return run_other_actions(rule);
    listing_events events;
    return run_action(rule, events);
}
