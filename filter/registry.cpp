#include "registry.h"

fn_id_map footnote_ids;
std::vector<std::string> footnotes;
int32_t current_fn;

using fn_id_slot = std::pair<int32_t, int32_t>;

// The first table has 2^4 slots.
constexpr int initial_fn_id_bits = 4;

// 2^64 divided by the golden ratio: multiplying by it spreads neighbouring
// keys, and the high bits of the product are the best mixed.
constexpr uint64_t fibonacci_multiplier = 0x9E3779B97F4A7C15;

// The slot holding old_id, or the empty slot where it belongs.
static fn_id_slot *find_fn_id(std::vector<fn_id_slot> &slots, int shift, int32_t old_id) {
    size_t mask = slots.size() - 1;
    size_t i = static_cast<uint32_t>(old_id) * fibonacci_multiplier >> shift;
    while (slots[i].second != 0 && slots[i].first != old_id)
        i = (i + 1) & mask;
    return &slots[i];
}

// Doubles the table. Entries are moved in slot order: a home slot i becomes
// 2i or 2i + 1, so the new table is written front to back. The table is left
// as it was if the allocation fails.
static void grow_fn_ids() {
    bool first = footnote_ids.slots.empty();
    std::vector<fn_id_slot> bigger(first ? size_t{1} << initial_fn_id_bits
                                         : 2 * footnote_ids.slots.size());
    int shift = first ? 64 - initial_fn_id_bits : footnote_ids.shift - 1;
    for (const fn_id_slot &entry : footnote_ids.slots)
        if (entry.second != 0) *find_fn_id(bigger, shift, entry.first) = entry;
    footnote_ids.slots.swap(bigger);
    footnote_ids.shift = shift;
}

int32_t translate_fn_id(int32_t old_id) {
    if (footnote_ids.slots.empty()) grow_fn_ids();
    fn_id_slot *slot = find_fn_id(footnote_ids.slots, footnote_ids.shift, old_id);
    if (slot->second != 0) return slot->second;
    // Kept at most three quarters full, so that probe runs stay short.
    size_t size = footnote_ids.slots.size();
    if (footnote_ids.count + 1 > size - size / 4) {
        grow_fn_ids();
        slot = find_fn_id(footnote_ids.slots, footnote_ids.shift, old_id);
    }
    *slot = {old_id, static_cast<int32_t>(++footnote_ids.count)};
    return slot->second;
}

int32_t lookup_fn_id(int32_t old_id) {
    if (footnote_ids.slots.empty()) return 0;
    return find_fn_id(footnote_ids.slots, footnote_ids.shift, old_id)->second;
}

void define_footnote(const char *text) {
    int32_t n = translate_fn_id(current_fn);
    if (footnotes.size() <= static_cast<uint32_t>(n)) footnotes.resize(static_cast<size_t>(n) + 1);
    footnotes[n].assign(text);
}

void reset_footnote_registry() {
    footnote_ids = fn_id_map{};
    footnotes.clear();
    current_fn = 0;
}
