// What the check's sets of too-large numbers cost on a text, against the
// filter's time on it: the text is read into memory, its bracketed numbers
// too large for a footnote number are put into the sets as the check puts
// them (leading zeros dropped; up to 2^64 - 1 as a value, longer ones as
// digits), and the time of the scan with the sets, less that of the scan
// alone, is compared with the median time of FNRENUM FILE > /dev/null.
//
// A number may be announced to the sets AHEAD numbers before it is added
// (default 0), so that its slot is fetched in the meantime, as a scan that
// looks ahead in its buffer would.
//
// usage: number_set_cost FNRENUM FILE [RUNS [AHEAD]]
#include "filter/number_set.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peak_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double filter_seconds(const char *program, const char *file) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(program, program, file, static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "number_set_cost: %s failed\n", program);
        exit(1);
    }
    return seconds_since(start);
}

std::string read_all(const char *name) {
    FILE *f = fopen(name, "rb");
    if (!f) {
        perror(name);
        exit(1);
    }
    // Read at its size, so that no copy made while it grows raises the peak
    // that the sets are measured from.
    fseek(f, 0, SEEK_END);
    std::string text(static_cast<size_t>(std::max(0L, ftell(f))), '\0');
    rewind(f);
    text.resize(fread(&text[0], 1, text.size(), f));
    fclose(f);
    return text;
}

struct counts {
    size_t numbers = 0;  // too large, met
    size_t first = 0;    // of them met for the first time
    uint64_t digits = 0; // digits seen, so that the scan alone is not optimised away
};

// A bracketed number too large for a footnote number: its digits past the
// leading zeros.
struct token {
    const char *digit = nullptr;
    size_t length = 0;
};

// The next such number from p on, p moved past it; none at the end.
token next_token(const char *&p, const char *end, uint64_t &digits) {
    while ((p = static_cast<const char *>(memchr(p, '[', static_cast<size_t>(end - p))))) {
        const char *digit = ++p;
        while (p < end && *p >= '0' && *p <= '9')
            ++p;
        if (p == end || *p != ']' || p == digit) continue;
        while (*digit == '0')
            ++digit;
        auto length = static_cast<size_t>(p - digit);
        digits += length;
        if (length > 10 || (length == 10 && memcmp(digit, "2147483647", 10) > 0))
            return {digit, length};
    }
    p = end;
    return {};
}

// Each such number to `met`, and, `ahead` numbers before its turn, to
// `soon`, so that its slot can be fetched while others are handled.
template <class Met, class Soon>
counts scan(const std::string &text, size_t ahead, Met met, Soon soon) {
    counts c;
    const char *p = text.data();
    const char *end = p + text.size();
    std::vector<token> waiting(ahead + 1);
    size_t next = 0;
    for (size_t k = 0; k < ahead; ++k) {
        waiting[k] = next_token(p, end, c.digits);
        if (waiting[k].digit) soon(waiting[k]);
    }
    for (;;) {
        token t = next_token(p, end, c.digits);
        if (t.digit) soon(t);
        waiting[(next + ahead) % waiting.size()] = t;
        token now = waiting[next];
        next = (next + 1) % waiting.size();
        if (!now.digit) break;
        ++c.numbers;
        c.first += met(now);
    }
    return c;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        fputs("usage: number_set_cost FNRENUM FILE [RUNS [AHEAD]]\n", stderr);
        return 2;
    }
    int runs = argc > 3 ? std::max(1, atoi(argv[3])) : 5;
    size_t ahead = argc > 4 ? static_cast<size_t>(std::max(0, atoi(argv[4]))) : 0;
    std::vector<double> filter_times;
    for (int i = 0; i < runs; ++i)
        filter_times.push_back(filter_seconds(argv[1], argv[2]));
    std::sort(filter_times.begin(), filter_times.end());
    double filter = filter_times[filter_times.size() / 2];

    std::string text = read_all(argv[2]);
    auto start = std::chrono::steady_clock::now();
    counts alone = scan(
        text, ahead, [](token) { return false; }, [](token) {});
    double scan_only = seconds_since(start);

    long before = peak_kb();
    value_set values;
    number_set numbers;
    start = std::chrono::steady_clock::now();
    auto fits = [](token t) {
        return t.length < 20 ||
               (t.length == 20 && memcmp(t.digit, "18446744073709551615", 20) <= 0);
    };
    counts kept = scan(
        text, ahead,
        [&](token t) {
            if (!fits(t)) return numbers.add(t.digit, t.length).first;
            uint64_t v = 0;
            for (size_t k = 0; k < t.length; ++k)
                v = v * 10 + static_cast<uint64_t>(t.digit[k] - '0');
            return values.add(v);
        },
        [&](token t) {
            if (!fits(t)) numbers.prefetch(t.digit, t.length);
        });
    double with_sets = seconds_since(start);
    long grown_kb = peak_kb() - before;

    double sets = std::max(0.0, with_sets - scan_only);
    size_t distinct = std::max<size_t>(kept.first, 1);
    size_t bytes = values.bytes() + numbers.bytes();
    printf("too-large numbers met %zu, distinct %zu (digits %llu), announced %zu ahead\n",
           kept.numbers, kept.first, static_cast<unsigned long long>(alone.digits), ahead);
    printf("filter (median of %d)            %8.4f s\n", runs, filter);
    printf("scan alone / with the sets        %8.4f s / %8.4f s\n", scan_only, with_sets);
    printf("the sets / filter                 %8.4f s / %8.4f s = %5.2fx\n", sets, filter,
           sets / filter);
    printf("(filter + the sets) / filter      %5.2fx  (target for -c at most 3x)\n",
           (filter + sets) / filter);
    printf("bytes a distinct number: the sets' own %5.1f, peak RSS growth %5.1f  (target at "
           "most 16)\n",
           static_cast<double>(bytes) / static_cast<double>(distinct),
           1024.0 * static_cast<double>(grown_kb) / static_cast<double>(distinct));
    return 0;
}
