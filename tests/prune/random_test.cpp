// The uniform generator and the fold permutation: the known permutations of seed 13, the
// initialisation rules, and the permutation property.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "prune/random.h"

TEST(Ran2, KnownPermutationsFromSeed13) {
  struct Row {
    std::vector<int> sizes;
    std::vector<std::vector<int>> perms;
  } rows[] = {
      {{10, 10}, {{8, 4, 3, 1, 2, 5, 0, 9, 7, 6}, {0, 1, 3, 8, 4, 5, 7, 2, 9, 6}}},
      {{5}, {{4, 2, 1, 0, 3}}},
      {{1}, {{0}}},
  };
  for (const Row& row : rows) {
    RanState st;
    int seed = 13;
    for (std::size_t i = 0; i < row.sizes.size(); i++) {
      IntVec p = ran2(seed, row.sizes[i], st);
      EXPECT_EQ(p, IntVec(row.perms[i])) << "n = " << row.sizes[i] << ", call " << i + 1;
      EXPECT_EQ(seed, 1);
    }
  }
}

TEST(Ran1, InitialisesOnceAndDrawsExactlyOncePerPermutationEntry) {
  RanState a, b;
  int seed_a = 13, seed_b = 13;
  float first = ran1(seed_a, a);
  EXPECT_GT(first, 0.0f);
  EXPECT_LT(first, 1.0f);
  EXPECT_EQ(seed_a, 1);
  EXPECT_EQ(a.iff, 1);
  // A permutation of 1 consumes one draw: both streams stay in step.
  IntVec one = ran2(seed_b, 1, b);
  EXPECT_EQ(one, IntVec{0});
  for (int i = 0; i < 200; i++) {
    float u = ran1(seed_a, a);
    EXPECT_EQ(u, ran1(seed_b, b)) << i;
    EXPECT_GE(u, 0.0f);
    EXPECT_LE(u, 1.0f);
  }
  EXPECT_EQ(seed_a, 1);
}

TEST(Ran1, NegativeSeedRestartsTheStream) {
  RanState a, b;
  int seed_a = -5, seed_b = 13;
  float first = ran1(seed_a, a);
  for (int i = 0; i < 50; i++) ran1(seed_b, b);
  seed_b = -5;  // forces a new initialisation from -5
  EXPECT_EQ(ran1(seed_b, b), first);
  EXPECT_EQ(ran1(seed_b, b), ran1(seed_a, a));
}

TEST(Ran2, ValueOneTakesTheLastPoolEntry) {
  // Every slot of the initialised table set to 1.0: the next draw is exactly 1.0.
  RanState st;
  int seed = 13;
  ran1(seed, st);
  for (int j = 1; j <= 97; j++) st.r[j] = 1.0f;
  IntVec p = ran2(seed, 4, st);
  EXPECT_EQ(p[0], 3);
  IntVec sorted = p;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (IntVec{0, 1, 2, 3}));
}

TEST(Ran2, SuccessiveCallsArePermutations) {
  RanState st;
  int seed = 13;
  for (int n : {2, 7, 97, 500}) {
    IntVec p = ran2(seed, n, st);
    std::sort(p.begin(), p.end());
    IntVec want(n);
    std::iota(want.begin(), want.end(), 0);
    EXPECT_EQ(p, want) << n;
  }
}
