// Character input and push-back for rule actions.
#include "internal.h"

int yyinput() {
    yy_buffer_state *b = yy_current_buffer();
    if (!b) return -1;
    yy_forget_failures();
    yy_buffer_changed = true;
    *yy_c_buf_p = yy_hold_char;
    if (*yy_c_buf_p == '\0' && yy_c_buf_p >= b->chars + yy_n_chars) {
        // The first end met in a buffer binds it, as in the engine, so that a
        // later scan of it counts what this refill carries.
        if (b->status == status_new) {
            b->input_file = yyin;
            b->status = status_normal;
        }
        ptrdiff_t offset = yy_c_buf_p - yytext;
        ++yy_c_buf_p;
        switch (yy_get_next_buffer()) {
        case refill_last_match: yyrestart(yyin); [[fallthrough]];
        case refill_end_of_file:
            // Back on the end mark, so that the next token, or a buffer yywrap
            // sets aside, does not start past the array.
            if (yy_c_buf_p > b->chars + yy_n_chars) yy_c_buf_p = b->chars + yy_n_chars;
            if (yywrap()) return -1;
            if (!yy_did_buffer_switch_on_eof) yyrestart(yyin);
            return yyinput();
        default: yy_c_buf_p = yytext + offset; break;
        }
    }
    int c = static_cast<unsigned char>(*yy_c_buf_p);
    *yy_c_buf_p = '\0';
    yy_hold_char = *++yy_c_buf_p;
    return c;
}

void yyunput(int c, char *text_start) {
    yy_buffer_state *b = yy_current_buffer();
    if (!b) return;
    yy_forget_failures();
    yy_buffer_changed = true;
    char *p = yy_c_buf_p;
    *p = yy_hold_char;
    if (p < b->chars + 2) {
        // Move the data and its marks to the end of the array to make room in front.
        char *dest = b->chars + b->size + 2;
        char *source = b->chars + yy_n_chars + 2;
        while (source > b->chars)
            *--dest = *--source;
        ptrdiff_t moved = dest - source;
        p += moved;
        text_start += moved;
        yy_n_chars = b->n_read = static_cast<int32_t>(b->size);
        if (p < b->chars + 2) yy_fatal_error("scanner push-back overflow");
    }
    *--p = static_cast<char>(c);
    yytext = text_start;
    yy_hold_char = *p;
    yy_c_buf_p = p;
}
