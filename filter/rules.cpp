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

static void renumber_reference(bool print) {
    int32_t old_id;
    if (!bracketed_number(yytext, yyleng, old_id))
        yy_echo();
    else if (print)
        print_fn_number(translate_fn_id(old_id));
    else
        translate_fn_id(old_id);
}

static void start_definition() {
    int32_t old_id;
    if (!bracketed_number(yytext, yyleng, old_id)) {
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
        switch (rule) {
        case 1: renumber_reference(print); break;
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
