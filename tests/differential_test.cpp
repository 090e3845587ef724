// The scanner running the filter's rules against the plain reference model,
// over seeded random inputs fed in one piece and in short reads.
#include "filter/output.h"
#include "filter/registry.h"
#include "random_input.h"
#include "reference_model.h"
#include "scanner/internal.h"
#include "scanner/processor.h"
#include "scanner/scanner.h"
#include "scripted_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The filter's output for the input: scanned from memory when chunks is null,
// otherwise read from a stream in those chunks. Echoed text goes to yyout,
// references and the listing to stdout; both point at one memory stream.
std::string run_filter(const std::string &input, const std::vector<size_t> *chunks) {
    reset_footnote_registry();

    char *text = nullptr;
    size_t length = 0;
    FILE *out = open_memstream(&text, &length);
    FILE *saved_stdout = stdout;
    stdout = out;
    yyout = out;

    scripted_stream source{chunks ? pieces_of(input, *chunks) : std::vector<std::string>{}};
    FILE *in = nullptr;
    if (chunks) {
        in = open_scripted(source);
        yyin = in;
    } else {
        yy_scan_bytes(input.data(), static_cast<int>(input.size()));
    }
    yylex();
    print_footnotes();
    fflush(out);
    stdout = saved_stdout;
    yylex_destroy();
    if (in) fclose(in);
    fclose(out);
    std::string result(text, length);
    free(text);
    return result;
}

// A C++ expression that rebuilds the bytes, long runs of one byte written as
// std::string(count, byte), so that a failing input can be pasted into a test.
std::string as_expression(const std::string &s) {
    auto escape = [](char c) {
        switch (c) {
        case '\n': return std::string("\\n");
        case '\r': return std::string("\\r");
        case '\t': return std::string("\\t");
        case '\\': return std::string("\\\\");
        case '"': return std::string("\\\"");
        }
        auto b = static_cast<unsigned char>(c);
        if (b >= 32 && b < 127) return std::string(1, c);
        char octal[8];
        snprintf(octal, sizeof octal, "\\%03o", b);
        return std::string(octal);
    };
    std::string expr;
    std::string literal;
    auto flush_literal = [&] {
        if (literal.empty()) return;
        if (!expr.empty()) expr += " + ";
        expr += "\"" + literal + "\"";
        literal.clear();
    };
    for (size_t i = 0; i < s.size();) {
        size_t run = 1;
        while (i + run < s.size() && s[i + run] == s[i])
            ++run;
        if (run >= 16) {
            flush_literal();
            if (!expr.empty()) expr += " + ";
            expr += "std::string(" + std::to_string(run) + ", '" +
                    (s[i] == '\'' ? std::string("\\'") : escape(s[i])) + "')";
        } else {
            for (size_t k = 0; k < run; ++k)
                literal += escape(s[i]);
        }
        i += run;
    }
    flush_literal();
    return expr.empty() ? "\"\"" : "std::string() + " + expr;
}

// Where two outputs first differ, with some bytes of each from there.
std::string first_difference(const std::string &engine, const std::string &model) {
    size_t at = std::mismatch(engine.begin(), engine.end(), model.begin(), model.end()).first -
                engine.begin();
    size_t from = at < 20 ? 0 : at - 20;
    return "outputs differ at byte " + std::to_string(at) + " (engine " +
           std::to_string(engine.size()) + " bytes, model " + std::to_string(model.size()) +
           ")\n  engine: " + as_expression(engine.substr(from, 80)) +
           "\n  model:  " + as_expression(model.substr(from, 80));
}

::testing::AssertionResult same_output(const std::string &input, const std::string &model,
                                       const std::vector<size_t> *chunks,
                                       const std::string &label) {
    std::string engine = run_filter(input, chunks);
    if (engine == model) return ::testing::AssertionSuccess();
    std::string reads;
    if (chunks)
        for (size_t c : *chunks)
            reads += (reads.empty() ? "" : ",") + std::to_string(c);
    return ::testing::AssertionFailure()
           << label << (chunks ? ", reads of " + reads : ", in memory") << "\n  input "
           << input.size() << " bytes: " << as_expression(input) << "\n"
           << first_difference(engine, model);
}

std::vector<size_t> random_chunks(size_t total, size_t max_chunk, std::mt19937 &rng) {
    std::uniform_int_distribution<size_t> size(1, max_chunk);
    std::vector<size_t> chunks;
    for (size_t sum = 0; sum < total;) {
        size_t c = std::min(size(rng), total - sum);
        chunks.push_back(c);
        sum += c;
    }
    return chunks;
}

void random_inputs_in_memory_and_in_short_reads(unsigned runs) {
    for (unsigned seed = 1; seed <= runs; ++seed) {
        std::mt19937 rng(seed);
        std::string input = random_input(rng);
        static const size_t small_reads[] = {1, 3, 16, 200, 3000};
        static const size_t large_reads[] = {64, 700, 3000, 8192};
        size_t max_chunk = input.size() < 4096 ? small_reads[rng() % std::size(small_reads)]
                                               : large_reads[rng() % std::size(large_reads)];
        std::vector<size_t> chunks = random_chunks(input.size(), max_chunk, rng);
        std::string label = "seed " + std::to_string(seed);
        std::string model = reference_filter(input);
        ASSERT_TRUE(same_output(input, model, nullptr, label));
        ASSERT_TRUE(same_output(input, model, &chunks, label));
    }
}

