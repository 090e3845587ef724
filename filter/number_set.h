// Sets of numbers too large for a footnote number, each reported once: values
// of 64 bits, and numbers of any length given as their digits.
#ifndef FNRENUM_NUMBER_SET_H
#define FNRENUM_NUMBER_SET_H

#include "hash_key.h"
#include "keyed_set.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <utility>
#include <vector>

// Decimal digits to and from the values of up to 19 of them.
namespace wide_decimal {

// Writes the last `width` decimal digits of v, zeros included: eight
// at a time from the right, so that each eight is written apart from the
// others, two digits a step.
inline void put_places(char *out, uint64_t v, size_t width) {
    for (; width >= 8; v /= 100000000) {
        width -= 8;
        auto eight = static_cast<uint32_t>(v % 100000000);
        for (size_t i = 8; i > 0; i -= 2, eight /= 100) {
            out[width + i - 1] = static_cast<char>('0' + eight % 10);
            out[width + i - 2] = static_cast<char>('0' + eight / 10 % 10);
        }
    }
    for (; width > 0; v /= 10)
        out[--width] = static_cast<char>('0' + v % 10);
}

// Eight digits at once: each byte less '0', then pairs of digits, pairs
// of pairs and the two halves combined by multiplies within the word.
inline uint64_t parse_eight(const char *digits) {
    uint64_t v;
    memcpy(&v, digits, 8);
    v -= 0x3030303030303030;
    v = v * 10 + (v >> 8);
    v = ((v & 0x000000ff000000ff) * (100 + (uint64_t{1000000} << 32)) +
         (v >> 16 & 0x000000ff000000ff) * (1 + (uint64_t{10000} << 32))) >>
        32;
    return v;
}

// At most 19 digits.
inline uint64_t parse_digits(const char *digits, size_t length) {
    uint64_t v = 0;
    size_t i = 0;
    for (; __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && i + 8 <= length; i += 8)
        v = v * 100000000 + parse_eight(digits + i);
    for (; i < length; ++i)
        v = v * 10 + static_cast<uint64_t>(digits[i] - '0');
    return v;
}

} // namespace wide_decimal

// Values other than 0, which marks an empty slot.
class value_set {
  public:
    // Whether the value is met for the first time; then it is kept.
    bool add(uint64_t value) {
        uint64_t hash = keyed_hash(value);
        auto [slot, first] =
            set_.part(hash).insert(hash, [value](uint64_t v) { return v == value; });
        if (first) *slot = value;
        return first;
    }

    size_t bytes() const { return set_.bytes(); }
    void clear() { set_.clear(); }

  private:
    struct traits {
        using slot = uint64_t;
        static bool empty(uint64_t v) { return v == 0; }
        static uint64_t hash(uint64_t v) { return keyed_hash(v); }
    };
    keyed_set<traits, 6> set_;
};

// The hashes of numbers, keyed afresh at every run (hash_key.h): of a number
// as two words, and of digits two to a byte.
struct keyed_number_hash {
    static uint64_t wide(uint64_t high, uint64_t low) { return keyed_hash(keyed_hash(high) ^ low); }
    static uint64_t packed(const unsigned char *bytes, size_t size, size_t digits) {
        uint64_t h = keyed_hash(digits);
        for (size_t i = 0; i < size; i += 8) {
            uint64_t word = 0;
            memcpy(&word, bytes + i, size - i < 8 ? size - i : 8);
            h = keyed_hash(h ^ word);
        }
        return h;
    }
};

// Numbers given as their ASCII digits, leading zeros not counted, each met
// for the first time or again. Each number kept has a handle by which its
// digits are written. A number of up to 37 digits is kept in a cell of two words, its
// last 19 digits and those before them, each as their value; a longer one as
// its digits two to a byte in one arena, its cell saying where. Each part of
// the set has cells of its own, and a slot of 32 bits holds 8 bits of the
// number's hash and 1 + the place of its cell there, so that a probe reads a
// cell only when those bits match, one time in 256 for another number. A
// part that grows reads its cells in order to hash its numbers again.
template <class Hash>
class basic_number_set {
  public:
    struct added {
        bool first;      // met for the first time, and kept
        uint64_t handle; // the number's, whether first met now or before
    };

