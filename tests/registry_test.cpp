// The footnote registry on its own: numbers that meet in one slot of the
// table, or that a cache indexed by low bits would confuse, are renumbered
// apart in first-use order; growth keeps every mapping; a reset forgets all;
// the numbering is the same under every key, and the key is drawn afresh;
// lookups probe as much for arithmetic sets as for random numbers.
#include "filter/hash_key.h"
#include "filter/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

// One answer of a scripted random source: the count of bytes it delivers
// (each the next of 1, 2, 3, ...), or a failure with `error`.
struct Delivery {
    ssize_t count;
    int error = 0;
};

// While set, the random source answers from the script, and past its end
// fails with EIO; otherwise it is the kernel's.
const std::vector<Delivery> *random_script;
size_t random_calls;
unsigned char next_random_byte;

} // namespace

extern "C" ssize_t getrandom(void *buf, size_t size, unsigned flags) {
    if (!random_script) return syscall(SYS_getrandom, buf, size, flags);
    if (random_calls == random_script->size()) {
        ++random_calls;
        errno = EIO;
        return -1;
    }
    const Delivery &d = (*random_script)[random_calls++];
    if (d.error) {
        errno = d.error;
        return -1;
    }
    auto *bytes = static_cast<unsigned char *>(buf);
    size_t n = std::min(size, static_cast<size_t>(d.count));
    for (size_t i = 0; i < n; ++i)
        bytes[i] = ++next_random_byte;
    return static_cast<ssize_t>(n);
}

