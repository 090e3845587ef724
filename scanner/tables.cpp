// The flat tables the engine reads beyond those of tables.h, derived from
// them at compile time, and the checks that hold the engine's assumptions.
#include "internal.h"
#include "run_search.h"

// A match attempt can run long without accepting only by going round a cycle
// of states that neither accept nor stop; those states are the ones where
// attempts already known to fail are looked up.
static constexpr yy_table<bool, yy_state_count> make_loop_states() {
    yy_state_table<bool, yy_state_count> reach{};
    auto passable = [](int s) { return s > 0 && !yy_stop_state[s] && !yy_accept[s]; };
    for (int s = 0; s < yy_state_count; ++s)
        for (int c = 0; c < yy_class_count; ++c) {
            int next = yy_next_state_by_class[s][c];
            if (passable(s) && passable(next)) reach[s][next] = true;
        }
    for (int via = 0; via < yy_state_count; ++via)
        for (int s = 0; s < yy_state_count; ++s)
            for (int t = 0; t < yy_state_count; ++t)
                if (reach[s][via] && reach[via][t]) reach[s][t] = true;
    yy_table<bool, yy_state_count> t{};
    for (int s = 0; s < yy_state_count; ++s)
        t[s] = reach[s][s];
    return t;
}

constexpr yy_table<bool, yy_state_count> yy_loop_state = make_loop_states();

// For each state that is not a stop state, the bytes that lead back into it.
static constexpr yy_state_table<bool, 256> make_stay_bytes() {
    yy_state_table<bool, 256> t{};
    for (int s = 1; s < yy_state_count; ++s)
        for (int b = 0; b < 256; ++b)
            t[s][b] = !yy_stop_state[s] && yy_next_state[s][b] == s;
    return t;
}

constexpr yy_state_table<bool, 256> yy_stay_byte = make_stay_bytes();
constexpr yy_table<int, yy_state_count> yy_stay_stop_count = count_stops(yy_stay_byte);
constexpr yy_state_table<unsigned char, yy_max_run_stops> yy_stay_stops = list_stops(yy_stay_byte);

static constexpr yy_table<bool, yy_state_count> make_run_states() {
    yy_table<bool, yy_state_count> t{};
    for (int s = 0; s < yy_state_count; ++s)
        t[s] = yy_stay_stop_count[s] <= yy_max_run_stops;
    return t;
}

constexpr yy_table<bool, yy_state_count> yy_run_state = make_run_states();

static constexpr bool is_digit(int b) { return b >= '0' && b <= '9'; }

// The digit states stay on the ten digits and on no other byte, and every
// transition into one reads a digit (a NUL byte of the input counts as class
// 1), so the bytes from the one that entered it to the one that leaves it are
// a run of digits.
static constexpr yy_table<bool, yy_state_count> make_digit_states() {
    yy_table<bool, yy_state_count> t{};
    for (int s = 1; s < yy_state_count; ++s) {
        bool stays_on_digits = true;
        for (int b = 0; b < 256; ++b)
            stays_on_digits = stays_on_digits && yy_stay_byte[s][b] == is_digit(b);
        if (!stays_on_digits) continue;
        bool entered_on_digits = true;
        for (int from = 0; from < yy_state_count; ++from) {
            for (int b = 0; b < 256; ++b)
                if (yy_next_state[from][b] == s && !is_digit(b)) entered_on_digits = false;
            if (yy_next_state_by_class[from][1] == s) entered_on_digits = false;
        }
        t[s] = entered_on_digits;
    }
    return t;
}

constexpr yy_table<bool, yy_state_count> yy_digit_state = make_digit_states();

