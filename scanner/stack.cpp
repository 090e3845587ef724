// Switching buffers, the buffer stack, and destroying buffers.
#include "internal.h"

// Puts the held byte back and records where the current buffer stopped.
static void save_scan_state(yy_buffer_state *b) {
    *yy_c_buf_p = yy_hold_char;
    b->pos = yy_c_buf_p;
    b->n_read = yy_n_chars;
}

static bool is_on_stack(const yy_buffer_state *b) {
    if (!yy_buffer_stack) return false;
    for (size_t i = 0; i <= yy_buffer_stack_top; ++i)
        if (yy_buffer_stack[i] == b) return true;
    return false;
}

// A null buffer is refused: switching to it would leave no buffer current
// while the scan globals still point into the one set aside.
extern "C" void yy_switch_to_buffer(YY_BUFFER_STATE b) {
    yyensure_buffer_stack();
    yy_buffer_state *current = yy_current_buffer();
    if (!b || b == current) return;
    if (current) save_scan_state(current);
    yy_buffer_stack[yy_buffer_stack_top] = b;
    yy_load_buffer_state();
    yy_did_buffer_switch_on_eof = 1;
}

// A buffer already on the stack is not pushed again: two slots sharing one
// record would free it twice.
extern "C" void yypush_buffer_state(YY_BUFFER_STATE b) {
    if (!b || is_on_stack(b)) return;
    yyensure_buffer_stack();
    if (yy_buffer_state *current = yy_current_buffer()) {
        save_scan_state(current);
        ++yy_buffer_stack_top;
    }
    yy_buffer_stack[yy_buffer_stack_top] = b;
    yy_load_buffer_state();
    yy_did_buffer_switch_on_eof = 1;
}

extern "C" void yypop_buffer_state(void) {
    yy_buffer_state *current = yy_current_buffer();
    if (!current) return;
    yy_delete_buffer(current);
    yy_buffer_stack[yy_buffer_stack_top] = nullptr;
    if (yy_buffer_stack_top > 0) --yy_buffer_stack_top;
    if (yy_current_buffer()) {
        yy_load_buffer_state();
        yy_did_buffer_switch_on_eof = 1;
    }
}

// The buffer's slot is emptied wherever it lies, so that no pop can load a
// destroyed record; the scan globals are left alone.
extern "C" void yy_delete_buffer(YY_BUFFER_STATE b) {
    if (!b) return;
    if (yy_buffer_stack)
        for (size_t i = 0; i <= yy_buffer_stack_top; ++i)
            if (yy_buffer_stack[i] == b) yy_buffer_stack[i] = nullptr;
    if (b->owns_chars) yyfree(b->chars);
    yyfree(b);
}
