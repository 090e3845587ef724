#include "registry.h"

#include "hash_key.h"

#include <cstring>

int32_t fn_id_direct[fn_id_direct_limit];
std::vector<fn_id_slot> footnote_ids[fn_id_parts];
size_t footnote_id_count;
std::vector<std::string> footnotes;
int32_t current_fn;

// One past the highest slot of the direct table written, so that a reset
// clears only what was used.
static uint32_t fn_id_direct_used;

// Entries in each part.
static size_t fn_id_part_counts[fn_id_parts];
size_t fn_id_hashed_count;

// A part's first table has 2^4 slots.
constexpr int initial_fn_id_bits = 4;

// Keyed afresh at every run, so that numbers chosen to share a slot under one
// key are spread under the next. The top bits choose the part, the bits below
// them the slot.
static uint64_t fn_id_hash(int32_t old_id) { return keyed_hash(static_cast<uint32_t>(old_id)); }

static size_t fn_id_part(uint64_t hash) { return hash >> (64 - fn_id_part_bits); }

static size_t fn_id_home(const std::vector<fn_id_slot> &slots, uint64_t hash) {
    return hash << fn_id_part_bits >> (64 - __builtin_ctzll(slots.size()));
}

// The slot holding old_id in its part, or the empty slot where it belongs.
static fn_id_slot *find_fn_id(std::vector<fn_id_slot> &slots, uint64_t hash, int32_t old_id) {
    size_t mask = slots.size() - 1;
    size_t i = fn_id_home(slots, hash);
    while (slots[i].second != 0 && slots[i].first != old_id)
        i = (i + 1) & mask;
    return &slots[i];
}

// Doubles a part. Entries are moved in slot order: a home slot i becomes 2i
// or 2i + 1, so the new table is written front to back. The part is left as
// it was if the allocation fails.
static void grow_fn_id_part(std::vector<fn_id_slot> &slots) {
    std::vector<fn_id_slot> bigger(slots.empty() ? size_t{1} << initial_fn_id_bits
                                                 : 2 * slots.size());
    for (const fn_id_slot &entry : slots)
        if (entry.second != 0) *find_fn_id(bigger, fn_id_hash(entry.first), entry.first) = entry;
    slots.swap(bigger);
}

int32_t register_fn_id(int32_t old_id) {
    auto direct = static_cast<uint32_t>(old_id);
    if (direct < fn_id_direct_limit) {
        if (direct >= fn_id_direct_used) fn_id_direct_used = direct + 1;
        return fn_id_direct[direct] = static_cast<int32_t>(++footnote_id_count);
    }
    uint64_t hash = fn_id_hash(old_id);
    size_t part = fn_id_part(hash);
    std::vector<fn_id_slot> &slots = footnote_ids[part];
    if (slots.empty()) grow_fn_id_part(slots);
    fn_id_slot *slot = find_fn_id(slots, hash, old_id);
    if (slot->second != 0) return slot->second;
    // Kept at most three quarters full, so that probe runs stay short.
    if (fn_id_part_counts[part] + 1 > slots.size() - slots.size() / 4) {
        grow_fn_id_part(slots);
        slot = find_fn_id(slots, hash, old_id);
    }
    ++fn_id_part_counts[part];
    ++fn_id_hashed_count;
    *slot = {old_id, static_cast<int32_t>(++footnote_id_count)};
    return slot->second;
}

void prefetch_fn_id(int32_t old_id) {
    if (static_cast<uint32_t>(old_id) < fn_id_direct_limit) return;
    uint64_t hash = fn_id_hash(old_id);
    const std::vector<fn_id_slot> &slots = footnote_ids[fn_id_part(hash)];
    if (!slots.empty()) __builtin_prefetch(&slots[fn_id_home(slots, hash)]);
}

int32_t lookup_fn_id(int32_t old_id) {
    auto direct = static_cast<uint32_t>(old_id);
    if (direct < fn_id_direct_limit) return fn_id_direct[direct];
    uint64_t hash = fn_id_hash(old_id);
    std::vector<fn_id_slot> &slots = footnote_ids[fn_id_part(hash)];
    return slots.empty() ? 0 : find_fn_id(slots, hash, old_id)->second;
}

size_t fn_id_probes(int32_t old_id) {
    if (static_cast<uint32_t>(old_id) < fn_id_direct_limit) return 0;
    uint64_t hash = fn_id_hash(old_id);
    std::vector<fn_id_slot> &slots = footnote_ids[fn_id_part(hash)];
    if (slots.empty()) return 0;
    size_t home = fn_id_home(slots, hash);
    auto found = static_cast<size_t>(find_fn_id(slots, hash, old_id) - slots.data());
    return (found - home) & (slots.size() - 1);
}

void define_footnote(const char *text) {
    int32_t n = translate_fn_id(current_fn);
    if (footnotes.size() <= static_cast<uint32_t>(n)) footnotes.resize(static_cast<size_t>(n) + 1);
    footnotes[n].assign(text);
}

void reset_footnote_registry() {
    memset(fn_id_direct, 0, fn_id_direct_used * sizeof fn_id_direct[0]);
    fn_id_direct_used = 0;
    for (size_t part = 0; part < fn_id_parts; ++part) {
        std::vector<fn_id_slot>().swap(footnote_ids[part]);
        fn_id_part_counts[part] = 0;
    }
    fn_id_hashed_count = 0;
    footnote_id_count = 0;
    footnotes.clear();
    current_fn = 0;
}
