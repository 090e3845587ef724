/* Public interface of the table-driven scanner: scanning and buffers
 * on a stream. */
#ifndef FNRENUM_SCANNER_H
#define FNRENUM_SCANNER_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct yy_buffer_state *YY_BUFFER_STATE;
typedef size_t yy_size_t;

extern char *yytext;
extern int yyleng;
extern FILE *yyin;
extern FILE *yyout;

/* Scans the current buffer, running rule actions, until the input ends. */
int yylex(void);

/* End-of-input hook: nonzero means no further input follows. */
int yywrap(void);

YY_BUFFER_STATE yy_create_buffer(FILE *file, int size);
void yy_flush_buffer(YY_BUFFER_STATE b);
void yyrestart(FILE *file);

void *yyalloc(yy_size_t size);
void *yyrealloc(void *ptr, yy_size_t size);
void yyfree(void *ptr);

#ifdef __cplusplus
}
#endif

#endif
