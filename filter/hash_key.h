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

// A bijective finaliser, so that inputs that differ give results that differ;
// its multiplies and shifts carry every input bit into every bit of the result.
inline uint64_t mix_bits(uint64_t h) {
    h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9;
    h = (h ^ (h >> 27)) * 0x94d049bb133111eb;
    return h ^ (h >> 31);
}

// The value mixed with the key, then finalised: the top bits are spread alike
// for any set of values, runs of numbers, steps of a power of two or of any
// other size, or random ones, and numbers colliding under one key are spread
// under another.
inline uint64_t keyed_hash(uint64_t value) { return mix_bits(value ^ fn_hash_key); }

#endif
