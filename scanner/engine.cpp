// The matching engine: longest match over the tables with backing up, the end
// of the data found through the NUL marks, and dispatch on the action number.
#include "internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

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

#if defined(__SSE2__)
// The bytes among sixteen that are one of the stop bytes, as a bit mask.
static inline unsigned stop_mask(__m128i v, const __m128i *stops, int count) {
    __m128i hit = _mm_cmpeq_epi8(v, stops[0]);
    for (int i = 1; i < count; ++i)
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, stops[i]));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

#if defined(__x86_64__)
// The bytes among 32 that are one of the stop bytes, as bytes of all ones.
[[gnu::target("avx2")]] static inline __m256i wide_stop_hits(__m256i v, const __m256i *stops,
                                                             int count) {
    __m256i hit = _mm256_cmpeq_epi8(v, stops[0]);
    for (int i = 1; i < count; ++i)
        hit = _mm256_or_si256(hit, _mm256_cmpeq_epi8(v, stops[i]));
    return hit;
}

// The same as a bit mask.
[[gnu::target("avx2")]] static inline uint32_t wide_stop_mask(__m256i v, const __m256i *stops,
                                                              int count) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(wide_stop_hits(v, stops, count)));
}

// Searches 32 bytes at a time, and past a first block without a stop byte 64
// at a time, on processors with 32-byte vectors; returns at the first stop
// byte or where fewer than 32 bytes are left before the limit.
template <int count>
[[gnu::target("avx2")]] static char *skip_wide_blocks(char *p, const char *limit,
                                                      const unsigned char *stop_bytes) {
    __m256i stops[count];
    for (int i = 0; i < count; ++i)
        stops[i] = _mm256_set1_epi8(static_cast<char>(stop_bytes[i]));
    if (limit - p < 32) return p;
    uint32_t first =
        wide_stop_mask(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)), stops, count);
    if (first) return p + __builtin_ctz(first);
    p += 32;
    while (limit - p >= 64) {
        __m256i low =
            wide_stop_hits(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)), stops, count);
        __m256i high = wide_stop_hits(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32)),
                                      stops, count);
        __m256i any = _mm256_or_si256(low, high);
        if (!_mm256_testz_si256(any, any)) {
            uint64_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
                            uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(high))} << 32;
            return p + __builtin_ctzll(mask);
        }
        p += 64;
    }
    if (limit - p >= 32) {
        uint32_t last =
            wide_stop_mask(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)), stops, count);
        if (last) return p + __builtin_ctz(last);
        p += 32;
    }
    return p;
}

// Asked of the processor directly, with three questions: a full survey of its
// features asks dozens, and each costs microseconds under a hypervisor.
static bool has_wide_vectors() {
    unsigned eax, ebx, ecx, edx;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid(1, eax, ebx, ecx, edx);
    if (!(ecx & bit_OSXSAVE) || !(ecx & bit_AVX)) return false;
    // The system must save the vector registers' upper halves on a switch.
    unsigned saved_low, saved_high;
    __asm__("xgetbv" : "=a"(saved_low), "=d"(saved_high) : "c"(0));
    if ((saved_low & 6) != 6) return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return ebx & bit_AVX2;
}

bool yy_wide_vectors = has_wide_vectors();
#endif

// Searches 32 bytes at a time while the loads stay before the limit, with
// 32-byte vectors where the processor has them; returns where the search must
// go on byte by byte.
template <int count>
static char *skip_run_blocks(char *p, const char *limit, const unsigned char *stop_bytes) {
#if defined(__x86_64__)
    if (yy_wide_vectors) return skip_wide_blocks<count>(p, limit, stop_bytes);
#endif
    __m128i stops[count];
    for (int i = 0; i < count; ++i)
        stops[i] = _mm_set1_epi8(static_cast<char>(stop_bytes[i]));
    while (limit - p >= 32) {
        __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
        unsigned mask = stop_mask(low, stops, count) | stop_mask(high, stops, count) << 16;
        if (mask) return p + __builtin_ctz(mask);
        p += 32;
    }
    return p;
}
#endif

