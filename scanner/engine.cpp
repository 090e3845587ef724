// The matching engine: longest match over the tables with backing up, the end
// of the data found through the NUL marks, and dispatch on the action number.
#include "internal.h"

#include "run_search.h"

int yy_init;
int yy_start;
char *yy_c_buf_p;
char yy_hold_char;
int yy_last_accepting_state;
char *yy_last_accepting_cpos;
int yy_did_buffer_switch_on_eof;
yy_digit_span yy_match_digits;

// Where yy_get_previous_state stopped within the current token, so that a
// token spanning many refills or NUL bytes is not rescanned from its start
// each time. A length of 0 means nothing is remembered.
static ptrdiff_t resume_length;
static int resume_state;
static int resume_accepting_state;
static ptrdiff_t resume_accepting_offset;

// How the token loop goes on after an end of buffer.
enum resume_step { resume_match, resume_choose, resume_dispatch, resume_next_token };

static void set_up() {
    yy_init = 1;
    if (!yy_start) yy_start = 1;
    if (!yyin) yyin = stdin;
    if (!yyout) yyout = stdout;
    if (!yy_current_buffer()) {
        yyensure_buffer_stack();
        yy_buffer_stack[yy_buffer_stack_top] = yy_create_buffer(yyin, default_buffer_size);
    }
    yy_load_buffer_state();
}

// The current buffer as the token loop reads it: its array, the end of its
// data where a NUL byte before it is known for a byte of the input (null
// while the buffer has not met its first end of buffer, whose action first
// takes the buffer's count), and the end of the two marks after the data,
// before which every byte may be read. Taken afresh after anything that may
// change the buffer: an action, or an end of buffer.
struct scan_view {
    char *chars;
    const char *data_end;
    const char *marks_end;
};

static inline scan_view current_view() {
    // The token loop always has a current buffer.
    const yy_buffer_state *b = yy_buffer_stack[yy_buffer_stack_top];
    char *data_end = b->chars + yy_n_chars;
    return {b->chars, b->status == status_new ? nullptr : data_end, data_end + 2};
}

// The first byte at or after p that is not in the run: many bytes are tested
// at a time where at most yy_max_run_stops byte values end it. A NUL byte of
// the input counts as a byte of class 1: where those stay in the run, the run
// goes on over it and ends at the end of the data instead. near is set when
// the end lies within the 32 bytes from p, all of which may be read.
static inline char *run_end(char *p, const yy_table<bool, 256> &in_run,
                            const yy_stop_vectors &stop_vectors, int stop_count,
                            const scan_view &view, bool &near) {
    const char *end = in_run[1] ? view.data_end : nullptr;
    near = false;
#if defined(__SSE2__)
    if (stop_count <= yy_max_run_stops) {
        const char *limit = end ? end : view.marks_end;
        yy_stop_bytes stops = stop_vectors.bytes;
        if (end) {
            // The NUL byte comes first among the stop bytes.
            ++stops;
            --stop_count;
            if (!stop_count && p < end) p = const_cast<char *>(end);
        }
        if (limit - p >= 32) {
            // Most runs between references end in their first block.
            if (uint32_t hits = yy_stops_in_first_block(p, stops, stop_count)) {
                near = true;
                return p + __builtin_ctz(hits);
            }
            p = yy_search_after_first_block(p + 32, limit, stops, stop_count);
            // The search stops short of the last 32 bytes only at a stop byte,
            // which is not in the run.
            if (limit - p >= 32) return p;
        }
    }
#else
    (void)stop_vectors;
    (void)stop_count;
#endif
    if (end) {
        while (p < end && (in_run[static_cast<unsigned char>(*p)] || !*p))
            ++p;
        return p;
    }
    while (in_run[static_cast<unsigned char>(*p)])
        ++p;
    return p;
}

// Whether the byte at p is a whole default-rule match because the byte after
// it leads to the dead state.
static inline bool default_unless_followed(int start, const char *p) {
    int next = yy_default_unless_followed[start][static_cast<unsigned char>(*p)];
    return next && yy_next_state[next][static_cast<unsigned char>(p[1])] == yy_dead_state;
}

