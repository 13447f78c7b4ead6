// The range scorers: a covariate's candidates scored in two stretches, each from its own
// starting point and combined by the replace rule, pick the candidate, value and records of one
// scan over the whole range, wherever the range is cut.
#include <gtest/gtest.h>

#include <cstring>

#include "model/count_record.h"
#include "tree/nominal_split.h"
#include "tree/ordered_split.h"
#include "tree/sort_orders.h"
#include "tree_fixtures.h"

namespace {
struct Root {
  DataSet ds;
  int n, q, len;
  IntVec cases;
  IMatrix posi, rank;
  Record counts;
  FitScratch fs;
  FloatVec theta, means;
  Record cntl, cntr;
  float own = 0;

  explicit Root(DataSet d)
      : ds(std::move(d)), n(ds.n_obs), q(ds.n_out), len(cov_len(ds.n_out)) {
    cases.resize(n);
    for (int c = 0; c < n; c++) cases[c] = c;
    posi = imatrix(ds.n_meas, n + 1);
    rank = imatrix(ds.n_meas, n + 1);
    map_distx(ds.X, ds.catg, ds.n_meas, n, posi, rank);
    counts = rvector(len);
    find_covmat(ds.y, q, 0, n, counts.data());
    fs = make_fit_scratch(q);
    theta = dvector(q + 1);
    means = dvector(q + 1);
    cntl = rvector(len);
    cntr = rvector(len);
    float norm = 0;
    own = entropy(counts.data(), n, theta.data(), means.data(), norm, fs);
  }
  NodeView node() const { return NodeView{ds.X, ds.y, rank, cases, n, counts.data(), own}; }
  ScoreWork work() { return ScoreWork{cntl.data(), cntr.data(), FitWork{theta.data(), means.data(), fs}}; }
};

// A range's winner with records of its own.
struct Winner {
  RangeBest best;
  Record left, right;
  explicit Winner(int len) : left(rvector(len)), right(rvector(len)) {
    best.left = left.data();
    best.right = right.data();
  }
};

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The later stretch's winner replaces the earlier's only by the replace rule, as in one scan.
const Winner& combined(const Winner& a, const Winner& b) {
  if (b.best.found && (!a.best.found || replaces_best(b.best.value, a.best.value))) return b;
  return a;
}

void expect_same(const Winner& got, const Winner& want, bool ordered, int cut) {
  ASSERT_EQ(got.best.found, want.best.found) << "cut " << cut;
  EXPECT_TRUE(same_bits(got.best.value, want.best.value)) << "cut " << cut;
  EXPECT_TRUE(same_bits(got.best.left_fit, want.best.left_fit)) << "cut " << cut;
  EXPECT_TRUE(same_bits(got.best.right_fit, want.best.right_fit)) << "cut " << cut;
  if (ordered)
    EXPECT_EQ(got.best.best_pos, want.best.best_pos) << "cut " << cut;
  else
    EXPECT_TRUE(same_bits(got.best.mask, want.best.mask)) << "cut " << cut;
  EXPECT_EQ(got.left, want.left) << "cut " << cut;
  EXPECT_EQ(got.right, want.right) << "cut " << cut;
}
}  // namespace

TEST(RangeScorers, OrderedStretchesAgreeWithTheWholeRange) {
  // Covariate 0 of the fixture: a grid of 200 values with long runs, 1,200 cases.
  Root r(mixed_data(1200, 3, 9));
  IMatrix sorted_y = imatrix(r.q + 1, r.n);
  FloatVec sorted_x = dvector(r.n);
  gather_sorted(r.ds.X[0], r.ds.y, r.q, r.rank[0], r.cases, r.n, sorted_y, sorted_x);
  int m = 0;
  IntVec b = distinct_x(sorted_x, r.n, m);
  const OrderedRuns runs{sorted_y, sorted_x, b, m};
  ScoreWork w = r.work();
  Winner whole(r.len);
  score_ordered_range(runs, r.q, r.node(), 1, m, nullptr, w, whole.best);
  ASSERT_TRUE(whole.best.found);
  int lo = 0, hi = 0;
  admitted_cuts(runs, r.n, kMinDaughterCases, lo, hi);
  EXPECT_GT(hi, lo);
  for (int cut = 2; cut < m; cut += 7) {
    Winner a(r.len), c(r.len);
    score_ordered_range(runs, r.q, r.node(), 1, cut, nullptr, w, a.best);
    // The second stretch starts from the record of the runs before its first cut's run.
    Record start = rvector(r.len);
    moveToLeft(start.data(), sorted_y, r.q, 0, b[cut - 1]);
    score_ordered_range(runs, r.q, r.node(), cut, m, start.data(), w, c.best);
    expect_same(combined(a, c), whole, true, cut);
  }
}

TEST(RangeScorers, NominalStretchesAgreeWithTheWholeWalk) {
  // Covariate 1: 9 categories, category 3 empty; 255 steps.
  Root r(mixed_data(1500, 3, 5));
  const int K = r.ds.catg[1];
  IntVec count = ivector(K);
  RecordMatrix record = rmatrix(K, r.len);
  category_records(r.ds.X[1], r.ds.y, r.q, K, r.cases, r.n, count, record);
  const CategoryRecords cats{count, record, K};
  const std::uint32_t end = walk_steps(K) + 1;
  ScoreWork w = r.work();
  Winner whole(r.len);
  score_nominal_range(cats, r.q, r.node(), 1, end, w, whole.best);
  ASSERT_TRUE(whole.best.found);
  for (std::uint32_t cut = 2; cut < end; cut += 11) {
    Winner a(r.len), c(r.len);
    score_nominal_range(cats, r.q, r.node(), 1, cut, w, a.best);
    score_nominal_range(cats, r.q, r.node(), cut, end, w, c.best);
    expect_same(combined(a, c), whole, false, static_cast<int>(cut));
  }
}