    // Throws std::bad_alloc, the set unchanged, when memory or a part's
    // 2^24 - 1 places run out.
    added add(const char *digits, size_t length) {
        while (length > 0 && *digits == '0') {
            ++digits;
            --length;
        }
        if (length <= wide_digits) return add_wide(digits, length);
        return add_long(digits, length);
    }

    // Starts fetching the slot where adding the number begins, so that the
    // add finds it in the cache; a long number is not looked for.
    void prefetch(const char *digits, size_t length) const {
        while (length > 0 && *digits == '0') {
            ++digits;
            --length;
        }
        if (length > wide_digits) return;
        cell c = wide_cell(digits, length);
        prefetch_hashed(Hash::wide(c.high, c.low));
    }

    // The hash by which add_wide_hashed keeps a number of up to 37 digits,
    // the value of its last 19 digits in low and of those before them in high.
    static uint64_t wide_hash(uint64_t high, uint64_t low) { return Hash::wide(high, low); }

    // Starts fetching the slot where adding the number of that hash begins.
    void prefetch_hashed(uint64_t hash) const { set_.part(hash).prefetch(hash); }

    // add for a number of up to 37 digits given as its words and wide_hash.
    added add_wide_hashed(uint64_t high, uint64_t low, uint64_t hash) {
        cell c{low, high};
        return keep(hash, c,
                    [&](const cell &kept) { return kept.low == c.low && kept.high == c.high; });
    }

    // Calls put(chars, count) with the number's digits, in pieces; a number
    // that is all zeros has none.
    template <class Put>
    void put_digits(uint64_t handle, Put put) const {
        const cell &c = cells_[handle & (parts - 1)][handle >> part_bits];
        char digits[256];
        size_t n = 0;
        if (c.high >> 63 == 0) {
            // All 37 places, then from the first that is not a zero.
            wide_decimal::put_places(digits, c.high, wide_digits - 19);
            wide_decimal::put_places(digits + wide_digits - 19, c.low, 19);
            size_t first = 0;
            while (first < wide_digits && digits[first] == '0')
                ++first;
            if (first < wide_digits) put(digits + first, wide_digits - first);
            return;
        }
        const unsigned char *pairs = packed_.data() + c.low;
        size_t count = c.high & ~long_mark;
        for (size_t k = 0; k < count; ++k) {
            unsigned char pair = pairs[k / 2];
            digits[n++] = static_cast<char>('0' + (k % 2 ? pair & 0xf : pair >> 4));
            if (n == sizeof digits) {
                put(digits, n);
                n = 0;
            }
        }
        if (n > 0) put(digits, n);
    }

    size_t size() const { return count_; }

    // Bytes taken by the tables, the cells and the arena.
    size_t bytes() const { return set_.bytes() + count_ * sizeof(cell) + packed_.capacity(); }

    void clear() {
        set_.clear();
        cells_.reset();
        std::vector<unsigned char>().swap(packed_);
        count_ = 0;
    }

  private:
    static constexpr int part_bits = 6;
    static constexpr size_t parts = size_t{1} << part_bits;
    // The 18 digits before the last 19 are below 2^63, which leaves the top
    // bit of a cell to mark a long number.
    static constexpr size_t wide_digits = 37;
    static constexpr uint64_t long_mark = uint64_t{1} << 63;
    static constexpr int place_bits = 24;
    static constexpr uint32_t place_mask = (uint32_t{1} << place_bits) - 1;

    // The value of the last 19 digits in low, of those before them in high;
    // or, with the top bit of high set, the count of digits there and their
    // place in the arena in low.
    struct cell {
        uint64_t low;
        uint64_t high;
    };
    // The top 8 bits of a slot hold its hash's lowest, which the home does
    // not depend on; the rest 1 + the place of its cell, 0 when empty.
    struct traits {
        using slot = uint32_t;
        static bool empty(uint32_t s) { return s == 0; }
    };

    // The place of a cell in its part, then the part: the parts filling
    // alike, handles stay about as small as the count of numbers.
    static uint64_t handle(size_t part, size_t place) {
        return uint64_t{place} << part_bits | part;
    }

