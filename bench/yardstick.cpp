// The footnote filter written by hand for its rules, as fast as plain C++ does the job, without a
// scanner: the yardstick for fnrenum. It reads 128 KB blocks with read(2) and moves with memchr
// from one byte that matters to the next ("[" and "@" in the body, "[" and the newline in the
// section), copying the bytes between in blocks to a 64 KB buffer of its own written with
// write(2): a pipe holds 64 KB, and a larger write to one waits for the reader part-way. Old
// numbers below 100 000 are kept in a direct table, larger ones in a hash map; the text "[n]" of
// each new number below 100 000 is made once, as an 8-byte word written with one copy, and kept
// under the old number too, so that a reference met before costs one table read. A
// definition's text is stored as it is read, and a token that a block leaves undecided is searched
// on from where the search stopped, so that the time is linear in the input on any text. Its
// output is fnrenum's.
//
// usage: yardstick [FILE]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

constexpr size_t block_size = 128 * 1024;
constexpr size_t out_block = 64 * 1024;

// A stretch of input up to this long is copied as one move of this many
// bytes, whatever its length: the input buffer and out have room past their
// data for it.
constexpr size_t short_stretch = 32;

// Room past the block for one whole 8-byte word or short stretch.
static char out[out_block + short_stretch];
static size_t out_used;

static void write_all(const char *p, size_t n) {
    while (n > 0) {
        ssize_t done = write(1, p, n);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            perror("yardstick: write");
            exit(1);
        }
        p += done;
        n -= static_cast<size_t>(done);
    }
}

static void flush_out() {
    write_all(out, out_used);
    out_used = 0;
}

static void put(const char *p, size_t n) {
    if (n > out_block - out_used) {
        flush_out();
        if (n >= out_block) {
            write_all(p, n);
            return;
        }
    }
    memcpy(out + out_used, p, n);
    out_used += n;
}

// put for a stretch of the input buffer.
static void put_input(const char *p, size_t n) {
    if (n <= short_stretch && n <= out_block - out_used) {
        memcpy(out + out_used, p, short_stretch);
        out_used += n;
        return;
    }
    put(p, n);
}

// Numbers below this have a direct table slot and a ready-made text.
constexpr int32_t small_limit = 100000;

static int32_t small_new[small_limit];
static std::unordered_map<int32_t, int32_t> large_new;
static int32_t new_count;

// "[n]" for each new number n below small_limit, its length in the top byte.
static uint64_t number_text[small_limit];

static size_t format_number(char *text, uint32_t value) {
    char digits[10];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    text[0] = '[';
    for (size_t i = 0; i < n; ++i)
        text[1 + i] = digits[n - 1 - i];
    text[n + 1] = ']';
    return n + 2;
}

// New numbers come in order: a text is mostly the one before with its last
// digit one higher, and only a carry formats it afresh.
static int32_t give_number() {
    int32_t n = ++new_count;
    if (n < small_limit) {
        char text[8] = {};
        memcpy(text, &number_text[n - 1], 8);
        size_t last_digit = static_cast<size_t>(text[7]) - 2;
        if (n > 1 && text[last_digit] != '9') {
            ++text[last_digit];
        } else {
            memset(text, 0, 8);
            text[7] = static_cast<char>(format_number(text, static_cast<uint32_t>(n)));
        }
        memcpy(&number_text[n], text, 8);
    }
    return n;
}

static int32_t translate(int32_t old) {
    if (old < small_limit) {
        int32_t &n = small_new[old];
        if (!n) n = give_number();
        return n;
    }
    auto found = large_new.try_emplace(old, 0);
    if (found.second) found.first->second = give_number();
    return found.first->second;
}

static void put_number(int32_t n) {
    if (n < small_limit) {
        if (out_block - out_used < 8) flush_out();
        uint64_t word = number_text[n];
        memcpy(out + out_used, &word, 8);
        out_used += word >> 56;
        return;
    }
    char text[12];
    put(text, format_number(text, static_cast<uint32_t>(n)));
}

// The text of each old number's new one, for old numbers below small_limit;
// 0 until the old number is first met.
static uint64_t old_text[small_limit];

static void put_reference(int32_t old) {
    if (old < small_limit) {
        uint64_t word = old_text[old];
        if (word) {
            if (out_block - out_used < 8) flush_out();
            memcpy(out + out_used, &word, 8);
            out_used += word >> 56;
            return;
        }
    }
    int32_t n = translate(old);
    if (old < small_limit && n < small_limit) old_text[old] = number_text[n];
    put_number(n);
}

