// The decimal digits of a 128-bit value, written out plainly, for tests of
// numbers too large for 64 bits.
#ifndef FNRENUM_TESTS_DECIMAL_TEXT_H
#define FNRENUM_TESTS_DECIMAL_TEXT_H

#include <string>

inline std::string decimal(unsigned __int128 v) {
    std::string s;
    do {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v != 0);
    return s;
}

#endif
