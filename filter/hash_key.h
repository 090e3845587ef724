// The key that hashes of footnote numbers are mixed with, drawn afresh at every
// run, so that no list of numbers prepared in advance falls into one slot.
#ifndef FNRENUM_HASH_KEY_H
#define FNRENUM_HASH_KEY_H

#include <cstdint>

// The key in use; drawn from the kernel's random source before main runs.
extern uint64_t fn_hash_key;

// A key from the kernel's random source, or from fallback_hash_key when that fails.
uint64_t draw_hash_key();

// A key from the time, the process id and addresses; it never fails, and two
// draws in one process differ.
uint64_t fallback_hash_key();

// 2^64 divided by the golden ratio: multiplying by it spreads neighbouring values.
constexpr uint64_t golden_multiplier = 0x9E3779B97F4A7C15;

// The value mixed with the key, then multiplied into 128 bits whose two halves
// are folded together, by a multiplier drawn with the key: the key spread
// over all its bits and made odd, so that no key leaves it small. A random
// multiplier makes the top bits of the product a universal hash of the value,
// so that numbers colliding under one key are spread under another.
inline uint64_t keyed_hash(uint64_t value) {
    uint64_t key = fn_hash_key;
    uint64_t multiplier = ((key ^ golden_multiplier) * golden_multiplier) | 1;
    unsigned __int128 product = static_cast<unsigned __int128>(value ^ key) * multiplier;
    return static_cast<uint64_t>(product >> 64) ^ static_cast<uint64_t>(product);
}

#endif
