// The automaton of the footnote rules: the action numbers, its geometry, the
// seven compressed tables, and the flat tables derived from them that the
// token loop is specialised on, all visible at compile time so that what
// depends on a start state known there folds into constants.
#ifndef FNRENUM_SCANNER_TABLES_H
#define FNRENUM_SCANNER_TABLES_H

#include <array>
#include <cstddef>
#include <cstdint>

// Action numbers: the rules run by yy_rule_action come first.
constexpr int action_last_rule = 5;
constexpr int action_default = 6;
constexpr int action_end_of_buffer = 7;
constexpr int action_end_of_file = 8;

// Automaton geometry.
constexpr int yy_state_count = 30;
constexpr int yy_class_count = 12;
constexpr int yy_first_template_state = 30;
constexpr int yy_dead_state = 29;
constexpr int yy_end_of_buffer_state = 7;
constexpr int yy_stop_base = 36;

template <typename T, size_t N>
using yy_table = std::array<T, N>;
template <typename T, size_t N>
using yy_state_table = std::array<std::array<T, N>, yy_state_count>;

// Byte classes and tables by state, as the compressed tables give them.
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

inline constexpr yy_table<int32_t, 256> yy_ec = make_byte_classes();

// By byte class: the meta class used along template rows.
inline constexpr yy_table<int32_t, yy_class_count> yy_meta = {0, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// By state (0 to 29): the action accepted there, 0 for none.
inline constexpr yy_table<int16_t, yy_state_count> yy_accept = {
    0, 0, 0, 0, 0, 4, 4, 7, 6, 6, 6, 5, 6, 4, 0, 0, 0, 4, 0, 1, 3, 0, 0, 0, 0, 0, 0, 0, 2, 0};

// By state (0 to 33; 30 and up are templates): row start and default state.
inline constexpr yy_table<int16_t, 34> yy_base = {0,  0, 2,  6,  10, 33, 32, 33, 36, 24, 28, 36,
                                                  27, 0, 12, 13, 17, 0,  11, 36, 36, 7,  8,  4,
                                                  2,  2, 1,  0,  36, 36, 23, 25, 0,  27};
inline constexpr yy_table<int16_t, 34> yy_def = {0,  30, 30, 30, 30, 31, 31, 29, 29, 29, 29, 29,
                                                 29, 32, 29, 29, 29, 32, 29, 29, 29, 29, 29, 29,
                                                 29, 29, 33, 33, 29, 0,  29, 29, 29, 29};

// By row start + byte class: the next state, and the state owning the entry.
inline constexpr yy_table<int16_t, 48> yy_nxt = {
    0, 17, 28, 28, 9,  10, 9,  10, 11, 26, 29, 12, 11, 25, 24, 12, 15, 23, 22, 19, 16, 21, 18, 20,
    8, 8,  13, 13, 27, 27, 16, 15, 14, 29, 11, 11, 7,  29, 29, 29, 29, 29, 29, 29, 29, 29, 29, 29};
inline constexpr yy_table<int16_t, 48> yy_chk = {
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

inline constexpr yy_state_table<uint8_t, yy_class_count> yy_next_state_by_class =
    make_class_transitions();

static constexpr yy_state_table<uint8_t, 256> make_byte_transitions() {
    yy_state_table<uint8_t, 256> t{};
    for (int s = 0; s < yy_state_count; ++s)
        for (int b = 0; b < 256; ++b)
            t[s][b] = yy_next_state_by_class[s][yy_ec[b]];
    return t;
}

inline constexpr yy_state_table<uint8_t, 256> yy_next_state = make_byte_transitions();

static constexpr yy_table<bool, yy_state_count> make_stop_states() {
    yy_table<bool, yy_state_count> t{};
    for (int s = 0; s < yy_state_count; ++s)
        t[s] = yy_base[s] == yy_stop_base;
    return t;
}

inline constexpr yy_table<bool, yy_state_count> yy_stop_state = make_stop_states();

// For every state, how many byte values lie outside a set of bytes, and when
// there are at most yy_max_run_stops of them, which: these end a run of bytes
// of the set, and so few can be searched for many bytes at a time.
constexpr int yy_max_run_stops = 4;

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

inline constexpr yy_state_table<bool, 256> yy_default_run_byte = make_default_runs();
inline constexpr yy_table<int, yy_state_count> yy_run_stop_count = count_stops(yy_default_run_byte);
inline constexpr yy_state_table<unsigned char, yy_max_run_stops> yy_run_stops =
    list_stops(yy_default_run_byte);

#endif
