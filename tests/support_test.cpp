// The public variables and their accessors, character input and push-back
// for rule actions, and the teardown, run with rule actions and an
// end-of-input hook of the test's own.
#include "scanner/internal.h"
#include "scanner_harness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace std::string_literals;

namespace {

// A stream over a copy of the text, closed with the object.
class Input {
  public:
    explicit Input(const std::string &text)
        : text_(text), stream_(fmemopen(text_.data(), text_.size(), "r")) {}
    ~Input() { fclose(stream_); }
    FILE *stream() const { return stream_; }

  private:
    std::string text_;
    FILE *stream_;
};

using SupportTest = ScannerTest;
using SupportDeathTest = SupportTest;

// Scans the text from a stream set with yyset_in, as after a teardown.
std::string scan_stream(const std::string &text) {
    Input in(text);
    Output output;
    yyset_in(in.stream());
    yyset_out(output.stream());
    EXPECT_EQ(yylex(), 0);
    EXPECT_EQ(yy_current_buffer()->input_file, in.stream());
    EXPECT_EQ(yy_current_buffer()->size, static_cast<uint32_t>(default_buffer_size));
    return output.text();
}

} // namespace

// First in the file, so it sees the process as it started: the death tests
// that gtest runs earlier change the scanner only in their child processes.
TEST(SupportInitialTest, VariablesStartAtTheirInitialValuesAndEachAccessorTouchesOnlyItsOwn) {
    static char text[] = "text";
    struct Variable {
        const char *name;
        intptr_t initial;
        intptr_t value;
        void (*store)(intptr_t);
        intptr_t (*load)();
        intptr_t (*read)();
    };
    const auto address = [](const void *p) { return reinterpret_cast<intptr_t>(p); };
    const Variable variables[] = {
        {"lineno", 1, 42, [](intptr_t v) { yyset_lineno(static_cast<int>(v)); },
         [] { return intptr_t{yyget_lineno()}; }, [] { return intptr_t{yylineno}; }},
        {"debug", 0, 1, [](intptr_t v) { yyset_debug(static_cast<int>(v)); },
         [] { return intptr_t{yyget_debug()}; }, [] { return intptr_t{yy_debug}; }},
        {"in", 0, address(stderr), [](intptr_t v) { yyset_in(reinterpret_cast<FILE *>(v)); },
         [] { return reinterpret_cast<intptr_t>(yyget_in()); },
         [] { return reinterpret_cast<intptr_t>(yyin); }},
        {"out", 0, address(stderr), [](intptr_t v) { yyset_out(reinterpret_cast<FILE *>(v)); },
         [] { return reinterpret_cast<intptr_t>(yyget_out()); },
         [] { return reinterpret_cast<intptr_t>(yyout); }},
        {"leng", 0, 7, [](intptr_t v) { yyleng = static_cast<int>(v); },
         [] { return intptr_t{yyget_leng()}; }, [] { return intptr_t{yyleng}; }},
        {"text", 0, address(text), [](intptr_t v) { yytext = reinterpret_cast<char *>(v); },
         [] { return reinterpret_cast<intptr_t>(yyget_text()); },
         [] { return reinterpret_cast<intptr_t>(yytext); }},
    };
    EXPECT_EQ(yy_init, 0);
    EXPECT_EQ(yy_start, 0);
    EXPECT_EQ(yy_buffer_stack, nullptr);
    for (const Variable &v : variables) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(v.read(), v.initial);
        EXPECT_EQ(v.load(), v.initial);
    }
    // Each store must leave the variables stored before it, and those still
    // at their initial values, as they are.
    for (bool to_value : {true, false}) {
        for (size_t i = 0; i < std::size(variables); ++i) {
            const Variable &v = variables[i];
            SCOPED_TRACE(v.name);
            const intptr_t stored = to_value ? v.value : v.initial;
            v.store(stored);
            EXPECT_EQ(v.read(), stored);
            EXPECT_EQ(v.load(), stored);
            for (size_t j = 0; j < std::size(variables); ++j) {
                const Variable &other = variables[j];
                if (j != i) {
                    EXPECT_EQ(other.read(), (j < i) == to_value ? other.value : other.initial)
                        << other.name;
                }
            }
        }
    }
    EXPECT_EQ(yy_buffer_stack, nullptr);
}

