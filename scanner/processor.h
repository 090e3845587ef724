// Which run search the processor and its operating system allow.
//
// May assume: nothing about the processor; every answer is asked of it, and
// the system's register-saving answer (xgetbv) only when the processor says
// that the instruction exists (OSXSAVE), since it is illegal otherwise.
// May be changed: how the answers are obtained and how many questions that
// takes. Wide vectors must never be chosen unless the processor has them and
// the system saves their registers on a switch: running them otherwise ends
// the process with an illegal instruction, not a slowdown.
#ifndef FNRENUM_SCANNER_PROCESSOR_H
#define FNRENUM_SCANNER_PROCESSOR_H

#if defined(__x86_64__)
#include <cstdint>

// What the processor and its system say about 32-byte vectors.
struct yy_vector_answers {
    bool avx;             // the processor has 32-byte vector registers
    bool xgetbv;          // the system's answer below may be asked (OSXSAVE)
    uint64_t saved_state; // the register state that the system saves (XCR0)
    bool avx2;            // the processor has the 32-byte byte compares
};

// Bits of saved_state: the 16-byte registers and the upper halves of the 32-byte ones.
constexpr uint64_t yy_saves_sse_state = 1u << 1;
constexpr uint64_t yy_saves_avx_state = 1u << 2;

// Asks the processor, and the system where the processor allows it.
yy_vector_answers yy_ask_processor();

// The answers that the run search is chosen from: yy_ask_processor, or what
// a test puts in its place to play another processor or system.
extern yy_vector_answers (*yy_vector_answers_source)();

// Whether the answers allow 32-byte vectors.
bool yy_wide_vectors_allowed(const yy_vector_answers &answers);

// Whether runs are searched 32 bytes at a time; set at start from the source's
// answers, and again by yy_choose_run_search.
extern bool yy_wide_vectors;
void yy_choose_run_search();
#endif

#endif
