// Buffer switching, the buffer stack and in-memory input, run with rule
// actions and an end-of-input hook of the test's own.
#include "scanner/internal.h"
#include "scanner_harness.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <vector>

using namespace std::string_literals;

namespace {

using StackTest = ScannerTest;
using StackDeathTest = StackTest;

} // namespace

TEST_F(StackTest, ScanBufferRefusesABlockWithoutTwoClosingNuls) {
    struct Case {
        const char *name;
        std::string block;
    };
    const Case cases[] = {
        {"length 0", ""},
        {"length 1", "\0"s},
        {"last byte not NUL", "ab\0x"s},
        {"second-to-last byte not NUL", "abx\0"s},
    };
    YY_BUFFER_STATE current = yy_scan_string("[1]ab");
    yyin = stderr; // any stream: a refusal must not reset it
    // A switch sets this flag to 1, so clearing it first lets the check after each refusal show
    // that no buffer was loaded.
    yy_did_buffer_switch_on_eof = 0;
    const size_t blocks = scanner_blocks.size();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly as long as the block, so a read outside it is caught.
        std::vector<char> block(c.block.begin(), c.block.end());
        EXPECT_EQ(yy_scan_buffer(block.data(), block.size()), nullptr);
        EXPECT_EQ(yy_current_buffer(), current);
        EXPECT_EQ(yyin, stderr);
        EXPECT_EQ(yy_did_buffer_switch_on_eof, 0);
        EXPECT_EQ(scanner_blocks.size(), blocks);
        EXPECT_EQ(std::string(block.begin(), block.end()), c.block);
    }
    EXPECT_EQ(yylex(), 0);
    EXPECT_EQ(out.text(), "<1:[1]>ab");
}

// A block whose data just fits an int count is taken, one byte more is not.
// Only its last page is ever touched: the rest is address space alone.
TEST_F(StackTest, ScanBufferTakesDataOfAtMostIntMaxBytes) {
    // INT_MAX bytes of data and the two closing NULs make 2147483649 bytes, more than an int
    // holds, which is why the sum is done in size_t.
    const size_t largest = size_t{INT_MAX} + 2;
    const size_t mapped = largest + 1;
    void *space = mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (space == MAP_FAILED) GTEST_SKIP() << "no room for 2 GiB of address space";
    char *block = static_cast<char *>(space);
    // Untouched anonymous pages read as zeros, so this block too ends in two NULs and its length
    // alone can be the reason for the refusal: its data would count INT_MAX + 1 bytes.
    EXPECT_EQ(yy_scan_buffer(block, largest + 1), nullptr);
    YY_BUFFER_STATE b = yy_scan_buffer(block, largest);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->size, static_cast<uint32_t>(INT_MAX));
    EXPECT_EQ(yy_n_chars, INT_MAX);
    yy_delete_buffer(b);
    munmap(space, mapped);
}

