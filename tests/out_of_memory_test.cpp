// Memory exhaustion while the footnote tables grow ends the filter with a
// message and status 2. The global allocation functions are replaced so that,
// once armed, every allocation through operator new fails.
#include "filter/registry.h"
#include "scanner/scanner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <string>

namespace {
bool allocations_fail = false;
}

// All kept out of line: inlined into a caller, a malloc or free would look
// mismatched with the caller's new or delete.
[[gnu::noinline]] void *operator new(std::size_t size) {
    if (!allocations_fail)
        if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

[[gnu::noinline]] void operator delete(void *p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace {

struct Exhaustion {
    std::string name;
    void (*prepare)(); // fills the tables before the allocations start failing
    std::string input;
};

void PrintTo(const Exhaustion &c, std::ostream *os) { *os << c.name; }

void nothing() {}

void seven_registered() { translate_fn_id(7); }

void seven_registered_with_room() {
    translate_fn_id(7);
    footnotes.resize(2);
}

class OutOfMemory : public testing::TestWithParam<Exhaustion> {};

TEST_P(OutOfMemory, EndsWithMessageAndStatus2) {
    const Exhaustion &c = GetParam();
    EXPECT_EXIT(
        {
            c.prepare();
            yyin = fmemopen(const_cast<char *>(c.input.data()), c.input.size(), "r");
            if (!yyin) std::abort();
            allocations_fail = true;
            yylex();
        },
        testing::ExitedWithCode(2), "^fnrenum: out of memory\n$");
}

INSTANTIATE_TEST_SUITE_P(
    Tables, OutOfMemory,
    testing::Values(
        // The hashed map must take a new number; small numbers have a slot of their own.
        Exhaustion{"registering_a_reference", nothing, "See [7000000].\n"},
        Exhaustion{"registering_an_unreferenced_definition", nothing,
                   "@footnote\n[7000000] seven\n"},
        // The text table must grow to hold entry 1.
        Exhaustion{"growing_the_text_table", seven_registered, "@footnote\n[7] seven\n"},
        // The entry exists; only the copy of a text too long to keep inline needs memory.
        Exhaustion{"copying_a_long_text", seven_registered_with_room,
                   "@footnote\n[7] a text far too long for the inline storage of a string\n"}),
    [](const testing::TestParamInfo<Exhaustion> &info) { return info.param.name; });

} // namespace
