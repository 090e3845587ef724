// Reading a run of digits many bytes at a time gives what reading one digit
// at a time gives: where the run ends and its value, capped.
#include "scanner/digit_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The run read one digit at a time.
char *read_one_by_one(char *p, uint64_t &value) {
    while (*p >= '0' && *p <= '9')
        value = yy_add_digit(value, *p++);
    return p;
}

// Every length of run up to three words and a half, at every offset within a
// word, ended by each byte next to the digits, a NUL, a byte above 127 and
// the end of the room to read, from a value of 0 and from one near the cap,
// and begun afresh.
TEST(DigitRun, EndAndValueAsOneDigitAtATime) {
    static const char enders[] = {'/', ':', '\0', ']', 'a', '\x80', '\xff'};
    static const uint64_t starts[] = {0, 7, 429496729, yy_digits_too_large};
    for (size_t length = 0; length <= 28; ++length)
        for (size_t offset = 0; offset < 8; ++offset)
            for (char ender : enders)
                for (uint64_t start : starts)
                    for (bool room_after : {true, false}) {
                        std::string text(offset, 'x');
                        for (size_t i = 0; i < length; ++i)
                            text += static_cast<char>('0' + (i * 7 + length) % 10);
                        text += ender;
                        // Two NUL bytes end the data, as in a buffer.
                        text += std::string(room_after ? 16 : 2, '\0');
                        std::vector<char> bytes(text.begin(), text.end());
                        char *from = bytes.data() + offset;
                        const char *limit = room_after ? bytes.data() + bytes.size()
                                                       : bytes.data() + offset + length + 3;
                        uint64_t expected = start;
                        const char *expected_end = read_one_by_one(from, expected);
                        uint64_t value = start;
                        const char *end = yy_read_digits(from, limit, value);
                        SCOPED_TRACE("length " + std::to_string(length) + ", offset " +
                                     std::to_string(offset) + ", ender " +
                                     std::to_string(static_cast<unsigned char>(ender)) +
                                     ", start " + std::to_string(start));
                        EXPECT_EQ(end, expected_end);
                        EXPECT_EQ(value, expected);
                        if (start != 0) continue;
                        // A run begun afresh, whatever the value held before.
                        uint64_t fresh = 12345;
                        EXPECT_EQ(yy_read_new_digits(from, limit, fresh), expected_end);
                        EXPECT_EQ(fresh, expected);
                    }
}

// The cap stands for every value that does not fit 32 bits, and no value
// that does is taken for it.
TEST(DigitRun, ValuesAroundTheCap) {
    static const struct {
        const char *digits;
        uint64_t value;
    } cases[] = {
        {"4294967295", 4294967295},
        {"4294967296", yy_digits_too_large},
        {"00000000000000004294967295", 4294967295},
        {"2147483647", 2147483647},
        {"99999999999999999999999", yy_digits_too_large},
        {"0", 0},
    };
    for (const auto &c : cases) {
        std::string text = std::string(c.digits) + "]" + std::string(16, '\0');
        uint64_t value = 0;
        char *end = yy_read_digits(text.data(), text.data() + text.size(), value);
        EXPECT_EQ(value, c.value) << c.digits;
        EXPECT_EQ(*end, ']') << c.digits;
    }
}

} // namespace