// The caller's block is scanned in place and survives its buffer; the
// copies made from bytes or a string belong to the buffer and go with it.
TEST_F(StackTest, InMemoryBuffersScanTheirDataAndOwnOnlyTheirCopies) {
    enum Maker { from_block, from_bytes, from_string };
    struct Case {
        const char *name;
        Maker maker;
        std::string data;
        std::string output;
    };
    const Case cases[] = {
        {"caller's block", from_block, "[4]q", "<1:[4]>q"},
        {"bytes", from_bytes, "[4]q", "<1:[4]>q"},
        {"string", from_string, "[4]q", "<1:[4]>q"},
        {"block of two NULs", from_block, "", ""},
        {"no bytes", from_bytes, "", ""},
        {"empty string", from_string, "", ""},
    };
    // Allocates the stack array ahead of the loop. Otherwise the first case would count it among
    // its new blocks and miss the one block expected for a caller's block.
    yyensure_buffer_stack();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Output output;
        yyout = output.stream();
        wrap_calls = 0;
        std::vector<char> source(c.data.begin(), c.data.end());
        // The two NULs serve each maker differently: the block needs them as its closing marks,
        // the string ends at the first one, and the byte count leaves them out. For "[4]q" the
        // block is 6 bytes long and the data 4.
        source.insert(source.end(), 2, '\0');
        const std::vector<char> original = source;
        const size_t blocks = scanner_blocks.size();
        yy_did_buffer_switch_on_eof = 0;

        YY_BUFFER_STATE b = nullptr;
        switch (c.maker) {
        case from_block: b = yy_scan_buffer(source.data(), source.size()); break;
        case from_bytes: b = yy_scan_bytes(source.data(), static_cast<int>(c.data.size())); break;
        case from_string: b = yy_scan_string(source.data()); break;
        }
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(yy_current_buffer(), b);
        EXPECT_EQ(yy_did_buffer_switch_on_eof, 1);
        EXPECT_EQ(yyin, nullptr);
        EXPECT_EQ(b->input_file, nullptr);
        EXPECT_EQ(b->size, c.data.size());
        EXPECT_EQ(b->n_read, static_cast<int>(c.data.size()));
        EXPECT_EQ(b->may_refill, 0);
        EXPECT_EQ(b->interactive, 0);
        EXPECT_EQ(b->status, status_new);
        // At the start of line 1, as a buffer on a stream starts.
        EXPECT_EQ(b->at_line_start, 1);
        EXPECT_EQ(b->line, 1);
        EXPECT_EQ(b->column, 0);
        if (c.maker == from_block) {
            EXPECT_EQ(b->chars, source.data());
            EXPECT_EQ(b->owns_chars, 0);
            EXPECT_EQ(scanner_blocks.size(), blocks + 1);
        } else {
            EXPECT_NE(b->chars, source.data());
            EXPECT_EQ(b->owns_chars, 1);
            EXPECT_EQ(scanner_blocks.size(), blocks + 2);
            // The scanner reads its copy, not the caller's bytes.
            std::fill(source.begin(), source.end() - 2, 'z');
        }

        EXPECT_EQ(yylex(), 0);
        EXPECT_EQ(output.text(), c.output);
        EXPECT_EQ(wrap_calls, 1);
        yy_delete_buffer(b);
        EXPECT_EQ(yy_current_buffer(), nullptr);
        EXPECT_EQ(scanner_blocks.size(), blocks);
        if (c.maker == from_block) {
            // During the scan the character after a match is overwritten with a NUL and put back
            // later, so the caller's bytes must come out as they went in.
            EXPECT_EQ(source, original);
        }
    }
}

// With a byte count, a NUL is ordinary data: it is echoed from plain text, kept inside the matches
// of rules 2 and 4, and breaks a reference, so that "[1\0]" is echoed, not matched.
TEST_F(StackTest, ScanBytesKeepsNulBytesAndScanStringStopsAtTheFirst) {
    const std::string data = "a\0[3]\0[1\0]@footnote\0x\n[5] t\0u"s;
    yy_scan_bytes(data.data(), static_cast<int>(data.size()));
    EXPECT_EQ(yylex(), 0);
    EXPECT_EQ(out.text(), "a\0<1:[3]>\0[1\0]<2:@footnote\0x\n><3:[5]><4: t\0u>"s);

    yy_delete_buffer(yy_current_buffer());
    // The first scan ended inside a note's text, and the start condition belongs to the scanner,
    // not to the buffer, so it must be set back before "[1]" can match rule 1 again.
    yy_begin(INITIAL);
    YY_BUFFER_STATE b = yy_scan_string("[1]\0[2]");
    EXPECT_EQ(b->size, 3u);
    EXPECT_EQ(yylex(), 0);
    EXPECT_EQ(out.text(), "a\0<1:[3]>\0[1\0]<2:@footnote\0x\n><3:[5]><4: t\0u><1:[1]>"s);
}

TEST_F(StackTest, ScanStringBeforeTheFirstScanRunsTheRulesOverTheString) {
    ASSERT_EQ(yy_init, 0);
    yy_scan_string("See [7] and [3].\n@footnote:\n[3] Second note\n[7] First note\n");
    EXPECT_EQ(yylex(), 0);
    EXPECT_EQ(out.text(), "See <1:[7]> and <1:[3]>.\n<2:@footnote:\n>"
                          "<3:[3]><4: Second note><5:\n><3:[7]><4: First note><5:\n>");
    // The last newline matched rule 5, whose action begins FN_LIST; yy_start holds a start
    // condition as 1 + 2 * its number.
    EXPECT_EQ(yy_start, 1 + 2 * FN_LIST);
}

