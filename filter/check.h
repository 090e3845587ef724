// Check mode: the filter's scan of a text, followed rule by rule, reporting
// what a writer would want to know about its footnotes.
#ifndef FNRENUM_CHECK_H
#define FNRENUM_CHECK_H

#include <cstddef>
#include <cstdio>

// The report goes out, and echoed text reaches the count of its lines, a
// block of this many bytes at a time.
constexpr size_t report_block = size_t{1} << 16;
constexpr size_t echoed_block = size_t{1} << 16;

// Numbers that the body does not use are kept in ranges of 2^range_bits
// numbers, each a sorted list while it holds at most most_listed of them, a
// bitmap of two bits a number after.
constexpr int range_bits = 16;
constexpr size_t bitmap_words = (size_t{1} << range_bits) * 2 / 32;
constexpr size_t most_listed = bitmap_words / 4; // a list's inserts move at most 4 KB

// Once this many numbers too large are kept in their set, more than the
// nearest cache holds, a number of up to 37 digits not above all before it
// and written in at most most_held_back characters is held back while its
// slot is fetched, and looked up when pipeline_depth more are held, in
// input order.
constexpr size_t held_back_from = size_t{1} << 12;
constexpr size_t pipeline_depth = 16;
constexpr size_t most_held_back = 48;

// Scans in with the filter's scanner and rules, printing nothing of the
// text, and writes each diagnostic to report as "NAME:LINE: message", in
// input order. Returns 1 when anything was reported, else 0. The scanner and
// the footnote registry start afresh and are left torn down.
int check_stream(const char *name, FILE *in, FILE *report);

#endif
