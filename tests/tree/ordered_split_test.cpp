// Runs of equal values and the best cut on an ordered covariate: the size rule, strict
// comparison, the split value as the largest left value, and the records of the winner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/count_record.h"
#include "base/fatal_error.h"
#include "tree/ordered_split.h"
#include "tree/sort_orders.h"
#include "tree_fixtures.h"

TEST(DistinctX, RunBoundaries) {
  struct Row {
    FloatVec v;
    int m;
    IntVec b;  // entries 0..m
  } rows[] = {
      {{}, 1, {0, 0}},
      {{5}, 1, {0, 1}},
      {{2, 2, 2}, 1, {0, 3}},
      {{1, 1, 2, 3, 3, 3}, 3, {0, 2, 3, 6}},
      {{-1, 0, 0.5f, 7}, 4, {0, 1, 2, 3, 4}},
  };
  for (const Row& r : rows) {
    int m = 0;
    IntVec b = distinct_x(r.v, static_cast<int>(r.v.size()), m);
    EXPECT_EQ(m, r.m);
    EXPECT_EQ(IntVec(b.begin(), b.begin() + m + 1), r.b);
  }
}

namespace {
// A node holding every case of ds, searched on covariate 0.
struct Node {
  DataSet ds;
  int n;
  IntVec cases;
  IMatrix posi, rank;
  Record counts;
  float own;
  FitScratch fs;
  SplitScratch sp;
  FloatVec theta, means;

  explicit Node(DataSet d) : ds(std::move(d)), n(ds.n_obs) {
    cases.resize(n);
    for (int c = 0; c < n; c++) cases[c] = c;
    posi = imatrix(1, n + 1);
    rank = imatrix(1, n + 1);
    map_distx(ds.X, ds.catg, 1, n, posi, rank);
    const int len = cov_len(ds.n_out);
    counts = rvector(len);
    find_covmat(ds.y, ds.n_out, 0, n, counts.data());
    fs = make_fit_scratch(ds.n_out);
    sp = make_split_scratch(len);
    theta = dvector(ds.n_out + 1);
    means = dvector(ds.n_out + 1);
    float norm = 0;
    own = entropy(counts.data(), n, theta.data(), means.data(), norm, fs);
    // Sentinels: a search that accepts nothing must leave the best records alone.
    for (int s = 0; s < len; s++) sp.cntl1[s] = sp.cntr1[s] = -5;
  }

  float search(float& left, float& right, float& value) {
    const NodeView node{ds.X, ds.y, rank, cases, n, counts.data(), own};
    SplitChoice out{value, left, right};
    float best = ord_best_split(node, 0, ds, sp, FitWork{theta.data(), means.data(), fs}, out);
    value = out.value;
    left = out.left_fit;
    right = out.right_fit;
    return best;
  }

  // The record and fit of the cases with x <= cut, and of the rest.
  Record part(float cut, bool left) const {
    IMatrix rows = imatrix(ds.n_out + 1, 0);
    for (int c = 0; c < n; c++)
      if ((ds.X[0][c] <= cut) == left)
        for (int t = 0; t <= ds.n_out; t++) rows[t].push_back(ds.y[t][c]);
    Record r = rvector(cov_len(ds.n_out));
    find_covmat(rows, ds.n_out, 0, static_cast<int>(rows[0].size()), r.data());
    return r;
  }
};
}  // namespace

TEST(OrdBestSplit, RejectedWhenNoBoundaryLeavesMoreThan60OnEachSide) {
  // Every node here differs in its outcomes across the boundaries, so only the size rule
  // can reject the cuts.
  struct Row {
    std::string what;
    std::vector<Group> groups;
  } rows[] = {
      {"121 cases, 61 and 60", {{1, {61, 0, 0, 0}}, {2, {0, 0, 0, 60}}}},
      {"121 cases, 60 and 61", {{1, {60, 0, 0, 0}}, {2, {0, 0, 0, 61}}}},
      {"200 cases, 150 and 50", {{1, {100, 50, 0, 0}}, {2, {0, 0, 10, 40}}}},
      {"one value", {{4, {30, 40, 50, 60}}}},
  };
  for (Row& r : rows) {
    Node node(grouped_data(r.groups, 1));
    float left = 1, right = 1, value = -1;
    EXPECT_EQ(node.search(left, right, value), node.own) << r.what;
    EXPECT_EQ(left, node.own) << r.what;
    EXPECT_EQ(right, node.own) << r.what;
    EXPECT_EQ(value, r.groups[0].x) << r.what << ": the node's smallest value";
    for (int s = 0; s < cov_len(2); s++) EXPECT_EQ(node.sp.cntl1[s], -5) << r.what;
  }
}

