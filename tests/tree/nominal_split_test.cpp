// The best set of categories on a nominal covariate: the Gray-code walk with category K-1
// kept right, empty categories skipped, the size rule and strict comparison, checked against
// the same sets scored one by one in the walk's order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/count_record.h"
#include "tree/nominal_split.h"
#include "tree_fixtures.h"

namespace {
struct Result {
  float best, left, right, mask;
  Record cntl1, cntr1;
};

Result search(const DataSet& ds, int K, float start, const Record& counts) {
  const int n = ds.n_obs;
  IntVec cases(n);
  for (int c = 0; c < n; c++) cases[c] = c;
  FitScratch fs = make_fit_scratch(ds.n_out);
  SplitScratch sp = make_split_scratch(cov_len(ds.n_out));
  for (int s = 0; s < cov_len(ds.n_out); s++) sp.cntl1[s] = sp.cntr1[s] = -5;
  FloatVec theta = dvector(ds.n_out + 1), means = dvector(ds.n_out + 1);
  Result r{0, -1, -1, -1, {}, {}};
  // The search reads the kind of covariate 0 from the data set's catg.
  DataSet kinds;
  kinds.n_out = ds.n_out;
  kinds.catg = IntVec{K};
  IMatrix no_ranks;
  const NodeView node{ds.X, ds.y, no_ranks, cases, n, counts.data(), start};
  SplitChoice out{r.mask, r.left, r.right};
  r.best = catg_best_split(node, 0, kinds, sp, FitWork{theta.data(), means.data(), fs}, out);
  r.mask = out.value;
  r.left = out.left_fit;
  r.right = out.right_fit;
  r.cntl1 = sp.cntl1;
  r.cntr1 = sp.cntr1;
  return r;
}

Record record_of(const DataSet& ds, int mask, bool left) {
  IMatrix rows = imatrix(ds.n_out + 1, 0);
  for (int c = 0; c < ds.n_obs; c++)
    if ((((mask >> static_cast<int>(ds.X[0][c])) & 1) != 0) == left)
      for (int t = 0; t <= ds.n_out; t++) rows[t].push_back(ds.y[t][c]);
  Record r = rvector(cov_len(ds.n_out));
  int n = static_cast<int>(rows[0].size());
  if (n > 0) find_covmat(rows, ds.n_out, 0, n, r.data());
  return r;
}

float fit(const Record& r, long n) {
  FitScratch fs = make_fit_scratch(2);
  FloatVec theta = dvector(3), means = dvector(3);
  float norm = 0;
  return entropy(r.data(), n, theta.data(), means.data(), norm, fs);
}

long cases_in(const DataSet& ds, int mask) {
  long k = 0;
  for (int c = 0; c < ds.n_obs; c++) k += (mask >> static_cast<int>(ds.X[0][c])) & 1;
  return k;
}
}  // namespace

