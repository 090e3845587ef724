// The matching engine with rule actions that record themselves: each action
// writes "{rule:match}" to yyout, between the bytes that the default rule
// echoes there, and makes the start-condition changes of the filter's rules.
#include "scanner/internal.h"
#include "scripted_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

std::string scanned; // the input of the current run
int actions_run;     // each adds "{r:" and "}" around its match to the trace
int end_of_input_calls;

} // namespace

int yy_rule_action(int rule) {
    // Every trace byte outside the markers' frames is an input byte, so the
    // trace length tells where the match stands in the input. The byte after
    // it is the input's next byte, or the end mark when the match ends the
    // data read so far.
    size_t start = static_cast<size_t>(ftell(yyout)) - 4 * static_cast<size_t>(actions_run);
    size_t end = start + static_cast<size_t>(yyleng);
    ptrdiff_t end_in_buffer = yytext + yyleng - yy_current_buffer()->chars;
    EXPECT_LE(end_in_buffer, yy_n_chars) << "rule " << rule << " at byte " << start;
    char next = end_in_buffer < yy_n_chars ? scanned.at(end) : '\0';
    EXPECT_EQ(yytext[yyleng], '\0') << "rule " << rule << " at byte " << start;
    EXPECT_EQ(yy_hold_char, next) << "rule " << rule << " at byte " << start;
    // A bracketed number's digits are handed over with their value, capped.
    if (rule == 1 || rule == 3) {
        uint64_t value = 0;
        for (int i = 1; i < yyleng - 1; ++i)
            value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(yytext[i] - '0'),
                                       YY_DIGITS_TOO_LARGE);
        EXPECT_EQ(1, yy_match_digits.from) << "rule " << rule << " at byte " << start;
        EXPECT_EQ(yyleng - 1, yy_match_digits.to) << "rule " << rule << " at byte " << start;
        EXPECT_EQ(value, yy_match_digits.value) << "rule " << rule << " at byte " << start;
    }

    fprintf(yyout, "{%d:", rule);
    fwrite(yytext, 1, static_cast<size_t>(yyleng), yyout);
    fputc('}', yyout);
    ++actions_run;
    switch (rule) {
    case 2: yy_begin(FN_LIST); break;
    case 3: yy_begin(FN_TEXT); break;
    case 5: yy_begin(FN_LIST); break;
    }
    return 0;
}

extern "C" int yywrap(void) {
    ++end_of_input_calls;
    return 1;
}

namespace {

// Gathers what goes to yyout during a run.
struct trace_capture {
    char *text = nullptr;
    size_t length = 0;
    FILE *stream = open_memstream(&text, &length);

