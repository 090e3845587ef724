// References to old numbers met before, which the filter prints from the text
// it kept for them, over scans run one after another in one process: each
// scan numbers afresh, whatever an earlier one kept.
#include "filter/filter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The filter's output for the input, scanned from a stream in memory and
// written to another.
std::string filtered(const std::string &input) {
    std::string source = input;
    FILE *in = fmemopen(source.data(), source.size(), "r");
    char *text = nullptr;
    size_t length = 0;
    FILE *out = open_memstream(&text, &length);
    if (!in || !out) {
        ADD_FAILURE() << "no stream in memory";
        if (in) fclose(in);
        if (out) fclose(out);
        return {};
    }
    FILE *saved_stdout = stdout;
    stdout = out;
    int status = run_filter(in);
    stdout = saved_stdout;
    fclose(in);
    fclose(out);
    std::string result(text, length);
    free(text);
    EXPECT_EQ(0, status) << input;
    return result;
}

struct ScanCase {
    std::string input;
    std::string output;
};

// Each row is scanned after the one before it, in one process.
TEST(KnownReferences, AreNumberedAfreshInEachScan) {
    const std::vector<ScanCase> scans = {
        {"a [5] b [7] c [5] d [7]\n", "a [1] b [2] c [1] d [2]\n"},
        // The same old numbers, met in the other order.
        {"a [7] b [5] c [7] d [5]\n", "a [1] b [2] c [1] d [2]\n"},
        // Old numbers one above another, each the highest so far, then met from the last.
        {"x [1] [2] [3] [4]\n", "x [1] [2] [3] [4]\n"},
        {"x [4] [3] [2] [1]\n", "x [1] [2] [3] [4]\n"},
        // The highest old number that has a kept text, and the lowest that has none.
        {"x [3] [99999] [100000] [99999] [100000] [3]\n", "x [1] [2] [3] [2] [3] [1]\n"},
        // The highest old number kept in the scan before is forgotten too.
        {"x [100000] [99999] [99999] [100000]\n", "x [1] [2] [2] [1]\n"},
        // Leading zeros name the same old number; one too large stays text.
        {"x [0042] [42] [042] [99999999999] [42]\n", "x [1] [1] [1] [99999999999] [1]\n"},
        {"x [0] [0] [9] [0]\n@footnote\n[0] zero\n[9] nine\n",
         "x [1] [1] [2] [1]\n@footnote\n[1] zero\n[2] nine\n"},
    };
    for (const ScanCase &scan : scans)
        EXPECT_EQ(scan.output, filtered(scan.input)) << scan.input;
}

// Many old numbers met again and again, in a scan after one that met them
// in another order, so that every kept text is wrong unless forgotten.
TEST(KnownReferences, ManyNumbersMetAgainInALaterScan) {
    const int count = 3000;
    std::string forward;
    std::string backward;
    std::string expected;
    for (int round = 0; round < 3; ++round)
        for (int i = 1; i <= count; ++i) {
            forward += " [" + std::to_string(i) + "]";
            backward += " [" + std::to_string(count + 1 - i) + "]";
            expected += " [" + std::to_string(i) + "]";
        }
    EXPECT_EQ(expected, filtered(forward));
    EXPECT_EQ(expected, filtered(backward));
}

// An old number that has a kept text's place, met when the new numbers have
// grown past the kept texts' reach: its text is longer than they hold.
TEST(KnownReferences, NewNumberPastTheKeptTexts) {
    std::string input;
    for (int i = 0; i < 100000; ++i)
        input += "[" + std::to_string(200000 + i) + "]";
    std::string expected;
    for (int i = 1; i <= 100000; ++i)
        expected += "[" + std::to_string(i) + "]";
    EXPECT_EQ(expected + " [100001] [100001] [100002] [100001]\n",
              filtered(input + " [5] [5] [99999] [5]\n"));
}

} // namespace
