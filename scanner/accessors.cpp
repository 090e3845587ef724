// The public scanner variables.
#include "internal.h"

char *yytext;
int yyleng;
FILE *yyin;
FILE *yyout;