namespace {

class Registry : public testing::Test {
  protected:
    void SetUp() override { reset_footnote_registry(); }
    void TearDown() override { reset_footnote_registry(); }
};

// First-use numbering, as translate_fn_id must give it.
struct reference_ids {
    std::map<int32_t, int32_t> ids;
    int32_t translate(int32_t old_id) {
        return ids.emplace(old_id, static_cast<int32_t>(ids.size() + 1)).first->second;
    }
};

struct Apart {
    std::string name;
    std::vector<int32_t> numbers; // distinct
};

void PrintTo(const Apart &c, std::ostream *os) { *os << c.name; }

class RenumberedApart : public Registry, public testing::WithParamInterface<Apart> {};

// Each number gets the next new number when first met and keeps it when met
// again, in reverse order and interleaved with the others. A lookup finds
// nothing before a number is met and registers nothing.
TEST_P(RenumberedApart, InFirstUseOrder) {
    const std::vector<int32_t> &numbers = GetParam().numbers;
    for (size_t i = 0; i < numbers.size(); ++i) {
        ASSERT_EQ(lookup_fn_id(numbers[i]), 0) << numbers[i];
        ASSERT_EQ(translate_fn_id(numbers[i]), static_cast<int32_t>(i + 1)) << numbers[i];
        ASSERT_EQ(lookup_fn_id(numbers[i]), static_cast<int32_t>(i + 1)) << numbers[i];
    }
    for (size_t i = numbers.size(); i-- > 0;)
        EXPECT_EQ(translate_fn_id(numbers[i]), static_cast<int32_t>(i + 1)) << numbers[i];
    for (size_t i = 0; i < numbers.size(); i += 2)
        EXPECT_EQ(translate_fn_id(numbers[i]), static_cast<int32_t>(i + 1)) << numbers[i];
    for (size_t i = 0; i < numbers.size(); ++i)
        EXPECT_EQ(lookup_fn_id(numbers[i]), static_cast<int32_t>(i + 1)) << numbers[i];
    EXPECT_EQ(footnote_id_count, numbers.size());
}

std::vector<int32_t> step_from(int32_t first, int32_t step, int n) {
    std::vector<int32_t> v;
    for (int i = 0; i < n; ++i)
        v.push_back(first + i * step);
    return v;
}

std::vector<int32_t> powers_of_two() {
    std::vector<int32_t> v{0};
    for (int p = 0; p < 31; ++p)
        v.push_back(INT32_C(1) << p);
    return v;
}

// Fibonacci numbers and their sums: a hash that multiplies by 2^64 divided by
// the golden ratio gives the first eight the same high 16 bits, all ones, and
// the next eight all zeros, so that they would share the last and the first
// slot of the table at every size up to 2^16 slots.
const std::vector<int32_t> hash_end_and_start = {46368,  121393, 167761, 242786, 317811, 364179,
                                                 439204, 485572, 0,      75025,  150050, 196418,
                                                 271443, 346468, 392836, 467861};

std::vector<int32_t> hash_end_and_start_twice() {
    std::vector<int32_t> v = hash_end_and_start;
    for (int32_t n : hash_end_and_start)
        v.push_back(n + 1);
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, RenumberedApart,
    testing::Values(Apart{"share_the_last_and_first_slot", hash_end_and_start},
                    Apart{"wrapping_runs_across_growth", hash_end_and_start_twice()},
                    Apart{"equal_modulo_4096", step_from(7, 4096, 40)},
                    Apart{"equal_modulo_2_to_the_20", step_from(3, 1 << 20, 40)},
                    Apart{"zero_and_powers_of_two", powers_of_two()},
                    Apart{"both_sides_of_the_direct_table_end",
                          {static_cast<int32_t>(fn_id_direct_limit),
                           static_cast<int32_t>(fn_id_direct_limit - 1),
                           static_cast<int32_t>(fn_id_direct_limit + 1), 0,
                           static_cast<int32_t>(2 * fn_id_direct_limit)}},
                    Apart{"zero_first_and_last", {0, 16, 32, 4096, 1, 65536, INT32_MAX}},
                    Apart{"zero_after_others", {16, 32, 4096, 1, 65536, 0}},
                    Apart{"highest_numbers",
                          {INT32_MAX, INT32_MAX - 1, INT32_MAX - 4096, INT32_MAX ^ (1 << 30),
                           1 << 30, INT32_MAX - 65536, 0x7fff0000}},
                    Apart{"negative_numbers",
                          {-1, INT32_MIN, INT32_MIN + 4096, -4096, 1, INT32_MAX, 0}}),
    [](const testing::TestParamInfo<Apart> &info) { return info.param.name; });

// 200 000 draws, half of them new numbers from the whole range and half a
// repeat of an earlier one, take the table through many doublings; each
// answer and, afterwards, every mapping in a shuffled order match first use,
// and numbers never drawn are not found.
TEST_F(Registry, GrowthKeepsEveryMapping) {
    std::mt19937 random(20240605);
    std::uniform_int_distribution<int32_t> any_number(0, INT32_MAX);
    reference_ids expected;
    std::vector<int32_t> drawn;
    for (int i = 0; i < 200000; ++i) {
        int32_t n = drawn.empty() || random() % 2
                        ? any_number(random)
                        : drawn[std::uniform_int_distribution<size_t>(0, drawn.size() - 1)(random)];
        drawn.push_back(n);
        ASSERT_EQ(translate_fn_id(n), expected.translate(n)) << "draw " << i << ": " << n;
    }
    ASSERT_EQ(footnote_id_count, expected.ids.size());
    std::shuffle(drawn.begin(), drawn.end(), random);
    for (int32_t n : drawn)
        ASSERT_EQ(translate_fn_id(n), expected.ids[n]) << n;
    for (int i = 0; i < 10000; ++i) {
        int32_t n = any_number(random);
        auto it = expected.ids.find(n);
        ASSERT_EQ(lookup_fn_id(n), it == expected.ids.end() ? 0 : it->second) << n;
    }
    EXPECT_EQ(footnote_id_count, expected.ids.size());
}

// After a reset nothing is remembered: numbers met before, from a small
// table or a grown one, are numbered again from 1 in their new order.
TEST_F(Registry, ResetForgetsNumbersAndTexts) {
    for (int size : {3, 5000}) {
        SCOPED_TRACE(size);
        for (int32_t n = 0; n < size; ++n)
            translate_fn_id(n * 7919);
        current_fn = 7919;
        define_footnote("text");
        reset_footnote_registry();

        EXPECT_EQ(footnote_id_count, 0u);
        EXPECT_EQ(lookup_fn_id(2 * 7919), 0);
        EXPECT_TRUE(footnotes.empty());
        EXPECT_EQ(current_fn, 0);
        EXPECT_EQ(translate_fn_id(2 * 7919), 1);
        EXPECT_EQ(translate_fn_id(0), 2);
        EXPECT_EQ(translate_fn_id(7919), 3);
        EXPECT_EQ(translate_fn_id(2 * 7919), 1);
        define_footnote("again");
        ASSERT_EQ(footnotes.size(), 3u);
        EXPECT_EQ(footnotes[2], "again");
        reset_footnote_registry();
    }
}

// The count that turns on fetching ahead holds the hashed numbers only, each
// once, and a reset clears it; fetching a slot ahead changes nothing.
TEST_F(Registry, HashedCountAndPrefetch) {
    for (int32_t n : {0, 7, 262143, 262144, 262144, 5000000, INT32_MAX, 7, 5000000})
        translate_fn_id(n);
    EXPECT_EQ(fn_id_hashed_count, 3u);
    EXPECT_EQ(footnote_id_count, 6u);
    for (int32_t n : {0, 7, 262143, 262144, 5000000, INT32_MAX, 262145, 123456789})
        prefetch_fn_id(n);
    EXPECT_EQ(fn_id_hashed_count, 3u);
    EXPECT_EQ(footnote_id_count, 6u);
    EXPECT_EQ(lookup_fn_id(262145), 0);
    EXPECT_EQ(lookup_fn_id(123456789), 0);
    EXPECT_EQ(lookup_fn_id(INT32_MAX), 6);
    reset_footnote_registry();
    EXPECT_EQ(fn_id_hashed_count, 0u);
    prefetch_fn_id(5000000);
    EXPECT_EQ(translate_fn_id(5000000), 1);
    EXPECT_EQ(fn_id_hashed_count, 1u);
}

// Keys of the tests' own, set while the registry is empty.
const uint64_t some_keys[] = {0, 1, 0x0123456789abcdef, 0xfedcba9876543210, ~uint64_t{0}};

class RegistryKeys : public Registry {
  protected:
    uint64_t drawn = fn_hash_key;
    void use_key(uint64_t key) {
        reset_footnote_registry();
        fn_hash_key = key;
    }
    void TearDown() override {
        use_key(drawn);
        Registry::TearDown();
    }
};

// The same draws get the same new numbers under every key, the run's own
// included, and a fresh draw.
TEST_F(RegistryKeys, SameNumbersUnderEveryKey) {
    std::vector<uint64_t> keys(std::begin(some_keys), std::end(some_keys));
    keys.push_back(drawn);
    keys.push_back(draw_hash_key());
    keys.push_back(fallback_hash_key());
    std::mt19937 random(7);
    std::vector<int32_t> draws;
    for (int i = 0; i < 30000; ++i)
        draws.push_back(i % 3 == 0 ? static_cast<int32_t>(random())
                                   : static_cast<int32_t>(i % 977));
    reference_ids expected;
    for (uint64_t key : keys) {
        SCOPED_TRACE(testing::Message() << std::hex << key);
        use_key(key);
        for (int32_t n : draws)
            ASSERT_EQ(translate_fn_id(n), expected.translate(n)) << n;
        EXPECT_EQ(footnote_id_count, expected.ids.size());
    }
}

// The part and the slot of the first table size that fits 2^10 entries.
uint64_t top_bits(int32_t n) { return keyed_hash(static_cast<uint32_t>(n)) >> (64 - 16); }

// Numbers past the direct table found to share their top 16 hash bits under
// one key, so that they fall into one slot of one part, are renumbered apart under it, and under
// another key all but a few of them fall apart.
TEST_F(RegistryKeys, NumbersCollidingUnderOneKeyAreSpreadUnderAnother) {
    use_key(some_keys[2]);
    std::vector<int32_t> colliding;
    const auto first = static_cast<int32_t>(fn_id_direct_limit);
    uint64_t slot = top_bits(first);
    for (int32_t n = first; colliding.size() < 64; ++n)
        if (top_bits(n) == slot) colliding.push_back(n);
    for (size_t i = 0; i < colliding.size(); ++i)
        ASSERT_EQ(translate_fn_id(colliding[i]), static_cast<int32_t>(i + 1));
    for (size_t i = 0; i < colliding.size(); ++i)
        ASSERT_EQ(lookup_fn_id(colliding[i]), static_cast<int32_t>(i + 1));

    use_key(some_keys[1]);
    std::set<uint64_t> slots;
    for (int32_t n : colliding)
        slots.insert(top_bits(n));
    EXPECT_GE(slots.size(), 48u);
}

// Extra probes per lookup of the numbers, on average, once all are registered.
double mean_probes(const std::vector<int32_t> &numbers) {
    for (int32_t n : numbers)
        translate_fn_id(n);
    size_t probes = 0;
    for (int32_t n : numbers)
        probes += fn_id_probes(n);
    return static_cast<double>(probes) / static_cast<double>(numbers.size());
}

// The commonest numbers, a run from 1, are looked up with no probe at all
// under every key: they are all in the direct table.
TEST_F(RegistryKeys, RunFromOneNeverProbes) {
    const std::vector<int32_t> run = step_from(1, 1, 200000);
    for (uint64_t key : some_keys) {
        SCOPED_TRACE(testing::Message() << std::hex << key);
        use_key(key);
        EXPECT_EQ(mean_probes(run), 0.0);
        EXPECT_EQ(lookup_fn_id(200000), 200000);
    }
}

struct Spread {
    std::string name;
    int32_t step; // 0 for numbers drawn at random
};

void PrintTo(const Spread &c, std::ostream *os) { *os << c.name; }

class ProbesUnderManyKeys : public RegistryKeys, public testing::WithParamInterface<Spread> {
  protected:
    // The 99.9th percentile over many drawn keys of the extra probes per
    // lookup of a set of numbers past the direct table, as step gives it.
    double worst_keys(int32_t step) {
        std::mt19937_64 keys(20261225);
        std::mt19937 draws(1225);
        const auto first = static_cast<int32_t>(fn_id_direct_limit);
        std::uniform_int_distribution<int32_t> any_hashed(first, INT32_MAX);
        std::vector<double> means;
        for (int k = 0; k < key_count; ++k) {
            use_key(keys());
            std::vector<int32_t> numbers = step_from(first, step, set_size);
            if (step == 0) {
                for (int32_t &n : numbers)
                    n = any_hashed(draws);
            }
            means.push_back(mean_probes(numbers));
        }
        std::sort(means.begin(), means.end());
        return means[means.size() - 1 - means.size() / 1000];
    }
    static constexpr int key_count = 1000;
    static constexpr size_t set_size = 3000;
};

// Arithmetic sets cost, under the worst keys of a thousand, no more than
// 1.2 times what random numbers cost under theirs: no key keeps them in runs.
TEST_P(ProbesUnderManyKeys, AsForRandomNumbers) {
    const double random = worst_keys(0);
    const double arithmetic = worst_keys(GetParam().step);
    EXPECT_GT(random, 0.0);
    EXPECT_LE(arithmetic, 1.2 * random) << "random numbers: " << random;
}

INSTANTIATE_TEST_SUITE_P(Steps, ProbesUnderManyKeys,
                         testing::Values(Spread{"run", 1}, Spread{"step_7", 7},
                                         Spread{"step_1000", 1000},
                                         Spread{"step_2_to_the_13", 1 << 13}),
                         [](const testing::TestParamInfo<Spread> &info) {
                             return info.param.name;
                         });

// The key is the source's bytes, however few it delivers at a time, and only
// an interrupted draw is repeated; a source that fails or delivers nothing
// leaves the fallback key, and errno as it was.
TEST(HashKey, TakesEveryByteOfTheSourceOrFallsBack) {
    struct Case {
        const char *name;
        std::vector<Delivery> script;
        bool fallback;
        size_t calls;
    };
    const Case cases[] = {
        {"all at once", {{8}}, false, 1},
        {"a few bytes at a time", {{3}, {1}, {2}, {2}}, false, 4},
        {"more than asked for", {{5}, {5}}, false, 2},
        {"interrupted", {{0, EINTR}, {8}}, false, 2},
        {"interrupted between bytes", {{2}, {0, EINTR}, {0, EINTR}, {6}}, false, 4},
        {"no such call", {{0, ENOSYS}, {8}}, true, 1},
        {"not ready yet", {{0, EAGAIN}, {8}}, true, 1},
        {"not ready after some bytes", {{4}, {0, EAGAIN}, {4}}, true, 2},
        {"nothing delivered", {{0}, {8}}, true, 1},
    };
    uint64_t bytes_in_order;
    const unsigned char first_eight[] = {1, 2, 3, 4, 5, 6, 7, 8};
    memcpy(&bytes_in_order, first_eight, sizeof bytes_in_order);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        random_script = &c.script;
        random_calls = 0;
        next_random_byte = 0;
        errno = EDOM;
        uint64_t key = draw_hash_key();
        int error = errno;
        random_script = nullptr;
        EXPECT_EQ(error, EDOM);
        EXPECT_EQ(random_calls, c.calls);
        if (c.fallback)
            EXPECT_NE(key, bytes_in_order);
        else
            EXPECT_EQ(key, bytes_in_order);
    }
}

// A key source that returned a constant would give two draws alike.
TEST(HashKey, TwoDrawsDiffer) {
    EXPECT_NE(draw_hash_key(), draw_hash_key());
    EXPECT_NE(fallback_hash_key(), fallback_hash_key());
    EXPECT_NE(fn_hash_key, 0u);
}

} // namespace
