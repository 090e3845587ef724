#include "output.h"

#include "registry.h"

#include <cstdio>

void print_fn_number(int32_t n) {
    char text[16];
    char *p = text + sizeof text;
    *--p = ']';
    auto value = static_cast<uint32_t>(n);
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    *--p = '[';
    // A few characters go faster one by one than through a block write.
    FILE *out = stdout;
    for (; p < text + sizeof text; ++p) putc_unlocked(*p, out);
}

void print_footnotes() {
    for (size_t i = 1; i < footnotes.size(); ++i) {
        print_fn_number(static_cast<int32_t>(i));
        fwrite_unlocked(footnotes[i].data(), 1, footnotes[i].size(), stdout);
        putc_unlocked('\n', stdout);
    }
}
