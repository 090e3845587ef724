// The memory hooks through which all scanner memory passes.
#include "internal.h"

#include <cstdlib>

extern "C" void *yyalloc(yy_size_t size) { return malloc(size); }

extern "C" void *yyrealloc(void *ptr, yy_size_t size) { return realloc(ptr, size); }

extern "C" void yyfree(void *ptr) { free(ptr); }
