// Match attempts known to fail hold only for the text they were made on: a
// change of buffer or text put back in front of the scan position lets a later
// attempt match where an earlier one at the same place failed.
#include "scanner/internal.h"
#include "scanner_harness.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using FailedAttemptsTest = ScannerTest;

// "@footnote@x" with no newline fails from its first byte up to its end, in
// the marker's line state from byte 10 on. The same bytes followed by a
// newline are a marker line.
TEST_F(FailedAttemptsTest, ANewBufferWithTheSamePrefixIsMatchedAfresh) {
    YY_BUFFER_STATE first = yy_scan_string("@footnote@x");
    YY_BUFFER_STATE second = nullptr;
    on_wrap = [&second] {
        if (second) return 1;
        second = yy_scan_string("@footnote@x\n");
        return 0;
    };
    EXPECT_EQ(yylex(), 0);
    EXPECT_EQ(out.text(), "@footnote@x<2:@footnote@x\n>");
    yy_delete_buffer(first);
}

// After the failed attempt and a reference, the action puts a marker line back
// in front of the scan position, over bytes the failed attempt passed.
TEST_F(FailedAttemptsTest, TextPutBackOverAFailedAttemptIsMatchedAfresh) {
    yy_scan_string("@footnote@x[2]yz");
    const std::string put_back = "@footnote@x\n";
    on_rule = [&put_back](int rule) {
        if (rule == 1)
            for (auto c = put_back.rbegin(); c != put_back.rend(); ++c)
                yyunput(*c, yytext);
        return 0;
    };
    EXPECT_EQ(yylex(), 0);
    EXPECT_EQ(out.text(), "@footnote@x<1:[2]><2:@footnote@x\n>yz");
}

} // namespace
