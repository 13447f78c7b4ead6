// The uniform generator and the fold permutation: the known permutations of seed 13, the
// initialisation rules, the permutation property, and the Fenwick-tree draw against the plain
// pool-shifting draw as an oracle.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "prune/random.h"

namespace {
// The straightforward permutation: the pool kept in ascending order, each drawn case removed
// by shifting the rest down.
IntVec shifting_ran2(int& seed, int n, RanState& st) {
  IntVec result(n);
  std::vector<int> pool(n);
  std::iota(pool.begin(), pool.end(), 0);
  for (int i = 0; i < n; i++) {
    int left = n - i;
    float u = ran1(seed, st);
    int k = static_cast<int>(static_cast<double>(u) * static_cast<double>(static_cast<float>(left)));
    if (k >= left - 1) k = left - 1;
    result[i] = pool[k];
    pool.erase(pool.begin() + k);
  }
  return result;
}

bool same_state(const RanState& a, const RanState& b) {
  if (a.ix1 != b.ix1 || a.ix2 != b.ix2 || a.ix3 != b.ix3 || a.iff != b.iff) return false;
  for (int j = 0; j < 98; j++)
    if (a.r[j] != b.r[j]) return false;
  return true;
}
}  // namespace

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

// One stream per side, carried from call to call as the repetitions of a run carry it: every
// size 1..2000 in turn (all the boundaries of the tree's power-of-two steps), then sizes around
// larger powers of two and a realistic case count.
TEST(Ran2, SameAsShiftingThePoolWithTheStreamCarriedOver) {
  RanState fast_st, plain_st;
  int fast_seed = 13, plain_seed = 13;
  std::vector<int> sizes(2000);
  std::iota(sizes.begin(), sizes.end(), 1);
  for (int n : {4095, 4096, 4097, 65535, 65536, 65537, 20000, 1, 2, 3}) sizes.push_back(n);
  for (int n : sizes) {
    IntVec fast = ran2(fast_seed, n, fast_st);
    IntVec plain = shifting_ran2(plain_seed, n, plain_st);
    ASSERT_EQ(fast, plain) << "n = " << n;
    ASSERT_TRUE(same_state(fast_st, plain_st)) << "n = " << n;
    ASSERT_EQ(fast_seed, plain_seed);
  }
}

// Streams whose draws hit the extremes: every table slot 1.0 (k clamped to the last entry) or
// 0.0 (always the first), refilled by the generators as the permutation goes on.
TEST(Ran2, SameAsShiftingThePoolAtExtremeDraws) {
  for (float fill : {0.0f, 1.0f}) {
    for (int n : {1, 2, 3, 8, 97, 98, 300}) {
      RanState fast_st, plain_st;
      int fast_seed = 13, plain_seed = 13;
      ran1(fast_seed, fast_st);
      ran1(plain_seed, plain_st);
      for (int j = 1; j <= 97; j++) fast_st.r[j] = plain_st.r[j] = fill;
      EXPECT_EQ(ran2(fast_seed, n, fast_st), shifting_ran2(plain_seed, n, plain_st))
          << "fill " << fill << ", n = " << n;
    }
  }
}

// A restarted stream (negative seed) in the middle: both forms restart alike.
TEST(Ran2, SameAsShiftingThePoolAfterARestart) {
  RanState fast_st, plain_st;
  int fast_seed = 13, plain_seed = 13;
  ran2(fast_seed, 777, fast_st);
  shifting_ran2(plain_seed, 777, plain_st);
  fast_seed = plain_seed = -29;
  EXPECT_EQ(ran2(fast_seed, 1500, fast_st), shifting_ran2(plain_seed, 1500, plain_st));
  EXPECT_EQ(fast_seed, 1);
  EXPECT_EQ(plain_seed, 1);
}
