// Check mode: the filter's scan of a text, followed rule by rule, reporting
// what a writer would want to know about its footnotes.
#ifndef FNRENUM_CHECK_H
#define FNRENUM_CHECK_H

#include <cstdio>

// Scans in with the filter's scanner and rules, printing nothing of the
// text, and writes each diagnostic to report as "NAME:LINE: message", in
// input order. Returns 1 when anything was reported, else 0. The scanner and
// the footnote registry start afresh and are left torn down.
int check_stream(const char *name, FILE *in, FILE *report);

#endif
