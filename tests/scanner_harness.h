// Scaffolding for the test programs that run the scanner with rule actions
// and an end-of-input hook of their own: the output capture, the tracking of
// the scanner's memory, the hooks and a fixture that checks for leaks. A
// program linking scanner_harness.cpp gets its yyalloc, yyrealloc, yyfree,
// yy_rule_action and yywrap, so it defines none of them.
#ifndef FNRENUM_TESTS_SCANNER_HARNESS_H
#define FNRENUM_TESTS_SCANNER_HARNESS_H

#include "scanner/internal.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <set>
#include <string>

// Every block the scanner holds, so that a test sees what it allocates and
// frees, and a free of memory it never allocated fails the test.
extern std::set<void *> scanner_blocks;
// How many non-null pointers the scanner has handed to yyfree.
extern size_t scanner_frees;

// Captures what the scanner writes to yyout.
class Output {
  public:
    Output();
    ~Output();
    FILE *stream() const { return stream_; }
    std::string text();

  private:
    char *data_ = nullptr;
    size_t size_ = 0;
    FILE *stream_;
};

// yy_rule_action logs each match, then answers with on_rule when set, 0
// otherwise; yywrap counts its calls and answers with on_wrap when set, 1
// otherwise.
extern std::function<int(int)> on_rule;
extern std::function<int()> on_wrap;
extern int wrap_calls;

// Whether the current match is the string s.
bool text_is(const char *s);

// Points yyout at the capture; the teardown destroys the scanner, clears the
// hooks and checks that the scanner holds no block.
class ScannerTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    Output out;
};

#endif
