/*
 * Gives old footnote numbers new ones, counting up from 1 in the order they are registered, and
 * keeps footnote texts by new number. Small old numbers index a flat array; the rest, negatives
 * included as they are compared unsigned, go to a hashed set. Both draw on one counter, so no new
 * number is given twice between resets.
 */
#include "registry.h"

#include "output.h"

#include <cstring>

int32_t fn_id_direct[fn_id_direct_limit];
keyed_set<fn_id_traits, fn_id_part_bits> footnote_ids;
size_t footnote_id_count;
std::vector<std::string> footnotes;
int32_t current_fn;

// One past the highest slot of the direct table written, so that a reset
// clears only what was used.
static uint32_t fn_id_direct_used;

size_t fn_id_hashed_count;

// The 0 fills the new number's place; the hash must not depend on it, since a growing table hashes
// slots already filled.
static uint64_t fn_id_hash(int32_t old_id) { return fn_id_traits::hash({old_id, 0}); }

namespace {
// Whether a slot holds an old number.
struct holds_fn_id {
    int32_t old_id;
    bool operator()(const fn_id_slot &s) const { return s.first == old_id; }
};
} // namespace

int32_t register_fn_id(int32_t old_id) {
    auto direct = static_cast<uint32_t>(old_id);
    // A direct entry is overwritten unchecked, so look the old number up first: 0 there means
    // unregistered.
    if (direct < fn_id_direct_limit) {
        if (direct >= fn_id_direct_used) fn_id_direct_used = direct + 1;
        return fn_id_direct[direct] = static_cast<int32_t>(++footnote_id_count);
    }
    uint64_t hash = fn_id_hash(old_id);
    auto [slot, added] = footnote_ids.part(hash).insert(hash, holds_fn_id{old_id});
    if (!added) return slot->second;
    ++fn_id_hashed_count;
    *slot = {old_id, static_cast<int32_t>(++footnote_id_count)};
    return slot->second;
}

void prefetch_fn_id(int32_t old_id) {
    if (static_cast<uint32_t>(old_id) < fn_id_direct_limit) return;
    uint64_t hash = fn_id_hash(old_id);
    footnote_ids.part(hash).prefetch(hash);
}

int32_t lookup_fn_id(int32_t old_id) {
    auto direct = static_cast<uint32_t>(old_id);
    if (direct < fn_id_direct_limit) return fn_id_direct[direct];
    uint64_t hash = fn_id_hash(old_id);
    const fn_id_slot *slot = footnote_ids.part(hash).lookup(hash, holds_fn_id{old_id});
    return slot ? slot->second : 0;
}

size_t fn_id_probes(int32_t old_id) {
    if (static_cast<uint32_t>(old_id) < fn_id_direct_limit) return 0;
    uint64_t hash = fn_id_hash(old_id);
    return footnote_ids.part(hash).probes(hash, holds_fn_id{old_id});
}

void define_footnote(const char *text) {
    int32_t n = translate_fn_id(current_fn);
    // With 2 entries and n = 5 this grows to 6, leaving 2 to 4 empty until defined.
    if (footnotes.size() <= static_cast<uint32_t>(n)) footnotes.resize(static_cast<size_t>(n) + 1);
    footnotes[n].assign(text);
}

void reset_footnote_registry() {
    memset(fn_id_direct, 0, fn_id_direct_used * sizeof fn_id_direct[0]);
    fn_id_direct_used = 0;
    footnote_ids.clear();
    fn_id_hashed_count = 0;
    footnote_id_count = 0;
    footnotes.clear();
    current_fn = 0;
    // Texts kept by old number would otherwise still show numbers from before the reset.
    forget_references();
}
