// A plain model of the footnote filter, written rule by rule without tables,
// to check the scanner against.
#ifndef FNRENUM_TESTS_REFERENCE_MODEL_H
#define FNRENUM_TESTS_REFERENCE_MODEL_H

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// The filter's whole output (echoed text, renumbered references, then the listing) for the input
// bytes.
std::string reference_filter(const std::string &input);

// Each token of the input in scanning order: the rule that took it, where it
// starts and its text.
void reference_tokens(
    const std::string &input,
    const std::function<void(int rule, size_t pos, std::string_view text)> &token);

// The check's report for the input, named name, worked out from the tokens
// and the filter's listing by the plain definitions of its six findings.
std::string reference_check(const std::string &name, const std::string &input);

#endif
