// The one way a scanner failure ends the process.
#include "internal.h"

#include <cstdlib>

void yy_fatal_error(const char *msg) {
    fprintf(stderr, "%s\n", msg);
    exit(2);
}
