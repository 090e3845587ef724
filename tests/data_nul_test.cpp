// NUL bytes of the input, matched where they stand as bytes of class 1: in
// every start condition, inside the tokens they can belong to, next to the
// ends of reads and of the buffer, and beside renumbered references that fill
// the output buffer. Each input runs read from a stream in short reads and
// in 8192-byte blocks, and in memory, where a buffer that has not met its end
// hands its NUL bytes to the end-of-buffer action instead.
#include "filter/output.h"
#include "filter/registry.h"
#include "reference_model.h"
#include "scanner/scanner.h"
#include "scripted_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

ssize_t append(void *cookie, const char *buf, size_t size) {
    static_cast<std::string *>(cookie)->append(buf, size);
    return static_cast<ssize_t>(size);
}

// The filter's output, read in pieces of the given size, or from memory when
// it is 0. Echoed text and the references go to one stream, fully buffered
// in a small buffer so that references often meet its end.
std::string run_filter(const std::string &input, size_t piece) {
    reset_footnote_registry();
    std::string result;
    FILE *out = fopencookie(&result, "w", cookie_io_functions_t{nullptr, append, nullptr, nullptr});
    static char out_buffer[61];
    setvbuf(out, out_buffer, _IOFBF, sizeof out_buffer);
    FILE *saved_stdout = stdout;
    stdout = yyout = out;

    scripted_stream source{piece ? even_pieces(input, piece) : std::vector<std::string>{}};
    FILE *in = nullptr;
    if (piece) {
        in = open_scripted(source);
        yyin = in;
    } else {
        yy_scan_bytes(input.data(), static_cast<int>(input.size()));
    }
    yylex();
    print_footnotes();
    stdout = saved_stdout;
    yylex_destroy();
    if (in) fclose(in);
    fclose(out);
    return result;
}

const std::string nul = "\0"s;
const std::string nul_line = std::string(4095, '\0') + "\n";

struct nul_case {
    const char *name;
    std::string input;
    std::string output;
};

// A case is shown by its name: printed as bytes it would show the addresses
// its strings hold, which change from run to run and so rename the test.
void PrintTo(const nul_case &c, std::ostream *os) { *os << c.name; }

// Read sizes: one byte, a few, a block that ends in the middle of a 4096-byte
// line, and the largest read the refill asks for.
const size_t pieces[] = {1, 3, 7, 1000, 8192};

std::vector<nul_case> nul_cases() {
    std::string lines;
    std::string copied;
    for (int i = 0; i < 5; ++i) {
        lines += nul_line + "[" + std::to_string(40 + i) + "]x\n";
        copied += nul_line + "[" + std::to_string(1 + i) + "]x\n";
    }
    std::string utf16 = "\xff\xfe"s + "S\0e\0e\0 \0[\0"
                                      "1\0]\0\n\0"s;
    return {
        {"a NUL is copied in the body", "a" + nul + "b", "a" + nul + "b"},
        {"NULs in a row are copied", nul + nul + nul, nul + nul + nul},
        {"a NUL after a reference is copied", "[7]" + nul + "[3]", "[1]" + nul + "[2]"},
        {"a NUL inside brackets makes no reference", "[1" + nul + "] [" + nul + "2]",
         "[1" + nul + "] [" + nul + "2]"},
        {"a NUL after the marker belongs to its line", "@footnote" + nul + "x\n[1] one\n",
         "@footnote" + nul + "x\n[1] one\n"},
        {"a NUL in the middle of the marker makes none", "@foot" + nul + "note\n[1]",
         "@foot" + nul + "note\n[1]"},
        {"a NUL in a last marker line without newline", "[2] @footnote" + nul + " [6]",
         "[1] @footnote" + nul + " [2]"},
        {"a NUL in the section is copied and its newline dropped",
         "@footnote\n" + nul + "a\n" + nul + "\n", "@footnote\n" + nul + "a" + nul},
        {"a NUL ends a definition's stored text", "[4]\n@footnote\n[4] one" + nul + "two\n",
         "[1]\n@footnote\n[1] one\n"},
        {"a definition that starts with a NUL stores an empty text",
         "@footnote\n[5]" + nul + "tail\n", "@footnote\n[1]\n"},
        {"UTF-16 text is copied", utf16, utf16},
        {"lines of NULs between references", lines, copied},
        {"a section of NUL lines", "[9]\n@footnote\n" + nul_line + nul_line + "[9] nine\n",
         "[1]\n@footnote\n" + std::string(2 * 4095, '\0') + "[1] nine\n"},
    };
}

class DataNul : public ::testing::TestWithParam<nul_case> {};

TEST_P(DataNul, ReadInPieces) {
    const nul_case &c = GetParam();
    ASSERT_EQ(c.output, reference_filter(c.input)) << "the case itself is wrong";
    for (size_t piece : pieces)
        EXPECT_EQ(c.output, run_filter(c.input, piece)) << "reads of " << piece;
}

TEST_P(DataNul, InMemory) {
    const nul_case &c = GetParam();
    EXPECT_EQ(c.output, run_filter(c.input, 0));
}

INSTANTIATE_TEST_SUITE_P(Cases, DataNul, ::testing::ValuesIn(nul_cases()),
                         [](const ::testing::TestParamInfo<nul_case> &info) {
                             std::string name;
                             for (const char *p = info.param.name; *p; ++p)
                                 name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// A NUL on each side of the end of every read and of the first buffer's data,
// in the body, inside a marker line and inside a definition: the tokens
// around it are matched as in one piece.
TEST(DataNulAtEnds, EveryPositionAroundAReadEnd) {
    for (size_t at = 8180; at < 8200; ++at) {
        std::string filler(at, 'a');
        std::string inputs[] = {
            filler + nul + "[1]" + nul + "\n",
            "[1] " + filler + "@footnote" + nul + nul + "\n[1] x\n",
            "@footnote\n[1]" + filler + nul + nul + "y\n",
        };
        for (const std::string &input : inputs) {
            std::string expected = reference_filter(input);
            for (size_t piece : pieces)
                EXPECT_EQ(expected, run_filter(input, piece))
                    << "NUL at " << at << ", reads of " << piece;
            EXPECT_EQ(expected, run_filter(input, 0)) << "NUL at " << at << ", in memory";
        }
    }
}

} // namespace
