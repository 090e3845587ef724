// Random inputs for the filter, seeded: pieces of every kind of token and
// text in mixes that vary from input to input.
#ifndef FNRENUM_TESTS_RANDOM_INPUT_H
#define FNRENUM_TESTS_RANDOM_INPUT_H

#include <random>
#include <string>

// Bracketed numbers: small ones that repeat, leading zeros, and values on
// both sides of the largest 32-bit signed number.
std::string random_number(std::mt19937 &rng);

// Ordinary bytes; a long run repeats a random stretch of 256.
std::string random_run(size_t length, std::mt19937 &rng);

// Each input has its own mix of pieces, so some are dense with one kind and
// some lack a kind; one in sixteen has a piece longer than the buffer.
std::string random_input(std::mt19937 &rng);

#endif
