// The actions of the footnote rules, run by the scanner for each match.
#include "rules.h"

#include "output.h"
#include "registry.h"
#include "scanner/scanner.h"

#include <cstdlib>
#include <new>

void (*rule_observer)(int rule);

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

// The value of the "[digits]" match: taken as the engine read it when it
// passed all of the digits in one digit state, else read from the text.
static inline bool match_number(int32_t &value) {
    if (yy_match_digits.from == 1 && yy_match_digits.to == yyleng - 1) {
        if (yy_match_digits.value > INT32_MAX) return false;
        value = static_cast<int32_t>(yy_match_digits.value);
        return true;
    }
    return bracketed_number(yytext, yyleng, value);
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

// register_fn_id, for a reference: with many numbers hashed, the slot of the
// next reference is fetched first, so that its lookup does not wait on memory.
[[gnu::noinline]] static int32_t register_reference(int32_t old_id) {
    if (fn_id_hashed_count >= fn_id_prefetch_from) prefetch_next_reference();
    return register_fn_id(old_id);
}

// translate_fn_id, through register_reference.
static inline int32_t translate_reference(int32_t old_id) {
    auto i = static_cast<uint32_t>(old_id);
    if (i < fn_id_direct_limit && fn_id_direct[i] != 0) return fn_id_direct[i];
    return register_reference(old_id);
}

[[gnu::always_inline]] static inline void renumber_reference(bool print) {
    int32_t old_id;
    if (!match_number(old_id))
        yy_echo();
    else if (print)
        print_fn_number(translate_reference(old_id));
    else
        translate_reference(old_id);
}

static void start_definition() {
    int32_t old_id;
    if (!match_number(old_id)) {
        yy_echo();
        return;
    }
    current_fn = old_id;
    yy_begin(FN_TEXT);
}

[[noreturn]] static void fail_out_of_memory() {
    fputs("fnrenum: out of memory\n", stderr);
    exit(2);
}

// The actions; references are printed and definitions stored unless an
// observer follows the scan.
static inline int run_action(int rule, bool print) {
    try {
        // References, the commonest, are told apart by one comparison.
        if (rule == 1) {
            renumber_reference(print);
            return 0;
        }
        switch (rule) {
        case 2:
            yy_echo();
            yy_begin(FN_LIST);
            break;
        case 3: start_definition(); break;
        case 4:
            if (print) define_footnote(yytext);
            break;
        case 5: yy_begin(FN_LIST); break;
        }
    } catch (const std::bad_alloc &) {
        fail_out_of_memory();
    }
    return 0;
}

// Kept apart, so that the filter's own path only tests for an observer.
[[gnu::noinline, gnu::cold]] static int observe_action(int rule) {
    try {
        rule_observer(rule);
    } catch (const std::bad_alloc &) {
        fail_out_of_memory();
    }
    return run_action(rule, false);
}

int yy_rule_action(int rule) {
    if (rule_observer) return observe_action(rule);
    return run_action(rule, true);
}