// A small buffer on a stream: the reference "[12]" spans two refills, so
// the live count differs from the one in the record until a switch saves it.
TEST_F(StackTest, BufferSetAsideBySwitchingResumesWhereItStopped) {
    char text[] = "ab[12]c[2]";
    FILE *in = fmemopen(text, strlen(text), "r");
    YY_BUFFER_STATE a = yy_create_buffer(in, 4);
    yy_switch_to_buffer(a);
    on_rule = [](int) { return 1; };
    EXPECT_EQ(yylex(), 1);
    char *const stop = yy_c_buf_p;
    const int count = yy_n_chars;
    ASSERT_NE(a->n_read, count);

    YY_BUFFER_STATE b = yy_scan_string("[9]");
    EXPECT_EQ(yy_current_buffer(), b);
    EXPECT_EQ(yy_buffer_stack_top, 0u);
    EXPECT_EQ(yyin, nullptr);
    EXPECT_EQ(a->pos, stop);
    EXPECT_EQ(a->n_read, count);
    // The text "[12]" was ended by a NUL written over this character; setting the buffer aside put
    // the character back, so the buffer and its record are enough to resume.
    EXPECT_EQ(*stop, 'c');
    on_rule = nullptr;
    EXPECT_EQ(yylex(), 0);

    yy_switch_to_buffer(a);
    EXPECT_EQ(yyin, in);
    EXPECT_EQ(yytext, stop);
    EXPECT_EQ(yy_c_buf_p, stop);
    EXPECT_EQ(yy_hold_char, 'c');
    EXPECT_EQ(yy_n_chars, count);
    EXPECT_EQ(yylex(), 0);
    EXPECT_EQ(out.text(), "ab<1:[12]><1:[9]>c<1:[2]>");

    // b is no longer on the stack: destroying it leaves the stack alone.
    yy_delete_buffer(b);
    EXPECT_EQ(yy_current_buffer(), a);
    // The buffer still refers to the stream, so the scanner goes first and the stream is closed
    // after it; the teardown's own yylex_destroy then finds nothing left.
    yylex_destroy();
    fclose(in);
}

TEST_F(StackTest, PopAfterScanningPartOfAPushedBufferResumesTheOneBelow) {
    // yy_scan_string replaces the current buffer rather than pushing, so once a is made, b is off
    // the stack and can be pushed by the action.
    YY_BUFFER_STATE b = yy_scan_string("x[3]yz");
    YY_BUFFER_STATE a = yy_scan_string("a[1]bc[2]d");
    on_rule = [b](int) {
        if (yy_current_buffer() == b) return 7;
        if (text_is("[1]")) yypush_buffer_state(b);
        return 0;
    };
    EXPECT_EQ(yylex(), 7);
    EXPECT_EQ(yy_buffer_stack_top, 1u);
    EXPECT_EQ(yy_buffer_stack[0], a);
    EXPECT_EQ(yy_current_buffer(), b);
    // "a[1]" takes offsets 0 to 3, so a stops at offset 4, where the 'b' hidden by the match's
    // closing NUL has been put back.
    EXPECT_EQ(a->pos, a->chars + 4);
    EXPECT_EQ(a->chars[4], 'b');

    yy_did_buffer_switch_on_eof = 0;
    yypop_buffer_state();
    // Popping also destroys the popped buffer, so b must not be used or deleted after this.
    EXPECT_EQ(scanner_blocks.count(b), 0u);
    EXPECT_EQ(yy_buffer_stack_top, 0u);
    EXPECT_EQ(yy_buffer_stack[1], nullptr);
    EXPECT_EQ(yy_current_buffer(), a);
    EXPECT_EQ(yytext, a->chars + 4);
    EXPECT_EQ(yy_c_buf_p, a->chars + 4);
    EXPECT_EQ(yy_hold_char, 'b');
    EXPECT_EQ(yy_n_chars, 10);
    EXPECT_EQ(yy_did_buffer_switch_on_eof, 1);

    on_rule = nullptr;
    EXPECT_EQ(yylex(), 0);
    EXPECT_EQ(out.text(), "a<1:[1]>x<1:[3]>bc<1:[2]>d");
}

