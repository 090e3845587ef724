// Inputs on which a run costs time in proportion to their length only when
// the registry and the check spread numbers over their tables and the matcher
// remembers its failed attempts. The time limit is this program's own, set where it is
// added to the suite: each case takes a fraction of a second, and minutes if
// the cost grows with the square of the length.
#include "run_program.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Multiples of 2048, so that numbers alike in their low bits are many.
TEST(LinearTime, ManyDistinctNumbers) {
    constexpr int count = 800000;
    std::string input, expected;
    for (int k = 1; k <= count; ++k) {
        input += "[" + std::to_string(k * 2048) + "] ";
        expected += "[" + std::to_string(k) + "] ";
    }
    Outcome r = run({}, input + "\n");
    EXPECT_TRUE(r.out == expected + "\n") << r.out.size() << " bytes out";
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.status);
}

// Every byte of the last line starts an attempt at a marker line that only
// the end of input ends.
TEST(LinearTime, LongLastLineOfMarkersWithoutNewline) {
    std::string input = "x\n";
    for (int i = 0; i < 2000000; ++i)
        input += "@footnote ";
    Outcome r = run({}, input);
    EXPECT_TRUE(r.out == input) << r.out.size() << " bytes out";
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.status);
}

// Distinct numbers too long for 64 bits that differ only in the last two
// digits of each stretch of sixteen, each met twice: each is reported once,
// its first time.
TEST(LinearTime, CheckOfManyLongNumbersAlikeButForAFewDigits) {
    constexpr int count = 200000;
    const std::string too_large = " is too large for a footnote number and stays text\n";
    std::string numbers, expected;
    for (int k = 0; k < count; ++k) {
        std::string digits(54, '7');
        for (int pair = 0; pair < 3; ++pair) {
            int two = k / (pair == 0 ? 1 : pair == 1 ? 100 : 10000) % 100;
            digits[16 * pair + 14] = static_cast<char>('0' + two / 10);
            digits[16 * pair + 15] = static_cast<char>('0' + two % 10);
        }
        numbers += "[" + digits + "]\n";
        expected += "-:" + std::to_string(k + 1) + ": [" + digits + "]" + too_large;
    }
    Outcome r = run({"-c"}, numbers + numbers);
    EXPECT_TRUE(r.out == expected)
        << r.out.size() << " bytes out, " << expected.size() << " expected";
    EXPECT_EQ("", r.err);
    EXPECT_EQ(1, r.status);
}

} // namespace