// Past such bytes from p on, and past the runs of default-rule bytes after
// them; they are echoed together.
[[gnu::noinline]] static char *echo_defaults_unless_followed(char *p) {
    int start = yy_start;
    if (!default_unless_followed(start, p)) return p;
    const scan_view view = current_view();
    const auto &in_run = yy_default_run_byte[start];
    const auto &unless_followed = yy_default_unless_followed[start];
    char *from = p;
    do {
        // Each byte after such a byte is read once, for both tests.
        auto byte = static_cast<unsigned char>(*p);
        for (int next; (next = unless_followed[byte]);) {
            auto after = static_cast<unsigned char>(p[1]);
            if (yy_next_state[next][after] != yy_dead_state) break;
            ++p;
            byte = after;
        }
        if (!in_run[byte]) break;
        bool near;
        p = run_end(p, in_run, yy_default_run_vectors[start], yy_run_stop_count[start], view, near);
    } while (unless_followed[static_cast<unsigned char>(*p)]);
    yy_echo_run(yyout, *from, from, static_cast<size_t>(p - from), view.marks_end);
    return p;
}

// Bytes that each make a whole default-rule match are echoed together.
// The first byte was just written back in place of the held one: it is read
// on its own, and the search starts after it, since a wide load over a byte
// still being stored waits for the store. With the start state known at
// compile time, its run's bytes and stops are constants.
[[gnu::always_inline]] static inline char *echo_default_run(int start, char *cp,
                                                            const scan_view &view) {
    const auto &in_run = yy_default_run_byte[start];
    auto first = static_cast<unsigned char>(*cp);
    if (first && !in_run[first]) return cp;
    bool near;
    char *end = run_end(first ? cp + 1 : cp, in_run, yy_default_run_vectors[start],
                        yy_run_stop_count[start], view, near);
    auto n = static_cast<size_t>(end - cp);
    if (near && first) {
        // The 32 bytes after the first were searched, so they may be read.
        yy_echo_short(yyout, static_cast<char>(first), cp, n);
    } else if (n) {
        yy_echo_run(yyout, static_cast<char>(first), cp, n, view.marks_end);
    }
    return end;
}

// The same for a start state that no start condition begins.
[[gnu::noinline]] static char *echo_default_run_from(int start, char *cp, const scan_view &view) {
    return echo_default_run(start, cp, view);
}

// Where the state is known at a NUL within the token, so that the refill or
// the NUL byte that follows does not have yy_get_previous_state rescan what
// was just passed. The last accepting pair lies within the token: no loop or
// run state is reached before an accepting one.
static void resume_at(int state, const char *p, const char *token_start, int accepting_state,
                      const char *accepting_cpos) {
    resume_length = p - token_start;
    resume_state = state;
    resume_accepting_state = accepting_state;
    resume_accepting_offset = accepting_cpos - token_start;
}

// In a digit state at p, just past the digit that led into it, the digits
// from that one on are read to the first other byte: their value is added to
// that of the digits just before, where the match passed them in this state
// (the digit that led in is then the first after a refill), or begun afresh.
static inline char *pass_digits(char *p, const char *token_start, yy_digit_span &digits,
                                const scan_view &view) {
    ptrdiff_t entered = p - 1 - token_start;
    if (digits.to != entered) {
        digits.from = entered;
        p = yy_read_new_digits(p - 1, view.marks_end, digits.value);
    } else {
        p = yy_read_digits(p - 1, view.marks_end, digits.value);
    }
    digits.to = p - token_start;
    return p;
}

// A match in a run state passes the bytes that stay in it many at a time, and
// one in a digit state its digits; in a loop state with attempts known to
// fail it stops at their positions (false). Past such a span, one wholly
// behind the token is of no more use.
// The accepting pair is the one the match has passed so far.
static inline bool pass_loop(int state, char *&cp, const char *token_start, yy_digit_span &digits,
                             const scan_view &view, int accepting_state,
                             const char *accepting_cpos) {
    const char *chars = view.chars;
    const auto &stays = yy_stay_byte[state];
    char *p = cp;
    ptrdiff_t at = p - chars;
    if (at < yy_failed_from[state]) {
        const char *failed = chars + yy_failed_from[state];
        while (p < failed && stays[static_cast<unsigned char>(*p)])
            ++p;
        if (p == failed) return false;
    } else if (at < yy_failed_to[state]) {
        return false;
    } else {
        if (yy_failed_to[state] && yy_failed_to[state] <= token_start - chars)
            yy_forget_failures_in(state);
        bool near;
        if (yy_run_state[state])
            p = run_end(p, stays, yy_stay_vectors[state], yy_stay_stop_count[state], view, near);
        else if (yy_digit_state[state])
            p = pass_digits(p, token_start, digits, view);
    }
    if (!*p) resume_at(state, p, token_start, accepting_state, accepting_cpos);
    cp = p;
    return true;
}

