#include "registry.h"

std::map<int32_t, int32_t> footnote_ids;
std::vector<std::string> footnotes;
int32_t current_fn;

int32_t translate_fn_id(int32_t old_id) {
    auto it = footnote_ids.lower_bound(old_id);
    if (it != footnote_ids.end() && it->first == old_id) return it->second;
    auto new_id = static_cast<int32_t>(footnote_ids.size() + 1);
    footnote_ids.emplace_hint(it, old_id, new_id);
    return new_id;
}

void define_footnote(const char *text) {
    int32_t n = translate_fn_id(current_fn);
    if (footnotes.size() <= static_cast<uint32_t>(n)) footnotes.resize(static_cast<size_t>(n) + 1);
    footnotes[n].assign(text);
}