    static uint32_t fragment_of(uint64_t hash) {
        return static_cast<uint32_t>(hash & 0xff) << place_bits;
    }

    uint64_t hash_of(const cell &c) const {
        if (c.high >> 63 == 0) return Hash::wide(c.high, c.low);
        size_t count = c.high & ~long_mark;
        return Hash::packed(packed_.data() + c.low, (count + 1) / 2, count);
    }

    static cell wide_cell(const char *digits, size_t length) {
        size_t head_length = length > 19 ? length - 19 : 0;
        return {wide_decimal::parse_digits(digits + head_length, length - head_length),
                wide_decimal::parse_digits(digits, head_length)};
    }

    // Keeps the new cell in its part unless `same` finds a cell there that
    // holds the number.
    template <class Same>
    added keep(uint64_t hash, const cell &c, Same same) {
        size_t part = hash >> (64 - part_bits);
        if (!cells_) cells_.reset(new std::deque<cell>[parts]);
        std::deque<cell> &cells = cells_[part];
        if (cells.size() == place_mask) throw std::bad_alloc();
        uint32_t fragment = fragment_of(hash);
        auto holds = [&](uint32_t s) {
            return (s & ~place_mask) == fragment && same(cells[(s & place_mask) - 1]);
        };
        cells.push_back(c);
        // The part's numbers from its cells in order, all but the new one.
        auto refill = [&](auto place) {
            for (size_t i = 0; i + 1 < cells.size(); ++i) {
                uint64_t h = hash_of(cells[i]);
                place(h, fragment_of(h) | static_cast<uint32_t>(i + 1));
            }
        };
        std::pair<uint32_t *, bool> found;
        try {
            found = set_.part(hash).insert(hash, holds, refill);
        } catch (...) {
            cells.pop_back();
            throw;
        }
        if (!found.second) {
            cells.pop_back();
            return {false, handle(part, (*found.first & place_mask) - 1)};
        }
        *found.first = fragment | static_cast<uint32_t>(cells.size());
        ++count_;
        return {true, handle(part, cells.size() - 1)};
    }

    added add_wide(const char *digits, size_t length) {
        cell c = wide_cell(digits, length);
        return add_wide_hashed(c.high, c.low, Hash::wide(c.high, c.low));
    }

    // Out of line, so that its loop keeps its pointers in registers however
    // much the caller holds.
    [[gnu::noinline]] static void pack_pairs(unsigned char *pairs, const char *digits,
                                             size_t length) {
        size_t k = 0;
        for (; k + 1 < length; k += 2)
            *pairs++ = static_cast<unsigned char>((digits[k] - '0') << 4 | (digits[k + 1] - '0'));
        if (k < length) *pairs = static_cast<unsigned char>((digits[k] - '0') << 4);
    }

    added add_long(const char *digits, size_t length) {
        size_t at = packed_.size();
        size_t size = (length + 1) / 2;
        packed_.resize(at + size); // digits two to a byte, the first in the high half
        unsigned char *pairs = packed_.data() + at;
        pack_pairs(pairs, digits, length);
        cell c{at, long_mark | length};
        added result{};
        try {
            result = keep(Hash::packed(pairs, size, length), c, [&](const cell &kept) {
                return kept.high == c.high && memcmp(packed_.data() + kept.low, pairs, size) == 0;
            });
        } catch (...) {
            packed_.resize(at);
            throw;
        }
        if (!result.first) packed_.resize(at);
        return result;
    }

    // Slots of 4 bytes, 16 to a cache line: a part filled to seven eighths
    // keeps its runs within a line or two, and a probe reads a cell only
    // when its fragment matches.
    keyed_set<traits, part_bits, 3> set_;
    // Made at the first number, so that a set that meets none, as most
    // checks of a file do, costs no allocation.
    std::unique_ptr<std::deque<cell>[]> cells_;
    std::vector<unsigned char> packed_;
    size_t count_ = 0;
};

using number_set = basic_number_set<keyed_number_hash>;

// Numbers of up to 37 digits met in rising order, as numbered texts often
// give them: one above all before it is appended without a lookup, and kept
// as the step from the one before, seven bits a byte, so that close numbers
// take a few bytes each. Every 32nd is kept whole too, so that a number below
// the last is found by halves among those, then step by step.
class rising_numbers {
  public:
    static constexpr size_t most_digits = 37;

