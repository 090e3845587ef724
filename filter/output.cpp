#include "output.h"

#include "registry.h"

#include <cstdio>

// "00" to "99", so that numbers are formatted two digits at a time.
static constexpr char digit_pairs[] = "00010203040506070809101112131415161718192021222324"
                                      "25262728293031323334353637383940414243444546474849"
                                      "50515253545556575859606162636465666768697071727374"
                                      "75767778798081828384858687888990919293949596979899";

void print_fn_number(int32_t n) {
    char text[16];
    char *p = text + sizeof text;
    *--p = ']';
    auto value = static_cast<uint32_t>(n);
    for (; value >= 100; value /= 100) {
        *--p = digit_pairs[2 * (value % 100) + 1];
        *--p = digit_pairs[2 * (value % 100)];
    }
    if (value >= 10) {
        *--p = digit_pairs[2 * value + 1];
        *--p = digit_pairs[2 * value];
    } else {
        *--p = static_cast<char>('0' + value);
    }
    *--p = '[';
    // A few characters go faster one by one than through a block write.
    FILE *out = stdout;
    for (; p < text + sizeof text; ++p)
        putc_unlocked(*p, out);
}

void print_footnotes() {
    for (size_t i = 1; i < footnotes.size(); ++i) {
        print_fn_number(static_cast<int32_t>(i));
        fwrite_unlocked(footnotes[i].data(), 1, footnotes[i].size(), stdout);
        putc_unlocked('\n', stdout);
    }
}
