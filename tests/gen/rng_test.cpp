// The generator's stream must be the same on every platform: pinned outputs and the range of
// bounded draws.
#include "gen/rng.h"

#include <gtest/gtest.h>

#include <vector>

TEST(GenRng, MatchesTheReferenceSplitmix64Outputs) {
  // First outputs of splitmix64 from seed 0, as published with the algorithm.
  GenRng rng = make_gen_rng(0);
  EXPECT_EQ(next_u64(rng), 0xe220a8397b1dcdafULL);
  EXPECT_EQ(next_u64(rng), 0x6e789e6aa1b965f4ULL);
  EXPECT_EQ(next_u64(rng), 0x06c45d188009454fULL);
}

TEST(GenRng, BoundedDrawsStayInRangeAndCoverIt) {
  GenRng rng = make_gen_rng(42);
  for (std::uint64_t n : {1ULL, 2ULL, 7ULL, 1000ULL}) {
    std::vector<int> seen(n, 0);
    for (int i = 0; i < 20000; i++) {
      std::uint64_t v = draw_below(rng, n);
      ASSERT_LT(v, n);
      seen[v]++;
    }
    for (std::uint64_t v = 0; v < n; v++) EXPECT_GT(seen[v], 0) << "n=" << n << " value " << v;
  }
}
