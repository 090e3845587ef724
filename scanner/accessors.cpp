// The public scanner variables and their accessors.
#include "internal.h"

// Points into the current buffer rather than at a copy, so flushing or loading that buffer moves
// it.
char *yytext;
int yyleng;
FILE *yyin;
FILE *yyout;
int yylineno = 1;
int yy_debug;

extern "C" int yyget_lineno(void) { return yylineno; }
extern "C" FILE *yyget_in(void) { return yyin; }
extern "C" FILE *yyget_out(void) { return yyout; }
extern "C" int yyget_leng(void) { return yyleng; }
extern "C" char *yyget_text(void) { return yytext; }
extern "C" void yyset_lineno(int line_number) { yylineno = line_number; }
// Leaves the current buffer's own input_file alone; the next yy_load_buffer_state copies that back
// over yyin.
extern "C" void yyset_in(FILE *in) { yyin = in; }
extern "C" void yyset_out(FILE *out) { yyout = out; }
extern "C" int yyget_debug(void) { return yy_debug; }
extern "C" void yyset_debug(int flag) { yy_debug = flag; }