    trace_capture() { yyout = stream; }
    ~trace_capture() {
        fclose(stream);
        free(text);
    }
    std::string contents() {
        fflush(stream);
        return std::string(text, length);
    }
};

void start_run(const std::string &input) {
    yylex_destroy();
    scanned = input;
    actions_run = 0;
    end_of_input_calls = 0;
}

struct trace_case {
    const char *name;
    std::string input;
    std::string trace;
    int condition_at_end;
    std::vector<size_t> reads; // sizes of the first reads; the rest comes in one
};

std::string long_text(size_t n) { return std::string(n, 'x'); }

std::string repeated(const std::string &s, size_t times) {
    std::string r;
    for (size_t i = 0; i < times; ++i)
        r += s;
    return r;
}

// An attempt over more digits than there are states fails and is remembered;
// the refill that then moves the held reference to the front of the array
// must move what was remembered with it, off the references that follow: a
// long one whose digits lie at every position near, and many short ones.
const std::string failed_digits = "[" + std::string(40, '1');
const std::string held_reference = "[12345";
const std::string references_after = " [" + std::string(80, '2') + "]" + repeated(" [7]", 40);

const std::vector<trace_case> &trace_cases() {
    static const std::vector<trace_case> cases = {
        {"EmptyInput", "", "", INITIAL, {}},
        {"Reference", "a[12]b", "a{1:[12]}b", INITIAL, {}},
        {"BacksUpFromADeadEnd", "[12x", "[12x", INITIAL, {}},
        {"BacksUpThenMatchesAgain", "[12x[3]", "[12x{1:[3]}", INITIAL, {}},
        {"BacksUpOverAMarkerWithoutNewline", "@footnote[1]", "@footnote{1:[1]}", INITIAL, {}},
        {"EndOfInputInsideAReference", "[12", "[12", INITIAL, {}},
        {"NulInTheBody", "a\0b"s, "a\0b"s, INITIAL, {}},
        {"TwoNulsInARow", "\0\0"s, "\0\0"s, INITIAL, {}},
        {"NulsBetweenReferences", "[1]\0\0[2]"s, "{1:[1]}\0\0{1:[2]}"s, INITIAL, {}},
        {"NulBreaksAReference", "[1\0]"s, "[1\0]"s, INITIAL, {}},
        {"NulBreaksTheMarker", "@foot\0note\n"s, "@foot\0note\n"s, INITIAL, {}},
        {"NulInTheMarkerLine", "@footnote\0x\n"s, "{2:@footnote\0x\n}"s, FN_LIST, {}},
        {"MarkerOpensTheSection", "@footnote:\n", "{2:@footnote:\n}", FN_LIST, {}},
        {"NewlineInTheSectionTiesToRule5",
         "@footnote\nab\n",
         "{2:@footnote\n}ab{5:\n}",
         FN_LIST,
         {}},
        {"EndOfInputInsideADefinitionNumber", "@footnote\n[12", "{2:@footnote\n}[12", FN_LIST, {}},
        {"NulInTheSection", "@footnote\n\0[1]"s, "{2:@footnote\n}\0{3:[1]}"s, FN_TEXT, {}},
        {"NewlineAfterTheNumberTiesToRule5",
         "@footnote\n[1]\n",
         "{2:@footnote\n}{3:[1]}{5:\n}",
         FN_LIST,
         {}},
        {"OneByteTextTiesToRule4",
         "@footnote\n[1]x\n",
         "{2:@footnote\n}{3:[1]}{4:x}{5:\n}",
         FN_LIST,
         {}},
        {"DefinitionTextToTheEnd",
         "@footnote\n[1] one",
         "{2:@footnote\n}{3:[1]}{4: one}",
         FN_TEXT,
         {}},
        {"NulInsideADefinitionText",
         "@footnote\n[1]a\0b\n"s,
         "{2:@footnote\n}{3:[1]}{4:a\0b}{5:\n}"s,
         FN_LIST,
         {}},
        {"DefinitionTextOfNuls",
         "@footnote\n[1]\0\0"s,
         "{2:@footnote\n}{3:[1]}{4:\0\0}"s,
         FN_TEXT,
         {}},
        {"ReferenceAcrossTwoReads", "[123]", "{1:[123]}", INITIAL, {3}},
        {"MarkerLineAcrossThreeReads",
         "a@footnote line\nb",
         "a{2:@footnote line\n}b",
         FN_LIST,
         {4, 8}},
        {"BackingUpAcrossTwoReads", "@foot[1]", "@foot{1:[1]}", INITIAL, {3}},
        {"NulAcrossTwoReads",
         "@footnote\n[1]a\0b"s,
         "{2:@footnote\n}{3:[1]}{4:a\0b}"s,
         FN_TEXT,
         {15}},
        {"MarkerLineLongerThanTheBuffer",
         "@footnote" + long_text(20000) + "\nb",
         "{2:@footnote" + long_text(20000) + "\n}b",
         FN_LIST,
         {}},
        {"FailedAttemptMovedByARefill",
         failed_digits + held_reference + "]" + references_after,
         failed_digits + "{1:" + held_reference + "]}" + " {1:[" + std::string(80, '2') + "]}" +
             repeated(" {1:[7]}", 40),
         INITIAL,
         {failed_digits.size() + held_reference.size()}},
        {"DefinitionLongerThanTheBuffer",
         "@footnote\n[1]" + long_text(40000),
         "{2:@footnote\n}{3:[1]}{4:" + long_text(40000) + "}",
         FN_TEXT,
         {}},
    };
    return cases;
}

void PrintTo(const trace_case &c, std::ostream *os) { *os << c.name; }

class EngineTrace : public ::testing::TestWithParam<trace_case> {};

void expect_trace(const trace_case &c, const std::string &trace, int result) {
    EXPECT_EQ(result, 0);
    EXPECT_EQ(trace, c.trace);
    EXPECT_EQ(yy_start, 1 + 2 * c.condition_at_end);
    EXPECT_EQ(end_of_input_calls, 1);
}

TEST_P(EngineTrace, InMemory) {
    const trace_case &c = GetParam();
    start_run(c.input);
    trace_capture out;
    yy_scan_bytes(c.input.data(), static_cast<int>(c.input.size()));
    int result = yylex();
    expect_trace(c, out.contents(), result);
    yylex_destroy();
}

// Scans the case's input from a stream whose reads deliver the given sizes.
void expect_trace_from_stream(const trace_case &c, const std::vector<size_t> &reads) {
    start_run(c.input);
    trace_capture out;
    scripted_stream in{pieces_of(c.input, reads)};
    FILE *stream = open_scripted(in);
    yyin = stream;
    int result = yylex();
    expect_trace(c, out.contents(), result);
    yylex_destroy();
    fclose(stream);
}

TEST_P(EngineTrace, FromAStream) { expect_trace_from_stream(GetParam(), GetParam().reads); }

TEST_P(EngineTrace, FromAStreamByteByByte) {
    expect_trace_from_stream(GetParam(), std::vector<size_t>(GetParam().input.size(), 1));
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineTrace, ::testing::ValuesIn(trace_cases()),
                         [](const ::testing::TestParamInfo<trace_case> &info) {
                             return std::string(info.param.name);
                         });

// After the end of a stream, yylex scans the reset buffer in the condition it
// ended in, reading the stream again; at its end that is one read.
TEST(Engine, ScanningAgainReadsTheStreamAgain) {
    start_run("@footnote\nab[1]x");
    trace_capture out;
    scripted_stream in{{"@footnote\nab", "", "[1]x"}};
    FILE *stream = open_scripted(in);
    yyin = stream;

    EXPECT_EQ(yylex(), 0);
    EXPECT_EQ(out.contents(), "{2:@footnote\n}ab");
    EXPECT_EQ(yy_start, 1 + 2 * FN_LIST);

    clearerr(stream);
    EXPECT_EQ(yylex(), 0);
    EXPECT_EQ(out.contents(), "{2:@footnote\n}ab{3:[1]}{4:x}");
    EXPECT_EQ(yy_start, 1 + 2 * FN_TEXT);

    clearerr(stream);
    int reads = in.reads;
    EXPECT_EQ(yylex(), 0);
    EXPECT_EQ(in.reads, reads + 1);
    EXPECT_EQ(out.contents(), "{2:@footnote\n}ab{3:[1]}{4:x}");
    EXPECT_EQ(yy_start, 1 + 2 * FN_TEXT);
    EXPECT_EQ(end_of_input_calls, 3);
    yylex_destroy();
    fclose(stream);
}

} // namespace
