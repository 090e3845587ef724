// The actions of the footnote rules, the only code that reads a match. Each
// action tells one consumer what happened, through these calls:
//
//   repeated(old_id)  asked first of a reference in the body: true when the
//       consumer has done all it does for it from what it kept of that old
//       number met before, which the registry then need not be asked for, as
//       a number met before changes nothing there
//   reference(old_id, new_id, is_new, digits)  a reference in the body, its
//       number registered (is_new: first met here); digits as written
//   too_large(digits, count)  a bracketed number too large for a footnote
//       number: its text has been echoed, and it stays text
//   section_opened()  the marker's line has been echoed and the section opened
//   definition(old_id, digits, text, length)  a definition's text, cut at its
//       first NUL: what the listing stores under the number (length may be 0)
//   empty_definition(old_id, digits)  the newline or the end of input came
//       right after a definition's number: nothing is stored
//   newline_dropped()  a newline of the section, which is not copied
//
// The filter's consumer prints and stores (rules.cpp); check mode's follows
// the scan without printing it (check.cpp). One consumer serves a whole run.
#ifndef FNRENUM_RULE_ACTIONS_H
#define FNRENUM_RULE_ACTIONS_H

#include "registry.h"
#include "rules.h"
#include "scanner/scanner.h"

#include <cstdint>
#include <cstring>
#include <new>

// The definition whose number rule 3 took, until its text or the end of its
// line: its digits as written, and whether it still waits for a text. Its old
// number is current_fn.
struct open_definition {
    int digits;
    bool awaiting_text;
};
extern open_definition definition_in_progress;

// translate_fn_id for a reference whose number is not in the direct table.
int32_t register_reference(int32_t old_id);

[[noreturn]] void fail_out_of_memory();

// The value of the "[digits]" match: taken as the engine read it when it
// passed all of the digits in one digit state, else read from the text.
inline bool match_number(int32_t &value) {
    if (yy_match_digits.from == 1 && yy_match_digits.to == yyleng - 1) {
        if (yy_match_digits.value > INT32_MAX) return false;
        value = static_cast<int32_t>(yy_match_digits.value);
        return true;
    }
    return bracketed_number(yytext, yyleng, value);
}

// translate_fn_id, through register_reference.
inline int32_t translate_reference(int32_t old_id) {
    auto i = static_cast<uint32_t>(old_id);
    if (i < fn_id_direct_limit && fn_id_direct[i] != 0) return fn_id_direct[i];
    return register_reference(old_id);
}

// The digits of the match between its brackets, as written.
inline int match_digits() { return yyleng - 2; }

template <class Consumer>
[[gnu::always_inline]] inline void renumber_reference(Consumer &c) {
    int32_t old_id;
    if (!match_number(old_id)) {
        yy_echo();
        c.too_large(yytext + 1, static_cast<size_t>(match_digits()));
        return;
    }
    if (c.repeated(old_id)) return;
    size_t known = footnote_id_count;
    int32_t new_id = translate_reference(old_id);
    c.reference(old_id, new_id, footnote_id_count != known, match_digits());
}

template <class Consumer>
void start_definition(Consumer &c) {
    int32_t old_id;
    if (!match_number(old_id)) {
        yy_echo();
        c.too_large(yytext + 1, static_cast<size_t>(match_digits()));
        return;
    }
    current_fn = old_id;
    definition_in_progress = {match_digits(), true};
    yy_begin(FN_TEXT);
}

// The listing holds a definition's text up to its first NUL.
template <class Consumer>
void take_definition_text(Consumer &c) {
    definition_in_progress.awaiting_text = false;
    c.definition(current_fn, definition_in_progress.digits, yytext, strlen(yytext));
}

// A definition still waiting for its text gets none: the newline or the end
// of input follows its number. Only rule 3 enters FN_TEXT, so a flag left by
// an earlier scan is never taken for this one's.
template <class Consumer>
void end_definition(Consumer &c) {
    if (!definition_in_progress.awaiting_text) return;
    definition_in_progress.awaiting_text = false;
    if (yy_start_condition() == FN_TEXT)
        c.empty_definition(current_fn, definition_in_progress.digits);
}

template <class Consumer>
inline int run_action(int rule, Consumer &c) {
    try {
        // References, the commonest, are told apart by one comparison.
        if (rule == 1) {
            renumber_reference(c);
            return 0;
        }
        switch (rule) {
        case 2:
            yy_echo();
            yy_begin(FN_LIST);
            c.section_opened();
            break;
        case 3: start_definition(c); break;
        case 4: take_definition_text(c); break;
        case 5:
            end_definition(c);
            yy_begin(FN_LIST);
            c.newline_dropped();
            break;
        }
    } catch (const std::bad_alloc &) {
        fail_out_of_memory();
    }
    return 0;
}

// Tells the consumer what the end of input ends: a definition waiting for its text.
template <class Consumer>
void end_of_input(Consumer &c) {
    try {
        end_definition(c);
    } catch (const std::bad_alloc &) {
        fail_out_of_memory();
    }
}

#endif