TEST(Differential, RandomInputsInMemoryAndInShortReads) {
    random_inputs_in_memory_and_in_short_reads(3000);
}

// A last line without a newline on which match attempts keep running to the
// end of the input and backing up: markers, parts of markers, unfinished
// references and NUL bytes, after a body that leaves the section closed. In
// the longer inputs the array grows and refills move the held text while the
// attempts known to fail are remembered.
TEST(Differential, RepeatedAttemptsOnALastLineWithoutNewline) {
    static const std::string pieces[] = {
        "@footnote", "@footnote", "@footnote ",        "@foot", "@", "[12", "[3]", "[",
        "x",         "\r",        std::string("\0", 1)};
    constexpr unsigned runs = 300;
    for (unsigned seed = 1; seed <= runs; ++seed) {
        std::mt19937 rng(seed);
        std::string input;
        for (size_t lines = rng() % 4; lines > 0; --lines)
            input += random_run(rng() % 80, rng) + "[" + random_number(rng) + "]\n";
        size_t count = seed % 4 == 0 ? 2000 + rng() % 4000 : rng() % 200;
        for (size_t i = 0; i < count; ++i)
            input += pieces[rng() % std::size(pieces)];
        std::vector<size_t> chunks = random_chunks(input.size(), rng() % 2 ? 7 : 8192, rng);
        std::string label = "seed " + std::to_string(seed);
        std::string model = reference_filter(input);
        ASSERT_TRUE(same_output(input, model, nullptr, label));
        ASSERT_TRUE(same_output(input, model, &chunks, label));
    }
}

// References whose digits span many reads, so that the value the engine
// takes as it reads them goes on across refills (and the array's growth):
// leading zeros before a number that fits, one that does not by one, and one
// of digits that all count, in the body and as definitions.
TEST(Differential, LongNumbersAcrossManyReads) {
    const std::string zeros(70000, '0');
    const std::string text = "a [" + zeros + "1234567890] b [" + zeros + "2147483648] c [" +
                             std::string(20000, '7') + "] d [" + zeros + "1234567890]\n" +
                             "@footnote\n[" + zeros + "1234567890] text\n[" + zeros +
                             "2147483648] more\n";
    const std::string model = reference_filter(text);
    ASSERT_TRUE(same_output(text, model, nullptr, "in memory"));
    for (size_t read : {7, 1000, 8191, 8192}) {
        std::vector<size_t> chunks;
        for (size_t sum = 0; sum < text.size(); sum += read)
            chunks.push_back(std::min(read, text.size() - sum));
        ASSERT_TRUE(same_output(text, model, &chunks, "reads of " + std::to_string(read)));
    }
}

// Every kind of token, with runs of echoed bytes of none, one and forty
// bytes on either side, in each condition, split into two reads at
// every position.
void every_token_at_every_split() {
    static const char *const contexts[] = {"", "@footnote\n", "@footnote\n[4]"};
    static const std::string tokens[] = {"[12]",
                                         "[12",
                                         "[12x",
                                         "[]",
                                         "[[3]]",
                                         "[2147483648]",
                                         "[0002147483647]",
                                         "[12345678]",
                                         "[1234567890123]",
                                         "[4294967296]",
                                         "[18446744073709551617]",
                                         "[000000000000000000000000042]",
                                         std::string(40, '[') + "7]",
                                         "[@[@[@x[\n@@foot[",
                                         "@footnote [5]\n",
                                         "@footnot",
                                         "@@footnote\n",
                                         "\n",
                                         "\r\n",
                                         std::string("\0", 1),
                                         std::string("[1\0]", 4),
                                         "[7] text\n",
                                         "[8]\n",
                                         "[9]x\n"};
    static const size_t run_lengths[] = {0, 1, 40};
    for (const char *context : contexts)
        for (const std::string &token : tokens)
            for (size_t before : run_lengths)
                for (size_t after : run_lengths) {
                    std::string input = context + std::string(before, 'a') + token +
                                        std::string(after, 't') + token;
                    std::string label = "token " + as_expression(token);
                    std::string model = reference_filter(input);
                    ASSERT_TRUE(same_output(input, model, nullptr, label));
                    for (size_t split = 1; split < input.size(); ++split) {
                        std::vector<size_t> chunks = {split, input.size() - split};
                        ASSERT_TRUE(same_output(input, model, &chunks, label));
                    }
                }
}

TEST(Differential, EveryTokenAtEverySplit) { every_token_at_every_split(); }

#if defined(__x86_64__)
// Processors without 32-byte vectors search runs 16 bytes at a time.
TEST(Differential, NarrowRunSearch) {
    bool wide = yy_wide_vectors;
    yy_wide_vectors = false;
    random_inputs_in_memory_and_in_short_reads(1000);
    every_token_at_every_split();
    yy_wide_vectors = wide;
}
#endif

} // namespace