TEST(CatgBestSplit, FirstBestSetInWalkOrderWins) {
  // order: the left sets in the order the walk reaches them (empty categories skipped);
  // expect: the winner, pinned so that a walk in another order would fail.
  struct Row {
    std::string what;
    int K;
    std::vector<Group> groups;
    std::vector<int> order;
    int expect;
  } rows[] = {
      {"K = 2", 2, {{0, {25, 12, 12, 12}}, {1, {12, 12, 12, 25}}}, {1}, 1},
      {"K = 3", 3, {{0, {30, 15, 15, 10}}, {1, {10, 15, 15, 30}}, {2, {12, 12, 12, 25}}},
       {1, 3, 2}, -1},
      // Categories 0 and 1 alike and category 2 too small for {0,1}: {0} and {1} tie, and
      // {0} is met first.
      {"K = 3, a tie", 3, {{0, {20, 10, 11, 20}}, {1, {20, 10, 11, 20}}, {2, {2, 3, 3, 32}}},
       {1, 3, 2}, 1},
      {"K = 3, category 0 empty", 3, {{1, {30, 15, 15, 10}}, {2, {10, 15, 15, 30}}}, {2}, 2},
      // Categories 0 and 1 alike; 2 and 3 hold 60 cases together, so no admitted set holds
      // both 0 and 1, and {1,2} (step 4) ties {0,2} (step 6) as the best. The walk meets {1,2}
      // first although its mask is the larger.
      {"K = 4, a tie", 4,
       {{0, {20, 10, 11, 20}}, {1, {20, 10, 11, 20}}, {2, {7, 3, 3, 7}}, {3, {2, 3, 3, 32}}},
       {1, 3, 2, 6, 7, 5, 4}, 6},
      {"K = 4", 4,
       {{0, {30, 15, 15, 10}}, {1, {20, 15, 15, 20}}, {2, {10, 15, 15, 30}}, {3, {25, 12, 12, 25}}},
       {1, 3, 2, 6, 7, 5, 4}, -1},
  };
  for (Row& r : rows) {
    DataSet ds = grouped_data(r.groups, r.K);
    const int n = ds.n_obs;
    Record all = rvector(cov_len(2));
    find_covmat(ds.y, 2, 0, n, all.data());
    const float own = fit(all, n);

    float best = own;
    int winner = -1;
    for (int mask : r.order) {
      long nl = cases_in(ds, mask);
      if (!(60 < nl && nl < n - 60)) continue;
      float v = fit(record_of(ds, mask, true), nl) + fit(record_of(ds, mask, false), n - nl);
      if (v > best) {
        best = v;
        winner = mask;
      }
    }
    ASSERT_NE(winner, -1) << r.what;
    if (r.expect != -1) {
      EXPECT_EQ(winner, r.expect) << r.what;
    }

    Result got = search(ds, r.K, own, all);
    EXPECT_EQ(got.best, best) << r.what;
    EXPECT_EQ(got.mask, static_cast<float>(winner)) << r.what;
    Record rl = record_of(ds, winner, true), rr = record_of(ds, winner, false);
    EXPECT_EQ(got.cntl1, rl) << r.what;
    EXPECT_EQ(got.cntr1, rr) << r.what;
    EXPECT_EQ(got.left, fit(rl, cases_in(ds, winner))) << r.what;
    EXPECT_EQ(got.right, fit(rr, n - cases_in(ds, winner))) << r.what;
  }
}

TEST(CatgBestSplit, NothingAdmittedLeavesTheOutputsAlone) {
  struct Row {
    std::string what;
    int K;
    std::vector<Group> groups;
  } rows[] = {
      {"every case in one category", 3, {{1, {30, 40, 50, 60}}}},
      {"the left sets hold 60 cases at most", 3,
       {{0, {20, 10, 10, 20}}, {2, {12, 12, 12, 25}}}},
      {"category K-1 holds all but 60", 4, {{0, {30, 30, 0, 0}}, {3, {12, 12, 12, 25}}}},
  };
  for (Row& r : rows) {
    DataSet ds = grouped_data(r.groups, r.K);
    Record all = rvector(cov_len(2));
    find_covmat(ds.y, 2, 0, ds.n_obs, all.data());
    const float own = fit(all, ds.n_obs);
    Result got = search(ds, r.K, own, all);
    EXPECT_EQ(got.best, own) << r.what;
    EXPECT_EQ(got.mask, -1) << r.what;
    EXPECT_EQ(got.left, -1) << r.what;
    EXPECT_EQ(got.right, -1) << r.what;
    EXPECT_EQ(got.cntl1, Record(cov_len(2), -5)) << r.what;
  }
}

TEST(CategoryGoesLeft, BitKOfTheTruncatedMask) {
  EXPECT_TRUE(category_goes_left(5.0f, 0));
  EXPECT_FALSE(category_goes_left(5.0f, 1));
  EXPECT_TRUE(category_goes_left(5.0f, 2));
  EXPECT_FALSE(category_goes_left(5.0f, 3));
  EXPECT_FALSE(category_goes_left(0.0f, 0));
  EXPECT_TRUE(category_goes_left(16777215.0f, 23));  // 24 bits, K = 25
  EXPECT_FALSE(category_goes_left(16777215.0f, 24));
}