static std::vector<std::string> texts;

enum class mode { body, list, text };
static mode current = mode::body;
static int32_t defining;
// Whether the definition being read has begun its text, under which new
// number, and whether a NUL byte has ended what is stored.
static bool text_begun;
static int32_t text_number;
static bool text_ended;

// The data of a call begins at data_start, with the token that the last call
// left undecided, searched up to resume_scanned bytes; a call that leaves one
// undecided sets undecided_scanned.
static const char *data_start;
static size_t resume_scanned;
static size_t undecided_scanned;

// Where the search of a token at p goes on: past what an earlier call saw.
static const char *resume_point(const char *p, size_t first) {
    return p == data_start && resume_scanned > first ? p + resume_scanned : p + first;
}

enum class bracket { none, number, more };

// Reads "[digits]" at p: its value and its end, or none when the text is not
// a reference (as fnrenum, numbers past 2^31 - 1 are text), or more when the
// data ends before it is decided.
static bracket read_bracket(const char *p, const char *end, bool last, int32_t &value,
                            const char *&after) {
    const char *q = resume_point(p, 1);
    if (q == p + 1) {
        // A fresh search reads the value as it goes, held at 2^31 once past
        // INT32_MAX so that it cannot overflow.
        uint64_t v = 0;
        for (unsigned digit; q < end && (digit = static_cast<unsigned char>(*q - '0')) < 10; ++q)
            v = std::min<uint64_t>(v * 10 + digit, uint64_t{INT32_MAX} + 1);
        if (q != end) {
            if (q == p + 1 || *q != ']' || v > INT32_MAX) return bracket::none;
            value = static_cast<int32_t>(v);
            after = q + 1;
            return bracket::number;
        }
    }
    while (q < end && static_cast<unsigned char>(*q - '0') < 10)
        ++q;
    if (q == end) {
        if (last) return bracket::none;
        undecided_scanned = static_cast<size_t>(q - p);
        return bracket::more;
    }
    if (q == p + 1 || *q != ']') return bracket::none;
    const char *digit = p + 1;
    uint32_t v = 0;
    if (q - digit <= 9) {
        for (; digit < q; ++digit)
            v = v * 10 + static_cast<uint32_t>(*digit - '0');
    } else {
        while (q - digit > 1 && *digit == '0')
            ++digit;
        if (q - digit > 10) return bracket::none;
        uint64_t wide = 0;
        for (; digit < q; ++digit)
            wide = wide * 10 + static_cast<uint64_t>(*digit - '0');
        if (wide > INT32_MAX) return bracket::none;
        v = static_cast<uint32_t>(wide);
    }
    value = static_cast<int32_t>(v);
    after = q + 1;
    return bracket::number;
}

// Where the input's last line, which no newline ends, is known to begin.
static const char *newline_free_from;

static const char marker[] = "@footnote";
constexpr size_t marker_length = sizeof marker - 1;

// At an "@" in the body: the end of the marker's line when a marker opens the
// section there, null when the "@" is text, or p itself when the data ends
// before it is decided.
static const char *marker_line_end(const char *p, const char *end, bool last) {
    size_t left = static_cast<size_t>(end - p);
    if (left < marker_length) return memcmp(p, marker, left) == 0 && !last ? p : nullptr;
    if (memcmp(p, marker, marker_length) != 0) return nullptr;
    if (newline_free_from && p >= newline_free_from) return nullptr;
    const char *from = resume_point(p, marker_length);
    const void *newline = memchr(from, '\n', static_cast<size_t>(end - from));
    if (newline) return static_cast<const char *>(newline) + 1;
    if (!last) {
        undecided_scanned = left;
        return p;
    }
    // The last line has no newline: no later marker on it opens the section.
    newline_free_from = p;
    return nullptr;
}

// Stores the text of the definition being read up to end, where it goes on
// later or ends; it is cut at its first NUL byte.
static void store_text(const char *p, const char *end) {
    if (!text_begun) {
        int32_t n = translate(defining);
        if (texts.size() <= static_cast<uint32_t>(n)) texts.resize(static_cast<size_t>(n) + 1);
        texts[n].clear();
        text_begun = true;
        text_number = n;
        text_ended = false;
    }
    if (text_ended) return;
    const void *nul = memchr(p, '\0', static_cast<size_t>(end - p));
    const char *stored_end = nul ? static_cast<const char *>(nul) : end;
    texts[text_number].append(p, static_cast<size_t>(stored_end - p));
    text_ended = nul != nullptr;
}

