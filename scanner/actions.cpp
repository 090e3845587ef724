// What rule actions use besides the match: its echo and the start condition,
// which yy_start holds as 1 + 2 * condition.
#include "internal.h"

extern "C" void yy_echo(void) { yy_write(yytext, static_cast<size_t>(yyleng), yyout); }

extern "C" void yy_begin(int condition) { yy_start = 1 + 2 * condition; }

extern "C" int yy_start_condition(void) { return (yy_start - 1) / 2; }