TEST_F(StackTest, PushAndPopFromActionsContinueInTheSameScan) {
    YY_BUFFER_STATE b = yy_scan_string("x[3]yz");
    yy_scan_string("a[1]bc[2]d");
    on_rule = [b](int) {
        if (text_is("[1]")) yypush_buffer_state(b);
        // The pop destroys b right after its match, so its "yz" is never echoed, and the scan goes
        // on at "bc" in the same call of yylex because the action answers 0.
        if (text_is("[3]")) yypop_buffer_state();
        return 0;
    };
    EXPECT_EQ(yylex(), 0);
    EXPECT_EQ(out.text(), "a<1:[1]>x<1:[3]>bc<1:[2]>d");
}

// The scan goes on in the buffer an action pushes, to that buffer's own end,
// whether the one below had met the end of its data (a NUL byte of the input
// passed) or not, and then back in the one below: runs longer than one search
// block on both sides of each switch.
TEST_F(StackTest, ScanGoesOnInTheBufferAnActionPushesToItsOwnEnd) {
    const std::string run(40, 'c');
    for (bool nul_first : {false, true}) {
        SCOPED_TRACE(nul_first ? "a NUL byte passed first" : "no end met first");
        Output output;
        yyout = output.stream();
        const std::string head = nul_first ? "a\0b"s : "ab"s;
        const std::string outer = head + "[1]" + run + "[2]" + run;
        YY_BUFFER_STATE pushed = yy_scan_bytes(run.data(), static_cast<int>(run.size()));
        YY_BUFFER_STATE below = yy_scan_bytes(outer.data(), static_cast<int>(outer.size()));
        on_rule = [pushed](int) {
            if (text_is("[1]")) yypush_buffer_state(pushed);
            return 0;
        };
        on_wrap = [pushed] {
            // Only the pushed buffer's end asks for more: popping destroys it and answering 0 lets
            // the scan go on below, while the lower buffer's end answers 1 and ends the scan.
            if (yy_current_buffer() != pushed) return 1;
            yypop_buffer_state();
            return 0;
        };
        EXPECT_EQ(yylex(), 0);
        EXPECT_EQ(output.text(), head + "<1:[1]>" + run + run + "<1:[2]>" + run);
        yy_delete_buffer(below);
        yylex_destroy();
    }
}

TEST_F(StackTest, YywrapThatPopsAPushedBufferResumesTheOneBelow) {
    YY_BUFFER_STATE b = yy_scan_string("x[3]yz");
    yy_scan_string("a[1]bc[2]d");
    on_rule = [b](int) {
        if (text_is("[1]")) yypush_buffer_state(b);
        return 0;
    };
    on_wrap = [] {
        // A top of 0 means that the bottom buffer has ended. The hook thus runs twice: at the end
        // of b it pops and goes on with "bc", at the end of the other it stops.
        if (yy_buffer_stack_top == 0) return 1;
        yypop_buffer_state();
        return 0;
    };
    EXPECT_EQ(yylex(), 0);
    EXPECT_EQ(out.text(), "a<1:[1]>x<1:[3]>yzbc<1:[2]>d");
    EXPECT_EQ(wrap_calls, 2);
}

TEST_F(StackTest, YywrapThatSwitchesBuffersHasScanningGoOnInTheNewOne) {
    YY_BUFFER_STATE second = yy_scan_string("[2]b");
    YY_BUFFER_STATE first = yy_scan_string("[1]a");
    on_wrap = [second] {
        if (yy_current_buffer() == second) return 1;
        yy_switch_to_buffer(second);
        return 0;
    };
    EXPECT_EQ(yylex(), 0);
    EXPECT_EQ(out.text(), "<1:[1]>a<1:[2]>b");
    EXPECT_EQ(wrap_calls, 2);
    EXPECT_EQ(yy_current_buffer(), second);
    // The switch took first's slot, and yylex_destroy reaches only buffers on the stack, so first
    // is deleted here or the teardown would report its blocks.
    yy_delete_buffer(first);
}

