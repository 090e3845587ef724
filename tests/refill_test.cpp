// Refilling the current buffer, driven directly through the internal state: the
// buffer is installed by hand and the scan position set as the engine leaves it
// at the end of the data.
#include "scanner/internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <random>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

// The whole-scan test compares the scanner's standard error byte for byte, so this hook does
// nothing and adds no output of its own.
int yy_rule_action(int) { return 0; }

namespace {

// One read of a scripted stream: bytes (handed out as the caller asks, the rest
// on the next read), an empty read (end of file), or a failure with `error`
// (leaving errno as it was when `error` is errno_untouched).
struct Step {
    // An empty string is a step in its own right: play returns 0 for it, which the stream reports
    // as end of file, and the steps after it stay readable.
    std::string bytes;
    int error = 0;
};

// Any negative value would do: 0 already marks a step without a failure, and real errno values are
// positive.
constexpr int errno_untouched = -1;

// Leaves the bytes empty, because play returns before looking at them when a step has an error.
Step fail(int error) { return {"", error}; }

struct Script {
    std::vector<Step> steps;
    // Index of the step being played, and below it how many of that step's bytes have been handed
    // out. The offset goes back to 0 whenever a step is finished.
    size_t next = 0;
    size_t offset = 0;
    // Counts calls of play, including failed ones and those past the end. One refill can cause
    // several, since fread goes on asking until it has its count, meets the end or fails.
    int reads = 0;
    FILE *file = nullptr;
};

// Past the end of its script a stream reports end of file.
ssize_t play(void *cookie, char *buf, size_t size) {
    auto *s = static_cast<Script *>(cookie);
    ++s->reads;
    if (s->next == s->steps.size()) return 0;
    const Step &step = s->steps[s->next];
    if (step.error) {
        // A failure is used up by one call, so a caller that tries again gets the next step.
        ++s->next;
        if (step.error != errno_untouched) errno = step.error;
        return -1;
    }
    // With 12 bytes in the step and a size of 5, successive calls give 5, 5 and 2 bytes. Bytes of
    // two steps are not joined in one call, so step borders are where short reads occur.
    size_t n = std::min(size, step.bytes.size() - s->offset);
    memcpy(buf, step.bytes.data() + s->offset, n);
    s->offset += n;
    // An empty step satisfies this at once (0 == 0), so it yields one end of file and is then
    // passed.
    if (s->offset == step.bytes.size()) {
        ++s->next;
        s->offset = 0;
    }
    return static_cast<ssize_t>(n);
}

std::string random_bytes(size_t n) {
    // The fixed seed gives the same bytes on each run. They can include zero bytes, so the tests
    // using them also show that text is measured by count and not by the first '\0'.
    std::mt19937 gen(12345);
    std::string s(n, '\0');
    for (char &c : s)
        c = static_cast<char>(gen());
    return s;
}

// Exact standard error of a fatal exit.
::testing::Matcher<const std::string &> says(const std::string &msg) {
    // A plain string given to EXPECT_EXIT would be a pattern that may match anywhere in the
    // output. Eq makes stray output before or after the message fail the test too.
    return ::testing::Eq(msg + "\n");
}

// Owns the streams and scripts of one test and hides the pointer arithmetic. The scanner's state
// is global, so a test relies on the one before it having torn that state down; the stack test,
// for instance, expects to start without a stack.
class ScannerState : public ::testing::Test {
  protected:
    void TearDown() override {
        // The scanner lets go of its buffers before the streams they refer to are closed. The
        // scripts outlive both, being members that are destroyed only after TearDown.
        yylex_destroy();
        for (FILE *f : streams_)
            fclose(f);
    }

    Script &stream(std::vector<Step> steps) {
        Script &s = scripts_.emplace_back();
        s.steps = std::move(steps);
        // Only a read function is given, so the stream has no descriptor behind it and cannot be
        // taken for a terminal. Tests of line reading on a script therefore set interactive by
        // hand.
        s.file = fopencookie(&s, "r", {play, nullptr, nullptr, nullptr});
        streams_.push_back(s.file);
        return s;
    }

    // Hands a stream that was opened elsewhere to the fixture, which closes it in TearDown; the
    // test must not close it itself.
    FILE *keep(FILE *f) {
        streams_.push_back(f);
        return f;
    }

    // Creates a buffer on the stream and makes it the current one.
    static yy_buffer_state *install(FILE *f, int size) {
        yy_buffer_state *b = yy_create_buffer(f, size);
        // The stack may not exist yet, so it has to be ensured before the slot is written. Loading
        // comes last, as it brings the globals, such as yy_n_chars and yyin, in line with the new
        // buffer. A buffer already in the slot would be lost, which is why loops call
        // yylex_destroy between cases.
        yyensure_buffer_stack();
        yy_buffer_stack[yy_buffer_stack_top] = b;
        yy_load_buffer_state();
        return b;
    }

