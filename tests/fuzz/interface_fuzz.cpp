// Fuzzes the scanner's public interface. The input drives a sequence of valid
// calls: buffers made on streams or over memory, switched, pushed, popped,
// flushed, restarted and destroyed, scans, the accessors and the teardown.
// Rule actions driven by the same input change the start condition, read and
// push back characters, switch buffers or end the scan early; at the end of
// input yywrap may hand over another buffer or stream. A model of the
// buffer stack is checked against the scanner after every call, and
// everything still alive is released at the end, so a leak is reported too.
//
// Calls the scanner answers with a fatal error are not made: a refill of a
// buffer that cannot grow, and a push-back with no room in front.
//
// With INTERFACE_FUZZ_TRACE set in the environment every call is printed.
#include "scanner/internal.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void check_failed(const char *condition, int line) {
    fprintf(stderr, "interface_fuzz.cpp:%d: check failed: %s\n", line, condition);
    abort();
}

#define CHECK(condition)                                                                           \
    do {                                                                                           \
        if (!(condition)) check_failed(#condition, __LINE__);                                      \
    } while (0)

constexpr size_t max_streams = 6;
constexpr size_t max_buffers = 12;
constexpr size_t max_calls = 2000;
constexpr int max_action_calls = 4;
constexpr int push_back_budget = 4096;
constexpr int more_input_budget = 16;

// An input stream over bytes that stay alive until the stream is closed.
struct memory_stream {
    std::vector<char> bytes;
    FILE *file = nullptr;
};

// A buffer the scanner has not destroyed yet; block is the caller's memory
// under a yy_scan_buffer buffer, freed once the buffer is gone.
struct live_buffer {
    yy_buffer_state *buffer;
    char *block;
    int id;
};

struct session {
    explicit session(FuzzedDataProvider &data) : in(data) {}
    FuzzedDataProvider &in;
    std::array<memory_stream, max_streams> streams;
    size_t stream_count = 0;
    std::vector<live_buffer> buffers;
    int next_id = 1;

    // The buffer stack as the scanner should hold it.
    bool have_stack = false;
    std::vector<yy_buffer_state *> slots;
    size_t top = 0;

    // yylex is about to create a buffer of its own, which the model adopts.
    bool adopt_pending = false;
    int early_return = 0;
    int push_backs_left = push_back_budget;
    int more_input_left = more_input_budget;
    bool in_action = false;
};

session *active;
FILE *sink;
bool tracing;

void trace(const session &s, const char *format, ...) {
    if (!tracing) return;
    va_list args;
    va_start(args, format);
    fputs(s.in_action ? "    " : "", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
}

std::string quoted(const char *bytes, size_t size) {
    std::string q = "\"";
    for (size_t i = 0; i < std::min<size_t>(size, 40); ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        char hex[8];
        snprintf(hex, sizeof hex, c >= 32 && c < 127 && c != '"' && c != '\\' ? "%c" : "\\x%02x",
                 c);
        q += hex;
    }
    return q + (size > 40 ? "\"..." : "\"");
}

// Buffers are named b1, b2, ... in the order they were made; streams s0, s1, ...
std::string name(const session &s, const yy_buffer_state *b) {
    if (!b) return "null";
    for (const live_buffer &l : s.buffers)
        if (l.buffer == b) return "b" + std::to_string(l.id);
    return "unknown";
}

std::string name(const session &s, const FILE *file) {
    if (!file) return "null";
    for (size_t i = 0; i < s.stream_count; ++i)
        if (s.streams[i].file == file) return "s" + std::to_string(i);
    return "unknown";
}

void track(session &s, yy_buffer_state *b, char *block) {
    s.buffers.push_back({b, block, s.next_id++});
}

yy_buffer_state *model_current(const session &s) { return s.have_stack ? s.slots[s.top] : nullptr; }

bool on_stack(const session &s, const yy_buffer_state *b) {
    return s.have_stack && std::find(s.slots.begin(), s.slots.begin() + s.top + 1, b) !=
                               s.slots.begin() + s.top + 1;
}

void model_ensure_stack(session &s) {
    if (!s.have_stack) {
        s.have_stack = true;
        s.slots.assign(1, nullptr);
        s.top = 0;
    } else if (s.top + 1 >= s.slots.size()) {
        s.slots.resize(s.slots.size() + buffer_stack_growth, nullptr);
    }
}

// Drops a buffer the scanner has just destroyed.
void forget(session &s, yy_buffer_state *b) {
    auto it = std::find_if(s.buffers.begin(), s.buffers.end(),
                           [b](const live_buffer &l) { return l.buffer == b; });
    CHECK(it != s.buffers.end());
    free(it->block);
    s.buffers.erase(it);
}

// Only a buffer whose array the scanner owns, with room for at least one
// byte, can be enlarged by a refill.
bool can_grow(const yy_buffer_state *b) { return b->owns_chars && b->size >= 1; }

void check_saved_state(const yy_buffer_state *b) {
    CHECK(b->n_read >= 0 && static_cast<uint32_t>(b->n_read) <= b->size);
    CHECK(b->chars[b->n_read] == '\0' && b->chars[b->n_read + 1] == '\0');
    CHECK(b->pos >= b->chars && b->pos <= b->chars + b->n_read);
}

void check_state(const session &s) {
    yy_buffer_state *current = model_current(s);
    CHECK(yy_current_buffer() == current);
    CHECK((yy_buffer_stack != nullptr) == s.have_stack);
    if (s.have_stack) {
        CHECK(yy_buffer_stack_top == s.top);
        CHECK(yy_buffer_stack_max == s.slots.size());
        CHECK(std::equal(s.slots.begin(), s.slots.end(), yy_buffer_stack));
    } else {
        CHECK(yy_buffer_stack_top == 0 && yy_buffer_stack_max == 0);
    }
    for (const live_buffer &l : s.buffers) {
        const yy_buffer_state *b = l.buffer;
        if (l.block) CHECK(b->chars == l.block);
        if (b != current) {
            check_saved_state(b);
            continue;
        }
        CHECK(yy_n_chars >= 0 && static_cast<uint32_t>(yy_n_chars) <= b->size);
        CHECK(b->chars[yy_n_chars] == '\0' && b->chars[yy_n_chars + 1] == '\0');
        CHECK(yy_c_buf_p >= b->chars && yy_c_buf_p <= b->chars + yy_n_chars);
    }
}

// A live buffer for which the predicate holds, or null when there is none.
template <typename Predicate>
yy_buffer_state *pick_buffer(session &s, Predicate allowed) {
    std::vector<yy_buffer_state *> candidates;
    for (const live_buffer &l : s.buffers)
        if (allowed(l.buffer)) candidates.push_back(l.buffer);
    if (candidates.empty()) return nullptr;
    return candidates[s.in.ConsumeIntegralInRange<size_t>(0, candidates.size() - 1)];
}

FILE *open_stream(session &s) {
    memory_stream &m = s.streams[s.stream_count];
    std::string text = s.in.ConsumeRandomLengthString(600);
    m.bytes.assign(text.begin(), text.end());
    m.bytes.push_back('\0');
    m.file = fmemopen(m.bytes.data(), text.size(), "r");
    CHECK(m.file);
    ++s.stream_count;
    trace(s, "s%zu = fmemopen(%s, %zu)", s.stream_count - 1,
          quoted(text.data(), text.size()).c_str(), text.size());
    return m.file;
}

// A stream to read from: a new one, one already open, or none (null).
FILE *pick_stream(session &s, bool allow_null) {
    switch (s.in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        if (allow_null) return nullptr;
        break;
    case 1:
        if (s.stream_count < max_streams) return open_stream(s);
        break;
    }
    if (s.stream_count == 0) return open_stream(s);
    return s.streams[s.in.ConsumeIntegralInRange<size_t>(0, s.stream_count - 1)].file;
}

// Keeps the model in step with a buffer that an in-memory call made current.
void model_switch(session &s, yy_buffer_state *b) {
    model_ensure_stack(s);
    s.slots[s.top] = b;
}

void check_made_current(const session &s, const yy_buffer_state *b) {
    CHECK(yy_current_buffer() == b && yyin == nullptr && yy_did_buffer_switch_on_eof == 1);
    CHECK(yy_c_buf_p == b->chars && yytext == b->chars && yy_n_chars == b->n_read);
    CHECK(b->input_file == nullptr && !b->may_refill && !b->interactive && b->status == status_new);
    check_state(s);
}

void call_create_buffer(session &s) {
    if (s.buffers.size() >= max_buffers) return;
    FILE *file = pick_stream(s, true);
    int size = s.in.PickValueInArray({1, 2, 3, 4, 7, 16, 100, 4096, default_buffer_size});
    yy_buffer_state *b = yy_create_buffer(file, size);
    track(s, b, nullptr);
    trace(s, "%s = yy_create_buffer(%s, %d)", name(s, b).c_str(), name(s, file).c_str(), size);
    CHECK(b && b->input_file == file && b->size == static_cast<uint32_t>(size));
    CHECK(b->owns_chars && b->may_refill && !b->interactive && b->status == status_new);
    CHECK(b->n_read == 0 && b->pos == b->chars && b->chars[0] == '\0' && b->chars[1] == '\0');
}

// A block of the caller's, usually ending in the two NUL marks; one that does
// not must be refused without any change.
void call_scan_buffer(session &s) {
    if (s.buffers.size() >= max_buffers) return;
    std::string data = s.in.ConsumeRandomLengthString(300);
    bool marked = s.in.ConsumeIntegralInRange(0, 7) != 0;
    size_t length = data.size() + (marked ? 2 : 0);
    auto *block = static_cast<char *>(malloc(length ? length : 1));
    CHECK(block);
    memcpy(block, data.data(), data.size());
    if (marked) block[length - 2] = block[length - 1] = '\0';
    bool acceptable = length >= 2 && block[length - 2] == '\0' && block[length - 1] == '\0';

    yy_buffer_state *before = yy_current_buffer();
    FILE *in_before = yyin;
    int flag_before = yy_did_buffer_switch_on_eof;
    yy_buffer_state *b = yy_scan_buffer(block, length);
    if (b) track(s, b, block);
    trace(s, "%s = yy_scan_buffer(%s, %zu)", name(s, b).c_str(), quoted(block, length).c_str(),
          length);
    if (!acceptable) {
        CHECK(!b && yy_current_buffer() == before && yyin == in_before);
        CHECK(yy_did_buffer_switch_on_eof == flag_before);
        free(block);
        return;
    }
    CHECK(b && b->chars == block && b->size == length - 2 && !b->owns_chars);
    model_switch(s, b);
    check_made_current(s, b);
}

// The scanner must copy the bytes: the caller's copy is freed at once.
void call_scan_bytes(session &s, bool as_string) {
    if (s.buffers.size() >= max_buffers) return;
    std::string data = s.in.ConsumeRandomLengthString(300);
    auto *copy = static_cast<char *>(malloc(data.size() + 1));
    CHECK(copy);
    memcpy(copy, data.data(), data.size());
    copy[data.size()] = '\0';
    size_t expected_size = as_string ? strlen(copy) : data.size();
    yy_buffer_state *b =
        as_string ? yy_scan_string(copy) : yy_scan_bytes(copy, static_cast<int>(data.size()));
    free(copy);
    track(s, b, nullptr);
    trace(s, "%s = %s(%s, %zu)", name(s, b).c_str(), as_string ? "yy_scan_string" : "yy_scan_bytes",
          quoted(data.data(), expected_size).c_str(), expected_size);
    CHECK(b && b->owns_chars && b->size == expected_size);
    CHECK(memcmp(b->chars, data.data(), expected_size) == 0);
    model_switch(s, b);
    check_made_current(s, b);
}

// Null, the current buffer, or a buffer not on the stack: a buffer below the
// top would then sit in two slots.
void call_switch(session &s) {
    yy_buffer_state *current = model_current(s);
    yy_buffer_state *b = nullptr;
    switch (s.in.ConsumeIntegralInRange(0, 3)) {
    case 0: break;
    case 1: b = current; break;
    default: b = pick_buffer(s, [&](yy_buffer_state *c) { return !on_stack(s, c); });
    }
    int flag_before = yy_did_buffer_switch_on_eof;
    trace(s, "yy_switch_to_buffer(%s)", name(s, b).c_str());
    yy_switch_to_buffer(b);
    model_ensure_stack(s);
    if (b && b != current) {
        s.slots[s.top] = b;
        CHECK(yy_did_buffer_switch_on_eof == 1 && yyin == b->input_file);
        CHECK(yy_c_buf_p == b->pos && yy_n_chars == b->n_read);
    } else {
        CHECK(yy_did_buffer_switch_on_eof == flag_before);
    }
}

// Any live buffer or null; one already on the stack is left where it is.
void call_push(session &s) {
    yy_buffer_state *b =
        s.in.ConsumeIntegralInRange(0, 5) ? pick_buffer(s, [](auto) { return true; }) : nullptr;
    int flag_before = yy_did_buffer_switch_on_eof;
    bool pushed = b && !on_stack(s, b);
    trace(s, "yypush_buffer_state(%s)", name(s, b).c_str());
    yypush_buffer_state(b);
    if (!pushed) {
        CHECK(yy_did_buffer_switch_on_eof == flag_before);
        return;
    }
    model_ensure_stack(s);
    if (model_current(s)) ++s.top;
    s.slots[s.top] = b;
    CHECK(yy_did_buffer_switch_on_eof == 1 && yy_c_buf_p == b->pos && yy_n_chars == b->n_read);
}

// Inside a rule action a buffer must stay current, so the buffer below the
// top must be there.
void call_pop(session &s) {
    yy_buffer_state *current = model_current(s);
    if (s.in_action && !(current && s.top > 0 && s.slots[s.top - 1])) return;
    trace(s, "yypop_buffer_state() destroys %s", name(s, current).c_str());
    yypop_buffer_state();
    if (!current) return;
    forget(s, current);
    s.slots[s.top] = nullptr;
    if (s.top > 0) --s.top;
    if (yy_buffer_state *below = model_current(s))
        CHECK(yy_c_buf_p == below->pos && yy_n_chars == below->n_read);
}

// Any live buffer; inside a rule action not the current one.
void call_delete(session &s) {
    yy_buffer_state *current = model_current(s);
    yy_buffer_state *b =
        s.in.ConsumeIntegralInRange(0, 7)
            ? pick_buffer(s, [&](yy_buffer_state *c) { return !s.in_action || c != current; })
            : nullptr;
    trace(s, "yy_delete_buffer(%s)", name(s, b).c_str());
    yy_delete_buffer(b);
    if (!b) return;
    if (s.have_stack)
        std::replace(s.slots.begin(), s.slots.begin() + s.top + 1, b,
                     static_cast<yy_buffer_state *>(nullptr));
    forget(s, b);
}

void call_flush(session &s) {
    yy_buffer_state *b =
        s.in.ConsumeIntegralInRange(0, 7) ? pick_buffer(s, [](auto) { return true; }) : nullptr;
    trace(s, "yy_flush_buffer(%s)", name(s, b).c_str());
    yy_flush_buffer(b);
    if (!b) return;
    CHECK(b->status == status_new && b->chars[0] == '\0' && b->chars[1] == '\0');
    if (b == model_current(s))
        CHECK(yy_n_chars == 0 && yy_c_buf_p == b->chars && yytext == b->chars && !yy_hold_char);
    else
        CHECK(b->n_read == 0 && b->pos == b->chars);
}

// A restart makes the current buffer refillable, so it must be able to grow.
void call_restart(session &s) {
    yy_buffer_state *current = model_current(s);
    if (current ? !can_grow(current) : s.buffers.size() >= max_buffers) return;
    FILE *file = pick_stream(s, true);
    yyrestart(file);
    if (!current) {
        model_ensure_stack(s);
        current = s.slots[s.top] = yy_current_buffer();
        CHECK(current && current->size == static_cast<uint32_t>(default_buffer_size));
        track(s, current, nullptr);
    }
    trace(s, "yyrestart(%s) on %s", name(s, file).c_str(), name(s, current).c_str());
    CHECK(yy_current_buffer() == current && current->input_file == file && yyin == file);
    CHECK(current->may_refill && current->status == status_new && yy_n_chars == 0);
}

void call_set_in(session &s) {
    FILE *file = pick_stream(s, true);
    trace(s, "yyset_in(%s)", name(s, file).c_str());
    yyset_in(file);
    CHECK(yyget_in() == file && yyin == file);
}

void call_accessors(session &s) {
    int line = s.in.ConsumeIntegral<int>();
    int debug = s.in.ConsumeIntegral<int>();
    trace(s, "accessors: yyset_lineno(%d), yyset_debug(%d), yyset_out(sink)", line, debug);
    yyset_lineno(line);
    yyset_debug(debug);
    yyset_out(sink);
    CHECK(yyget_lineno() == line && yyget_debug() == debug && yyget_out() == sink);
    CHECK(yyget_text() == yytext && yyget_leng() == yyleng && yyget_in() == yyin);
}

// yyinput at the end of a buffer that may not refill, with text pending,
// restarts it, which makes it refillable.
bool input_restarts_fixed_buffer(const yy_buffer_state *b) {
    return !can_grow(b) && !b->may_refill && yy_hold_char == '\0' &&
           yy_c_buf_p >= b->chars + yy_n_chars && yy_c_buf_p != yytext;
}

// Outside rule actions only once yylex has loaded the scan state.
void call_input(session &s) {
    yy_buffer_state *current = model_current(s);
    if (!current) {
        trace(s, "yyinput() with no current buffer");
        CHECK(yyinput() == -1);
        return;
    }
    if (!s.in_action && !yy_init) return;
    for (int n = s.in.ConsumeIntegralInRange(1, 8); n > 0 && current; --n) {
        if (input_restarts_fixed_buffer(current)) return;
        int c = yyinput();
        trace(s, "yyinput() = %d", c);
        current = model_current(s);
        CHECK(c >= -1 && c <= 255 && yy_current_buffer() == current);
    }
}

// A push-back needs two bytes in front of the position once the data has
// been moved to the end of the array. Sometimes the byte is read back at once.
void call_unput(session &s) {
    yy_buffer_state *current = model_current(s);
    if (!current) {
        char *text_before = yytext;
        trace(s, "yyunput('x') with no current buffer");
        yyunput('x', yytext);
        CHECK(yytext == text_before);
        return;
    }
    if ((!s.in_action && !yy_init) || s.push_backs_left <= 0) return;
    char *p = yy_c_buf_p;
    if (p < current->chars + 2 && p + (current->size - yy_n_chars) < current->chars + 2) return;
    --s.push_backs_left;
    auto c = s.in.ConsumeIntegral<unsigned char>();
    trace(s, "yyunput(%d, yytext)", c);
    yyunput(c, yytext);
    CHECK(yy_hold_char == static_cast<char>(c) && *yy_c_buf_p == static_cast<char>(c));
    CHECK(yy_c_buf_p >= current->chars && yy_c_buf_p < current->chars + yy_n_chars);
    if (s.in.ConsumeBool()) {
        trace(s, "yyinput() reads it back");
        CHECK(yyinput() == c);
    }
}

void adopt_set_up_buffer(session &s) {
    if (!s.adopt_pending) return;
    s.adopt_pending = false;
    yy_buffer_state *b = yy_current_buffer();
    CHECK(b && b->size == static_cast<uint32_t>(default_buffer_size));
    model_ensure_stack(s);
    s.slots[s.top] = b;
    track(s, b, nullptr);
    trace(s, "(yylex made %s on %s)", name(s, b).c_str(), name(s, b->input_file).c_str());
}

// Scans while a buffer is current; before the first scan, or after a
// teardown, yylex makes its own buffer on yyin, which must then be a stream
// of ours and not standard input.
void call_yylex(session &s) {
    yy_buffer_state *current = model_current(s);
    if (!current && yy_init) return;
    if (!yyout) yyset_out(sink);
    if (!current && !yyin) yyin = pick_stream(s, false);
    s.adopt_pending = !current;
    s.early_return = 0;
    trace(s, "yylex() on %s, yyin %s", name(s, current).c_str(), name(s, yyin).c_str());
    int result = yylex();
    adopt_set_up_buffer(s);
    trace(s, "yylex() = %d", result);
    CHECK(result == s.early_return && yy_init == 1 && yyout);
}

// Pops every buffer from the top down to the first empty slot; buffers below
// that stay ours.
void call_destroy(session &s) {
    std::vector<yy_buffer_state *> destroyed;
    if (s.have_stack)
        for (size_t i = s.top + 1; i-- > 0 && s.slots[i];)
            destroyed.push_back(s.slots[i]);
    trace(s, "yylex_destroy()");
    CHECK(yylex_destroy() == 0);
    for (yy_buffer_state *b : destroyed)
        forget(s, b);
    s.have_stack = false;
    s.slots.clear();
    s.top = 0;
    CHECK(!yy_buffer_stack && !yy_init && !yy_start && !yyin && !yyout && !yy_c_buf_p);
}

// The match must be one the active rules allow in the current condition.
void check_match(int rule) {
    yy_buffer_state *b = yy_current_buffer();
    CHECK(b && yyleng > 0 && yytext >= b->chars && yytext + yyleng <= b->chars + yy_n_chars);
    CHECK(yytext[yyleng] == '\0' && yy_c_buf_p == yytext + yyleng);
    std::string text(yytext, static_cast<size_t>(yyleng));
    auto bracketed_number = [&] {
        return text.size() >= 3 && text.front() == '[' && text.back() == ']' &&
               std::all_of(text.begin() + 1, text.end() - 1,
                           [](char c) { return c >= '0' && c <= '9'; });
    };
    int condition = (yy_start - 1) / 2;
    switch (rule) {
    case 1: CHECK(condition == INITIAL && bracketed_number()); break;
    case 2:
        CHECK(condition == INITIAL && text.rfind("@footnote", 0) == 0);
        CHECK(text.find('\n') == text.size() - 1);
        break;
    case 3: CHECK(condition == FN_LIST && bracketed_number()); break;
    case 4: CHECK(condition == FN_TEXT && text.find('\n') == std::string::npos); break;
    case 5: CHECK(condition != INITIAL && text == "\n"); break;
    default: check_failed("rule number in range", __LINE__);
    }
}

} // namespace

// The rules change conditions as the filter's do; then the input may have the
// action make a few calls of its own or end the scan.
int yy_rule_action(int rule) {
    session &s = *active;
    adopt_set_up_buffer(s);
    trace(s, "  rule %d matches %s in condition %d", rule, quoted(yytext, yyleng).c_str(),
          (yy_start - 1) / 2);
    check_match(rule);
    check_state(s);
    switch (rule) {
    case 2:
    case 5: yy_begin(FN_LIST); break;
    case 3: yy_begin(FN_TEXT); break;
    }
    s.in_action = true;
    for (int calls = 0; calls < max_action_calls; ++calls) {
        switch (s.in.ConsumeIntegralInRange(0, 15)) {
        case 0: calls = max_action_calls; break;
        case 1: call_input(s); break;
        case 2: call_unput(s); break;
        case 3:
            s.in_action = false;
            s.early_return = s.in.ConsumeIntegralInRange(1, 1000);
            trace(s, "return %d", s.early_return);
            return s.early_return;
        case 4: {
            int condition = s.in.ConsumeIntegralInRange<int>(INITIAL, FN_TEXT);
            trace(s, "BEGIN %d", condition);
            yy_begin(condition);
            break;
        }
        case 5: call_scan_bytes(s, false); break;
        case 6: call_scan_bytes(s, true); break;
        case 7: call_scan_buffer(s); break;
        case 8: call_switch(s); break;
        case 9: call_push(s); break;
        case 10: call_pop(s); break;
        case 11: call_restart(s); break;
        case 12: call_flush(s); break;
        case 13: call_delete(s); break;
        case 14: call_create_buffer(s); break;
        case 15: call_set_in(s); break;
        }
        check_state(s);
    }
    s.in_action = false;
    return 0;
}

// At the end of input the input may hand over more, as a program reading
// several sources does: another buffer made current (switched to, pushed, or
// the one below popped back), or a new yyin on which the current buffer is
// restarted when nothing was switched, for which it must be able to grow.
extern "C" int yywrap(void) {
    session *active_session = active;
    if (!active_session || active_session->more_input_left <= 0) return 1;
    session &s = *active_session;
    adopt_set_up_buffer(s);
    bool was_in_action = s.in_action;
    s.in_action = true;
    trace(s, "yywrap()");
    yy_buffer_state *before = model_current(s);
    int handover = s.in.ConsumeIntegralInRange(0, 5);
    switch (handover) {
    case 1: call_scan_bytes(s, false); break;
    case 2: call_switch(s); break;
    case 3: call_push(s); break;
    case 4: call_pop(s); break;
    case 5: call_set_in(s); break;
    }
    yy_buffer_state *current = model_current(s);
    int answer = 1;
    if (handover && current && (current != before || can_grow(current)) && s.in.ConsumeBool()) {
        answer = 0;
        --s.more_input_left;
    }
    trace(s, "yywrap() = %d", answer);
    s.in_action = was_in_action;
    return answer;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    tracing = getenv("INTERFACE_FUZZ_TRACE") != nullptr;
    sink = fopen("/dev/null", "w");
    return sink ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    session s(in);
    active = &s;
    CHECK(!yy_buffer_stack && !yy_init);
    for (size_t calls = 0; calls < max_calls && in.remaining_bytes() > 0; ++calls) {
        switch (in.ConsumeIntegralInRange(0, 16)) {
        case 0: call_create_buffer(s); break;
        case 1: call_scan_buffer(s); break;
        case 2: call_scan_bytes(s, false); break;
        case 3: call_scan_bytes(s, true); break;
        case 4: call_switch(s); break;
        case 5: call_push(s); break;
        case 6: call_pop(s); break;
        case 7: call_delete(s); break;
        case 8: call_flush(s); break;
        case 9: call_restart(s); break;
        case 10: call_set_in(s); break;
        case 11: call_accessors(s); break;
        case 12: call_destroy(s); break;
        case 13: call_input(s); break;
        case 14: call_unput(s); break;
        default: call_yylex(s); break;
        }
        check_state(s);
    }

    call_destroy(s);
    for (const live_buffer &l : s.buffers) {
        trace(s, "yy_delete_buffer(%s)", name(s, l.buffer).c_str());
        yy_delete_buffer(l.buffer);
        free(l.block);
    }
    for (size_t i = 0; i < s.stream_count; ++i)
        fclose(s.streams[i].file);
    active = nullptr;
    return 0;
}
