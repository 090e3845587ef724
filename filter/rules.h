// What the footnote rules offer besides their actions (rule_actions.h).
#ifndef FNRENUM_RULES_H
#define FNRENUM_RULES_H

#include <cstdint>

// When set, called with each rule number before its action runs; references are then
// registered but not printed, and definitions are left to the observer.
extern void (*rule_observer)(int rule);

// The value of the digits inside a "[digits]" match; false when it does not
// fit a 32-bit signed number, in which case the match is ordinary text.
bool bracketed_number(const char *text, int length, int32_t &value);

#endif