// Runs the automaton from the state until it enters a state where the match
// loop stops (yy_match_exit: a stop state, the end-of-buffer state, a digit
// or run state, a loop state with attempts known to fail); at least one byte
// is read, and before is the state that read the last one. The accepting pair
// is updated as the match passes accepting states. There is no bounds test:
// the NUL marks end every buffer.
static inline int match(int start, char *&cp, int &before, int &accepting_state,
                        char *&accepting_cpos) {
    char *p = cp;
    size_t state = static_cast<size_t>(start);
    size_t previous;
    do {
        if (yy_accept[state]) {
            accepting_state = static_cast<int>(state);
            accepting_cpos = p;
        }
        previous = state;
        state = yy_next_state[state][static_cast<unsigned char>(*p)];
        ++p;
    } while (yy_match_exit[state] == exit_none);
    cp = p;
    before = static_cast<int>(previous);
    return static_cast<int>(state);
}

// The match read a NUL byte. One of the input is matched on the spot as a byte
// of class 1 (true); the end mark, or a NUL of a buffer that has not met its
// end yet, ends the match in the end-of-buffer state, whose action refills or
// takes the NUL as the input's.
static inline bool pass_NUL(int &state, int before, char *cp, const scan_view &view,
                            int &accepting_state, char *&accepting_cpos) {
    if (view.data_end && cp <= view.data_end) {
        state = yy_next_state_by_class[before][1];
        return true;
    }
    accepting_state = state;
    accepting_cpos = cp;
    return false;
}

int yy_get_previous_state() {
    int state = yy_start;
    char *q = yytext;
    if (resume_length > 0 && resume_length <= yy_c_buf_p - yytext) {
        state = resume_state;
        q = yytext + resume_length;
        if (resume_accepting_offset >= 0) {
            yy_last_accepting_state = resume_accepting_state;
            yy_last_accepting_cpos = yytext + resume_accepting_offset;
        }
    } else {
        resume_accepting_offset = -1;
    }
    for (; q < yy_c_buf_p; ++q) {
        int cls = *q ? yy_ec[static_cast<unsigned char>(*q)] : 1;
        if (yy_accept[state]) {
            yy_last_accepting_state = state;
            yy_last_accepting_cpos = q;
            resume_accepting_state = state;
            resume_accepting_offset = q - yytext;
        }
        state = yy_next_state_by_class[state][cls];
    }
    resume_length = yy_c_buf_p - yytext;
    resume_state = state;
    return state;
}

int yy_try_NUL_trans(int state) {
    if (yy_accept[state]) {
        yy_last_accepting_state = state;
        yy_last_accepting_cpos = yy_c_buf_p;
    }
    int next = yy_next_state_by_class[state][1];
    return next == yy_dead_state ? 0 : next;
}

// The match ended on a NUL: either a NUL byte of the input, to be matched as
// an ordinary byte, or the end of the data, which asks for a refill.
static resume_step end_of_buffer(int &state, char *&cp, char *&token_start, int &action) {
    ptrdiff_t matched = cp - yytext - 1;
    *cp = yy_hold_char;
    yy_buffer_state *b = yy_current_buffer();
    if (b->status == status_new) {
        yy_n_chars = b->n_read;
        b->input_file = yyin;
        b->status = status_normal;
    }

    if (yy_c_buf_p <= b->chars + yy_n_chars) {
        yy_c_buf_p = yytext + matched;
        state = yy_get_previous_state();
        int next = yy_try_NUL_trans(state);
        token_start = yytext;
        if (!next) {
            cp = yy_c_buf_p;
            return resume_choose;
        }
        cp = ++yy_c_buf_p;
        state = next;
        return resume_match;
    }

    ptrdiff_t held_from = yytext - b->chars;
    int refill = yy_get_next_buffer();
    if (refill != refill_end_of_file)
        yy_shift_failures(held_from - (yytext - yy_current_buffer()->chars));
    switch (refill) {
    case refill_continue:
        yy_c_buf_p = yytext + matched;
        state = yy_get_previous_state();
        cp = yy_c_buf_p;
        token_start = yytext;
        return resume_match;
    case refill_last_match:
        yy_c_buf_p = yy_current_buffer()->chars + yy_n_chars;
        state = yy_get_previous_state();
        cp = yy_c_buf_p;
        token_start = yytext;
        return resume_choose;
    default:
        // Back on the end mark, so that a buffer yywrap sets aside keeps a
        // position inside its array.
        yy_c_buf_p = yytext;
        yy_did_buffer_switch_on_eof = 0;
        if (yywrap()) {
            yy_c_buf_p = yytext;
            action = action_end_of_file + (yy_start - 1) / 2;
            return resume_dispatch;
        }
        if (!yy_did_buffer_switch_on_eof) yyrestart(yyin);
        return resume_next_token;
    }
}

