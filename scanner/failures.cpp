// Match attempts already known to fail. An attempt that backs up has shown
// that from each (state, position) it passed after its last accepting state
// no accepting state can be reached, so a later attempt that arrives at one of
// those pairs can stop there: its longest match is already behind it. Without
// this, a long stretch that keeps an attempt going and then fails (a marker
// with no newline before the end of input) is read once for every token in it.
//
// Only the loop states are kept, since an attempt can run long without
// accepting only by going round them: for each, one span of positions, as
// offsets from the start of the current buffer's array so that they survive a
// refill that moves the held text or grows the array.
#include "internal.h"

#include <algorithm>

ptrdiff_t yy_failed_from[yy_state_count];
ptrdiff_t yy_failed_to[yy_state_count];

// Where the inner loop stops in a state that has no span: the end-of-buffer
// state too, so that a NUL byte of the input is matched where it stands, and
// the digit states, whose digits are read many at a time.
static yy_exit_kind exit_without_span(int state) {
    if (yy_stop_state[state]) return exit_stop;
    if (state == yy_end_of_buffer_state) return exit_end_of_buffer;
    if (yy_digit_state[state]) return exit_digits;
    return yy_run_state[state] ? exit_loop : exit_none;
}

static yy_table<yy_exit_kind, yy_state_count> make_match_exits() {
    yy_table<yy_exit_kind, yy_state_count> t{};
    for (int s = 0; s < yy_state_count; ++s)
        t[s] = exit_without_span(s);
    return t;
}

yy_table<yy_exit_kind, yy_state_count> yy_match_exit = make_match_exits();

// False only while no state has a span, so that a refill need not look at
// every state to shift none.
static bool failures_may_be_known;

// Spans that touch are joined; of two apart, the one reaching further on is
// kept, since matching only moves forward.
static void add_failed_span(int state, ptrdiff_t from, ptrdiff_t to) {
    ptrdiff_t &known_from = yy_failed_from[state];
    ptrdiff_t &known_to = yy_failed_to[state];
    yy_match_exit[state] = exit_loop;
    failures_may_be_known = true;
    if (known_from == known_to || from > known_to || to < known_from) {
        if (to <= known_to) return;
        known_from = from;
        known_to = to;
        return;
    }
    known_from = std::min(known_from, from);
    known_to = std::max(known_to, to);
}

void yy_remember_failure(int state, const char *from, const char *to) {
    const char *chars = yy_current_buffer()->chars;
    for (const char *q = from; q < to;) {
        // Every byte here is data: a NUL among them is a byte of the input.
        state = *q ? yy_next_state[state][static_cast<unsigned char>(*q)]
                   : yy_next_state_by_class[state][1];
        ++q;
        if (!yy_loop_state[state]) continue;
        // The state holds at q and at each byte after it that leads back into it.
        const char *run_start = q;
        const auto &stays = yy_stay_byte[state];
        while (q < to && stays[static_cast<unsigned char>(*q)])
            ++q;
        add_failed_span(state, run_start - chars, q + 1 - chars);
    }
}

void yy_shift_failures(ptrdiff_t dropped) {
    if (!dropped || !failures_may_be_known) return;
    failures_may_be_known = false;
    for (int s = 0; s < yy_state_count; ++s) {
        if (!yy_failed_to[s]) continue;
        if (yy_failed_to[s] <= dropped) {
            yy_forget_failures_in(s);
            continue;
        }
        yy_failed_from[s] = std::max<ptrdiff_t>(yy_failed_from[s] - dropped, 0);
        yy_failed_to[s] -= dropped;
        failures_may_be_known = true;
    }
}

void yy_forget_failures_in(int state) {
    yy_failed_from[state] = yy_failed_to[state] = 0;
    yy_match_exit[state] = exit_without_span(state);
}

void yy_forget_failures() {
    for (int s = 0; s < yy_state_count; ++s)
        yy_forget_failures_in(s);
}