// The matcher relies on every attempt having accepted within its own token
// before it reaches a loop, run or digit state: no path from a start state through
// states that do not accept leads to one.
static constexpr bool loop_states_follow_an_accept() {
    yy_table<bool, yy_state_count> seen{};
    for (int condition = INITIAL; condition <= FN_TEXT; ++condition)
        seen[1 + 2 * condition] = !yy_accept[1 + 2 * condition];
    for (bool grew = true; grew;) {
        grew = false;
        for (int s = 1; s < yy_state_count; ++s) {
            if (!seen[s] || yy_stop_state[s]) continue;
            for (int c = 0; c < yy_class_count; ++c) {
                int next = yy_next_state_by_class[s][c];
                if (!seen[next] && !yy_accept[next]) seen[next] = grew = true;
            }
        }
    }
    for (int s = 0; s < yy_state_count; ++s)
        if (seen[s] && (yy_loop_state[s] || yy_run_state[s] || yy_digit_state[s])) return false;
    return true;
}

static_assert(loop_states_follow_an_accept());

// Where a byte of class 1 stays in a run, a NUL byte of the input does too,
// and the engine leaves out the NUL, which then always comes first among the
// run's stop bytes: the end mark is never part of a run.
static constexpr bool
nul_leads_the_stops(const yy_state_table<bool, 256> &run,
                    const yy_table<int, yy_state_count> &counts,
                    const yy_state_table<unsigned char, yy_max_run_stops> &stops) {
    for (int s = 0; s < yy_state_count; ++s)
        if (run[s][1] && counts[s] <= yy_max_run_stops && (run[s][0] || stops[s][0] != 0))
            return false;
    return true;
}

static_assert(nul_leads_the_stops(yy_default_run_byte, yy_run_stop_count, yy_run_stops));

static constexpr yy_state_table<uint8_t, 256> make_defaults_unless_followed() {
    yy_state_table<uint8_t, 256> t{};
    for (int s = 0; s < yy_state_count; ++s)
        for (int b = 0; b < 256; ++b) {
            int next = yy_next_state[s][b];
            if (!yy_stop_state[next] && yy_accept[next] == action_default) t[s][b] = next;
        }
    return t;
}

constexpr yy_state_table<uint8_t, 256> yy_default_unless_followed = make_defaults_unless_followed();

// A NUL byte is never such a byte, so that the byte after one always lies
// within the data or is the first end mark.
static constexpr bool nul_is_never_default_unless_followed() {
    for (int s = 0; s < yy_state_count; ++s)
        if (yy_default_unless_followed[s][0]) return false;
    return true;
}

static_assert(nul_is_never_default_unless_followed());
static_assert(nul_leads_the_stops(yy_stay_byte, yy_stay_stop_count, yy_stay_stops));

// The stop bytes of the runs as the run search takes them.
static constexpr yy_table<yy_stop_vectors, yy_state_count>
make_stop_vectors(const yy_table<int, yy_state_count> &counts,
                  const yy_state_table<unsigned char, yy_max_run_stops> &stops) {
    yy_table<yy_stop_vectors, yy_state_count> t{};
    for (int s = 0; s < yy_state_count; ++s) {
        t[s].count = counts[s];
        for (int i = 0; i < yy_max_run_stops; ++i)
            for (int j = 0; j < 32; ++j)
                t[s].bytes[i][j] = stops[s][i];
    }
    return t;
}

constexpr yy_table<yy_stop_vectors, yy_state_count> yy_default_run_vectors =
    make_stop_vectors(yy_run_stop_count, yy_run_stops);
constexpr yy_table<yy_stop_vectors, yy_state_count> yy_stay_vectors =
    make_stop_vectors(yy_stay_stop_count, yy_stay_stops);

// A NUL byte of the input, read as a byte of class 1, never leads into the
// end-of-buffer state, which only the marks' class leads into.
static constexpr bool nul_of_the_input_never_ends_the_buffer() {
    for (int s = 0; s < yy_state_count; ++s)
        if (yy_next_state_by_class[s][1] == yy_end_of_buffer_state) return false;
    return true;
}

static_assert(nul_of_the_input_never_ends_the_buffer());
