// Input buffers on a stream: creation, flushing, binding, loading the scan
// globals from the current buffer, and the storage of the buffer stack.
#include "internal.h"

#include <cerrno>
#include <unistd.h>

yy_buffer_state **yy_buffer_stack;
// Index of the current buffer's slot, while yy_buffer_stack_max counts the slots allocated, so the
// top must stay below it.
size_t yy_buffer_stack_top;
size_t yy_buffer_stack_max;
int yy_n_chars;
bool yy_buffer_changed;

extern "C" YY_BUFFER_STATE yy_create_buffer(FILE *file, int size) {
    // A negative size would make the array length wrap.
    if (size < 0) yy_fatal_error("out of dynamic memory in yy_create_buffer()");
    auto *b = static_cast<yy_buffer_state *>(yyalloc(sizeof(yy_buffer_state)));
    if (!b) yy_fatal_error("out of dynamic memory in yy_create_buffer()");
    b->size = static_cast<uint32_t>(size);
    // The two extra bytes hold the NUL marks that yy_flush_buffer writes, so even a size of 0
    // leaves room for them.
    b->chars = static_cast<char *>(yyalloc(static_cast<yy_size_t>(size) + 2));
    if (!b->chars) yy_fatal_error("out of dynamic memory in yy_create_buffer()");
    b->owns_chars = 1;
    yy_init_buffer(b, file);
    return b;
}

void yy_init_buffer(yy_buffer_state *b, FILE *file) {
    // fileno and isatty may set errno, which callers should not see changed.
    int saved_errno = errno;
    yy_flush_buffer(b);
    b->input_file = file;
    b->may_refill = 1;
    // The current buffer keeps its line and column, so yyrestart goes on counting where the last
    // stream stopped.
    if (b != yy_current_buffer()) {
        b->line = 1;
        b->column = 0;
    }
    // A stream on no descriptor (a cookie or memory stream) is no terminal.
    int fd = file ? fileno(file) : -1;
    b->interactive = fd >= 0 && isatty(fd) > 0;
    errno = saved_errno;
}

extern "C" void yy_flush_buffer(YY_BUFFER_STATE b) {
    if (!b) return;
    b->n_read = 0;
    b->chars[0] = '\0';
    b->chars[1] = '\0';
    b->pos = b->chars;
    b->at_line_start = 1;
    b->status = status_new;
    // Only the current buffer is mirrored in the scan globals; flushing another must leave them
    // alone.
    if (b == yy_current_buffer()) yy_load_buffer_state();
}

// Needs a current buffer, which it reads without a check.
void yy_load_buffer_state() {
    yy_forget_failures();
    yy_buffer_changed = true;
    yy_buffer_state *b = yy_current_buffer();
    yy_n_chars = b->n_read;
    yytext = yy_c_buf_p = b->pos;
    yyin = b->input_file;
    yy_hold_char = *yy_c_buf_p;
}

extern "C" void yyrestart(FILE *file) {
    if (!yy_current_buffer()) {
        yyensure_buffer_stack();
        yy_buffer_stack[yy_buffer_stack_top] = yy_create_buffer(yyin, default_buffer_size);
    }
    yy_init_buffer(yy_current_buffer(), file);
    // Needed although the flush inside yy_init_buffer has already loaded the globals: that came
    // before input_file was set, so yyin still held the old stream.
    yy_load_buffer_state();
}

void yyensure_buffer_stack() {
    if (!yy_buffer_stack) {
        yy_buffer_stack = static_cast<yy_buffer_state **>(yyalloc(sizeof(yy_buffer_state *)));
        if (!yy_buffer_stack) yy_fatal_error("out of dynamic memory in yyensure_buffer_stack()");
        yy_buffer_stack[0] = nullptr;
        yy_buffer_stack_max = 1;
        yy_buffer_stack_top = 0;
        return;
    }
    // Keeps a free slot above the top. With top 0 and one slot, 0 + 1 < 1 fails, so a second call
    // already grows the array.
    if (yy_buffer_stack_top + 1 < yy_buffer_stack_max) return;
    size_t slots = yy_buffer_stack_max + buffer_stack_growth;
    auto *grown = static_cast<yy_buffer_state **>(
        yyrealloc(yy_buffer_stack, slots * sizeof(yy_buffer_state *)));
    if (!grown) yy_fatal_error("out of dynamic memory in yyensure_buffer_stack()");
    // yyrealloc leaves the added slots unset; null marks them as holding no buffer.
    for (size_t i = yy_buffer_stack_max; i < slots; ++i)
        grown[i] = nullptr;
    yy_buffer_stack = grown;
    yy_buffer_stack_max = slots;
}
