/*
 * Carries a run's search on past its first block. Each call picks a path by yy_wide_vectors: AVX2
 * in 64-byte steps, or SSE2 pairs in 32-byte steps. Both load only whole blocks that fit before
 * the limit, so the tail is left to the caller.
 */
#include "run_search.h"

#include "processor.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

static_assert(yy_max_run_stops == 4, "the run search has a case for each count of stop bytes");

#if defined(__SSE2__)
#if defined(__x86_64__)
// The bytes among 32 that are one of the stop bytes, as bytes of all ones.
template <int count>
[[gnu::target("avx2")]] static inline __m256i wide_stop_hits(__m256i v, yy_stop_bytes stops) {
    // The aligned load relies on the stop vectors being aligned to 32 bytes.
    __m256i hit =
        _mm256_cmpeq_epi8(v, _mm256_load_si256(reinterpret_cast<const __m256i *>(stops[0])));
    for (int i = 1; i < count; ++i)
        hit = _mm256_or_si256(
            hit,
            _mm256_cmpeq_epi8(v, _mm256_load_si256(reinterpret_cast<const __m256i *>(stops[i]))));
    return hit;
}

// 64 bytes at a time, then 32 once.
template <int count>
[[gnu::target("avx2")]] static char *search_wide(char *p, const char *limit, yy_stop_bytes stops) {
    while (limit - p >= 64) {
        __m256i low =
            wide_stop_hits<count>(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)), stops);
        __m256i high = wide_stop_hits<count>(
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32)), stops);
        __m256i any = _mm256_or_si256(low, high);
        if (!_mm256_testz_si256(any, any)) {
            // The high half's hits go above bit 31, so a first hit at its byte 5 gives offset 37.
            uint64_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
                            uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(high))} << 32;
            return p + __builtin_ctzll(mask);
        }
        p += 64;
    }
    // Fewer than 64 bytes remain, so one block is enough: 100 bytes without a stop advance p by
    // 64, then 32, leaving 4.
    if (limit - p >= 32) {
        auto last = static_cast<uint32_t>(_mm256_movemask_epi8(wide_stop_hits<count>(
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)), stops)));
        if (last) return p + __builtin_ctz(last);
        p += 32;
    }
    return p;
}
#endif

template <int count>
char *yy_search_on(char *p, const char *limit, yy_stop_bytes stops) {
#if defined(__x86_64__)
    // Only the functions marked for avx2 hold such instructions, so they must stay behind this
    // test.
    if (yy_wide_vectors) return search_wide<count>(p, limit, stops);
#endif
    while (limit - p >= 32) {
        if (uint32_t hits = yy_stops_in_block<count>(p, stops)) return p + __builtin_ctz(hits);
        p += 32;
    }
    return p;
}

// The header only declares the template, so each count its switches use needs an instantiation
// here to link.
template char *yy_search_on<1>(char *, const char *, yy_stop_bytes);
template char *yy_search_on<2>(char *, const char *, yy_stop_bytes);
template char *yy_search_on<3>(char *, const char *, yy_stop_bytes);
template char *yy_search_on<4>(char *, const char *, yy_stop_bytes);
#endif