// A yywrap that stores a new stream in yyin and switches no buffer: the
// in-memory buffer is restarted on that stream, so it is refilled from it and
// its copy grows for tokens longer than the text it was made from.
TEST_F(StackTest, YywrapThatOnlySetsANewStreamHasTheInMemoryBufferReadIt) {
    struct Case {
        const char *name;
        std::string data;
        bool as_string;
        std::string trace;
    };
    const Case cases[] = {
        {"string", "[1]a", true, "<1:[1]>a"},
        {"bytes with a NUL", "[1]\0a"s, false, "<1:[1]>\0a"s},
    };
    // "[333333]" is 8 bytes long, more than the 4 or 5 bytes of either case's data, so it cannot
    // be matched whole unless the copy grows.
    char text[] = "b[22]c[333333]d\n@footnote\n[22] two\n";
    const std::string stream_trace =
        "<wrap>b<1:[22]>c<1:[333333]>d\n<2:@footnote\n><3:[22]><4: two><5:\n><wrap>";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Output output;
        yyout = output.stream();
        wrap_calls = 0;
        // The stream text ends with a newline after a note, which leaves FN_LIST as the start
        // condition; each case has to start from INITIAL for its "[1]" to match rule 1.
        yy_begin(INITIAL);
        FILE *in = fmemopen(text, strlen(text), "r");
        YY_BUFFER_STATE b = c.as_string
                                ? yy_scan_string(c.data.c_str())
                                : yy_scan_bytes(c.data.data(), static_cast<int>(c.data.size()));
        on_wrap = [in] {
            fputs("<wrap>", yyout);
            // yywrap counts before it calls the hook, so the first call sees 1 and supplies the
            // stream, and the second, at the stream's end, stops the scan.
            if (wrap_calls > 1) return 1;
            yyin = in;
            return 0;
        };
        EXPECT_EQ(yylex(), 0);
        EXPECT_EQ(output.text(), c.trace + stream_trace);
        EXPECT_EQ(wrap_calls, 2);
        EXPECT_EQ(yy_current_buffer(), b);
        EXPECT_EQ(b->input_file, in);
        EXPECT_EQ(b->may_refill, 1);
        EXPECT_EQ(b->owns_chars, 1);
        EXPECT_GT(b->size, c.data.size());
        yylex_destroy();
        fclose(in);
    }
}

// A stream buffer made on one stream, with yyin set to another before its
// first scan: its first end of buffer binds it to the stream in yyin then, so
// that it goes on reading that stream when it is current again.
TEST_F(StackTest, FirstEndOfAStreamBufferBindsItToTheStreamInYyin) {
    for (bool by_switching : {false, true}) {
        SCOPED_TRACE(by_switching ? "switched away and back" : "pushed over and popped");
        Output output;
        yyout = output.stream();
        wrap_calls = 0;
        char named[] = "named at its creation";
        char meant[] = "ab[1]cd[2]ef";
        FILE *first = fmemopen(named, strlen(named), "r");
        FILE *second = fmemopen(meant, strlen(meant), "r");
        // A scan before, so that the next one starts with yyin as it is set.
        YY_BUFFER_STATE before = yy_scan_string("x");
        EXPECT_EQ(yylex(), 0);
        wrap_calls = 0;
        YY_BUFFER_STATE inner = yy_scan_string("[9]");
        YY_BUFFER_STATE b = yy_create_buffer(first, 4);
        yy_switch_to_buffer(b);
        // Set after the switch, because switching loads yyin from the buffer's record and would
        // undo it.
        yyin = second;
        on_rule = [inner, by_switching](int) {
            if (!text_is("[1]")) return 0;
            // Both ways set b aside in the middle of its text and later load it again from its
            // record. If input_file still named first by then, yyin would come back as that stream
            // and the rest of the text would be read from it.
            if (by_switching)
                yy_switch_to_buffer(inner);
            else
                yypush_buffer_state(inner);
            return 0;
        };
        on_wrap = [inner, b, by_switching] {
            if (yy_current_buffer() != inner) return 1;
            if (by_switching)
                yy_switch_to_buffer(b);
            else
                yypop_buffer_state();
            return 0;
        };
        EXPECT_EQ(yylex(), 0);
        EXPECT_EQ(output.text(), "xab<1:[1]><1:[9]>cd<1:[2]>ef");
        EXPECT_EQ(b->input_file, second);
        yy_delete_buffer(before);
        // A popped inner is already destroyed, while one that was switched away from is off the
        // stack and still allocated.
        if (by_switching) yy_delete_buffer(inner);
        yylex_destroy();
        fclose(first);
        fclose(second);
    }
}

