// The keyed set on its own, and the check's sets built on it: every entry is
// reported new once and met again after, across growth and in long probe
// runs; numbers are told apart by their last digit, their length and their
// kind of cell, even when their hashes agree, and are written back as their
// digits without leading zeros.
#include "decimal_text.h"
#include "filter/keyed_set.h"
#include "filter/number_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// Keys of 32 bits, 0 marking an empty slot, placed by a hash of the test's
// choosing: the key itself in the top bits, its top 2 choosing the part, so
// that small keys share one home slot and keys a step of 2^18 apart fall
// into neighbouring slots.
struct plain_traits {
    using slot = uint32_t;
    static bool empty(uint32_t k) { return k == 0; }
    static uint64_t hash(uint32_t k) { return uint64_t{k} << 32; }
};
using plain_set = keyed_set<plain_traits, 2>;
// The same, its parts filled to seven eighths.
using fuller_set = keyed_set<plain_traits, 2, 3>;

template <class Set>
bool add(Set &set, uint32_t key) {
    uint64_t hash = plain_traits::hash(key);
    auto [slot, first] = set.part(hash).insert(hash, [key](uint32_t k) { return k == key; });
    if (first) *slot = key;
    return first;
}

template <class Set>
bool has(const Set &set, uint32_t key) {
    uint64_t hash = plain_traits::hash(key);
    return set.part(hash).lookup(hash, [key](uint32_t k) { return k == key; }) != nullptr;
}

