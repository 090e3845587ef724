// Reading a run of digits and its value many bytes at a time, for the digit
// states of the automaton.
//
// May assume: the caller's limit is no further than the end of the two NUL
// marks after the buffer's data, so every byte before it may be read; the
// NUL marks are not digits, so a run always ends before the limit is passed.
// May be changed: how many bytes are read at a time, and how; the results
// (where the run ends and its value, capped) must stay what reading one
// digit at a time gives.
#ifndef FNRENUM_SCANNER_DIGIT_RUN_H
#define FNRENUM_SCANNER_DIGIT_RUN_H

#include "scanner.h"

#include <cstdint>
#include <cstring>

// Values from this on stand for any value that does not fit 32 bits.
constexpr uint64_t yy_digits_too_large = YY_DIGITS_TOO_LARGE;

inline uint64_t yy_add_digit(uint64_t value, char digit) {
    value = value * 10 + static_cast<uint64_t>(digit - '0');
    return value < yy_digits_too_large ? value : yy_digits_too_large;
}

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr uint64_t yy_digit_ones = 0x0101010101010101;

// The eight bytes at p, each less '0', and the count of digits they begin
// with. A byte's top bit ends up set when it lies outside '0' to '9': above
// '9' the sum carries into it, below '0' the difference borrows. A carry or
// borrow reaches only the bytes after the first that is not a digit, which
// are not counted.
inline int yy_leading_digits(const char *p, uint64_t &offsets) {
    uint64_t word;
    memcpy(&word, p, 8);
    offsets = word - '0' * yy_digit_ones;
    uint64_t others =
        (word | (word + (0x7f - '9') * yy_digit_ones) | offsets) & 0x80 * yy_digit_ones;
    return others ? __builtin_ctzll(others) >> 3 : 8;
}

// The value of the first count digits (1 to 8) of a word of offsets: the
// digits moved to the top, with zeros before them, and their value taken
// two, four, then eight digits at a time.
inline uint64_t yy_digits_value(uint64_t offsets, int count) {
    uint64_t digits = offsets << (64 - 8 * count);
    digits = digits * 10 + (digits >> 8);
    return ((digits & 0x000000FF000000FF) * (100 + (1000000ull << 32)) +
            ((digits >> 16) & 0x000000FF000000FF) * (1 + (10000ull << 32))) >>
           32;
}
#endif

// Reads the digits from p on, adding each to the value; returns the first
// byte that is not a digit. Eight bytes are looked at together while the
// limit leaves room for them, so that a number of up to seven digits costs
// no branch on its length.
inline char *yy_read_digits(char *p, const char *limit, uint64_t &value) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    static constexpr uint64_t scale[] = {1,      10,      100,      1000,     10000,
                                         100000, 1000000, 10000000, 100000000};
    while (limit - p >= 8) {
        uint64_t offsets;
        int count = yy_leading_digits(p, offsets);
        if (count) {
            value = value * scale[count] + yy_digits_value(offsets, count);
            if (value > yy_digits_too_large) value = yy_digits_too_large;
        }
        p += count;
        if (count < 8) return p;
    }
#endif
    while (*p >= '0' && *p <= '9')
        value = yy_add_digit(value, *p++);
    return p;
}

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// A run begun afresh that fills the word read at p goes on after it, out of
// the way of the commonest numbers.
[[gnu::noinline]] inline char *yy_read_digits_after_word(char *p, const char *limit,
                                                         uint64_t offsets, uint64_t &value) {
    value = yy_digits_value(offsets, 8);
    return yy_read_digits(p + 8, limit, value);
}
#endif

// yy_read_digits for a run begun afresh, whose value is that of its digits
// alone. A number of one to seven digits, the commonest, is read in one word,
// with no product to scale an earlier value and no cap, which seven digits
// never reach.
inline char *yy_read_new_digits(char *p, const char *limit, uint64_t &value) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (limit - p >= 8) {
        uint64_t offsets;
        int count = yy_leading_digits(p, offsets);
        if (static_cast<unsigned>(count - 1) < 7) {
            value = yy_digits_value(offsets, count);
            return p + count;
        }
        if (count == 8) return yy_read_digits_after_word(p, limit, offsets, value);
    }
#endif
    value = 0;
    return yy_read_digits(p, limit, value);
}

#endif
