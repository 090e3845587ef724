// Searching a run of bytes that a state keeps to, many bytes at a time, for
// the first byte that ends it.
//
// May assume: a stop set lists every byte value that ends its run, and the
// caller's limit leaves every byte before it readable; nothing at or past
// the limit is read. Which vectors the processor allows is processor.h's
// answer, taken as it is.
// May be changed: the width of the loads, how many are made at a time and
// which processor features are used. The result must stay the first stop
// byte at or after p where one lies 32 or more bytes before the limit;
// otherwise a position at most 31 bytes before the limit with no stop byte
// before it, from which the caller goes on byte by byte.
#ifndef FNRENUM_SCANNER_RUN_SEARCH_H
#define FNRENUM_SCANNER_RUN_SEARCH_H

#include "internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// A run's stop bytes, each repeated as a vector of 32, made from the tables at
// start; count is the number of stop bytes, larger than yy_max_run_stops when
// the run is not searched this way.
struct yy_stop_vectors {
    int count;
    alignas(32) unsigned char bytes[yy_max_run_stops][32];
};
using yy_stop_bytes = const unsigned char (*)[32];

// For each state, the stops of its run of default-rule bytes and of its run
// of bytes that lead back into it.
extern const yy_table<yy_stop_vectors, yy_state_count> yy_default_run_vectors;
extern const yy_table<yy_stop_vectors, yy_state_count> yy_stay_vectors;

#if defined(__SSE2__)
// The stop bytes among the 32 at p, as a bit mask.
template <int count>
inline uint32_t yy_stops_in_block(const char *p, yy_stop_bytes stops) {
    __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
    __m128i stop = _mm_load_si128(reinterpret_cast<const __m128i *>(stops[0]));
    __m128i low_hits = _mm_cmpeq_epi8(low, stop);
    __m128i high_hits = _mm_cmpeq_epi8(high, stop);
    for (int i = 1; i < count; ++i) {
        stop = _mm_load_si128(reinterpret_cast<const __m128i *>(stops[i]));
        low_hits = _mm_or_si128(low_hits, _mm_cmpeq_epi8(low, stop));
        high_hits = _mm_or_si128(high_hits, _mm_cmpeq_epi8(high, stop));
    }
    return static_cast<uint32_t>(_mm_movemask_epi8(low_hits)) |
           static_cast<uint32_t>(_mm_movemask_epi8(high_hits)) << 16;
}

// The search past a first block without a stop byte, with 32-byte vectors
// where the processor allows them.
template <int count>
char *yy_search_on(char *p, const char *limit, yy_stop_bytes stops);

// The first block is looked at here, since most runs between references end
// in it; longer ones are searched on by yy_search_on.
template <int count>
inline char *yy_search_blocks(char *p, const char *limit, yy_stop_bytes stops) {
    if (limit - p < 32) return p;
    if (uint32_t hits = yy_stops_in_block<count>(p, stops)) return p + __builtin_ctz(hits);
    return yy_search_on<count>(p + 32, limit, stops);
}

// The search for count stop bytes, 1 to yy_max_run_stops; p itself for any
// other count.
inline char *yy_search_run(char *p, const char *limit, yy_stop_bytes stops, int count) {
    // Two stop bytes, the commonest count, are tested for first.
    if (count == 2) return yy_search_blocks<2>(p, limit, stops);
    switch (count) {
    case 1: return yy_search_blocks<1>(p, limit, stops);
    case 2: return yy_search_blocks<2>(p, limit, stops);
    case 3: return yy_search_blocks<3>(p, limit, stops);
    case 4: return yy_search_blocks<4>(p, limit, stops);
    }
    return p;
}
#endif

#endif