    // The value of the last 19 digits, and of those before them.
    struct number {
        uint64_t low;
        uint64_t high;
    };

    // ASCII digits, no leading zero, at most most_digits of them.
    static number of(const char *digits, size_t length) {
        size_t head = length > 19 ? length - 19 : 0;
        return {wide_decimal::parse_digits(digits + head, length - head),
                wide_decimal::parse_digits(digits, head)};
    }

    bool above_all(const number &n) const { return count_ == 0 || below(last_, n); }

    // Keeps n, which must be above all; it takes the index size() - 1.
    void append(const number &n) {
        if (count_ % block == 0) {
            heads_.push_back(n);
            starts_.push_back(steps_.size());
        } else {
            bool borrow = n.low < last_.low;
            put_step(borrow ? ten_to_19 - last_.low + n.low : n.low - last_.low);
            put_step(n.high - last_.high - borrow);
        }
        // Word by word: a copy of the whole, read as one from where its words
        // were just written one by one, would wait for them.
        last_.low = n.low;
        last_.high = n.high;
        ++count_;
    }

    // Whether n is kept.
    bool holds(const number &n) const {
        auto after = std::upper_bound(heads_.begin(), heads_.end(), n,
                                      [](const number &a, const number &b) { return below(a, b); });
        if (after == heads_.begin()) return false;
        size_t first = static_cast<size_t>(after - heads_.begin() - 1) * block;
        number at = heads_[first / block];
        size_t step = starts_[first / block];
        for (size_t i = first + 1; below(at, n) && i < count_ && i < first + block; ++i)
            at = next(at, step);
        return at.low == n.low && at.high == n.high;
    }

    // Calls put(chars, count) once with the digits of the number at index.
    template <class Put>
    void put_digits(size_t index, Put put) const {
        number at = heads_[index / block];
        size_t step = starts_[index / block];
        for (size_t i = index % block; i > 0; --i)
            at = next(at, step);
        char digits[most_digits];
        wide_decimal::put_places(digits, at.high, most_digits - 19);
        wide_decimal::put_places(digits + most_digits - 19, at.low, 19);
        size_t first = 0;
        while (first + 1 < most_digits && digits[first] == '0')
            ++first;
        put(digits + first, most_digits - first);
    }

    size_t size() const { return count_; }

    // Bytes taken by the numbers kept whole, the steps and their places.
    size_t bytes() const {
        return heads_.size() * sizeof(number) + starts_.size() * sizeof(size_t) + steps_.size();
    }

    void clear() {
        std::vector<number>().swap(heads_);
        std::vector<size_t>().swap(starts_);
        std::deque<unsigned char>().swap(steps_);
        last_ = number{};
        count_ = 0;
    }

  private:
    static constexpr size_t block = 32;
    static constexpr uint64_t ten_to_19 = 10000000000000000000u;

    static bool below(const number &a, const number &b) {
        return a.high < b.high || (a.high == b.high && a.low < b.low);
    }

    void put_step(uint64_t v) {
        for (; v >= 0x80; v >>= 7)
            steps_.push_back(static_cast<unsigned char>(v | 0x80));
        steps_.push_back(static_cast<unsigned char>(v));
    }

    uint64_t take_step(size_t &at) const {
        uint64_t v = 0;
        for (int shift = 0;; shift += 7) {
            unsigned char byte = steps_[at++];
            v |= static_cast<uint64_t>(byte & 0x7f) << shift;
            if (byte < 0x80) return v;
        }
    }

    // The number after n, whose step begins at `at`, which is moved past it.
    number next(const number &n, size_t &at) const {
        uint64_t step = take_step(at);
        bool carry = step >= ten_to_19 - n.low;
        uint64_t low = carry ? step - (ten_to_19 - n.low) : n.low + step;
        return {low, n.high + take_step(at) + carry};
    }

    std::vector<number> heads_;
    std::vector<size_t> starts_;
    std::deque<unsigned char> steps_;
    number last_{};
    size_t count_ = 0;
};

#endif
