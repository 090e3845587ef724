/*
 * Asks the processor and system about 32-byte vectors and condenses the answers into one flag that
 * the run search reads on each call.
 */
#include "processor.h"

#if defined(__x86_64__)
#include <cpuid.h>

// Three questions instead of a survey of the processor's features, which asks
// dozens: each costs microseconds under a hypervisor.
yy_vector_answers yy_ask_processor() {
    yy_vector_answers answers{};
    unsigned eax, ebx, ecx, edx;
    if (__get_cpuid_max(0, nullptr) < 7) return answers;
    __cpuid(1, eax, ebx, ecx, edx);
    answers.avx = ecx & bit_AVX;
    answers.xgetbv = ecx & bit_OSXSAVE;
    if (answers.xgetbv) {
        unsigned low, high;
        __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        answers.saved_state = uint64_t{high} << 32 | low;
    }
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    answers.avx2 = ebx & bit_AVX2;
    return answers;
}

yy_vector_answers (*yy_vector_answers_source)() = yy_ask_processor;

bool yy_wide_vectors_allowed(const yy_vector_answers &answers) {
    // Both bits are needed: the mask is 6, so a saved state of 7 passes and 3 fails.
    constexpr uint64_t saved = yy_saves_sse_state | yy_saves_avx_state;
    return answers.avx && answers.xgetbv && (answers.saved_state & saved) == saved && answers.avx2;
}

// The source pointer is initialized statically, so it is already set when this initializer calls
// through it.
bool yy_wide_vectors = yy_wide_vectors_allowed(yy_vector_answers_source());

void yy_choose_run_search() {
    yy_wide_vectors = yy_wide_vectors_allowed(yy_vector_answers_source());
}
#endif