TEST_F(StackTest, BufferSetAsideAtItsEndByYywrapKeepsAPositionInsideItsData) {
    YY_BUFFER_STATE first = yy_scan_string("a");
    YY_BUFFER_STATE second = nullptr;
    // Captured by reference, so that the hook sees the buffer it made on its first call and
    // answers 1 from then on, also when first is scanned again.
    on_wrap = [&second] {
        if (second) return 1;
        second = yy_scan_string("b");
        return 0;
    };
    EXPECT_EQ(yylex(), 0);
    // The end of the data is the furthest position from which the scan can be taken up again; one
    // past the closing NULs would lie outside the copy.
    EXPECT_LE(first->pos, first->chars + first->n_read);
    yy_switch_to_buffer(first);
    EXPECT_EQ(yylex(), 0);
    EXPECT_EQ(out.text(), "ab");
    yy_delete_buffer(second);
}

TEST_F(StackTest, StackGrowsByEightSlotsAndReusesThemAfterPops) {
    // The array starts with 1 slot and gains 8 when a push finds it full: the 2nd push makes 9,
    // the 10th makes 17, and pushes 3 to 9 and 11 to 17 need no more room.
    const struct {
        size_t pushes;
        size_t slots;
    } growth[] = {{1, 1}, {2, 9}, {9, 9}, {10, 17}, {17, 17}};
    std::vector<YY_BUFFER_STATE> pushed;
    for (const auto &g : growth) {
        while (pushed.size() < g.pushes) {
            pushed.push_back(yy_create_buffer(nullptr, 8));
            yypush_buffer_state(pushed.back());
            EXPECT_EQ(yy_buffer_stack_top, pushed.size() - 1);
            EXPECT_EQ(yy_current_buffer(), pushed.back());
        }
        SCOPED_TRACE(g.pushes);
        EXPECT_EQ(yy_buffer_stack_max, g.slots);
        // realloc leaves the memory it adds unset, so a null in each spare slot shows that the
        // stack code cleared it.
        for (size_t i = g.pushes; i < g.slots; ++i)
            EXPECT_EQ(yy_buffer_stack[i], nullptr);
    }

    while (!pushed.empty()) {
        pushed.pop_back();
        yypop_buffer_state();
        EXPECT_EQ(yy_current_buffer(), pushed.empty() ? nullptr : pushed.back());
    }
    EXPECT_EQ(yy_buffer_stack_top, 0u);
    EXPECT_EQ(yy_buffer_stack_max, 17u);

    // Pops leave the capacity at 17, so seventeen more pushes must fit in the same array, without
    // it being moved or enlarged.
    yy_buffer_state **slots = yy_buffer_stack;
    for (size_t i = 0; i < 17; ++i) {
        yypush_buffer_state(yy_create_buffer(nullptr, 8));
        // The first push into the emptied stack fills slot 0 instead of moving the top, so the top
        // is i, not i + 1.
        EXPECT_EQ(yy_buffer_stack_top, i);
    }
    EXPECT_EQ(yy_buffer_stack, slots);
    EXPECT_EQ(yy_buffer_stack_max, 17u);
}

TEST_F(StackTest, PopOfTheOnlyBufferEmptiesSlotZeroAndLoadsNothing) {
    YY_BUFFER_STATE only = yy_create_buffer(nullptr, 8);
    yypush_buffer_state(only);
    EXPECT_EQ(yy_buffer_stack_top, 0u);
    EXPECT_EQ(yy_buffer_stack[0], only);

    char *position = yy_c_buf_p;
    // Marker values that an empty buffer of 8 bytes would not load: a pop that uncovers no buffer
    // has no record to load from and must leave them as they are.
    yy_hold_char = 'h';
    yy_n_chars = 77;
    yy_did_buffer_switch_on_eof = 0;
    for (int pop = 1; pop <= 2; ++pop) {
        SCOPED_TRACE(pop);
        yypop_buffer_state();
        EXPECT_EQ(yy_buffer_stack[0], nullptr);
        EXPECT_EQ(yy_buffer_stack_top, 0u);
        EXPECT_EQ(yy_buffer_stack_max, 1u);
        EXPECT_EQ(yy_c_buf_p, position);
        EXPECT_EQ(yy_hold_char, 'h');
        EXPECT_EQ(yy_n_chars, 77);
        EXPECT_EQ(yy_did_buffer_switch_on_eof, 0);
        EXPECT_EQ(scanner_blocks.size(), 1u); // the stack array alone
    }
}

