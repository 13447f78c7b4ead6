// splitmix64: a Weyl sequence passed through a fixed 64-bit mixing function.
#include "gen/rng.h"

GenRng make_gen_rng(std::uint64_t seed) { return GenRng{seed}; }

std::uint64_t next_u64(GenRng& rng) {
  rng.state += 0x9e3779b97f4a7c15ULL;
  std::uint64_t z = rng.state;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::uint64_t draw_below(GenRng& rng, std::uint64_t n) {
  // The remainder's bias is below n / 2^64, far under anything a data set of this tool can show,
  // and it keeps one output per draw, so the stream never depends on a rejection loop.
  return next_u64(rng) % n;
}
