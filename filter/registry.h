// The footnote registry: old numbers mapped to new ones, and the collected texts.
#ifndef FNRENUM_REGISTRY_H
#define FNRENUM_REGISTRY_H

#include "hash_key.h"
#include "keyed_set.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Old numbers below fn_id_direct_limit, the commonest by far, are looked up
// in a direct table indexed by the number, whose pages take memory only once
// a number on them is met: no hashing, and the same cost for every set of
// numbers. The rest are mapped by open addressing with linear probing over
// (old, new) pairs. The top bits of a number's keyed hash (see hash_key.h;
// the key may change only while the registry is empty) choose one of
// fn_id_parts tables, each empty or a power of two in size, so that the map
// grows by doubling one part at a time and its memory stays close to what the
// entries need, even while a part grows. A new number of 0 marks an empty
// slot, since new numbers start at 1.
constexpr uint32_t fn_id_direct_limit = uint32_t{1} << 18;
extern int32_t fn_id_direct[fn_id_direct_limit];

using fn_id_slot = std::pair<int32_t, int32_t>;
constexpr int fn_id_part_bits = 6;
constexpr size_t fn_id_parts = size_t{1} << fn_id_part_bits;

struct fn_id_traits {
    using slot = fn_id_slot;
    static bool empty(const slot &s) { return s.second == 0; }
    // Keyed afresh at every run, so that numbers chosen to share a slot under
    // one key are spread under the next.
    static uint64_t hash(const slot &s) { return keyed_hash(static_cast<uint32_t>(s.first)); }
};

extern keyed_set<fn_id_traits, fn_id_part_bits> footnote_ids;
extern size_t footnote_id_count; // entries, so also the highest new number given
extern std::vector<std::string> footnotes;
extern int32_t current_fn;

// translate_fn_id for a number not yet in the direct table.
int32_t register_fn_id(int32_t old_id);

// The new number of an old one, registering the old number when first met.
inline int32_t translate_fn_id(int32_t old_id) {
    auto i = static_cast<uint32_t>(old_id);
    if (i < fn_id_direct_limit && fn_id_direct[i] != 0) return fn_id_direct[i];
    return register_fn_id(old_id);
}

// Entries in the hashed parts. Past fn_id_prefetch_from of them the parts no
// longer fit the processor's caches, and a lookup waits on memory.
extern size_t fn_id_hashed_count;
constexpr size_t fn_id_prefetch_from = size_t{1} << 16;

// Starts fetching the slot where a lookup of old_id begins, so that the
// lookup finds it in the cache; no effect on the registry.
void prefetch_fn_id(int32_t old_id);

// The new number of an old one, or 0 when the old number has not been met.
int32_t lookup_fn_id(int32_t old_id);

// The slots past the first that a lookup of old_id reads: 0 in the direct
// table, and in the hashed parts the length of its probe run.
size_t fn_id_probes(int32_t old_id);

// Stores the text, up to its NUL, under the new number of current_fn.
void define_footnote(const char *text);

// Empties the registry, for programs that run the filter more than once, and
// what the output kept of its numbers.
void reset_footnote_registry();

#endif
