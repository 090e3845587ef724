// One open-addressing table for the registry's map and the check's sets: a
// slot holds an entry or is empty, an entry's home slot is chosen by its keyed
// hash (hash_key.h), and runs are probed linearly. Each set is spread over
// parts chosen by the top bits of the hash, each part empty or a power of two
// in size, kept at most three quarters full (or, for a set whose slots are
// small enough that a longer run stays within a cache line or two, seven
// eighths) and doubled when it would be fuller, so that a set grows one part
// at a time and its memory stays close to what the entries need, even while
// a part grows.
//
// Traits say what a slot holds:
//   using slot = ...;  a trivially copyable type whose value-initialised form is empty
//   static bool empty(const slot &);
//   static uint64_t hash(const slot &);  the hash the entry was placed by, at
//                                        least in the bits that choose its home
// A lookup is given the hash of its key and a predicate that tells whether an
// entry holds that key, so that a slot need not hold the whole key; a set
// whose slots do not hold enough of the hash to place them gives insert its
// entries again, with their hashes, instead of Traits::hash.
#ifndef FNRENUM_KEYED_SET_H
#define FNRENUM_KEYED_SET_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// One part: the bits of the hash below the top part_bits choose the home. At
// least 2^-free_bits of its slots stay empty.
template <class Traits, int part_bits, int free_bits = 2>
class keyed_table {
  public:
    using slot = typename Traits::slot;

    // A part's first table has 2^4 slots.
    static constexpr size_t first_size = size_t{1} << 4;

    size_t size() const { return count_; }
    size_t capacity() const { return slots_.size(); }
    const slot *begin() const { return slots_.data(); }
    const slot *end() const { return slots_.data() + slots_.size(); }

    // The entry that `holds` accepts, or null when there is none.
    template <class Holds>
    const slot *lookup(uint64_t hash, Holds holds) const {
        if (slots_.empty()) return nullptr;
        const slot &s = slots_[find_in(slots_, hash, holds)];
        return Traits::empty(s) ? nullptr : &s;
    }

    // The slot of the entry that `holds` accepts, and whether it is new: a
    // new entry's slot is empty and already counted, for the caller to fill
    // before the table is used again. The table is left as it was if growing
    // it fails. Entries are moved in slot order when the table grows: a home
    // slot i becomes 2i or 2i + 1, so the new table is written front to back.
    template <class Holds>
    std::pair<slot *, bool> insert(uint64_t hash, Holds holds) {
        return insert(hash, holds, [this](auto place) {
            for (const slot &entry : slots_)
                if (!Traits::empty(entry)) place(Traits::hash(entry), entry);
        });
    }

    // The same, the entries already in the table given again when it grows
    // by refill(place), which calls place(hash, slot) for each.
    template <class Holds, class Refill>
    std::pair<slot *, bool> insert(uint64_t hash, Holds holds, Refill refill) {
        if (slots_.empty()) grow(refill);
        size_t i = find_in(slots_, hash, holds);
        if (!Traits::empty(slots_[i])) return {&slots_[i], false};
        if (count_ + 1 > slots_.size() - (slots_.size() >> free_bits)) {
            grow(refill);
            i = find_in(slots_, hash, holds);
        }
        ++count_;
        return {&slots_[i], true};
    }

    // The slots past the home that a lookup reads, to the entry or to the
    // empty slot where it would be.
    template <class Holds>
    size_t probes(uint64_t hash, Holds holds) const {
        if (slots_.empty()) return 0;
        size_t home = home_in(slots_.size(), hash);
        return (find_in(slots_, hash, holds) - home) & (slots_.size() - 1);
    }

    // Starts fetching the home slot of the hash into the cache.
    void prefetch(uint64_t hash) const {
        if (!slots_.empty()) __builtin_prefetch(&slots_[home_in(slots_.size(), hash)]);
    }

    void clear() {
        std::vector<slot>().swap(slots_);
        count_ = 0;
    }

  private:
    static size_t home_in(size_t size, uint64_t hash) {
        return hash << part_bits >> (64 - __builtin_ctzll(size));
    }

    // The slot holding the entry that `holds` accepts, or the empty slot
    // where it belongs; the table must not be empty.
    template <class Holds>
    static size_t find_in(const std::vector<slot> &slots, uint64_t hash, Holds holds) {
        size_t mask = slots.size() - 1;
        size_t i = home_in(slots.size(), hash);
        while (!Traits::empty(slots[i]) && !holds(slots[i]))
            i = (i + 1) & mask;
        return i;
    }

    // Doubles the table; kept out of line, so that an insert that does not
    // grow saves no more registers than its probe needs.
    template <class Refill>
    [[gnu::noinline]] void grow(Refill refill) {
        std::vector<slot> bigger(slots_.empty() ? first_size : 2 * slots_.size());
        size_t mask = bigger.size() - 1;
        refill([&](uint64_t hash, const slot &entry) {
            size_t i = home_in(bigger.size(), hash);
            while (!Traits::empty(bigger[i]))
                i = (i + 1) & mask;
            bigger[i] = entry;
        });
        slots_.swap(bigger);
    }

    std::vector<slot> slots_;
    size_t count_ = 0;
};

// A set as 2^part_bits parts; iterating it visits the parts.
template <class Traits, int part_bits, int free_bits = 2>
class keyed_set {
  public:
    using table = keyed_table<Traits, part_bits, free_bits>;
    static constexpr size_t parts = size_t{1} << part_bits;

    table &part(uint64_t hash) { return parts_[hash >> (64 - part_bits)]; }
    const table &part(uint64_t hash) const { return parts_[hash >> (64 - part_bits)]; }

    const table *begin() const { return parts_; }
    const table *end() const { return parts_ + parts; }

    // Bytes the parts' tables take.
    size_t bytes() const {
        size_t n = 0;
        for (const table &t : parts_)
            n += t.capacity() * sizeof(typename Traits::slot);
        return n;
    }

    void clear() {
        for (table &t : parts_)
            t.clear();
    }

  private:
    table parts_[parts];
};

#endif
