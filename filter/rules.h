// What the footnote rules offer besides their actions (rule_actions.h).
#ifndef FNRENUM_RULES_H
#define FNRENUM_RULES_H

#include <cstdint>

// The word that opens the footnote section, and with the rest of its line
// makes rule 2's match; the scanner's tables spell it too.
constexpr char footnote_marker[] = "@footnote";

// When set, the scanner's rule actions run through it instead of the
// filter's: a mode that consumes the rules' events (rule_actions.h) in a way
// of its own sets it for its run, and clears it after.
extern int (*scan_actions)(int rule);

// The value of the digits inside a "[digits]" match; false when it does not
// fit a 32-bit signed number, in which case the match is ordinary text.
bool bracketed_number(const char *text, int length, int32_t &value);

#endif
