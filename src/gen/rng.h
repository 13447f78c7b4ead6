// The data generator's own random numbers: splitmix64, integer draws only, so that a seed gives
// the same data file on every platform and with every standard library.
#pragma once

#include <cstdint>

struct GenRng {
  std::uint64_t state = 0;  // advanced by every draw; the seed is its first value
};

GenRng make_gen_rng(std::uint64_t seed);
// The next 64-bit output of the stream.
std::uint64_t next_u64(GenRng& rng);
// A draw from 0..n-1 (n >= 1), by the remainder of one 64-bit output.
std::uint64_t draw_below(GenRng& rng, std::uint64_t n);