// The token loop keeps the scan position, the token's start, the accepting
// pair and the current buffer's view in its own variables. The globals that an
// action, the refill or the interface reads are written before each rule
// action and each end of buffer, and read back after them; the accepting
// pair, which only the refill's routines read, around an end of buffer alone;
// the view after an action only when the action may have changed the buffer.
// The default rule's one byte is echoed by the engine itself, which leaves
// them alone, as it does for a run of such bytes. The digits of the match go
// into yy_match_digits as they are read.
extern "C" int yylex(void) {
    if (!yy_init) set_up();
    int state;
    int before;
    int action;
    char *cp;
    char *token_start;
    yy_digit_span &digits = yy_match_digits;
    scan_view view;
    int accepting_state = yy_last_accepting_state;
    char *accepting_cpos = yy_last_accepting_cpos;
    for (;;) {
        cp = yy_c_buf_p;
        *cp = yy_hold_char;
        view = current_view();
    next_token:
        resume_length = 0;
        digits.to = -1;
        switch (yy_start) {
        case 1 + 2 * INITIAL: cp = echo_default_run(1 + 2 * INITIAL, cp, view); break;
        case 1 + 2 * FN_LIST: cp = echo_default_run(1 + 2 * FN_LIST, cp, view); break;
        case 1 + 2 * FN_TEXT: cp = echo_default_run(1 + 2 * FN_TEXT, cp, view); break;
        default: cp = echo_default_run_from(yy_start, cp, view); break;
        }
        token_start = cp;
        state = yy_start;
    match:
        state = match(state, cp, before, accepting_state, accepting_cpos);
    exit:
        // The commonest exits first: a stop state, then a digit state.
        if (yy_match_exit[state] == exit_stop) goto choose;
        switch (yy_match_exit[state]) {
        case exit_none: goto match;
        case exit_stop: break;
        case exit_end_of_buffer:
            if (pass_NUL(state, before, cp, view, accepting_state, accepting_cpos)) goto exit;
            break;
        case exit_digits:
            cp = pass_digits(cp, token_start, digits, view);
            if (!*cp) resume_at(state, cp, token_start, accepting_state, accepting_cpos);
            goto match;
        case exit_loop:
            if (pass_loop(state, cp, token_start, digits, view, accepting_state, accepting_cpos))
                goto match;
            state = yy_dead_state;
            break;
        }
    choose:
        action = yy_accept[state];
        if (!action) {
            // A tail shorter than the count of states passes no state twice, so
            // it holds no cycle and costs little to walk again: only longer
            // ones are worth remembering.
            if (yy_accept[accepting_state] != action_end_of_buffer &&
                cp - accepting_cpos >= yy_state_count)
                yy_remember_failure(accepting_state, accepting_cpos, cp);
            cp = accepting_cpos;
            state = accepting_state;
            action = yy_accept[state];
        }
        // The default rule's match is always one byte, and the next token
        // starts right after it.
        if (action == action_default) {
            putc_unlocked(*token_start, yyout);
            // A byte that backing up left a match of its own is often one of
            // many (a row of «[»): those are passed without a match attempt.
            if (yy_default_unless_followed[yy_start][static_cast<unsigned char>(*cp)])
                cp = echo_defaults_unless_followed(cp);
            goto next_token;
        }
        yytext = token_start;
        yyleng = static_cast<int>(cp - token_start);
        yy_hold_char = *cp;
        *cp = '\0';
        yy_c_buf_p = cp;
    dispatch:
        switch (action) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
            yy_buffer_changed = false;
            if (int result = yy_rule_action(action)) return result;
            cp = yy_c_buf_p;
            *cp = yy_hold_char;
            if (yy_buffer_changed) view = current_view();
            goto next_token;
        case action_end_of_buffer: {
            // The refill and the routines that rescan the token read and
            // update the accepting pair.
            yy_last_accepting_state = accepting_state;
            yy_last_accepting_cpos = accepting_cpos;
            resume_step step = end_of_buffer(state, cp, token_start, action);
            if (step == resume_dispatch) goto dispatch;
            if (step == resume_next_token) continue;
            view = current_view();
            accepting_state = yy_last_accepting_state;
            accepting_cpos = yy_last_accepting_cpos;
            if (step == resume_match) goto match;
            goto choose;
        }
        case action_end_of_file:
        case action_end_of_file + 1:
        case action_end_of_file + 2: return 0;
        default: yy_fatal_error("fatal scanner internal error--no action found");
        }
    }
}