// Where the data of the current buffer ends, so that a NUL byte before it is
// known for a byte of the input; null while the buffer has not met its first
// end of buffer (status_new), whose action first takes the buffer's count.
static const char *data_end() {
    const yy_buffer_state *b = yy_current_buffer();
    return b->status == status_new ? nullptr : b->chars + yy_n_chars;
}

// The first byte at or after p that is not in the run: many bytes are tested
// at a time where at most yy_max_run_stops byte values end it. A NUL byte of
// the input counts as a byte of class 1: where those stay in the run, the run
// goes on over it and ends at the end of the data instead.
static char *run_end(char *p, const yy_table<bool, 256> &in_run, int stop_count,
                     const unsigned char *stop_bytes) {
    const char *end = in_run[1] ? data_end() : nullptr;
#if defined(__SSE2__)
    const char *limit = end ? end : yy_current_buffer()->chars + yy_n_chars + 2;
    if (end && stop_count <= yy_max_run_stops) {
        // The NUL byte comes first among the stop bytes.
        ++stop_bytes;
        --stop_count;
        if (!stop_count && p < end) p = const_cast<char *>(end);
    }
    switch (stop_count) {
    case 1: p = skip_run_blocks<1>(p, limit, stop_bytes); break;
    case 2: p = skip_run_blocks<2>(p, limit, stop_bytes); break;
    case 3: p = skip_run_blocks<3>(p, limit, stop_bytes); break;
    case 4: p = skip_run_blocks<4>(p, limit, stop_bytes); break;
    }
    // The search stops short of the last 32 bytes only at a stop byte, which
    // is not in the run.
    if (stop_count <= yy_max_run_stops && limit - p >= 32) return p;
#else
    (void)stop_count;
    (void)stop_bytes;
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

// The first byte at or after p that does not form a default-rule match of its own.
static char *default_run_end(char *p) {
    return run_end(p, yy_default_run_byte[yy_start], yy_run_stop_count[yy_start],
                   yy_run_stops[yy_start].data());
}

// Runs up to this long are moved as one block of this many bytes.
constexpr size_t short_run = 32;

// A run that the stream's buffer has no room for, or that the stream must
// see, goes through the stream.
[[gnu::noinline]] static char *write_run(char *cp, size_t n) {
    fwrite_unlocked(cp, n, 1, yyout);
    return cp + n;
}

// Bytes that each make a whole default-rule match are echoed together.
// The first byte was just written back in place of the held one: it is read
// on its own, and the search starts after it, since a wide load over a byte
// still being stored waits for the store.
static char *echo_default_run(char *cp) {
    auto first = static_cast<unsigned char>(*cp);
    if (first && !yy_default_run_byte[yy_start][first]) return cp;
    char *end = default_run_end(first ? cp + 1 : cp);
    if (end == cp) return end;
    auto n = static_cast<size_t>(end - cp);
    // A short run, the commonest between references, is moved whole where the
    // buffer's data and marks and the stream's room reach that far: no branch
    // on its length, which varies from run to run.
    char *room = yy_stream_room(yyout, short_run + 1);
    if (!room) return write_run(cp, n);
    *room = static_cast<char>(first);
    if (n <= short_run + 1 &&
        yy_current_buffer()->chars + yy_n_chars + 2 - (cp + 1) >= static_cast<ptrdiff_t>(short_run))
        memcpy(room + 1, cp + 1, short_run);
    else if (yy_stream_room(yyout, n))
        yy_copy(room + 1, cp + 1, n - 1);
    else
        return write_run(cp, n);
    yy_stream_commit(yyout, room + n);
    return end;
}

// Where the state is known at a NUL within the token, so that the refill or
// the NUL byte that follows does not have yy_get_previous_state rescan what
// was just passed. The last accepting pair lies within the token: no loop or
// run state is reached before an accepting one.
static void resume_at(int state, const char *p, const char *token_start) {
    resume_length = p - token_start;
    resume_state = state;
    resume_accepting_state = yy_last_accepting_state;
    resume_accepting_offset = yy_last_accepting_cpos - token_start;
}

// In a digit state at p, just past the digit that led into it, the digits are
// read on to the first other byte: their value is added to that of the digits
// just before, where the match passed them in this state, or begun afresh.
static char *pass_digits(char *p, const char *token_start, yy_digit_span &digits) {
    ptrdiff_t entered = p - 1 - token_start;
    if (digits.to != entered) {
        digits.from = entered;
        digits.value = 0;
    }
    digits.value = yy_add_digit(digits.value, p[-1]);
    p = yy_read_digits(p, yy_current_buffer()->chars + yy_n_chars + 2, digits.value);
    digits.to = p - token_start;
    return p;
}

// A match in a run state passes the bytes that stay in it many at a time, and
// one in a digit state its digits; in a loop state with attempts known to
// fail it stops at their positions (false). Past such a span, one wholly
// behind the token is of no more use.
static bool pass_loop(int state, char *&cp, const char *token_start, yy_digit_span &digits) {
    const char *chars = yy_current_buffer()->chars;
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
        if (yy_run_state[state])
            p = run_end(p, stays, yy_stay_stop_count[state], yy_stay_stops[state].data());
        else if (yy_digit_state[state])
            p = pass_digits(p, token_start, digits);
    }
    if (!*p) resume_at(state, p, token_start);
    cp = p;
    return true;
}

