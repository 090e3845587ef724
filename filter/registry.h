// The footnote registry: old numbers mapped to new ones, and the collected texts.
#ifndef FNRENUM_REGISTRY_H
#define FNRENUM_REGISTRY_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

extern std::map<int32_t, int32_t> footnote_ids;
extern std::vector<std::string> footnotes;
extern int32_t current_fn;

// The new number of an old one, registering the old number when first met.
int32_t translate_fn_id(int32_t old_id);

// Stores the text, up to its NUL, under the new number of current_fn.
void define_footnote(const char *text);

// Empties the registry, for programs that run the filter more than once.
void reset_footnote_registry();

#endif
