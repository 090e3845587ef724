// The scanner's own allocations failing: each ends the process with the
// message of the routine that asked for the memory, and status 2. The test
// supplies the three memory hooks, so that one chosen call of yyalloc or
// yyrealloc fails.
#include "scanner/internal.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

int yy_rule_action(int) { return 0; }

namespace {

enum Hook { hook_alloc, hook_realloc };

// Calls of each hook counted since the case was armed, and the one that
// fails (0: none).
int calls[2];
int failing_call[2];

bool fails(Hook hook) { return ++calls[hook] == failing_call[hook]; }

} // namespace

extern "C" void *yyalloc(yy_size_t size) { return fails(hook_alloc) ? nullptr : malloc(size); }

extern "C" void *yyrealloc(void *ptr, yy_size_t size) {
    return fails(hook_realloc) ? nullptr : realloc(ptr, size);
}

extern "C" void yyfree(void *ptr) { free(ptr); }

namespace {

// A token of 14 bytes: from a buffer of 4 the array grows to 8, then to 16.
char text[] = "[123456789012]";
char block[] = "[1]\0"; // with the closing NUL, the two marks
YY_BUFFER_STATE spare;

FILE *input() { return fmemopen(text, sizeof text - 1, "r"); }

// A string of count bytes ending in a NUL, read through one block of 'x'
// mapped over and over, so that a string longer than INT_MAX costs little
// memory. The page after it reads as zeros.
const char *long_string;

void make_long_string(size_t count) {
    constexpr size_t block = 1 << 20;
    const size_t blocks = (count + block - 1) / block;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    int fd = memfd_create("x", 0);
    if (fd < 0 || ftruncate(fd, block) != 0) std::abort();
    void *x = mmap(nullptr, block, PROT_WRITE, MAP_SHARED, fd, 0);
    if (x == MAP_FAILED) std::abort();
    memset(x, 'x', block);
    munmap(x, block);
    void *space = mmap(nullptr, blocks * block + page, PROT_READ,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (space == MAP_FAILED) std::abort();
    char *base = static_cast<char *>(space);
    for (size_t i = 0; i < blocks; ++i)
        if (mmap(base + i * block, block, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED)
            std::abort();
    close(fd);
    long_string = base + blocks * block - count;
}

struct Failure {
    std::string name;
    void (*prepare)(); // runs while every allocation succeeds
    void (*call)();    // runs with the chosen allocation failing
    Hook hook;
    int nth;
    std::string message;
};

void PrintTo(const Failure &f, std::ostream *os) { *os << f.name; }

void nothing() {}
void stream_set() { yyin = input(); }
void buffer_made() { spare = yy_create_buffer(nullptr, 8); }
void buffer_pushed_and_one_made() {
    yypush_buffer_state(yy_create_buffer(nullptr, 8));
    buffer_made();
}
void int_max_string() { make_long_string(INT_MAX); }
void longer_string() { make_long_string(size_t{INT_MAX} + 1); }
// A length that an int would take for a small one, 3.
void string_past_4_gib() { make_long_string((size_t{1} << 32) + 3); }
void small_buffer_current() { yy_switch_to_buffer(yy_create_buffer(input(), 4)); }

void create_buffer() { yy_create_buffer(nullptr, 16); }
void scan() { yylex(); }
void restart() { yyrestart(input()); }
void switch_to_spare() { yy_switch_to_buffer(spare); }
void push_spare() { yypush_buffer_state(spare); }
void scan_buffer() { yy_scan_buffer(block, sizeof block); }
void scan_bytes() { yy_scan_bytes(text, 3); }
void scan_string() { yy_scan_string(text); }
void scan_int_max_bytes() { yy_scan_bytes(text, INT_MAX); }
void scan_long_string() { yy_scan_string(long_string); }

const std::string create_buffer_failed = "out of dynamic memory in yy_create_buffer()";
const std::string stack_failed = "out of dynamic memory in yyensure_buffer_stack()";
const std::string scan_buffer_failed = "out of dynamic memory in yy_scan_buffer()";
const std::string scan_bytes_failed = "out of dynamic memory in yy_scan_bytes()";
const std::string growth_failed = "fatal error - scanner input buffer overflow";
const std::string bad_buffer = "bad buffer in yy_scan_bytes()";

const Failure failures[] = {
    {"create_buffer_record", nothing, create_buffer, hook_alloc, 1, create_buffer_failed},
    {"create_buffer_array", nothing, create_buffer, hook_alloc, 2, create_buffer_failed},
    {"first_scan_stack", stream_set, scan, hook_alloc, 1, stack_failed},
    {"first_scan_buffer_record", stream_set, scan, hook_alloc, 2, create_buffer_failed},
    {"first_scan_buffer_array", stream_set, scan, hook_alloc, 3, create_buffer_failed},
    {"restart_stack", nothing, restart, hook_alloc, 1, stack_failed},
    {"restart_buffer_record", nothing, restart, hook_alloc, 2, create_buffer_failed},
    {"restart_buffer_array", nothing, restart, hook_alloc, 3, create_buffer_failed},
    {"switch_first_stack", buffer_made, switch_to_spare, hook_alloc, 1, stack_failed},
    {"push_first_stack", buffer_made, push_spare, hook_alloc, 1, stack_failed},
    {"push_stack_growth", buffer_pushed_and_one_made, push_spare, hook_realloc, 1, stack_failed},
    {"scan_buffer_record", nothing, scan_buffer, hook_alloc, 1, scan_buffer_failed},
    {"scan_buffer_stack", nothing, scan_buffer, hook_alloc, 2, stack_failed},
    {"scan_bytes_copy", nothing, scan_bytes, hook_alloc, 1, scan_bytes_failed},
    {"scan_bytes_record", nothing, scan_bytes, hook_alloc, 2, scan_buffer_failed},
    {"scan_bytes_stack", nothing, scan_bytes, hook_alloc, 3, stack_failed},
    {"scan_string_copy", nothing, scan_string, hook_alloc, 1, scan_bytes_failed},
    // The longest text that fits an int count is taken; only memory is short.
    {"scan_bytes_of_int_max_bytes", nothing, scan_int_max_bytes, hook_alloc, 1, scan_bytes_failed},
    {"scan_string_of_int_max_bytes", int_max_string, scan_long_string, hook_alloc, 1,
     scan_bytes_failed},
    {"scan_string_of_one_byte_more", longer_string, scan_long_string, hook_alloc, 1, bad_buffer},
    {"scan_string_past_4_gib", string_past_4_gib, scan_long_string, hook_alloc, 1, bad_buffer},
    {"refill_first_growth", small_buffer_current, scan, hook_realloc, 1, growth_failed},
    {"refill_second_growth", small_buffer_current, scan, hook_realloc, 2, growth_failed},
};

class ScannerOutOfMemoryDeathTest : public ::testing::TestWithParam<Failure> {};

TEST_P(ScannerOutOfMemoryDeathTest, EndsWithTheMessageOfTheRoutineAndStatus2) {
    const Failure &f = GetParam();
    EXPECT_EXIT(
        {
            f.prepare();
            calls[hook_alloc] = calls[hook_realloc] = 0;
            failing_call[f.hook] = f.nth;
            f.call();
        },
        ::testing::ExitedWithCode(2), ::testing::Eq(f.message + "\n"));
}

INSTANTIATE_TEST_SUITE_P(Allocations, ScannerOutOfMemoryDeathTest, ::testing::ValuesIn(failures),
                         [](const ::testing::TestParamInfo<Failure> &info) {
                             return info.param.name;
                         });

} // namespace
