// The footnote filter written by hand for its rules, without a scanner: what
// the job costs done directly, as a yardstick for fnrenum. It reads 128 KB
// blocks with read(2), moves with memchr from one byte that matters to the
// next ("[" and "@" in the body, "[" and the newline in the section), reads a
// number where it stands, keeps the numbers in a hash map and writes through
// a 128 KB buffer of its own with write(2). Its output is fnrenum's.
//
// usage: yardstick [FILE]
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

constexpr size_t block_size = 128 * 1024;

static char out[block_size];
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
    if (n > sizeof out - out_used) {
        flush_out();
        if (n >= sizeof out) {
            write_all(p, n);
            return;
        }
    }
    memcpy(out + out_used, p, n);
    out_used += n;
}

static void put_number(int32_t n) {
    char text[16];
    char *p = text + sizeof text;
    *--p = ']';
    auto value = static_cast<uint32_t>(n);
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    *--p = '[';
    put(p, static_cast<size_t>(text + sizeof text - p));
}

static std::unordered_map<int32_t, int32_t> new_numbers;
static std::vector<std::string> texts;

static int32_t translate(int32_t old) {
    auto size = static_cast<int32_t>(new_numbers.size());
    return new_numbers.try_emplace(old, size + 1).first->second;
}

enum class mode { body, list, text };
static mode current = mode::body;
static int32_t defining;

enum class bracket { none, number, more };

// Reads "[digits]" at p: its value and its end, or none when the text is not
// a reference (as fnrenum, numbers past 2^31 - 1 are text), or more when the
// data ends before it is decided.
static bracket read_bracket(const char *p, const char *end, bool last, int32_t &value,
                            const char *&after) {
    const char *q = p + 1;
    while (q < end && *q >= '0' && *q <= '9')
        ++q;
    if (q == end) return last ? bracket::none : bracket::more;
    if (q == p + 1 || *q != ']') return bracket::none;
    const char *digit = p + 1;
    while (q - digit > 1 && *digit == '0')
        ++digit;
    if (q - digit > 10) return bracket::none;
    int64_t v = 0;
    for (; digit < q; ++digit)
        v = v * 10 + (*digit - '0');
    if (v > INT32_MAX) return bracket::none;
    value = static_cast<int32_t>(v);
    after = q + 1;
    return bracket::number;
}

// The first of two bytes at or after p, or end.
static const char *next_of(const char *p, const char *end, char a, char b) {
    const char *x = static_cast<const char *>(memchr(p, a, static_cast<size_t>(end - p)));
    const char *limit = x ? x : end;
    const char *y = static_cast<const char *>(memchr(p, b, static_cast<size_t>(limit - p)));
    return y ? y : limit;
}

// Where the input's last line, which no newline ends, is known to begin.
static const char *newline_free_from;

static const char marker[] = "@footnote";
constexpr size_t marker_length = sizeof marker - 1;

// Filters data up to end; returns where a token that the data does not yet
// decide begins (end when none), so that it is read again with more data.
static const char *filter(const char *p, const char *end, bool last) {
    while (p < end) {
        if (current == mode::body) {
            const char *stop = next_of(p, end, '[', '@');
            put(p, static_cast<size_t>(stop - p));
            p = stop;
            if (p == end) break;
            if (*p == '[') {
                int32_t value;
                const char *after;
                switch (read_bracket(p, end, last, value, after)) {
                case bracket::more: return p;
                case bracket::none: put(p++, 1); continue;
                case bracket::number:
                    put_number(translate(value));
                    p = after;
                    continue;
                }
            }
            size_t left = static_cast<size_t>(end - p);
            if (left < marker_length && memcmp(p, marker, left) == 0 && !last) return p;
            const void *newline = nullptr;
            if (left >= marker_length && memcmp(p, marker, marker_length) == 0 &&
                (!newline_free_from || p < newline_free_from)) {
                newline = memchr(p + marker_length, '\n', left - marker_length);
                if (!newline && !last) return p;
                // The last line has no newline: no later marker on it opens the section.
                if (!newline) newline_free_from = p;
            }
            if (!newline) {
                put(p++, 1);
                continue;
            }
            const char *line_end = static_cast<const char *>(newline) + 1;
            put(p, static_cast<size_t>(line_end - p));
            p = line_end;
            current = mode::list;
        } else if (current == mode::list) {
            const char *stop = next_of(p, end, '[', '\n');
            put(p, static_cast<size_t>(stop - p));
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
                current = mode::text;
                p = after;
                continue;
            }
        } else {
            const void *newline = memchr(p, '\n', static_cast<size_t>(end - p));
            if (!newline && !last) return p;
            const char *text_end = newline ? static_cast<const char *>(newline) : end;
            if (text_end > p) {
                int32_t n = translate(defining);
                if (texts.size() <= static_cast<uint32_t>(n))
                    texts.resize(static_cast<size_t>(n) + 1);
                // A stored text ends at its first NUL byte.
                const void *nul = memchr(p, '\0', static_cast<size_t>(text_end - p));
                const char *stored_end = nul ? static_cast<const char *>(nul) : text_end;
                texts[n].assign(p, static_cast<size_t>(stored_end - p));
            }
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
    // Undecided tokens stay at the front; a long one makes the buffer grow.
    std::vector<char> buffer(block_size);
    size_t held = 0;
    for (;;) {
        if (buffer.size() - held < block_size) buffer.resize(held + block_size);
        ssize_t n = read(fd, buffer.data() + held, block_size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            perror("yardstick: read");
            return 1;
        }
        held += static_cast<size_t>(n);
        const char *rest = filter(buffer.data(), buffer.data() + held, n == 0);
        held = static_cast<size_t>(buffer.data() + held - rest);
        memmove(buffer.data(), rest, held);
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
