/* Public interface of the table-driven scanner: scanning, buffers on a
 * stream or in memory, the buffer stack, accessors and teardown, and writing
 * straight into an output stream's buffer. */
#ifndef FNRENUM_SCANNER_H
#define FNRENUM_SCANNER_H

#include <stddef.h>
#include <stdint.h>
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
extern int yylineno;
extern int yy_debug;

/* Scans the current buffer, running rule actions, until the input ends. */
int yylex(void);

/* End-of-input hook: nonzero means no further input follows. */
int yywrap(void);

/* Runs the action of rule 1 to 5 on the match in yytext, yyleng; supplied by
 * the program. A nonzero result makes yylex return it; 0 goes on scanning. */
int yy_rule_action(int rule);

/* What an action may do besides reading yytext and yyleng. The start
 * conditions: INITIAL, the body, where rules 1 and 2 are active; FN_LIST, the
 * footnote section between definitions (rules 3 and 5); FN_TEXT, the text of
 * one definition (rules 4 and 5). Every condition echoes a byte that no rule
 * takes to yyout. */
enum { INITIAL = 0, FN_LIST = 1, FN_TEXT = 2 };

/* The digits that the current match passed in a state that stays on digits
 * alone, so that an action need not read them again: their offsets in yytext
 * (from inclusive, to exclusive) and their value, YY_DIGITS_TOO_LARGE when it
 * does not fit 32 bits. While a rule action runs it describes that action's
 * match; to is -1 when the match passed no such state. */
#define YY_DIGITS_TOO_LARGE (((uint64_t)1) << 32)
struct yy_digit_span {
    ptrdiff_t from;
    ptrdiff_t to;
    uint64_t value;
};
extern struct yy_digit_span yy_match_digits;

/* Writes the match, the yyleng bytes of yytext, to yyout. */
void yy_echo(void);

/* Makes condition the start condition from the next match on. */
void yy_begin(int condition);

/* The current start condition. */
int yy_start_condition(void);

YY_BUFFER_STATE yy_create_buffer(FILE *file, int size);
void yy_flush_buffer(YY_BUFFER_STATE b);
void yyrestart(FILE *file);

void yy_switch_to_buffer(YY_BUFFER_STATE b);
void yypush_buffer_state(YY_BUFFER_STATE b);
void yypop_buffer_state(void);
void yy_delete_buffer(YY_BUFFER_STATE b);
YY_BUFFER_STATE yy_scan_buffer(char *base, yy_size_t size);
YY_BUFFER_STATE yy_scan_bytes(const char *bytes, int len);
YY_BUFFER_STATE yy_scan_string(const char *str);

int yyget_lineno(void);
FILE *yyget_in(void);
FILE *yyget_out(void);
int yyget_leng(void);
char *yyget_text(void);
void yyset_lineno(int line_number);
void yyset_in(FILE *in);
void yyset_out(FILE *out);
int yyget_debug(void);
void yyset_debug(int flag);

int yylex_destroy(void);

void *yyalloc(yy_size_t size);
void *yyrealloc(void *ptr, yy_size_t size);
void yyfree(void *ptr);

/* Writing straight into an output stream's buffer, as the stream's own write
 * would put the bytes there: yy_stream_room gives the place, the caller
 * copies at most the n bytes asked for, and yy_stream_commit ends the write.
 * Only where the C library is glibc are the stream's write pointers used;
 * elsewhere, or where YY_PORTABLE_STDIO is defined, there is never room and
 * every write goes through the stream. A stream that must see each write
 * (line-buffered or unbuffered, or not yet written to) shows no room. */

/* Where n bytes can go straight into the stream's buffer; null when they do
 * not fit, or when the stream must see each write. Room for a byte or more
 * lies in a buffer, so the result is then not null: the compiler is told so,
 * and a caller's test of it costs nothing. */
static inline char *yy_stream_room(FILE *stream, size_t n) {
#if defined(__GLIBC__) && !defined(YY_PORTABLE_STDIO)
    char *room = stream->_IO_write_ptr;
    if (stream->_IO_write_end - room >= (ptrdiff_t)n) {
        if (n > 0 && !room) __builtin_unreachable();
        return room;
    }
#else
    (void)stream;
    (void)n;
#endif
    return NULL;
}

/* Marks the bytes written into the room, up to end, as written. */
static inline void yy_stream_commit(FILE *stream, char *end) {
#if defined(__GLIBC__) && !defined(YY_PORTABLE_STDIO)
    stream->_IO_write_ptr = end;
#else
    (void)stream;
    (void)end;
#endif
}

#ifdef __cplusplus
}
#endif

#endif