// Keys that share their home slot in a part, and keys that fill a run of
// neighbours, are each new once and found after, as the parts double; no part
// is fuller than its bound (three quarters, or seven eighths), nor below half
// of it once it has grown.
template <class Set>
void expect_every_key_new_once(size_t most_eighths) {
    struct Case {
        const char *name;
        uint32_t first, step;
    } cases[] = {{"one home", 1, 1}, {"neighbours", 1u << 18, 1u << 18}, {"spread", 7, 0x9e3779b1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Set set;
        std::vector<uint32_t> keys;
        for (uint32_t i = 0; i < 3000; ++i)
            keys.push_back(c.first + i * c.step);
        for (size_t i = 0; i < keys.size(); ++i) {
            ASSERT_FALSE(has(set, keys[i])) << keys[i];
            ASSERT_TRUE(add(set, keys[i])) << keys[i];
            ASSERT_FALSE(add(set, keys[i])) << keys[i];
        }
        size_t entries = 0;
        for (const auto &part : set) {
            entries += part.size();
            size_t in_slots = 0;
            for (uint32_t k : part)
                in_slots += k != 0;
            EXPECT_EQ(in_slots, part.size());
            EXPECT_LE(8 * part.size(), most_eighths * part.capacity());
            if (part.capacity() > Set::table::first_size) {
                EXPECT_GT(16 * part.size(), most_eighths * part.capacity());
            }
        }
        EXPECT_EQ(entries, keys.size());
        for (uint32_t k : keys)
            ASSERT_FALSE(add(set, k)) << k;
        EXPECT_FALSE(has(set, c.first + 3000 * c.step));
        set.clear();
        EXPECT_FALSE(has(set, keys[0]));
        EXPECT_TRUE(add(set, keys[0]));
    }
}

TEST(KeyedSet, EveryKeyNewOnceAcrossGrowth) { expect_every_key_new_once<plain_set>(6); }

TEST(KeyedSet, EveryKeyNewOnceAcrossGrowthFilledFuller) {
    expect_every_key_new_once<fuller_set>(7);
}

// A part doubles at the insert that would fill it past its bound, and not before.
TEST(KeyedSet, PartGrowsAtItsBound) {
    plain_set three_quarters;
    fuller_set seven_eighths;
    const auto &a = three_quarters.part(plain_traits::hash(1));
    const auto &b = seven_eighths.part(plain_traits::hash(1));
    for (uint32_t key = 1; key <= 15; ++key) {
        add(three_quarters, key);
        add(seven_eighths, key);
        EXPECT_EQ(a.capacity(), key <= 12 ? 16u : 32u) << key;
        EXPECT_EQ(b.capacity(), key <= 14 ? 16u : 32u) << key;
    }
}

// A run of keys sharing one home slot: each lookup reads the slots past the
// home up to its own, the absent key's up to the empty slot after the run.
TEST(KeyedSet, ProbesCountTheRunBeforeAKey) {
    plain_set set;
    for (uint32_t key = 1; key <= 5; ++key)
        add(set, key);
    const auto &part = set.part(plain_traits::hash(1));
    for (uint32_t key = 1; key <= 6; ++key) {
        EXPECT_EQ(part.probes(plain_traits::hash(key), [key](uint32_t k) { return k == key; }),
                  key - 1);
    }
}

TEST(ValueSet, EachValueFirstOnceAcrossGrowth) {
    value_set set;
    std::mt19937_64 random(11);
    std::vector<uint64_t> values{1, 2, uint64_t{1} << 63, ~uint64_t{0}, ~uint64_t{0} - 1};
    while (values.size() < 50000)
        values.push_back(random() | 1);
    std::set<uint64_t> seen;
    for (uint64_t v : values)
        ASSERT_EQ(set.add(v), seen.insert(v).second) << v;
    for (uint64_t v : values)
        ASSERT_FALSE(set.add(v)) << v;
    EXPECT_GT(set.bytes(), 0u);
    set.clear();
    EXPECT_EQ(set.bytes(), 0u);
    EXPECT_TRUE(set.add(values[0]));
}

// The digits a handle writes back.
template <class Set>
std::string digits_of(const Set &set, uint64_t handle) {
    std::string s;
    set.put_digits(handle, [&s](const char *p, size_t n) { s.append(p, n); });
    return s;
}

// Every hash equal: all numbers in one part, in one run, with one fragment.
struct one_hash {
    static uint64_t wide(uint64_t, uint64_t) { return 0x123456789abcdef0; }
    static uint64_t packed(const unsigned char *, size_t, size_t) { return 0x123456789abcdef0; }
};

// Numbers that differ only in their last digit or in their length, within a
// cell, across the boundary between cells and packed digits, and packed.
std::vector<std::string> close_numbers() {
    std::string nines37(37, '9');
    std::string long1000(1000, '7');
    std::string odd39 = "123456789012345678901234567890123456789";
    return {
        "18446744073709551616",  // 2^64
        "18446744073709551617",  // one more
        "184467440737095516160", // ten times 2^64
        "99999999999999999999",  // 20 digits
        "100000000000000000000", // 21
        "123456789012345678901234567890",
        "123456789012345678901234567891",
        "1234567890123456789012345678900",
        "10000000000000000000",                  // a 1 before the last 19 digits
        "1000000000000000000",                   // none before them
        "1000000000000000000000000000000000001", // both words, each with zeros inside
        "1" + std::string(36, '0'),
        nines37,       // the largest in a cell
        nines37 + "9", // the shortest packed
        "1" + std::string(37, '0'),
        odd39,       // odd length, the last half-byte padding
        odd39 + "0", // the same bytes but for that half
        odd39 + "00",
        long1000,
        long1000.substr(0, 999) + "8",
        long1000 + "7",
        std::string(4000, '5') + "1234",
    };
}

// Each number first once, with a handle of its own, which it is met again
// with, leading zeros or not, and which writes its digits back.
template <class Set>
void expect_told_apart(Set &set, const std::vector<std::string> &numbers) {
    std::vector<uint64_t> handles;
    for (const std::string &n : numbers) {
        auto met = set.add(n.data(), n.size());
        ASSERT_TRUE(met.first) << n;
        handles.push_back(met.handle);
    }
    EXPECT_EQ(std::set<uint64_t>(handles.begin(), handles.end()).size(), numbers.size());
    // As small as a count of them, give or take how alike the parts fill, so
    // that a report that keeps handles keeps few bits.
    if (numbers.size() > 1000) {
        EXPECT_LT(*std::max_element(handles.begin(), handles.end()), 2 * numbers.size());
    }
    for (size_t i = numbers.size(); i-- > 0;) {
        std::string zeros = "000" + numbers[i];
        auto met = set.add(zeros.data(), zeros.size());
        ASSERT_FALSE(met.first) << numbers[i];
        ASSERT_EQ(met.handle, handles[i]) << numbers[i];
        ASSERT_EQ(digits_of(set, handles[i]), numbers[i]);
    }
    EXPECT_EQ(set.size(), numbers.size());
}

TEST(NumberSet, CloseNumbersToldApart) {
    number_set set;
    expect_told_apart(set, close_numbers());
}

TEST(NumberSet, CloseNumbersToldApartWithEqualHashes) {
    basic_number_set<one_hash> set;
    expect_told_apart(set, close_numbers());
}

// Zeros alone are one number, written as no digits.
TEST(NumberSet, ZerosAreOneNumber) {
    number_set set;
    auto zero = set.add("000", 3);
    EXPECT_TRUE(zero.first);
    std::string many(100, '0');
    for (const std::string &zeros : {std::string("0"), std::string(), many}) {
        auto met = set.add(zeros.data(), zeros.size());
        EXPECT_FALSE(met.first) << zeros.size();
        EXPECT_EQ(met.handle, zero.handle) << zeros.size();
    }
    EXPECT_EQ(digits_of(set, zero.handle), "");
}

// Distinct numbers of 30 and of 45 digits, interleaved, each first once as
// the parts grow, and met again with its handle.
TEST(NumberSet, EachNumberFirstOnceAcrossGrowth) {
    number_set set;
    std::mt19937_64 random(5);
    std::vector<std::string> numbers;
    std::set<std::string> distinct;
    while (numbers.size() < 40000) {
        std::string n = std::to_string(1 + random() % 9);
        size_t length = numbers.size() % 3 == 0 ? 45 : 30;
        while (n.size() < length)
            n += static_cast<char>('0' + random() % 10);
        if (distinct.insert(n).second) numbers.push_back(n);
    }
    expect_told_apart(set, numbers);
    set.clear();
    EXPECT_EQ(set.size(), 0u);
    EXPECT_TRUE(set.add(numbers[1].data(), numbers[1].size()).first);
}

// Numbers of up to 37 digits added by their two words and their hash, as
// the check adds those it held back, alternately with numbers added by their
// digits: each is the same number either way, met again by the other way
// with its handle, also where all hashes are equal and across growth.
template <class Set>
void expect_words_and_digits_alike(Set &set, const std::vector<std::string> &numbers) {
    std::vector<uint64_t> handles;
    for (size_t i = 0; i < numbers.size(); ++i) {
        const std::string &n = numbers[i];
        rising_numbers::number w = rising_numbers::of(n.data(), n.size());
        auto met = i % 2 ? set.add(n.data(), n.size())
                         : set.add_wide_hashed(w.high, w.low, Set::wide_hash(w.high, w.low));
        ASSERT_TRUE(met.first) << n;
        handles.push_back(met.handle);
    }
    for (size_t i = 0; i < numbers.size(); ++i) {
        const std::string &n = numbers[i];
        rising_numbers::number w = rising_numbers::of(n.data(), n.size());
        std::string zeros = "00" + n;
        auto met = i % 2 ? set.add_wide_hashed(w.high, w.low, Set::wide_hash(w.high, w.low))
                         : set.add(zeros.data(), zeros.size());
        ASSERT_FALSE(met.first) << n;
        ASSERT_EQ(met.handle, handles[i]) << n;
        ASSERT_EQ(digits_of(set, handles[i]), n);
    }
    EXPECT_EQ(set.size(), numbers.size());
}

TEST(NumberSet, NumbersByTheirWordsAndByTheirDigitsAlike) {
    std::vector<std::string> close;
    for (const std::string &n : close_numbers())
        if (n.size() <= 37) close.push_back(n);
    std::vector<std::string> many;
    std::mt19937_64 random(7);
    std::set<std::string> distinct;
    while (many.size() < 20000) {
        std::string n = std::to_string(1 + random() % 9);
        while (n.size() < 20 + many.size() % 18)
            n += static_cast<char>('0' + random() % 10);
        if (distinct.insert(n).second) many.push_back(n);
    }
    number_set keyed;
    expect_words_and_digits_alike(keyed, close);
    basic_number_set<one_hash> equal;
    expect_words_and_digits_alike(equal, close);
    number_set growing;
    expect_words_and_digits_alike(growing, many);
}

rising_numbers::number number_of(const std::string &digits) {
    return rising_numbers::of(digits.data(), digits.size());
}

// Numbers rising by steps that carry into the digits before the last 19 and
// that do not, across many blocks of numbers kept whole, up to the largest of
// 37 digits: each is above all before it when appended, held after, written
// back by its index; those between them and below the first are not held.
TEST(RisingNumbers, HeldByStepsAcrossTheWordsOfACell) {
    const unsigned __int128 ten_19 = 10000000000000000000u;
    const unsigned __int128 steps[] = {
        1,
        2,
        7919,
        ten_19 - 1,
        ten_19,
        ten_19 + 1,
        5 * ten_19 / 10 + 3,
        ten_19 * 1000000000000u / 7,
    };
    std::vector<unsigned __int128> values;
    for (unsigned __int128 v = ten_19 - 3; values.size() < 300; v += steps[values.size() % 8])
        values.push_back(v);
    values.push_back(ten_19 * 1000000000000000000u - 1); // 37 nines
    rising_numbers list;
    for (unsigned __int128 v : values) {
        rising_numbers::number n = number_of(decimal(v));
        ASSERT_TRUE(list.above_all(n)) << decimal(v);
        list.append(n);
        ASSERT_FALSE(list.above_all(n)) << decimal(v);
    }
    ASSERT_EQ(list.size(), values.size());
    EXPECT_FALSE(list.holds(number_of(decimal(values[0] - 1))));
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_TRUE(list.holds(number_of(decimal(values[i])))) << i;
        if (i + 1 < values.size() && values[i + 1] - values[i] > 1) {
            EXPECT_FALSE(list.holds(number_of(decimal(values[i] + 1)))) << i;
            EXPECT_FALSE(list.holds(number_of(decimal(values[i + 1] - 1)))) << i;
        }
        EXPECT_EQ(digits_of(list, i), decimal(values[i])) << i;
    }
    list.clear();
    EXPECT_EQ(list.size(), 0u);
    EXPECT_TRUE(list.above_all(number_of(decimal(values[0]))));
    EXPECT_FALSE(list.holds(number_of(decimal(values[0]))));
}

} // namespace