// Runs the automaton from the state until it enters a stop state, the
// end-of-buffer state, or a loop state with attempts known to fail; at least
// one byte is read, and before is the state that read the last one. There is
// no bounds test: the NUL marks end every buffer.
static int match(int start, char *&cp, int &before) {
    int accepting_state = yy_last_accepting_state;
    char *accepting_cpos = yy_last_accepting_cpos;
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
    } while (!yy_match_stops[state]);
    yy_last_accepting_state = accepting_state;
    yy_last_accepting_cpos = accepting_cpos;
    cp = p;
    before = static_cast<int>(previous);
    return static_cast<int>(state);
}

// The match read a NUL byte. One of the input is matched on the spot as a byte
// of class 1 (true); the end mark, or a NUL of a buffer that has not met its
// end yet, ends the match in the end-of-buffer state, whose action refills or
// takes the NUL as the input's.
static bool pass_NUL(int &state, int before, const char *cp) {
    const char *end = data_end();
    if (end && cp <= end) {
        state = yy_next_state_by_class[before][1];
        return true;
    }
    yy_last_accepting_state = state;
    yy_last_accepting_cpos = const_cast<char *>(cp);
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

extern "C" int yylex(void) {
    if (!yy_init) set_up();
    int state;
    int before;
    int action;
    char *cp;
    char *token_start;
    yy_digit_span digits;
    for (;;) {
        cp = yy_c_buf_p;
        *cp = yy_hold_char;
        resume_length = 0;
        digits.to = -1;
        cp = echo_default_run(cp);
        token_start = cp;
        state = yy_start;
    match:
        state = match(state, cp, before);
        if (state == yy_end_of_buffer_state && !pass_NUL(state, before, cp)) goto choose;
        if (!yy_stop_state[state]) {
            if (!yy_match_stops[state] || pass_loop(state, cp, token_start, digits)) goto match;
            state = yy_dead_state;
        }
    choose:
        action = yy_accept[state];
        if (!action) {
            // A tail shorter than the count of states passes no state twice, so
            // it holds no cycle and costs little to walk again: only longer
            // ones are worth remembering.
            if (yy_accept[yy_last_accepting_state] != action_end_of_buffer &&
                cp - yy_last_accepting_cpos >= yy_state_count)
                yy_remember_failure(yy_last_accepting_state, yy_last_accepting_cpos, cp);
            cp = yy_last_accepting_cpos;
            state = yy_last_accepting_state;
            action = yy_accept[state];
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
            yy_match_digits = digits;
            if (int result = yy_rule_action(action)) return result;
            break;
        // The default rule's match is always one byte.
        case action_default: putc_unlocked(*yytext, yyout); break;
        case action_end_of_buffer:
            switch (end_of_buffer(state, cp, token_start, action)) {
            case resume_match: goto match;
            case resume_choose: goto choose;
            case resume_dispatch: goto dispatch;
            case resume_next_token: continue;
            }
            break;
        case action_end_of_file:
        case action_end_of_file + 1:
        case action_end_of_file + 2: return 0;
        default: yy_fatal_error("fatal scanner internal error--no action found");
        }
    }
}
