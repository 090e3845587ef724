// The footnote registry: old numbers mapped to new ones, and the collected texts.
#ifndef FNRENUM_REGISTRY_H
#define FNRENUM_REGISTRY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Old footnote numbers mapped to new ones by open addressing with linear
// probing. slots holds (old, new) pairs; its size is a power of two, or 0
// before the first number is registered. A new number of 0 marks an empty
// slot, since new numbers start at 1; any old number, 0 included, is a key.
struct fn_id_map {
    std::vector<std::pair<int32_t, int32_t>> slots;
    int shift;    // 64 - log2(slots.size()): a key's hash keeps its high bits
    size_t count; // entries, so also the highest new number given
};

extern fn_id_map footnote_ids;
extern std::vector<std::string> footnotes;
extern int32_t current_fn;

// The new number of an old one, registering the old number when first met.
int32_t translate_fn_id(int32_t old_id);

// The new number of an old one, or 0 when the old number has not been met.
int32_t lookup_fn_id(int32_t old_id);

// Stores the text, up to its NUL, under the new number of current_fn.
void define_footnote(const char *text);

// Empties the registry, for programs that run the filter more than once.
void reset_footnote_registry();

#endif
