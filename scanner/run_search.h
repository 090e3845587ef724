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

// The first block, where most runs between references end, is looked at by
// the caller, where the 32 bytes at p may be read: the stop bytes among them,
// as a bit mask, for 1 to yy_max_run_stops stop bytes; none for any other
// count.
inline uint32_t yy_stops_in_first_block(const char *p, yy_stop_bytes stops, int count) {
    switch (count) {
    case 1: return yy_stops_in_block<1>(p, stops);
    case 2: return yy_stops_in_block<2>(p, stops);
    case 3: return yy_stops_in_block<3>(p, stops);
    case 4: return yy_stops_in_block<4>(p, stops);
    }
    return 0;
}

// The search on past a first block without a stop byte, for count stop
// bytes; p itself for any other count.
inline char *yy_search_after_first_block(char *p, const char *limit, yy_stop_bytes stops,
                                         int count) {
    switch (count) {
    case 1: return yy_search_on<1>(p, limit, stops);
    case 2: return yy_search_on<2>(p, limit, stops);
    case 3: return yy_search_on<3>(p, limit, stops);
    case 4: return yy_search_on<4>(p, limit, stops);
    }
    return p;
}
#endif

#endif
