// The automaton of the footnote rules: seven compressed tables, and the flat
// tables the engine reads, derived from them at compile time.
#include "internal.h"
#include "run_search.h"

// Byte classes: 0 NUL, 1 any other byte, 2 newline, 3 digits, 4 '@', 5 '[',
// 6 ']', 7 'e', 8 'f', 9 'n', 10 'o', 11 't'.
static constexpr yy_table<int32_t, 256> make_byte_classes() {
    yy_table<int32_t, 256> ec{};
    for (int b = 1; b < 256; ++b)
        ec[b] = 1;
    ec['\n'] = 2;
    for (int b = '0'; b <= '9'; ++b)
        ec[b] = 3;
    ec['@'] = 4;
    ec['['] = 5;
    ec[']'] = 6;
    ec['e'] = 7;
    ec['f'] = 8;
    ec['n'] = 9;
    ec['o'] = 10;
    ec['t'] = 11;
    return ec;
}

constexpr yy_table<int32_t, 256> yy_ec = make_byte_classes();

// By byte class: the meta class used along template rows.
constexpr yy_table<int32_t, yy_class_count> yy_meta = {0, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// By state (0 to 29): the action accepted there, 0 for none.
constexpr yy_table<int16_t, yy_state_count> yy_accept = {
    0, 0, 0, 0, 0, 4, 4, 7, 6, 6, 6, 5, 6, 4, 0, 0, 0, 4, 0, 1, 3, 0, 0, 0, 0, 0, 0, 0, 2, 0};

// By state (0 to 33; 30 and up are templates): row start and default state.
constexpr yy_table<int16_t, 34> yy_base = {0,  0, 2,  6,  10, 33, 32, 33, 36, 24, 28, 36,
                                           27, 0, 12, 13, 17, 0,  11, 36, 36, 7,  8,  4,
                                           2,  2, 1,  0,  36, 36, 23, 25, 0,  27};
constexpr yy_table<int16_t, 34> yy_def = {0,  30, 30, 30, 30, 31, 31, 29, 29, 29, 29, 29,
                                          29, 32, 29, 29, 29, 32, 29, 29, 29, 29, 29, 29,
                                          29, 29, 33, 33, 29, 0,  29, 29, 29, 29};

// By row start + byte class: the next state, and the state owning the entry.
constexpr yy_table<int16_t, 48> yy_nxt = {
    0, 17, 28, 28, 9,  10, 9,  10, 11, 26, 29, 12, 11, 25, 24, 12, 15, 23, 22, 19, 16, 21, 18, 20,
    8, 8,  13, 13, 27, 27, 16, 15, 14, 29, 11, 11, 7,  29, 29, 29, 29, 29, 29, 29, 29, 29, 29, 29};
constexpr yy_table<int16_t, 48> yy_chk = {
    0,  32, 27, 26, 1,  1,  2,  2,  3, 25, 0, 3, 4,  24, 23, 4,  15, 22, 21, 15, 16, 18, 14, 16,
    30, 30, 31, 31, 33, 33, 12, 10, 9, 7,  6, 5, 29, 29, 29, 29, 29, 29, 29, 29, 29, 29, 29, 29};

// Follows the state's default chain until a row owns the entry for the class;
// past a template state the class is replaced by its meta class.
static constexpr int compressed_transition(int state, int cls) {
    while (yy_chk[yy_base[state] + cls] != state) {
        state = yy_def[state];
        if (state >= yy_first_template_state) cls = yy_meta[cls];
    }
    return yy_nxt[yy_base[state] + cls];
}

// State 0 is never entered; its row leads to the dead state.
static constexpr yy_state_table<uint8_t, yy_class_count> make_class_transitions() {
    yy_state_table<uint8_t, yy_class_count> t{};
    for (int c = 0; c < yy_class_count; ++c)
        t[0][c] = yy_dead_state;
    for (int s = 1; s < yy_state_count; ++s)
        for (int c = 0; c < yy_class_count; ++c)
            t[s][c] = compressed_transition(s, c);
    return t;
}

constexpr yy_state_table<uint8_t, yy_class_count> yy_next_state_by_class = make_class_transitions();

static constexpr yy_state_table<uint8_t, 256> make_byte_transitions() {
    yy_state_table<uint8_t, 256> t{};
    for (int s = 0; s < yy_state_count; ++s)
        for (int b = 0; b < 256; ++b)
            t[s][b] = yy_next_state_by_class[s][yy_ec[b]];
    return t;
}

constexpr yy_state_table<uint8_t, 256> yy_next_state = make_byte_transitions();

static constexpr yy_table<bool, yy_state_count> make_stop_states() {
    yy_table<bool, yy_state_count> t{};
    for (int s = 0; s < yy_state_count; ++s)
        t[s] = yy_base[s] == yy_stop_base;
    return t;
}

constexpr yy_table<bool, yy_state_count> yy_stop_state = make_stop_states();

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

// For every state, how many byte values lie outside a set of bytes, and when
// they are few, which: these end a run of bytes of the set.
static constexpr yy_table<int, yy_state_count> count_stops(const yy_state_table<bool, 256> &run) {
    yy_table<int, yy_state_count> t{};
    for (int s = 0; s < yy_state_count; ++s)
        for (int b = 0; b < 256; ++b)
            t[s] += !run[s][b];
    return t;
}

static constexpr yy_state_table<unsigned char, yy_max_run_stops>
list_stops(const yy_state_table<bool, 256> &run) {
    yy_state_table<unsigned char, yy_max_run_stops> t{};
    yy_table<int, yy_state_count> counts = count_stops(run);
    for (int s = 0; s < yy_state_count; ++s) {
        if (counts[s] > yy_max_run_stops) continue;
        int n = 0;
        for (int b = 0; b < 256; ++b)
            if (!run[s][b]) t[s][n++] = static_cast<unsigned char>(b);
    }
    return t;
}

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

// A byte whose transition stops at once in a state that accepts the default
// rule is a one-byte default match whatever follows it.
static constexpr yy_state_table<bool, 256> make_default_runs() {
    yy_state_table<bool, 256> t{};
    for (int s = 0; s < yy_state_count; ++s)
        for (int b = 0; b < 256; ++b) {
            int next = yy_next_state[s][b];
            t[s][b] = yy_stop_state[next] && yy_accept[next] == action_default;
        }
    return t;
}

constexpr yy_state_table<bool, 256> yy_default_run_byte = make_default_runs();
constexpr yy_table<int, yy_state_count> yy_run_stop_count = count_stops(yy_default_run_byte);
constexpr yy_state_table<unsigned char, yy_max_run_stops> yy_run_stops =
    list_stops(yy_default_run_byte);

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