TEST_F(StackTest, SwitchingToNullOrToTheCurrentBufferChangesNothing) {
    YY_BUFFER_STATE a = yy_scan_string("[1]ab");
    on_rule = [](int) { return 1; };
    EXPECT_EQ(yylex(), 1);
    // The match "[1]" left a NUL over the 'a' at this position and the 'a' itself in yy_hold_char.
    // Saving the buffer would put the character back, so the checks on both show that nothing was
    // saved or loaded.
    char *position = yy_c_buf_p;
    yy_did_buffer_switch_on_eof = 0;
    for (YY_BUFFER_STATE target : {YY_BUFFER_STATE{}, a}) {
        SCOPED_TRACE(target ? "current buffer" : "null");
        yy_switch_to_buffer(target);
        EXPECT_EQ(yy_current_buffer(), a);
        EXPECT_EQ(yy_c_buf_p, position);
        EXPECT_EQ(yy_hold_char, 'a');
        EXPECT_EQ(*position, '\0'); // the text is still terminated: nothing was saved
        EXPECT_EQ(yy_did_buffer_switch_on_eof, 0);
    }
    on_rule = nullptr;
    EXPECT_EQ(yylex(), 0);
    EXPECT_EQ(out.text(), "<1:[1]>ab");
}

TEST_F(StackTest, PushingABufferAlreadyOnTheStackDoesNothing) {
    YY_BUFFER_STATE a = yy_create_buffer(nullptr, 8);
    YY_BUFFER_STATE b = yy_create_buffer(nullptr, 8);
    yypush_buffer_state(a);
    yypush_buffer_state(b);
    yy_did_buffer_switch_on_eof = 0;
    for (YY_BUFFER_STATE again : {a, b}) {
        SCOPED_TRACE(again == a ? "below the top" : "current");
        yypush_buffer_state(again);
        EXPECT_EQ(yy_buffer_stack_top, 1u);
        EXPECT_EQ(yy_buffer_stack[0], a);
        EXPECT_EQ(yy_buffer_stack[1], b);
        EXPECT_EQ(yy_buffer_stack[2], nullptr);
        EXPECT_EQ(yy_did_buffer_switch_on_eof, 0);
    }
    // The teardown destroys each buffer once.
}

TEST_F(StackTest, DeletingABufferBelowTheTopEmptiesItsSlot) {
    YY_BUFFER_STATE a = yy_create_buffer(nullptr, 8);
    YY_BUFFER_STATE b = yy_create_buffer(nullptr, 8);
    yypush_buffer_state(a);
    yypush_buffer_state(b);
    // Deleting empties the slot but does not close the gap, so b stays in slot 1 with a null
    // beneath it.
    yy_delete_buffer(a);
    EXPECT_EQ(yy_buffer_stack[0], nullptr);
    EXPECT_EQ(yy_buffer_stack_top, 1u);
    EXPECT_EQ(yy_current_buffer(), b);

    yy_did_buffer_switch_on_eof = 0;
    yypop_buffer_state();
    EXPECT_EQ(yy_buffer_stack_top, 0u);
    EXPECT_EQ(yy_current_buffer(), nullptr);
    // The pop lands on the empty slot, so there is no buffer to load and the flag stays 0, unlike
    // a pop that uncovers a buffer.
    EXPECT_EQ(yy_did_buffer_switch_on_eof, 0);
    EXPECT_EQ(scanner_blocks.size(), 1u);
}

TEST_F(StackDeathTest, ScanBytesWithANegativeCountIsFatal) {
    // With the two closing NULs added, -1 would become 1 and -2 would become 0, so a check of the
    // sum's sign would let both through, while INT_MIN stays negative. Each call ends a child
    // process of its own, so the loop goes on.
    for (int count : {-1, -2, INT_MIN}) {
        SCOPED_TRACE(count);
        EXPECT_EXIT(yy_scan_bytes("x", count), ::testing::ExitedWithCode(2),
                    "^bad buffer in yy_scan_bytes\\(\\)\n$");
    }
}
