#include "output.h"

#include "registry.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

// "00" to "99", so that numbers are formatted two digits at a time.
static constexpr char digit_pairs[] = "00010203040506070809101112131415161718192021222324"
                                      "25262728293031323334353637383940414243444546474849"
                                      "50515253545556575859606162636465666768697071727374"
                                      "75767778798081828384858687888990919293949596979899";

// "[2147483647]": the longest text of a new number.
constexpr size_t max_number_text = 12;

// Powers of ten, for counting digits.
static constexpr uint32_t powers_of_ten[] = {1,      10,      100,      1000,      10000,
                                             100000, 1000000, 10000000, 100000000, 1000000000};

// Digits of a value: from its bit length (1233 / 4096 is about log10 of 2),
// corrected by one comparison.
static size_t digit_count(uint32_t value) {
    int bits = 32 - __builtin_clz(value | 1);
    int guess = bits * 1233 >> 12;
    return static_cast<size_t>(guess + 1 - (value < powers_of_ten[guess]));
}

// Writes "[n]" at dest, two digits at a time from the last; returns its end.
static char *format_fn_number(char *dest, uint32_t value) {
    char *end = dest + digit_count(value) + 2;
    char *p = end;
    *--p = ']';
    for (; value >= 100; value /= 100) {
        p -= 2;
        memcpy(p, digit_pairs + 2 * (value % 100), 2);
    }
    if (value >= 10) {
        p -= 2;
        memcpy(p, digit_pairs + 2 * value, 2);
    } else {
        *--p = static_cast<char>('0' + value);
    }
    *--p = '[';
    return end;
}

// Writes the text of length bytes at text, where max_number_text bytes may
// be read: straight into the stream's buffer when it has room there, as the
// stream's own write would put it.
static void print_text(const char *text, size_t length) {
    FILE *out = stdout;
    if (char *room = yy_stream_room(out, max_number_text)) {
        memcpy(room, text, max_number_text);
        yy_stream_commit(out, room + length);
        return;
    }
    fwrite_unlocked(text, length, 1, out);
}

char known_references[known_reference_limit][known_reference_size];

// One past the highest old number kept, so that forgetting clears only what
// was used.
static uint32_t known_references_used;

// Makes text, length bytes long, the text of value and returns its length:
// where value follows the number it holds, by one higher last digit unless
// that carries, else formatted afresh.
static size_t renew_text(char *text, size_t length, uint32_t value, bool follows) {
    // "[n]": the last digit stands before the "]" that ends the text.
    if (follows && length && text[length - 2] != '9') {
        ++text[length - 2];
        return length;
    }
    return static_cast<size_t>(format_fn_number(text, value) - text);
}

// The text of the number print_reference wrote last. A number first met
// takes the next new number, so its text is mostly renewed from that one.
static char last_text[max_number_text];
static size_t last_length;
static uint32_t last_value;

void print_reference(int32_t old_id, int32_t new_id) {
    auto old_value = static_cast<uint32_t>(old_id);
    auto value = static_cast<uint32_t>(new_id);
    if (value != last_value || !last_length) {
        last_length = renew_text(last_text, last_length, value, value == last_value + 1);
        last_value = value;
    }
    print_text(last_text, last_length);
    if (old_value >= known_reference_limit || value >= known_reference_limit) return;
    char *kept = known_references[old_value];
    memcpy(kept, last_text, known_reference_size - 1);
    kept[known_reference_size - 1] = static_cast<char>(last_length);
    if (old_value >= known_references_used) known_references_used = old_value + 1;
}

void forget_references() {
    memset(known_references, 0, known_references_used * known_reference_size);
    known_references_used = 0;
}

// Numbers referenced but never defined, most of a long listing, have no text
// to write. New numbers come in order, each renewed from the one before.
void print_footnotes() {
    char text[max_number_text] = {};
    size_t length = 0;
    for (size_t i = 1; i < footnotes.size(); ++i) {
        length = renew_text(text, length, static_cast<uint32_t>(i), true);
        print_text(text, length);
        if (!footnotes[i].empty())
            fwrite_unlocked(footnotes[i].data(), 1, footnotes[i].size(), stdout);
        putc_unlocked('\n', stdout);
    }
}
