// Returning the scanner to its starting state.
#include "internal.h"

int yy_init_globals() {
    yy_buffer_stack = nullptr;
    yy_buffer_stack_top = 0;
    yy_buffer_stack_max = 0;
    yy_c_buf_p = nullptr;
    yy_init = 0;
    yy_start = 0;
    yyin = nullptr;
    yyout = nullptr;
    yy_forget_failures();
    return 0;
}

// Destroys every buffer from the top down to the first empty slot; buffers
// below an empty top slot stay their owner's.
extern "C" int yylex_destroy(void) {
    while (yy_current_buffer())
        yypop_buffer_state();
    yyfree(yy_buffer_stack);
    yy_buffer_stack = nullptr;
    yy_init_globals();
    return 0;
}
