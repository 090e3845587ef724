// The footnote registry on its own: numbers that meet in one slot of the
// table, or that a cache indexed by low bits would confuse, are renumbered
// apart in first-use order; growth keeps every mapping; a reset forgets all.
#include "filter/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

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

// Fibonacci numbers and their sums: the multiplicative hash gives the first
// eight the same high 16 bits, all ones, and the next eight all zeros. So at
// every size of a part up to 2^10 slots, the first eight share the last slot
// of the last part, their run wrapping round to its first slot, and the next
// eight share the first slot of the first part.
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

} // namespace
