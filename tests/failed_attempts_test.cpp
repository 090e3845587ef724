// Match attempts known to fail hold only for the text they were made on: a
// change of buffer or text put back in front of the scan position lets a later
// attempt match where an earlier one at the same place failed.
#include "scanner/internal.h"
#include "scanner_harness.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using FailedAttemptsTest = ScannerTest;

// A marker, then text with no newline, long enough that the failed attempt is
// remembered: it fails from its first byte up to its end, in the marker's
// line state from byte 10 on. The same bytes followed by a newline are a
// marker line.
const std::string marker_and_text = "@footnote@" + std::string(40, 'x');

TEST_F(FailedAttemptsTest, ANewBufferWithTheSamePrefixIsMatchedAfresh) {
    YY_BUFFER_STATE first = yy_scan_string(marker_and_text.c_str());
    YY_BUFFER_STATE second = nullptr;
    on_wrap = [&second] {
        if (second) return 1;
        second = yy_scan_string((marker_and_text + "\n").c_str());
        return 0;
    };
    EXPECT_EQ(yylex(), 0);
    EXPECT_EQ(out.text(), marker_and_text + "<2:" + marker_and_text + "\n>");
    yy_delete_buffer(first);
}

// After the failed attempt and a reference, the action puts a marker line back
// in front of the scan position, over bytes the failed attempt passed.
TEST_F(FailedAttemptsTest, TextPutBackOverAFailedAttemptIsMatchedAfresh) {
    yy_scan_string((marker_and_text + "[2]yz").c_str());
    const std::string put_back = "@footnote@x\n";
    on_rule = [&put_back](int rule) {
        if (rule == 1)
            for (auto c = put_back.rbegin(); c != put_back.rend(); ++c)
                yyunput(*c, yytext);
        return 0;
    };
    EXPECT_EQ(yylex(), 0);
    EXPECT_EQ(out.text(), marker_and_text + "<1:[2]><2:@footnote@x\n>yz");
}

} // namespace
