// A plain model of the footnote filter, written rule by rule without tables,
// to check the scanner against.
#ifndef FNRENUM_TESTS_REFERENCE_MODEL_H
#define FNRENUM_TESTS_REFERENCE_MODEL_H

#include <string>

// The filter's whole output (echoed text, renumbered references, then the listing) for the input
// bytes.
std::string reference_filter(const std::string &input);

#endif
