// The choice of the run search from what the processor and its system say:
// 32-byte vectors only where the processor has them and the system saves
// their registers, since running them otherwise is an illegal instruction.
#include "scanner/processor.h"

#include <gtest/gtest.h>

#if defined(__x86_64__)
namespace {

constexpr uint64_t saves_both = yy_saves_sse_state | yy_saves_avx_state;

TEST(Processor, WideVectorsOnlyWithTheProcessorsAndTheSystemsYes) {
    static const struct {
        const char *label;
        yy_vector_answers answers;
        bool wide;
    } cases[] = {
        {"all there", {true, true, saves_both, true}, true},
        {"the system saves the 16-byte registers only",
         {true, true, yy_saves_sse_state, true},
         false},
        {"the system saves the upper halves only", {true, true, yy_saves_avx_state, true}, false},
        {"the system saves neither", {true, true, 1, true}, false},
        {"no xgetbv to ask the system", {true, false, saves_both, true}, false},
        {"no 32-byte registers", {false, true, saves_both, true}, false},
        {"no 32-byte byte compares", {true, true, saves_both, false}, false},
        {"more state saved besides", {true, true, saves_both | 0xe0, true}, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(yy_wide_vectors_allowed(c.answers), c.wide) << c.label;
}

// A system that does not save the 32-byte registers, on a processor that
// has them: the 16-byte search is chosen.
TEST(Processor, SystemThatDoesNotSaveTheWideRegistersGetsTheNarrowSearch) {
    bool wide = yy_wide_vectors;
    yy_vector_answers (*source)() = yy_vector_answers_source;
    yy_vector_answers_source = [] {
        return yy_vector_answers{true, true, yy_saves_sse_state | 1, true};
    };
    yy_choose_run_search();
    EXPECT_FALSE(yy_wide_vectors);
    yy_vector_answers_source = [] { return yy_vector_answers{true, true, saves_both, true}; };
    yy_choose_run_search();
    EXPECT_TRUE(yy_wide_vectors);
    yy_vector_answers_source = source;
    yy_choose_run_search();
    EXPECT_EQ(yy_wide_vectors, wide);
}

// The choice made at start is the one the processor's own answers give.
TEST(Processor, ChoiceAtStartIsTheProcessorsOwn) {
    EXPECT_EQ(yy_wide_vectors, yy_wide_vectors_allowed(yy_ask_processor()));
}

} // namespace
#endif
