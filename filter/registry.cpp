#include "registry.h"

std::map<int32_t, int32_t> footnote_ids;
std::vector<std::string> footnotes;
int32_t current_fn;

// Recently translated numbers, by old number modulo the cache size, so that
// most references skip the walk down the map. A new number of 0 marks an
// empty place; entries never go stale because the map only ever grows.
constexpr size_t translation_cache_size = 4096;
static int32_t cached_old_id[translation_cache_size];
static int32_t cached_new_id[translation_cache_size];

int32_t translate_fn_id(int32_t old_id) {
    size_t slot = static_cast<uint32_t>(old_id) % translation_cache_size;
    if (cached_new_id[slot] && cached_old_id[slot] == old_id) return cached_new_id[slot];
    auto it = footnote_ids.lower_bound(old_id);
    if (it == footnote_ids.end() || it->first != old_id)
        it = footnote_ids.emplace_hint(it, old_id, static_cast<int32_t>(footnote_ids.size() + 1));
    cached_old_id[slot] = old_id;
    cached_new_id[slot] = it->second;
    return it->second;
}

void define_footnote(const char *text) {
    int32_t n = translate_fn_id(current_fn);
    if (footnotes.size() <= static_cast<uint32_t>(n)) footnotes.resize(static_cast<size_t>(n) + 1);
    footnotes[n].assign(text);
}

void reset_footnote_registry() {
    footnote_ids.clear();
    footnotes.clear();
    current_fn = 0;
    for (int32_t &id : cached_new_id)
        id = 0;
}
