// State and routines shared by the scanner's own files, by rule actions and by tests.
#ifndef FNRENUM_SCANNER_INTERNAL_H
#define FNRENUM_SCANNER_INTERNAL_H

#include "digit_run.h"
#include "echo.h"
#include "scanner.h"
#include "tables.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

struct yy_buffer_state {
    FILE *input_file;
    char *chars;
    char *pos;
    uint32_t size;
    int32_t n_read;
    int32_t owns_chars;
    int32_t interactive;
    int32_t at_line_start;
    int32_t line;
    int32_t column;
    int32_t may_refill;
    int32_t status;
};

constexpr int status_new = 0;
constexpr int status_normal = 1;
constexpr int status_eof_pending = 2;

constexpr int refill_continue = 0;
constexpr int refill_end_of_file = 1;
constexpr int refill_last_match = 2;

constexpr int default_buffer_size = 16384;
constexpr int max_read_size = 8192;
constexpr size_t buffer_stack_growth = 8;

// For every state and byte, the state the byte leads to where that state
// accepts the default rule and is no stop state, else 0: the byte is then a
// whole default-rule match when the byte after it leads from there to the
// dead state.
extern const yy_state_table<uint8_t, 256> yy_default_unless_followed;

// The states on cycles that neither accept nor stop, where a match attempt can
// run far without accepting; for each state, the bytes that lead back into it.
extern const yy_table<bool, yy_state_count> yy_loop_state;
extern const yy_state_table<bool, 256> yy_stay_byte;

// Likewise the run states, which lead back into themselves on all bytes but at
// most yy_max_run_stops: a match in one passes those bytes many at a time.
extern const yy_table<int, yy_state_count> yy_stay_stop_count;
extern const yy_state_table<unsigned char, yy_max_run_stops> yy_stay_stops;
extern const yy_table<bool, yy_state_count> yy_run_state;

// States that stay on the ten digits alone and are entered only on a digit: a
// match passes their digits many at a time and takes their value as it goes.
extern const yy_table<bool, yy_state_count> yy_digit_state;

// Scan state.
extern int yy_init;
extern int yy_start;
extern char *yy_c_buf_p;
extern char yy_hold_char;
extern int yy_last_accepting_state;
extern char *yy_last_accepting_cpos;
extern int yy_did_buffer_switch_on_eof;

// Buffer stack and the live count of the current buffer.
extern yy_buffer_state **yy_buffer_stack;
extern size_t yy_buffer_stack_top;
extern size_t yy_buffer_stack_max;
extern int yy_n_chars;

// Set by whatever may change the current buffer or its held text (loading a
// buffer, reading on, pushing back): the token loop clears it before a rule
// action and takes its view of the buffer afresh only when the action set it.
extern bool yy_buffer_changed;

inline yy_buffer_state *yy_current_buffer() {
    return yy_buffer_stack ? yy_buffer_stack[yy_buffer_stack_top] : nullptr;
}

int yy_get_previous_state();
int yy_try_NUL_trans(int state);

// Match attempts known to fail: for each loop state, the positions (offsets
// into the current buffer's array, from inclusive, to exclusive) from which no
// accepting state can be reached. An attempt that backs up from to, having
// last accepted in state at from, records what it passed; a refill that drops
// the first bytes of the array shifts the spans; anything else that moves or
// changes the held text, or changes the current buffer, forgets them.
// The matcher's inner loop stops in the states whose yy_match_exit is not
// exit_none: the stop states, the end-of-buffer state, the digit states, the
// run states, and the loop states that have a span; what it does there is
// told by the kind of exit.
enum yy_exit_kind : uint8_t { exit_none, exit_stop, exit_end_of_buffer, exit_digits, exit_loop };
extern ptrdiff_t yy_failed_from[yy_state_count];
extern ptrdiff_t yy_failed_to[yy_state_count];
extern yy_table<yy_exit_kind, yy_state_count> yy_match_exit;
void yy_remember_failure(int state, const char *from, const char *to);
void yy_shift_failures(ptrdiff_t dropped);
void yy_forget_failures_in(int state);
void yy_forget_failures();

void yy_init_buffer(yy_buffer_state *b, FILE *file);
void yy_load_buffer_state();
void yyensure_buffer_stack();
int yy_get_next_buffer();
[[noreturn]] void yy_fatal_error(const char *msg);
int yy_init_globals();

// For rule actions: the next input character (0 to 255, or -1 at the end of
// input), and pushing one back in front of the scan position.
int yyinput();
void yyunput(int c, char *text_start);

#endif