TEST(OrdBestSplit, WinnerGivesTheLargestLeftValueItsFitsAndRecords) {
  // split: the expected cut, the largest value on the left side.
  struct Row {
    std::string what;
    std::vector<Group> groups;
    float split;
  } rows[] = {
      {"122 cases in two runs of 61", {{1, {25, 12, 12, 12}}, {2.5f, {12, 12, 12, 25}}}, 1},
      {"values 1, 2, 3, cut between 2 and 3",
       {{1, {30, 15, 15, 10}}, {2, {28, 16, 14, 12}}, {3, {10, 15, 15, 45}}}, 2},
      // Runs 1 and 3 have the same outcomes, so both cuts score the same sum: the first
      // (the smaller split value) is kept.
      {"two cuts of equal value",
       {{1, {35, 15, 10, 10}}, {2, {10, 10, 15, 35}}, {3, {35, 15, 10, 10}}}, 1},
  };
  for (Row& r : rows) {
    Node node(grouped_data(r.groups, 1));
    float left = 0, right = 0, value = 0;
    float best = node.search(left, right, value);
    ASSERT_GT(best, node.own) << r.what;
    EXPECT_EQ(value, r.split) << r.what;
    Record rl = node.part(r.split, true);
    Record rr = node.part(r.split, false);
    EXPECT_EQ(node.sp.cntl1, rl) << r.what;
    EXPECT_EQ(node.sp.cntr1, rr) << r.what;
    // Fits of the daughters' own records, the same computation the search made.
    long nl = 0;
    for (int c = 0; c < node.n; c++) nl += node.ds.X[0][c] <= r.split;
    float fl = 0, fr = 0;
    float sum = entropy1(rl.data(), fl, nl, rr.data(), fr, node.n - nl, node.theta.data(),
                         node.means.data(), node.fs);
    EXPECT_EQ(best, sum) << r.what;
    EXPECT_EQ(left, fl) << r.what;
    EXPECT_EQ(right, fr) << r.what;
  }
}

TEST(OrdBestSplit, EqualValuesAreNeverSeparated) {
  // The best balance would cut inside the 100 cases at 2; the only admitted cut is between
  // the runs, at 2 (61 + 100 left, 61 right) or at 1 (61 left, 161 right).
  Node node(grouped_data({{1, {25, 12, 12, 12}}, {2, {20, 30, 30, 20}}, {3, {12, 12, 12, 25}}}, 1));
  float left = 0, right = 0, value = 0;
  ASSERT_GT(node.search(left, right, value), node.own);
  EXPECT_TRUE(value == 1.0f || value == 2.0f);
  long nl = 0;
  for (int c = 0; c < node.n; c++) nl += node.ds.X[0][c] <= value;
  EXPECT_TRUE(nl == 61 || nl == 161);
}

TEST(OrdBestSplit, RankOutsideTheNodeStopsTheRun) {
  Node node(grouped_data({{1, {61, 0, 0, 0}}, {2, {0, 0, 0, 61}}}, 1));
  node.rank[0][node.cases[5]] = node.n;
  float left = 0, right = 0, value = 0;
  testing::internal::CaptureStdout();
  try {
    node.search(left, right, value);
    ADD_FAILURE() << "no stop";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.status, 1);
    EXPECT_NE(e.message.find("rank out of bound in ord_best_split()"), std::string::npos);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "rank 122 out of bound\n");
}
