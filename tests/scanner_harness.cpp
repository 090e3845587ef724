// The scaffolding's definitions, and the scanner hooks a harness program
// takes in place of the library's.
#include "scanner_harness.h"

#include <cstdlib>
#include <cstring>

std::set<void *> scanner_blocks;
size_t scanner_frees;

Output::Output() : stream_(open_memstream(&data_, &size_)) {}

Output::~Output() {
    fclose(stream_);
    free(data_);
}

std::string Output::text() {
    fflush(stream_);
    return std::string(data_, size_);
}

std::function<int(int)> on_rule;
std::function<int()> on_wrap;
int wrap_calls;

bool text_is(const char *s) { return strcmp(yytext, s) == 0; }

void ScannerTest::SetUp() {
    yyout = out.stream();
    wrap_calls = 0;
}

void ScannerTest::TearDown() {
    yylex_destroy();
    on_rule = nullptr;
    on_wrap = nullptr;
    EXPECT_TRUE(scanner_blocks.empty()) << scanner_blocks.size() << " blocks left";
}

// Fresh blocks hold a pattern, so that a field the scanner forgets to set
// does not pass for one set to zero.
constexpr unsigned char fresh_block_byte = 0xa5;

extern "C" void *yyalloc(yy_size_t size) {
    void *p = malloc(size);
    if (!p) return p;
    memset(p, fresh_block_byte, size);
    scanner_blocks.insert(p);
    return p;
}

extern "C" void *yyrealloc(void *ptr, yy_size_t size) {
    void *p = realloc(ptr, size);
    if (p) {
        scanner_blocks.erase(ptr);
        scanner_blocks.insert(p);
    }
    return p;
}

extern "C" void yyfree(void *ptr) {
    if (!ptr) return;
    ++scanner_frees;
    if (!scanner_blocks.erase(ptr)) {
        ADD_FAILURE() << "the scanner freed memory it did not allocate";
        return;
    }
    free(ptr);
}

// Each rule match is logged as <rule:text> among the echoed bytes; the
// start conditions change as in the footnote rules.
int yy_rule_action(int rule) {
    fprintf(yyout, "<%d:", rule);
    fwrite(yytext, 1, yyleng, yyout);
    fputc('>', yyout);
    if (rule == 2 || rule == 5) yy_begin(FN_LIST);
    if (rule == 3) yy_begin(FN_TEXT);
    return on_rule ? on_rule(rule) : 0;
}

extern "C" int yywrap(void) {
    ++wrap_calls;
    return on_wrap ? on_wrap() : 1;
}
