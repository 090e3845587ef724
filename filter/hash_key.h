// The key that hashes of footnote numbers are mixed with, drawn afresh at every
// run, so that no list of numbers prepared in advance falls into one slot.
#ifndef FNRENUM_HASH_KEY_H
#define FNRENUM_HASH_KEY_H

#include <cstdint>

constexpr int hash_key_words = 2;

// The key in use; drawn from the kernel's random source before main runs.
extern uint64_t fn_hash_key[hash_key_words];

// Fills key from the kernel's random source, or as fallback_hash_key does when that fails.
void draw_hash_key(uint64_t key[hash_key_words]);

// Fills key from the time, the process id and addresses; it never fails, and
// two draws in one process differ.
void fallback_hash_key(uint64_t key[hash_key_words]);

// The value mixed with the key by multiplications and shifts, so that each bit
// of the value and of the key reaches every bit of the result, the top bits
// included.
inline uint64_t keyed_hash(uint64_t value) {
    uint64_t h = (value ^ fn_hash_key[0]) * 0xff51afd7ed558ccd;
    h = (h ^ (h >> 32) ^ fn_hash_key[1]) * 0xc4ceb9fe1a85ec53;
    return h ^ (h >> 29);
}

#endif