TEST_F(SupportDeathTest, FirstScanFallsBackToTheStandardStreams) {
    EXPECT_EXIT(
        {
            yyset_in(nullptr);
            yyset_out(nullptr);
            if (!freopen("/dev/null", "r", stdin)) exit(3);
            yylex();
            exit(yyget_in() == stdin && yyget_out() == stdout ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(SupportTest, FirstScanKeepsTheStreamsSetBeforeAndLeavesTheLineNumberAlone) {
    Input in("a\n[1]\nb\n");
    yyset_in(in.stream());
    yyset_out(out.stream());
    yyset_lineno(42);
    EXPECT_EQ(yylex(), 0);
    EXPECT_EQ(out.text(), "a\n<1:[1]>\nb\n");
    EXPECT_EQ(yyget_in(), in.stream());
    EXPECT_EQ(yyget_out(), out.stream());
    EXPECT_EQ(yyget_lineno(), 42);
    yyset_lineno(1);
}

// yyset_in changes the variable only; the refill reads whatever it holds.
TEST_F(SupportTest, StreamSetWithYysetInIsReadAtTheNextRefill) {
    Input first("[1]x");
    Input second("[2]y");
    yyset_in(first.stream());
    on_rule = [&](int) {
        if (!text_is("[1]")) return 0;
        yyset_in(second.stream());
        EXPECT_EQ(yy_current_buffer()->input_file, first.stream());
        return 0;
    };
    EXPECT_EQ(yylex(), 0);
    EXPECT_EQ(out.text(), "<1:[1]>x<1:[2]>y");
}

// Each action sees the condition begun last, whichever it is: the harness's
// rules begin FN_LIST at the marker and after a definition, FN_TEXT at its
// number.
TEST_F(SupportTest, StartConditionIsTheOneBegunLast) {
    struct Case {
        const char *name;
        int rule;
        int condition;
    };
    const Case cases[] = {
        {"reference in the body", 1, INITIAL}, {"marker line", 2, FN_LIST},
        {"definition number", 3, FN_TEXT},     {"definition text", 4, FN_TEXT},
        {"end of the definition", 5, FN_LIST},
    };
    yy_scan_string("[1]@footnote\n[2] two\n");
    std::vector<std::pair<int, int>> conditions; // rule, condition
    on_rule = [&conditions](int rule) {
        conditions.emplace_back(rule, yy_start_condition());
        return 0;
    };
    EXPECT_EQ(yylex(), 0);
    ASSERT_EQ(conditions.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(conditions[i], std::make_pair(cases[i].rule, cases[i].condition));
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        yy_begin(c.condition);
        EXPECT_EQ(yy_start_condition(), c.condition);
    }
}

// The action at "[1]" reads with yyinput; the scan then goes on after the
// last character read.
TEST_F(SupportTest, YyinputReadsTheCharactersAfterTheMatch) {
    struct Case {
        const char *name;
        std::string data;
        bool from_stream;
        std::vector<int> reads;
        std::string output;
    };
    const Case cases[] = {
        {"two characters", "[1]abc[2]", false, {'a', 'b'}, "<1:[1]>c<1:[2]>"},
        {"NUL inside the data", "[1]\0x[2]"s, false, {0}, "<1:[1]>x<1:[2]>"},
        {"end of in-memory data", "[1]", false, {-1, -1}, "<1:[1]>"},
        {"refill from the stream", "[1]ab[2]", true, {'a'}, "<1:[1]>b<1:[2]>"},
        {"end of the stream", "[1]", true, {-1, -1}, "<1:[1]>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Output output;
        Input in(c.data);
        yyout = output.stream();
        if (c.from_stream)
            yy_switch_to_buffer(yy_create_buffer(in.stream(), 4)); // too small for the data
        else
            yy_scan_bytes(c.data.data(), static_cast<int>(c.data.size()));
        std::vector<int> reads;
        on_rule = [&](int) {
            if (!text_is("[1]")) return 0;
            while (reads.size() < c.reads.size()) {
                int ch = yyinput();
                reads.push_back(ch);
                if (ch != -1) {
                    EXPECT_STREQ(yytext, "[1]");
                    EXPECT_EQ(yyleng, 3);
                }
            }
            return 0;
        };
        EXPECT_EQ(yylex(), 0);
        EXPECT_EQ(reads, c.reads);
        EXPECT_EQ(output.text(), c.output);
        // Once the scan has ended, reads stay at the end and so does the scan.
        EXPECT_EQ(yyinput(), -1);
        EXPECT_EQ(yyinput(), -1);
        EXPECT_EQ(yylex(), 0);
        EXPECT_EQ(output.text(), c.output);
        yylex_destroy();
    }
}

// A yywrap that pops the finished buffer, as for included input, and answers
// 1 once none is left.
TEST_F(SupportTest, YyinputAtTheEndOfAPushedBufferGoesOnInTheBufferBelow) {
    YY_BUFFER_STATE inner = yy_scan_string("[2]");
    yy_scan_string("[1]xy");
    on_wrap = [] {
        yypop_buffer_state();
        return yy_current_buffer() ? 0 : 1;
    };
    on_rule = [inner](int) {
        if (text_is("[2]")) {
            EXPECT_EQ(yyinput(), 'x');
        } else {
            yypush_buffer_state(inner);
        }
        return 0;
    };
    EXPECT_EQ(yylex(), 0);
    EXPECT_EQ(out.text(), "<1:[1]><1:[2]>y");
    EXPECT_EQ(yy_buffer_stack[0], nullptr);
}

// A yywrap that only stores a new stream in yyin and answers 0: yyinput goes
// on with that stream's bytes past the end of an in-memory buffer, the buffer
// restarted on it, as yylex does.
TEST_F(SupportTest, YyinputAtTheEndOfAnInMemoryBufferReadsTheStreamYywrapSets) {
    Input next("cd[2]e");
    yy_scan_string("[1]ab");
    std::string read;
    FILE *bound = nullptr;
    on_rule = [&read, &bound](int) {
        if (!read.empty()) return 0;
        for (int c; (c = yyinput()) != EOF;) {
            read += static_cast<char>(c);
            if (read == "abc") bound = yy_current_buffer()->input_file;
        }
        return 0;
    };
    on_wrap = [&next] {
        if (wrap_calls > 1) return 1;
        yyin = next.stream();
        return 0;
    };
    EXPECT_EQ(yylex(), 0);
    EXPECT_EQ(read, "abcd[2]e");
    EXPECT_EQ(bound, next.stream());
    EXPECT_EQ(out.text(), "<1:[1]>");
}

TEST_F(SupportTest, YyinputRefillingANewBufferLeavesItScannableToItsEnd) {
    static char text[] = "abcdef";
    FILE *in = fmemopen(text, 6, "r");
    std::string read;
    on_rule = [&read, in](int) {
        if (!read.empty()) return 0;
        yy_switch_to_buffer(yy_create_buffer(in, 4));
        for (int i = 0; i < 5; ++i)
            read += static_cast<char>(yyinput());
        return 0;
    };
    yy_scan_string("[1]");
    YY_BUFFER_STATE string_buffer = yy_current_buffer();
    EXPECT_EQ(yylex(), 0);
    EXPECT_EQ(read, "abcde");
    EXPECT_EQ(out.text(), "<1:[1]>f");
    yy_delete_buffer(string_buffer);
    fclose(in);
}

TEST_F(SupportTest, YyunputOfTheCharacterReadMakesTheScannerReadItNext) {
    YY_BUFFER_STATE b = yy_scan_string("[1][2]x");
    on_rule = [b](int) {
        if (!text_is("[1]")) return 0;
        int c = yyinput();
        EXPECT_EQ(c, '[');
        yyunput(c, yytext);
        EXPECT_EQ(yy_c_buf_p, b->chars + 3);
        EXPECT_EQ(yy_hold_char, '[');
        EXPECT_EQ(yytext, b->chars);
        return 0;
    };
    EXPECT_EQ(yylex(), 0);
    EXPECT_EQ(out.text(), "<1:[1]><1:[2]>x");
}

TEST_F(SupportTest, YyinputAndYyunputWithNoCurrentBufferDoNothing) {
    EXPECT_EQ(yyinput(), -1);
    yyunput('x', nullptr);
    EXPECT_EQ(yy_c_buf_p, nullptr);
    EXPECT_EQ(yy_buffer_stack, nullptr);

    // The scan globals still point into the popped buffer: neither may touch them.
    yypush_buffer_state(yy_create_buffer(nullptr, 8));
    yypop_buffer_state();
    char *stale = yy_c_buf_p;
    yy_hold_char = 'h';
    EXPECT_EQ(yyinput(), -1);
    yyunput('x', stale);
    EXPECT_EQ(yy_c_buf_p, stale);
    EXPECT_EQ(yy_hold_char, 'h');
}

// After "[1]" the position is 3 bytes from the start of a 16-byte array that
// holds 6: two push-backs fit in front, the third moves the data to the end.
TEST_F(SupportTest, PushBackNearTheStartMovesTheDataToTheEndOfTheArray) {
    Input in("[1]abc");
    YY_BUFFER_STATE b = yy_create_buffer(in.stream(), 16);
    yy_switch_to_buffer(b);
    on_rule = [b](int) {
        yyunput('x', yytext);
        yyunput('y', yytext);
        EXPECT_EQ(yy_c_buf_p, b->chars + 1);
        EXPECT_EQ(yy_n_chars, 6);
        char *text_start = yytext;
        yyunput('z', yytext);
        const int moved = 16 - 6;
        EXPECT_EQ(yytext, text_start + moved);
        EXPECT_EQ(yy_c_buf_p, b->chars + moved);
        EXPECT_EQ(yy_n_chars, 16);
        EXPECT_EQ(b->n_read, 16);
        EXPECT_EQ(std::string(b->chars + moved, 8), "zyxabc\0\0"s);
        return 0;
    };
    EXPECT_EQ(yylex(), 0);
    EXPECT_EQ(out.text(), "<1:[1]>zyxabc");
}

TEST_F(SupportDeathTest, PushBackIntoAFullArrayIsFatal) {
    EXPECT_EXIT(
        {
            yy_scan_string("[1]");
            on_rule = [](int) {
                for (char c : {'x', 'y', 'z'})
                    yyunput(c, yytext);
                return 0;
            };
            yylex();
        },
        ::testing::ExitedWithCode(2), "^scanner push-back overflow\n$");
}

namespace {

// Where the scan stands after the first match of a case, and so how many
// characters fit in front of it: every byte before the position but the
// first of the array, plus the free room at the end of the array, into which
// the data moves once fewer than two bytes are left in front.
struct PushBackRoom {
    const char *name;
    std::string data;
    int buffer_size; // of a buffer on a stream; 0: the data is an in-memory string
    int position;    // of the scan, from the start of the array
    int held;        // characters held
    int size;        // of the array
    int room() const { return position - 1 + size - held; }
};

const PushBackRoom push_back_rooms[] = {
    {"full in-memory array", "[1]", 0, 3, 3, 3},
    {"stream buffer with one free byte", "[1]abcd", 8, 3, 7, 8},
    {"stream buffer with free room", "[1]abc", 16, 3, 6, 16},
    // Tokens longer than the default buffer, read 8192 bytes at a time: the
    // array has doubled by the time they match.
    {"grown array with one free byte", "[" + std::string(32764, '7') + "]x", default_buffer_size,
     32766, 32767, 32768},
    {"grown array with free room", "[" + std::string(19998, '7') + "]", default_buffer_size, 20000,
     20000, 32768},
};

// Scans the case's data and pushes `count` characters back in front of its
// first match, checking after each push where the position stands and
// whether the data has moved. Returns the output.
std::string scan_pushing_back(const PushBackRoom &c, int count) {
    Input in(c.data);
    Output output;
    yyout = output.stream();
    if (c.buffer_size)
        yy_switch_to_buffer(yy_create_buffer(in.stream(), c.buffer_size));
    else
        yy_scan_string(c.data.c_str());
    bool pushed = false;
    on_rule = [&](int) {
        if (pushed) return 0;
        pushed = true;
        yy_buffer_state *b = yy_current_buffer();
        EXPECT_EQ(yy_c_buf_p - b->chars, c.position);
        EXPECT_EQ(yy_n_chars, c.held);
        EXPECT_EQ(b->size, static_cast<uint32_t>(c.size));
        for (int i = 1; i <= count; ++i) {
            const char ch = static_cast<char>('a' + i % 26);
            yyunput(ch, yytext);
            const bool moved = i >= c.position;
            const int position = c.position - i + (moved ? c.size - c.held : 0);
            if (yy_c_buf_p - b->chars != position || yy_n_chars != (moved ? c.size : c.held) ||
                yy_hold_char != ch) {
                ADD_FAILURE() << "push-back " << i << " left the position at "
                              << yy_c_buf_p - b->chars << " and the count at " << yy_n_chars;
                break;
            }
        }
        return 0;
    };
    EXPECT_EQ(yylex(), 0);
    return output.text();
}

} // namespace

TEST_F(SupportTest, PushBackFillsTheRoomInFrontExactly) {
    for (const PushBackRoom &c : push_back_rooms) {
        SCOPED_TRACE(c.name);
        // The characters pushed come back in the opposite order, before the rest.
        std::string expected = "<1:" + c.data.substr(0, c.position) + ">";
        for (int i = c.room(); i >= 1; --i)
            expected += static_cast<char>('a' + i % 26);
        expected += c.data.substr(c.position);
        const std::string output = scan_pushing_back(c, c.room());
        EXPECT_EQ(output.size(), expected.size());
        EXPECT_TRUE(output == expected);
        yylex_destroy();
    }
}

// Each case scans in a child of its own: the death tests run before the test
// that checks the initial values, which must find the scanner untouched.
TEST_F(SupportDeathTest, PushBackOneBeyondTheRoomInFrontIsFatal) {
    for (const PushBackRoom &c : push_back_rooms) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(scan_pushing_back(c, c.room() + 1), ::testing::ExitedWithCode(2),
                    "^scanner push-back overflow\n$");
    }
}

// The eight globals that a teardown resets.
void expect_teardown_globals_reset() {
    EXPECT_EQ(yy_buffer_stack, nullptr);
    EXPECT_EQ(yy_buffer_stack_top, 0u);
    EXPECT_EQ(yy_buffer_stack_max, 0u);
    EXPECT_EQ(yy_c_buf_p, nullptr);
    EXPECT_EQ(yy_init, 0);
    EXPECT_EQ(yy_start, 0);
    EXPECT_EQ(yyin, nullptr);
    EXPECT_EQ(yyout, nullptr);
}

TEST_F(SupportTest, TeardownDestroysEveryBufferOnTheStackAndResetsTheScanner) {
    std::vector<char> block = {'[', '1', ']', '\0', '\0'};
    const std::vector<char> original = block;
    YY_BUFFER_STATE copy = yy_scan_string("copy");
    yy_scan_buffer(block.data(), block.size());
    yypush_buffer_state(copy);
    yypush_buffer_state(yy_create_buffer(nullptr, 8));
    ASSERT_EQ(yy_buffer_stack_top, 2u);
    yyset_lineno(7);
    yyset_debug(1);

    EXPECT_EQ(yylex_destroy(), 0);
    EXPECT_TRUE(scanner_blocks.empty());
    EXPECT_EQ(block, original);
    expect_teardown_globals_reset();
    EXPECT_EQ(yylineno, 7);
    EXPECT_EQ(yy_debug, 1);

    // A second teardown frees nothing and resets exactly the same globals.
    static char marker[] = "marker";
    yy_buffer_stack_top = 3;
    yy_buffer_stack_max = 4;
    yy_c_buf_p = marker;
    yy_init = 1;
    yy_start = 5;
    yyin = yyout = stderr;
    yytext = marker;
    yyleng = 6;
    yy_hold_char = 'h';
    yy_n_chars = 11;
    yy_did_buffer_switch_on_eof = 1;
    yy_last_accepting_state = 4;
    yy_last_accepting_cpos = marker;
    const size_t frees = scanner_frees;
    EXPECT_EQ(yylex_destroy(), 0);
    EXPECT_EQ(scanner_frees, frees);
    expect_teardown_globals_reset();
    EXPECT_EQ(yytext, marker);
    EXPECT_EQ(yyleng, 6);
    EXPECT_EQ(yy_hold_char, 'h');
    EXPECT_EQ(yy_n_chars, 11);
    EXPECT_EQ(yy_did_buffer_switch_on_eof, 1);
    EXPECT_EQ(yy_last_accepting_state, 4);
    EXPECT_EQ(yy_last_accepting_cpos, marker);
    EXPECT_EQ(yylineno, 7);
    EXPECT_EQ(yy_debug, 1);
    yyset_lineno(1);
    yyset_debug(0);
}

TEST_F(SupportTest, TeardownUnderAnEmptyTopSlotLeavesTheBuffersBelowToTheCaller) {
    YY_BUFFER_STATE a = yy_create_buffer(nullptr, 8);
    YY_BUFFER_STATE b = yy_create_buffer(nullptr, 8);
    yypush_buffer_state(a);
    yypush_buffer_state(b);
    yypush_buffer_state(yy_create_buffer(nullptr, 8));
    yy_delete_buffer(yy_current_buffer());

    EXPECT_EQ(yylex_destroy(), 0);
    EXPECT_EQ(yy_buffer_stack, nullptr);
    EXPECT_EQ(scanner_blocks, (std::set<void *>{a, a->chars, b, b->chars}));
    yy_delete_buffer(a);
    yy_delete_buffer(b);
}

TEST_F(SupportTest, ScanAfterTeardownStartsAfreshInInitialOnTheStreamSet) {
    const std::string section = "a[4]\n@footnote\n[4] four\n";
    const std::string first = scan_stream(section);
    EXPECT_EQ(first, "a<1:[4]>\n<2:@footnote\n><3:[4]><4: four><5:\n>");
    EXPECT_EQ(yy_start, 1 + 2 * FN_LIST);

    yylex_destroy();
    EXPECT_EQ(scan_stream("[4]b\n"), "<1:[4]>b\n");
    EXPECT_EQ(yy_start, 1 + 2 * INITIAL);

    yylex_destroy();
    EXPECT_EQ(scan_stream(section), first);
}

TEST_F(SupportTest, YyinputWhenYywrapPopsTheLastBufferAnswersEndOfInput) {
    yy_scan_string("[1]");
    on_wrap = [] {
        yypop_buffer_state();
        return yy_current_buffer() ? 0 : 1;
    };
    // No buffer is left after the read, so the action must end the scan.
    on_rule = [](int) { return yyinput() == -1 ? 9 : 1; };
    EXPECT_EQ(yylex(), 9);
    EXPECT_EQ(yy_current_buffer(), nullptr);
}
