// The end-of-input hook, alone in its file so that a program can supply its own.
#include "scanner.h"

extern "C" int yywrap(void) { return 1; }
