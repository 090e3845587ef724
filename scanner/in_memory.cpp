// Buffers over text already in memory: a caller's block scanned in place, or
// a copy of bytes or of a string.
#include "internal.h"

#include <climits>
#include <cstring>

// The block ends in the two NUL marks; its data must fit an int count.
extern "C" YY_BUFFER_STATE yy_scan_buffer(char *base, yy_size_t size) {
    if (size < 2 || base[size - 2] != '\0' || base[size - 1] != '\0') return nullptr;
    if (size - 2 > INT_MAX) return nullptr;
    auto *b = static_cast<yy_buffer_state *>(yyalloc(sizeof(yy_buffer_state)));
    if (!b) yy_fatal_error("out of dynamic memory in yy_scan_buffer()");
    b->input_file = nullptr;
    b->chars = base;
    b->pos = base;
    b->size = static_cast<uint32_t>(size - 2);
    b->n_read = static_cast<int32_t>(size - 2);
    b->owns_chars = 0;
    b->interactive = 0;
    b->at_line_start = 1;
    b->line = 1;
    b->column = 0;
    b->may_refill = 0;
    b->status = status_new;
    yy_switch_to_buffer(b);
    return b;
}

extern "C" YY_BUFFER_STATE yy_scan_bytes(const char *bytes, int len) {
    if (len < 0) yy_fatal_error("bad buffer in yy_scan_bytes()");
    yy_size_t size = static_cast<yy_size_t>(len) + 2;
    auto *copy = static_cast<char *>(yyalloc(size));
    if (!copy) yy_fatal_error("out of dynamic memory in yy_scan_bytes()");
    if (len > 0) memcpy(copy, bytes, len);
    copy[size - 2] = '\0';
    copy[size - 1] = '\0';
    YY_BUFFER_STATE b = yy_scan_buffer(copy, size);
    if (!b) yy_fatal_error("bad buffer in yy_scan_bytes()");
    b->owns_chars = 1;
    return b;
}

// A string too long for an int count is refused rather than cut short.
extern "C" YY_BUFFER_STATE yy_scan_string(const char *str) {
    size_t len = strlen(str);
    if (len > INT_MAX) yy_fatal_error("bad buffer in yy_scan_bytes()");
    return yy_scan_bytes(str, static_cast<int>(len));
}
