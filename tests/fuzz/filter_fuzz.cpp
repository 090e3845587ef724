// Differential fuzzing of the filter. The text is filtered twice, from memory
// with yy_scan_bytes and from a stream whose reads the input shapes, and each
// output must equal the reference model's; a difference aborts with a report.
//
// Input layout: byte 0 seeds the read sizes; byte 1 chooses the largest read
// (bits 0-2), how often a read is interrupted (bits 3-4) and the buffer the
// stream is scanned through (bits 5-7: the one yylex makes itself, or a small
// one that has to grow). The remaining bytes are the text.
#include "filter/output.h"
#include "filter/registry.h"
#include "scanner/internal.h"
#include "tests/reference_model.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t largest_reads[] = {1, 2, 3, 7, 64, 511, 4096, 8192};
constexpr uint32_t interrupt_one_in[] = {0, 2, 5, 17};
constexpr int buffer_sizes[] = {0, 1, 2, 3, 8, 64, 1000, 8191};

// A stream over the text whose every read delivers 1 to largest_read bytes,
// or fails with EINTR as a read interrupted by a signal does. Stdio gathers
// reads until a request is filled, so the scanner gets a short block only
// where a read was interrupted.
struct read_plan {
    const std::string *text;
    size_t offset;
    uint32_t random;
    size_t largest_read;
    uint32_t interrupt_one_in;
};

uint32_t next_random(uint32_t &x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

ssize_t planned_read(void *cookie, char *into, size_t wanted) {
    auto *plan = static_cast<read_plan *>(cookie);
    uint32_t r = next_random(plan->random);
    if (plan->interrupt_one_in && r % plan->interrupt_one_in == 0) {
        errno = EINTR;
        return -1;
    }
    size_t n =
        std::min({wanted, 1 + (r >> 8) % plan->largest_read, plan->text->size() - plan->offset});
    memcpy(into, plan->text->data() + plan->offset, n);
    plan->offset += n;
    return static_cast<ssize_t>(n);
}

// Runs the filter as main does, on a buffer already current or on yyin, with
// both yyout and stdout captured; then returns the scanner and the footnote
// tables to their starting state.
std::string run_filter() {
    char *data = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&data, &size);
    if (!out) abort();
    FILE *saved_stdout = stdout;
    stdout = out;
    yyout = out;
    yylex();
    print_footnotes();
    fflush(out);
    stdout = saved_stdout;
    std::string result(data, size);
    fclose(out);
    free(data);

    yylex_destroy();
    reset_footnote_registry();
    return result;
}

std::string filter_from_memory(const std::string &text) {
    yy_scan_bytes(text.data(), static_cast<int>(text.size()));
    return run_filter();
}

std::string filter_from_stream(read_plan &plan, int buffer_size) {
    cookie_io_functions_t io = {planned_read, nullptr, nullptr, nullptr};
    FILE *in = fopencookie(&plan, "r", io);
    if (!in) abort();
    yyin = in;
    if (buffer_size) yy_switch_to_buffer(yy_create_buffer(in, buffer_size));
    std::string result = run_filter();
    fclose(in);
    return result;
}

std::string escaped(const std::string &s, size_t from, size_t to) {
    std::string e;
    for (size_t i = from; i < std::min(to, s.size()); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '\n': e += "\\n"; break;
        case '\r': e += "\\r"; break;
        case '\t': e += "\\t"; break;
        case '\\': e += "\\\\"; break;
        case '"': e += "\\\""; break;
        default:
            if (c >= 32 && c < 127) {
                e += static_cast<char>(c);
            } else {
                char hex[8];
                snprintf(hex, sizeof hex, "\\x%02x", c);
                e += hex;
            }
        }
    }
    return e;
}

// Prints a long string as a window around the offset that matters.
void print_string(const char *name, const std::string &s, size_t around) {
    constexpr size_t context = 300;
    size_t from = around > context ? around - context : 0;
    size_t to = std::min(s.size(), around + context);
    fprintf(stderr, "%s (%zu bytes", name, s.size());
    if (from > 0 || to < s.size()) fprintf(stderr, ", bytes %zu to %zu shown", from, to);
    fprintf(stderr, "):\n  %s\"%s\"%s\n", from > 0 ? "..." : "", escaped(s, from, to).c_str(),
            to < s.size() ? "..." : "");
}

void check_output(const char *how, const std::string &text, const std::string &expected,
                  const std::string &actual) {
    if (actual == expected) return;
    auto mismatch = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
    auto offset = static_cast<size_t>(mismatch.first - expected.begin());
    fprintf(stderr, "\nfilter output differs from the reference model, input read %s\n", how);
    print_string("input", text, 0);
    print_string("expected (reference model)", expected, offset);
    print_string("actual (filter)", actual, offset);
    fprintf(stderr, "first difference at output offset %zu\n", offset);
    abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    uint8_t seed = data[0];
    uint8_t shape = data[1];
    std::string text(reinterpret_cast<const char *>(data) + 2, size - 2);
    std::string expected = reference_filter(text);

    check_output("from memory", text, expected, filter_from_memory(text));

    read_plan plan = {&text, 0, 0x9e3779b9u ^ (uint32_t{seed} << 8 | seed),
                      largest_reads[shape & 7], interrupt_one_in[(shape >> 3) & 3]};
    int buffer_size = buffer_sizes[shape >> 5];
    char interrupts[40] = "none interrupted";
    if (plan.interrupt_one_in)
        snprintf(interrupts, sizeof interrupts, "one in %u interrupted", plan.interrupt_one_in);
    char how[160];
    snprintf(how, sizeof how, "from a stream (reads of at most %zu bytes, %s; %s buffer of %d)",
             plan.largest_read, interrupts, buffer_size ? "own" : "default",
             buffer_size ? buffer_size : default_buffer_size);
    check_output(how, text, expected, filter_from_stream(plan, buffer_size));
    return 0;
}
