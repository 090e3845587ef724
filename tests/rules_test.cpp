// The value of a bracketed number as the footnote rules read it from the
// match's text, where the scanner did not hand them its digits' value.
#include "filter/rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct NumberCase {
    std::string text;
    bool fits;
    int32_t value;
};

TEST(BracketedNumber, FitsUpToTheLargestFootnoteNumberWhateverItsLeadingZeros) {
    const NumberCase cases[] = {
        {"[0]", true, 0},
        {"[7]", true, 7},
        {"[123456789]", true, 123456789},
        {"[999999999]", true, 999999999},
        {"[1000000000]", true, 1000000000},
        {"[2147483647]", true, INT32_MAX},
        {"[2147483648]", false, 0},
        {"[9999999999]", false, 0},
        {"[10000000000]", false, 0},
        {"[0000000012]", true, 12},
        {"[00000000000000002147483647]", true, INT32_MAX},
        {"[00000000000000002147483648]", false, 0},
        {"[0000000000]", true, 0},
        {"[00000000000]", true, 0},
        {"[12345678901234567890]", false, 0},
    };
    for (const NumberCase &c : cases) {
        int32_t value = -1;
        bool fits = bracketed_number(c.text.data(), static_cast<int>(c.text.size()), value);
        EXPECT_EQ(c.fits, fits) << c.text;
        if (c.fits) {
            EXPECT_EQ(c.value, value) << c.text;
        }
    }
}

} // namespace