    // Refills as the engine does when the scan meets the first end mark with
    // the last `carried` characters of the data forming the unfinished token.
    static int refill(int carried) {
        // The scan position is one past the first end mark. With 7 characters held and 5 carried,
        // it is chars + 8 and yytext is chars + 2, so the carried count can be recovered as
        // yy_c_buf_p - yytext - 1.
        yy_c_buf_p = yy_current_buffer()->chars + yy_n_chars + 1;
        yytext = yy_c_buf_p - 1 - carried;
        return yy_get_next_buffer();
    }

    // The characters held, checking that both end marks follow them.
    static std::string held() {
        const char *chars = yy_current_buffer()->chars;
        EXPECT_EQ(chars[yy_n_chars], '\0');
        EXPECT_EQ(chars[yy_n_chars + 1], '\0');
        // Built from the count, so zero bytes within the data are kept.
        return std::string(chars, yy_n_chars);
    }

  private:
    // A deque, because emplace_back leaves existing elements in place. Each stream holds its
    // script's address as its cookie and tests keep references, which a growing vector would
    // invalidate.
    std::deque<Script> scripts_;
    std::vector<FILE *> streams_;
};

class Refill : public ScannerState {};
// GoogleTest runs suites whose names end in DeathTest before the others, so tests that fork a
// child for a fatal exit are kept in this suite.
class RefillDeathTest : public ScannerState {};
class RefillBuffers : public ScannerState {};

TEST_F(Refill, ContinueMovesCarriedTextToFrontAndReadsBehindIt) {
    Script &in = stream({{"abcdefghijkl"}});
    yy_buffer_state *b = install(in.file, 8);
    // With nothing carried, a size of 8 leaves room for 8 - 0 - 1 = 7 characters, hence "abcdefg"
    // out of twelve.
    ASSERT_EQ(refill(0), refill_continue);
    ASSERT_EQ(held(), "abcdefg");
    b->status = status_normal;

    // "cdefg" overlaps its new place; the room left is 8 - 5 - 1.
    char *scan = b->chars + yy_n_chars + 1;
    EXPECT_EQ(refill(5), refill_continue);
    EXPECT_EQ(held(), "cdefghi");
    EXPECT_EQ(yy_n_chars, 7);
    EXPECT_EQ(b->n_read, 2);
    EXPECT_EQ(yytext, b->chars);
    // Only yytext moves to the front. The scan position stays at chars + 8, its old distance from
    // the start of the array, although the text before it has shifted by two.
    EXPECT_EQ(yy_c_buf_p, scan);
    EXPECT_EQ(b->status, status_normal);
}

TEST_F(Refill, EndOfFileLeavesTheBufferEmptyAndNew) {
    Script &in = stream({{"abc"}});
    yy_buffer_state *b = install(in.file, 16);
    ASSERT_EQ(refill(0), refill_continue);
    b->status = status_normal;
    // Planted so that the reset of the held character to '\0' can be seen.
    yy_hold_char = 'x';

    EXPECT_EQ(refill(0), refill_end_of_file);
    EXPECT_EQ(held(), "");
    EXPECT_EQ(b->chars[0], '\0');
    EXPECT_EQ(b->n_read, 0);
    EXPECT_EQ(yytext, b->chars);
    EXPECT_EQ(yy_c_buf_p, b->chars);
    EXPECT_EQ(b->pos, b->chars);
    EXPECT_EQ(yy_hold_char, '\0');
    EXPECT_EQ(b->status, status_new);
    EXPECT_EQ(b->input_file, in.file);
    EXPECT_EQ(yyin, in.file);
}

TEST_F(Refill, LastMatchStopsReadingUntilTheCarriedTextIsUsedUp) {
    // More data follows the end of file, as on a terminal after an end-of-file key.
    Script &in = stream({{"abcdefg"}, {""}, {"XYZ"}});
    yy_buffer_state *b = install(in.file, 8);
    ASSERT_EQ(refill(0), refill_continue);
    b->status = status_normal;

    char *scan = b->chars + yy_n_chars + 1;
    // The three carried characters leave room for four, but the read meets the empty step. The
    // carried text must still be matched, so the result is a last match and the end is only marked
    // as pending.
    EXPECT_EQ(refill(3), refill_last_match);
    EXPECT_EQ(held(), "efg");
    EXPECT_EQ(b->n_read, 0);
    EXPECT_EQ(yytext, b->chars);
    EXPECT_EQ(yy_c_buf_p, scan);
    EXPECT_EQ(b->status, status_eof_pending);
    EXPECT_EQ(in.reads, 2);

    // Without the end-of-file flag a further read would reach play and raise the count. That reads
    // stays at 2 shows the pending status, and not the stream, holds the reading back.
    clearerr(in.file);
    EXPECT_EQ(refill(2), refill_last_match);
    EXPECT_EQ(held(), "fg");
    EXPECT_EQ(b->status, status_eof_pending);
    // Once nothing is carried, the pending end is reported, again without a read, and the buffer
    // becomes new. That is what lets the following refill reach "XYZ".
    EXPECT_EQ(refill(0), refill_end_of_file);
    EXPECT_EQ(held(), "");
    EXPECT_EQ(b->status, status_new);
    EXPECT_EQ(in.reads, 2);

    EXPECT_EQ(refill(0), refill_continue);
    EXPECT_EQ(held(), "XYZ");
}

TEST_F(Refill, BufferThatMayNotRefillChangesNothing) {
    // The literal's own terminator follows the written '\0', so the array has five bytes: three of
    // text and the two end marks that yy_scan_buffer needs at the end.
    char block[] = "abc\0";
    yy_buffer_state *b = yy_scan_buffer(block, sizeof block);
    ASSERT_NE(b, nullptr);
    Script &in = stream({{"zzz"}});
    // A readable stream is put in place to show that may_refill alone decides: its read count has
    // to stay 0.
    yyin = in.file;
    struct Case {
        const char *name;
        int carried;
        int result;
    };
    for (Case c : {Case{"only the mark scanned", 0, refill_end_of_file},
                   Case{"text carried", 2, refill_last_match}}) {
        SCOPED_TRACE(c.name);
        yy_c_buf_p = b->chars + yy_n_chars + 1;
        yytext = yy_c_buf_p - 1 - c.carried;
        char *text = yytext;
        yy_hold_char = 'h';
        EXPECT_EQ(yy_get_next_buffer(), c.result);
        // Compared over the full five bytes, so carried text moved to the front would show: with
        // two carried, "bc" would overwrite "ab".
        EXPECT_EQ(std::string(block, sizeof block), std::string("abc\0\0", 5));
        EXPECT_EQ(yytext, text);
        EXPECT_EQ(yy_c_buf_p, text + c.carried + 1);
        EXPECT_EQ(yy_n_chars, 3);
        EXPECT_EQ(yy_hold_char, 'h');
        EXPECT_EQ(b->n_read, 3);
        EXPECT_EQ(b->status, status_new);
        EXPECT_EQ(in.reads, 0);
    }
}

TEST_F(Refill, ReadsAtMostMaxReadSizeWhateverTheRoom) {
    const std::string data = random_bytes(3 * max_read_size);
    // Both sizes leave at least max_read_size free, so the cap and not the room limits the read.
    for (int size : {default_buffer_size, 100000}) {
        SCOPED_TRACE(size);
        Script &in = stream({{data}});
        yy_buffer_state *b = install(in.file, size);
        EXPECT_EQ(refill(0), refill_continue);
        EXPECT_EQ(held(), data.substr(0, max_read_size));
        EXPECT_EQ(b->n_read, max_read_size);
        yylex_destroy();
    }
}

TEST_F(Refill, LongTokenDoublesTheArrayKeepingScanDistanceAndData) {
    using G = std::vector<std::pair<int, uint32_t>>;
    struct Case {
        const char *name;
        int size;
        size_t length;
        G growth; // each enlargement as (carried count, new size)
    };
    const Case cases[] = {
        {"default size, reads capped",
         default_buffer_size,
         40000,
         {{default_buffer_size - 1, 2 * default_buffer_size},
          {2 * default_buffer_size - 1, 4 * default_buffer_size}}},
        // Each read fills what the grown array leaves, and no more.
        {"small array", 8, 100, {{7, 16}, {15, 32}, {31, 64}, {63, 128}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = random_bytes(c.length);
        Script &in = stream({{data}});
        yy_buffer_state *b = install(in.file, c.size);
        // The whole text so far is one unfinished token.
        G growth;
        // Starts below zero so that the first pass runs on the empty buffer. The loop ends after a
        // refill that adds nothing.
        int carried = -1;
        while (carried < yy_n_chars) {
            carried = yy_n_chars;
            uint32_t size = b->size;
            // Characters are still to come while fewer than the full length are held. In the small
            // case the last growth gives 128 - 63 - 1 = 64 bytes of room for the remaining 37; the
            // next refill, carrying all 100, finds the end.
            const int expected =
                carried < static_cast<int>(c.length) ? refill_continue : refill_last_match;
            ASSERT_EQ(refill(carried), expected);
            // Growing may move the array to another address, so the scan position has to be
            // carried over as a distance from its start.
            EXPECT_EQ(yy_c_buf_p - b->chars, carried + 1);
            EXPECT_LE(b->n_read, max_read_size);
            EXPECT_LE(yy_n_chars, static_cast<int>(b->size) - 1);
            ASSERT_EQ(held(), data.substr(0, yy_n_chars));
            if (b->size != size) growth.emplace_back(carried, b->size);
        }
        EXPECT_EQ(growth, c.growth);
        yylex_destroy();
    }
}

// Past a gigabyte the array grows by an eighth, and never beyond an int count.
// The whole array is one unfinished token; only the pages at its ends are
// ever touched, so the rest costs address space alone.
TEST_F(RefillDeathTest, ArrayOfAGigabyteOrMoreGrowsByAnEighthUpToIntMax) {
    struct Case {
        const char *name;
        uint32_t size;
        uint32_t grown; // 0: the refill is fatal
    };
    // An eighth of 1908874354 is 238609294, and the sum is 2147483648, one more than INT_MAX. A
    // size one smaller would land on INT_MAX exactly.
    const Case cases[] = {
        {"a gigabyte", 1u << 30, (1u << 30) + (1u << 27)},
        {"an eighth more would pass INT_MAX", 1908874354, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Script &in = stream({{"abc"}});
        yy_buffer_state *b = install(in.file, static_cast<int>(c.size));
        // The counts claim a full array without writing it. With all of it carried, yytext is
        // already at the front, so no text has to be moved.
        yy_n_chars = b->n_read = static_cast<int>(c.size) - 1;
        // The second mark goes to chars[size], so the array reaches beyond the size recorded for
        // it.
        b->chars[yy_n_chars] = b->chars[yy_n_chars + 1] = '\0';
        if (!c.grown) {
            // The refill runs in a child process, so this process still holds the buffer as it was
            // and can destroy it normally.
            EXPECT_EXIT(refill(yy_n_chars), ::testing::ExitedWithCode(2),
                        says("fatal error - scanner input buffer overflow"));
        } else {
            EXPECT_EQ(refill(yy_n_chars), refill_continue);
            EXPECT_EQ(b->size, c.grown);
            // The size - 1 characters carried plus the 3 read give size + 2.
            EXPECT_EQ(yy_n_chars, static_cast<int>(c.size) + 2);
            EXPECT_EQ(std::string(b->chars + c.size - 1, 5), std::string("abc\0\0", 5));
        }
        yylex_destroy();
    }
}

// The array grows only when the carried text leaves no byte to read into.
TEST_F(Refill, OneByteOfRoomIsReadIntoWithoutGrowing) {
    Script &in = stream({{"abcdefghijkl"}});
    yy_buffer_state *b = install(in.file, 8);
    ASSERT_EQ(refill(0), refill_continue);
    ASSERT_EQ(held(), "abcdefg");
    // Six carried characters leave 8 - 6 - 1 = 1 byte, which takes the 'h'.
    EXPECT_EQ(refill(6), refill_continue);
    EXPECT_EQ(held(), "bcdefgh");
    EXPECT_EQ(b->n_read, 1);
    EXPECT_EQ(b->size, 8u);
}

TEST_F(RefillDeathTest, ArrayTheScannerDoesNotOwnCannotGrow) {
    // Ten bytes make a buffer of size 8, as the two end marks are not counted. A refill with
    // nothing carried therefore holds 7 characters.
    char block[10] = {};
    yy_buffer_state *b = yy_scan_buffer(block, sizeof block);
    ASSERT_NE(b, nullptr);
    Script &in = stream({{"abcdefghijk"}});
    // Restarting makes the buffer refillable but does not make the scanner the owner of the array.
    // That combination lets reading work until growth is needed: 7 carried characters leave no
    // room.
    yyrestart(in.file);
    ASSERT_EQ(b->may_refill, 1);
    ASSERT_EQ(b->owns_chars, 0);
    ASSERT_EQ(refill(0), refill_continue);
    ASSERT_EQ(held(), "abcdefg");
    EXPECT_EXIT(refill(7), ::testing::ExitedWithCode(2),
                says("fatal error - scanner input buffer overflow"));
}

TEST_F(RefillDeathTest, SizeZeroBufferCannotGrow) {
    // Doubling a size of 0 gives 0 again, so no room can be won even though the scanner owns this
    // array.
    Script &in = stream({{"abc"}});
    install(in.file, 0);
    EXPECT_EXIT(refill(0), ::testing::ExitedWithCode(2),
                says("fatal error - scanner input buffer overflow"));
}

TEST_F(RefillDeathTest, ScanPositionPastTheMarksIsAnInternalError) {
    Script &in = stream({{"abc"}});
    yy_buffer_state *b = install(in.file, 16);
    ASSERT_EQ(refill(0), refill_continue);
    yytext = b->chars + 3;
    // One further than the position refill sets: chars + yy_n_chars + 1 is the last place a scan
    // stopped by the first mark can be.
    yy_c_buf_p = b->chars + yy_n_chars + 2;
    EXPECT_EXIT(yy_get_next_buffer(), ::testing::ExitedWithCode(2),
                says("fatal scanner internal error--end of buffer missed"));
}

TEST_F(Refill, InteractiveBufferDeliversOneLineOrOneRoomfulPerRefill) {
    struct Case {
        const char *name;
        std::vector<Step> steps;
        int size;
        std::vector<std::string> pieces;
    };
    // A newline ends a piece and belongs to it. In the last case "abcdef\n" is exactly the 7
    // characters that fit, while "abcdefg" fills the room before its newline, which then arrives
    // as a piece of its own.
    const Case cases[] = {
        {"lines across reads",
         {{"one\ntw"}, {"o\n\nla"}, {"st"}},
         64,
         {"one\n", "two\n", "\n", "last"}},
        {"line longer than the room",
         {{"abcdefghijklmnop\nxy\n"}},
         8,
         {"abcdefg", "hijklmn", "op\n", "xy\n"}},
        {"line exactly filling the room",
         {{"abcdef\nabcdefg\nz"}},
         8,
         {"abcdef\n", "abcdefg", "\n", "z"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Script &in = stream(c.steps);
        yy_buffer_state *b = install(in.file, c.size);
        b->interactive = 1;
        for (const std::string &piece : c.pieces) {
            ASSERT_EQ(refill(0), refill_continue);
            EXPECT_EQ(held(), piece);
            EXPECT_EQ(b->n_read, static_cast<int>(piece.size()));
        }
        EXPECT_EQ(refill(0), refill_end_of_file);
        yylex_destroy();
    }
}

TEST_F(Refill, TerminalIsInteractiveAndReadLineByLine) {
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) GTEST_SKIP() << "no pseudo-terminal: " << strerror(errno);
    FILE *typed = keep(fdopen(master, "w"));
    ASSERT_NE(typed, nullptr);
    // Access has to be granted and the pair unlocked before the slave side can be opened.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    FILE *terminal = keep(fdopen(slave, "r"));
    ASSERT_NE(terminal, nullptr);

    // The end-of-file character is a setting of the terminal, so it is read from there and not
    // assumed.
    termios modes{};
    ASSERT_EQ(tcgetattr(slave, &modes), 0);

    yy_buffer_state *b = install(terminal, 64);
    ASSERT_EQ(b->interactive, 1);
    // Two lines, then the end-of-file key: a block read would take all of it at once.
    fprintf(typed, "one\ntwo\n%c", modes.c_cc[VEOF]);
    // The text has to leave stdio's buffer first; otherwise the refill would wait for input that
    // was not sent.
    fflush(typed);
    ASSERT_EQ(refill(0), refill_continue);
    EXPECT_EQ(held(), "one\n");
    ASSERT_EQ(refill(0), refill_continue);
    EXPECT_EQ(held(), "two\n");
    EXPECT_EQ(refill(0), refill_end_of_file);
}

TEST_F(RefillDeathTest, ErrorDuringLineReadIsFatal) {
    struct Case {
        const char *name;
        std::vector<Step> steps;
    };
    // Both kinds of failure end the scan here, whereas a block read that is interrupted before it
    // gets anything is repeated. The "ab\n" in the second case would be delivered if the line read
    // tried again.
    const Case cases[] = {
        {"error after part of a line", {{"ab"}, fail(EIO)}},
        {"interrupted read is not retried", {fail(EINTR), {"ab\n"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Script &in = stream(c.steps);
        install(in.file, 64)->interactive = 1;
        EXPECT_EXIT(refill(0), ::testing::ExitedWithCode(2), says("input in scanner failed"));
        yylex_destroy();
    }
}

TEST_F(Refill, InterruptedBlockReadWithNothingReadIsRepeated) {
    for (int interruptions : {1, 2}) {
        SCOPED_TRACE(interruptions);
        std::vector<Step> steps(interruptions, fail(EINTR));
        steps.push_back({"hello"});
        Script &in = stream(steps);
        yy_buffer_state *b = install(in.file, 64);
        EXPECT_EQ(refill(0), refill_continue);
        EXPECT_EQ(held(), "hello");
        EXPECT_EQ(b->n_read, 5);
        // Repeating a read means clearing the stream's error flag. If it stayed set, a later
        // refill that reads nothing would take the end of the input for a failure.
        EXPECT_FALSE(ferror(in.file));
        yylex_destroy();
    }
}

TEST_F(RefillDeathTest, BlockReadErrorOtherThanInterruptIsFatal) {
    struct Case {
        const char *name;
        std::vector<Step> steps;
    };
    // The readable steps at the end would let a wrong retry succeed, so the child would not exit
    // as expected. In the last case errno still holds EINTR from the first failure unless it is
    // reset before the second read, and the plain error would pass for another interruption.
    const Case cases[] = {
        {"error", {fail(EIO)}},
        {"error after an interrupted read", {fail(EINTR), fail(EIO), {"abc"}}},
        {"error without errno", {fail(errno_untouched), {"abc"}}},
        {"error without errno after an interrupted read",
         {fail(EINTR), fail(errno_untouched), {"abc"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Script &in = stream(c.steps);
        install(in.file, 64);
        EXPECT_EXIT(refill(0), ::testing::ExitedWithCode(2), says("input in scanner failed"));
        yylex_destroy();
    }
}

TEST_F(Refill, ShortBlockReadIsTakenWithoutRetry) {
    Script &in = stream({{"abcde"}, fail(EIO), {"more"}});
    yy_buffer_state *b = install(in.file, 64);
    EXPECT_EQ(refill(0), refill_continue);
    EXPECT_EQ(held(), "abcde");
    EXPECT_EQ(b->n_read, 5);
    // The two calls are both made by one fread: the first gives "abcde", the second fails. A third
    // would have fetched "more".
    EXPECT_EQ(in.reads, 2);
}

TEST_F(Refill, ShortReadCutOffByAnInterruptionLeavesNoErrorForTheNextRefill) {
    Script &in = stream({{"abc"}, fail(EINTR)});
    install(in.file, 64);
    EXPECT_EQ(refill(0), refill_continue);
    EXPECT_EQ(held(), "abc");
    EXPECT_FALSE(ferror(in.file));
    EXPECT_EQ(refill(0), refill_end_of_file);
}

// A short block read cut off by a read error other than an interruption: the
// bytes read are taken, but the error stays, so the refill that next reads
// nothing fails instead of ending the input.
TEST_F(RefillDeathTest, ShortReadCutOffByAReadErrorFailsTheNextRefillThatReadsNothing) {
    Script &in = stream({{"abc"}, fail(EIO)});
    install(in.file, 64);
    ASSERT_EQ(refill(0), refill_continue);
    EXPECT_EQ(held(), "abc");
    EXPECT_EXIT(refill(0), ::testing::ExitedWithCode(2), says("input in scanner failed"));
}

// A whole scan over a stream whose block read is cut short. The echo goes to
// standard error as well, so that what was scanned shows before the message.
TEST_F(RefillDeathTest, ScanAfterAShortBlockReadEndsCleanlyOnlyWhenAnInterruptionCutItOff) {
    struct Case {
        const char *name;
        std::vector<Step> steps;
        int status;
        std::string err;
    };
    // An error's flag outlasts later successful reads, so "def" is still scanned and echoed, and
    // the failure comes at the refill that gets nothing. An exit status of 0 is yylex's own result
    // at the end of the input.
    const Case cases[] = {
        {"interruption, then the end", {{"abc"}, fail(EINTR)}, 0, "abc"},
        {"interruption, then more", {{"abc"}, fail(EINTR), {"def"}}, 0, "abcdef"},
        {"read error, then the end", {{"abc"}, fail(EIO)}, 2, "abcinput in scanner failed\n"},
        {"read error, then more",
         {{"abc"}, fail(EIO), {"def"}},
         2,
         "abcdefinput in scanner failed\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Script &in = stream(c.steps);
        // The scan and its changes to yyin and yyout happen in the child, so this loop needs no
        // yylex_destroy between cases.
        EXPECT_EXIT(
            {
                yyin = in.file;
                yyout = stderr;
                exit(yylex());
            },
            ::testing::ExitedWithCode(c.status), ::testing::Eq(c.err));
    }
}

TEST_F(Refill, NullInputStreamReadsNothing) {
    Script &in = stream({{"abc"}});
    yy_buffer_state *b = install(in.file, 16);
    ASSERT_EQ(refill(0), refill_continue);
    // The buffer's input_file still names the stream with data, so this shows that a refill reads
    // from yyin. At the end of the input the buffer takes over the null stream as well.
    yyin = nullptr;
    EXPECT_EQ(refill(2), refill_last_match);
    EXPECT_EQ(held(), "bc");
    EXPECT_EQ(refill(0), refill_end_of_file);
    EXPECT_EQ(b->input_file, nullptr);
    // The buffer is new again, so this refill tries the (null) stream.
    EXPECT_EQ(refill(0), refill_end_of_file);
    EXPECT_EQ(held(), "");
}

TEST_F(Refill, NullInputStreamNeedsNoRoomInAFullBlock) {
    char block[] = {'a', 'b', '\0', '\0'};
    yy_scan_buffer(block, sizeof block);
    yyrestart(nullptr);
    // Restarting emptied the buffer, so the text and both counts are put back by hand. With size 2
    // and two characters carried the room is 2 - 2 - 1 = -1, and growing an array the scanner does
    // not own would be fatal; with no stream to read, that point is not reached.
    memcpy(block, "ab", 2);
    yy_n_chars = yy_current_buffer()->n_read = 2;
    EXPECT_EQ(refill(2), refill_last_match);
    EXPECT_EQ(held(), "ab");
    yy_delete_buffer(yy_current_buffer());
}

TEST_F(RefillBuffers, EnsureStackMakesOneSlotThenGrowsByEightWhenTopIsLast) {
    yyensure_buffer_stack();
    ASSERT_EQ(yy_buffer_stack_max, 1u);
    EXPECT_EQ(yy_buffer_stack_top, 0u);
    EXPECT_EQ(yy_buffer_stack[0], nullptr);

    Script &in = stream({});
    yy_buffer_state *b = yy_create_buffer(in.file, 16);
    yy_buffer_stack[0] = b;
    yyensure_buffer_stack();
    ASSERT_EQ(yy_buffer_stack_max, 9u);
    EXPECT_EQ(yy_buffer_stack[0], b);
    for (size_t i = 1; i < 9; ++i)
        EXPECT_EQ(yy_buffer_stack[i], nullptr) << i;

    yy_buffer_state **array = yy_buffer_stack;
    // Only the index is moved, without pushing buffers. Top 7 of 9 slots leaves slot 8 free, so
    // nothing changes; top 8 is the last slot, and the stack grows to 17.
    yy_buffer_stack_top = 7;
    yyensure_buffer_stack();
    EXPECT_EQ(yy_buffer_stack, array);
    EXPECT_EQ(yy_buffer_stack_max, 9u);

    yy_buffer_stack_top = 8;
    yyensure_buffer_stack();
    ASSERT_EQ(yy_buffer_stack_max, 17u);
    EXPECT_EQ(yy_buffer_stack[0], b);
    for (size_t i = 9; i < 17; ++i)
        EXPECT_EQ(yy_buffer_stack[i], nullptr) << i;
    // Makes b the current buffer again, so that TearDown finds it when it destroys the scanner.
    yy_buffer_stack_top = 0;
}

TEST_F(RefillBuffers, RestartWithoutCurrentBufferCreatesOneOnTheStream) {
    Script &in = stream({{"abc"}});
    yyrestart(in.file);
    yy_buffer_state *b = yy_current_buffer();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(yy_buffer_stack_max, 1u);
    EXPECT_EQ(b->size, static_cast<uint32_t>(default_buffer_size));
    EXPECT_EQ(b->input_file, in.file);
    EXPECT_EQ(yyin, in.file);
    EXPECT_EQ(b->owns_chars, 1);
    EXPECT_EQ(b->may_refill, 1);
    EXPECT_EQ(b->status, status_new);
    EXPECT_EQ(yytext, b->chars);
    EXPECT_EQ(yy_c_buf_p, b->chars);
    EXPECT_EQ(held(), "");
    EXPECT_EQ(refill(0), refill_continue);
    EXPECT_EQ(held(), "abc");
}

TEST_F(RefillBuffers, RestartKeepsArraySizeLineAndColumnAndDiscardsContents) {
    Script &first = stream({{"abcdef"}});
    Script &second = stream({{"xyz"}});
    yy_buffer_state *b = install(first.file, 32);
    ASSERT_EQ(refill(0), refill_continue);
    // If the pending end survived the restart, the refill below would report the end without
    // reading "xyz".
    b->status = status_eof_pending;
    b->line = 7;
    b->column = 3;
    char *chars = b->chars;

    yyrestart(second.file);
    EXPECT_EQ(yy_current_buffer(), b);
    EXPECT_EQ(b->chars, chars);
    EXPECT_EQ(b->size, 32u);
    EXPECT_EQ(b->line, 7);
    EXPECT_EQ(b->column, 3);
    EXPECT_EQ(b->n_read, 0);
    EXPECT_EQ(held(), "");
    EXPECT_EQ(b->status, status_new);
    EXPECT_EQ(b->input_file, second.file);
    EXPECT_EQ(yyin, second.file);
    EXPECT_EQ(yytext, chars);
    EXPECT_EQ(yy_c_buf_p, chars);
    EXPECT_EQ(yy_hold_char, '\0');
    EXPECT_EQ(refill(0), refill_continue);
    EXPECT_EQ(held(), "xyz");
}

TEST_F(RefillBuffers, FlushResetsTheBufferAndTheGlobalsOnlyWhenCurrent) {
    // A null buffer is accepted and ignored, even with no current buffer.
    yy_flush_buffer(nullptr);

    Script &in = stream({{"abcdef"}});
    yy_buffer_state *b = install(in.file, 32);
    ASSERT_EQ(refill(0), refill_continue);
    yy_buffer_state *other = yy_create_buffer(in.file, 8);
    // Given contents and a status by hand, so that its reset can be told from the globals, which
    // describe b and have to stay as they are.
    other->n_read = 5;
    other->status = status_normal;
    yy_hold_char = 'x';
    char *scan = yy_c_buf_p;
    yy_flush_buffer(other);
    EXPECT_EQ(other->n_read, 0);
    EXPECT_EQ(other->status, status_new);
    EXPECT_EQ(yy_c_buf_p, scan);
    EXPECT_EQ(yy_n_chars, 6);
    EXPECT_EQ(yy_hold_char, 'x');
    yy_delete_buffer(other);

    b->at_line_start = 0;
    b->status = status_normal;
    yy_flush_buffer(b);
    EXPECT_EQ(b->n_read, 0);
    EXPECT_EQ(b->chars[0], '\0');
    EXPECT_EQ(b->chars[1], '\0');
    EXPECT_EQ(b->pos, b->chars);
    EXPECT_EQ(b->at_line_start, 1);
    EXPECT_EQ(b->status, status_new);
    EXPECT_EQ(yytext, b->chars);
    EXPECT_EQ(yy_c_buf_p, b->chars);
    EXPECT_EQ(yy_n_chars, 0);
    EXPECT_EQ(yy_hold_char, '\0');
}

TEST_F(RefillBuffers, InitBufferLeavesErrnoAsItFoundIt) {
    // fileno fails on a stream without a descriptor; isatty fails on a file.
    Script &cookie = stream({});
    FILE *file = keep(tmpfile());
    ASSERT_NE(file, nullptr);
    yy_buffer_state *b = yy_create_buffer(nullptr, 8);
    for (FILE *f : {cookie.file, file}) {
        b->line = 7;
        b->column = 3;
        b->may_refill = 0;
        // EDOM is a value that neither fileno nor isatty is expected to set, so a changed errno
        // would be noticed.
        errno = EDOM;
        yy_init_buffer(b, f);
        EXPECT_EQ(errno, EDOM);
        EXPECT_EQ(b->input_file, f);
        EXPECT_EQ(b->interactive, 0);
        EXPECT_EQ(b->may_refill, 1);
        EXPECT_EQ(b->line, 1);
        EXPECT_EQ(b->column, 0);
    }
    yy_delete_buffer(b);
}

TEST_F(RefillBuffers, CreateBufferFields) {
    Script &in = stream({});
    yy_buffer_state *b = yy_create_buffer(in.file, 100);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->input_file, in.file);
    ASSERT_NE(b->chars, nullptr);
    EXPECT_EQ(b->chars[0], '\0');
    EXPECT_EQ(b->chars[1], '\0');
    EXPECT_EQ(b->pos, b->chars);
    EXPECT_EQ(b->size, 100u);
    EXPECT_EQ(b->n_read, 0);
    EXPECT_EQ(b->owns_chars, 1);
    EXPECT_EQ(b->interactive, 0);
    EXPECT_EQ(b->at_line_start, 1);
    EXPECT_EQ(b->line, 1);
    EXPECT_EQ(b->column, 0);
    EXPECT_EQ(b->may_refill, 1);
    EXPECT_EQ(b->status, status_new);
    // Creating a buffer does not make it current; install does that as a separate step.
    EXPECT_EQ(yy_current_buffer(), nullptr);
    yy_delete_buffer(b);
    EXPECT_EXIT(yy_create_buffer(in.file, -1), ::testing::ExitedWithCode(2),
                says("out of dynamic memory in yy_create_buffer()"));
}

// This program links the library's own end-of-input hook: no input follows.
TEST(LibraryHooks, OwnYywrapAnswersOne) { EXPECT_EQ(yywrap(), 1); }

TEST_F(RefillDeathTest, FatalErrorPrintsMessageAndExitsThroughExit) {
    EXPECT_EXIT(
        {
            atexit([] { fputs("exit handler\n", stderr); });
            yy_fatal_error("some failure");
        },
        ::testing::ExitedWithCode(2), ::testing::Eq(std::string("some failure\nexit handler\n")));
}

} // namespace