// Filters data up to end; returns where a token that the data does not yet
// decide begins (end when none), so that it is read again with more data.
static const char *filter(const char *p, const char *end, bool last) {
    // The next "@" in the body and the next newline in the section, each
    // searched again only once passed, and "@" only a block ahead at a time
    // so that a token held over many blocks is not searched past each time.
    const char *next_at = p;
    const char *next_newline = p;
    while (p < end) {
        if (current == mode::body) {
            if (next_at <= p) {
                size_t ahead = static_cast<size_t>(end - p) < block_size
                                   ? static_cast<size_t>(end - p)
                                   : block_size;
                const void *at = memchr(p, '@', ahead);
                next_at = at ? static_cast<const char *>(at) : p + ahead;
            }
            const void *open = memchr(p, '[', static_cast<size_t>(next_at - p));
            const char *stop = open ? static_cast<const char *>(open) : next_at;
            put_input(p, static_cast<size_t>(stop - p));
            p = stop;
            if (p == end) break;
            if (*p == '[') {
                int32_t value;
                const char *after;
                switch (read_bracket(p, end, last, value, after)) {
                case bracket::more: return p;
                case bracket::none: put(p++, 1); continue;
                case bracket::number:
                    put_reference(value);
                    p = after;
                    continue;
                }
            }
            if (*p != '@') continue;
            const char *line_end = marker_line_end(p, end, last);
            if (line_end == p) return p;
            if (!line_end) {
                put(p++, 1);
                continue;
            }
            put_input(p, static_cast<size_t>(line_end - p));
            p = line_end;
            current = mode::list;
        } else if (current == mode::list) {
            if (next_newline <= p) {
                const void *newline = memchr(p, '\n', static_cast<size_t>(end - p));
                next_newline = newline ? static_cast<const char *>(newline) : end;
            }
            const char *line_end = next_newline;
            const void *open = memchr(p, '[', static_cast<size_t>(line_end - p));
            const char *stop = open ? static_cast<const char *>(open) : line_end;
            put_input(p, static_cast<size_t>(stop - p));
            p = stop;
            if (p == end) break;
            if (*p == '\n') {
                ++p;
                continue;
            }
            int32_t value;
            const char *after;
            switch (read_bracket(p, end, last, value, after)) {
            case bracket::more: return p;
            case bracket::none: put(p++, 1); continue;
            case bracket::number:
                defining = value;
                text_begun = false;
                current = mode::text;
                p = after;
                continue;
            }
        } else {
            const void *newline = memchr(p, '\n', static_cast<size_t>(end - p));
            const char *text_end = newline ? static_cast<const char *>(newline) : end;
            if (text_end > p) store_text(p, text_end);
            p = text_end;
            if (newline) {
                ++p;
                current = mode::list;
            }
        }
    }
    return end;
}

int main(int argc, char **argv) {
    int fd = 0;
    if (argc > 1 && (fd = open(argv[1], O_RDONLY)) < 0) {
        perror(argv[1]);
        return 1;
    }
    // An undecided token stays at the front; a long one makes the buffer grow.
    std::vector<char> buffer(block_size + short_stretch);
    size_t held = 0;
    for (;;) {
        if (buffer.size() - held < block_size + short_stretch) buffer.resize(2 * buffer.size());
        ssize_t n = read(fd, buffer.data() + held, block_size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            perror("yardstick: read");
            return 1;
        }
        held += static_cast<size_t>(n);
        data_start = buffer.data();
        resume_scanned = undecided_scanned;
        undecided_scanned = 0;
        const char *rest = filter(buffer.data(), buffer.data() + held, n == 0);
        held = static_cast<size_t>(buffer.data() + held - rest);
        if (rest != buffer.data()) memmove(buffer.data(), rest, held);
        if (n == 0) break;
    }
    for (size_t i = 1; i < texts.size(); ++i) {
        put_number(static_cast<int32_t>(i));
        put(texts[i].data(), texts[i].size());
        put("\n", 1);
    }
    flush_out();
    return 0;
}
