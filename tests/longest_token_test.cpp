// The longest token: the scanner holds a whole match attempt in its buffer,
// and when the buffer cannot grow to hold one the run ends with the scanner's
// message and status 2. The test's own memory hooks refuse any block larger
// than a buffer of 1 MiB, standing in for the largest buffer below 2 GiB.
#include "filter/registry.h"
#include "scanner/scanner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

namespace {

// A buffer's array holds its size and two bytes for the end-of-buffer marks.
constexpr size_t largest_buffer = size_t{1} << 20;

bool too_large(yy_size_t size) { return size > largest_buffer + 2; }

} // namespace

extern "C" void *yyalloc(yy_size_t size) { return too_large(size) ? nullptr : malloc(size); }

extern "C" void *yyrealloc(void *ptr, yy_size_t size) {
    return too_large(size) ? nullptr : realloc(ptr, size);
}

extern "C" void yyfree(void *ptr) { free(ptr); }

namespace {

struct LongToken {
    std::string name;
    std::string before; // the text before the long run of the byte
    char byte;
    std::string after;
    std::string echoed;  // what reaches yyout, the run left out
    bool stored_as_text; // the run is the text of definition 1
};

void PrintTo(const LongToken &c, std::ostream *os) { *os << c.name; }

std::string text_of(const LongToken &c, size_t length) {
    return c.before + std::string(length, c.byte) + c.after;
}

// Scans the text with the filter's rules; what they echo is returned.
std::string scan(const std::string &text) {
    reset_footnote_registry();
    yylex_destroy();
    FILE *in = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    char *echoed = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&echoed, &size);
    yyin = in;
    yyout = out;
    yylex();
    yylex_destroy();
    fclose(out);
    fclose(in);
    std::string result(echoed, size);
    free(echoed);
    return result;
}

class LongestToken : public testing::TestWithParam<LongToken> {};

// Three quarters of the largest buffer, which only the largest holds, goes
// through; the echoed text, or the stored one, is whole.
TEST_P(LongestToken, ThreeQuartersOfTheLimitFit) {
    const LongToken &c = GetParam();
    const size_t length = largest_buffer / 4 * 3;
    std::string echoed = scan(text_of(c, length));
    if (c.stored_as_text) {
        EXPECT_EQ(c.echoed, echoed);
        ASSERT_EQ(footnotes.size(), 2u);
        EXPECT_EQ(footnotes[1], " " + std::string(length, c.byte));
    } else {
        EXPECT_EQ(text_of(c, length), echoed);
    }
    reset_footnote_registry();
}

// A match attempt longer than the largest buffer ends the run.
TEST_P(LongestToken, BeyondTheLimitEndsTheRun) {
    const LongToken &c = GetParam();
    std::string text = text_of(c, largest_buffer + 1);
    EXPECT_EXIT(scan(text), testing::ExitedWithCode(2),
                "fatal error - scanner input buffer overflow");
}

INSTANTIATE_TEST_SUITE_P(
    Tokens, LongestToken,
    testing::Values(LongToken{"digits_after_a_bracket", "text [", '7', "] more\n", "", false},
                    LongToken{"marker_line", "text\n@footnote", 'x', "\n", "", false},
                    LongToken{"definition_text", "@footnote\n[1] ", 'y', "\n", "@footnote\n",
                              true}),
    [](const testing::TestParamInfo<LongToken> &info) { return info.param.name; });

} // namespace
