// Growing: the eligibility tests, the split of a node into its daughters (case lists, sort
// orders, ranks), the breadth-first numbering, the capacity rule, ties between covariates
// and the final sign flip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "model/count_record.h"
#include "tree/grow.h"
#include "tree/sort_orders.h"
#include "tree_fixtures.h"

namespace {
IntVec iota_cases(int n) {
  IntVec c(n);
  for (int i = 0; i < n; i++) c[i] = i;
  return c;
}

struct Grown {
  TreeArrays T;
  std::string out;
};

// slack: node slots beyond the capacity, where a tree that broke the capacity rule would
// show instead of overrunning the arrays.
Grown grow(const DataSet& ds, int maxnodes, int slack = 0) {
  const int len = cov_len(ds.n_out);
  Grown g{make_tree_arrays(maxnodes + slack, len), {}};
  g.T.MAXNODES = maxnodes;
  FitScratch fs = make_fit_scratch(ds.n_out);
  SplitScratch sp = make_split_scratch(len);
  testing::internal::CaptureStdout();
  grow_large_tree(ds.X, ds.y, ds.n_obs, ds, g.T, sp, fs);
  g.out = testing::internal::GetCapturedStdout();
  return g;
}

float fit_of(const Count* counts, long n, int q) {
  FitScratch fs = make_fit_scratch(q);
  FloatVec theta = dvector(q + 1), means = dvector(q + 1);
  float norm = 0;
  return entropy(counts, n, theta.data(), means.data(), norm, fs);
}

// Checks every node of a grown tree against its cases, recomputed from the root by the
// stored splits: sizes, records, deviances and the daughters' partition of their parent.
void expect_consistent(const Grown& g, const DataSet& ds) {
  const TreeArrays& T = g.T;
  const int len = cov_len(ds.n_out);
  std::vector<IntVec> cases(T.n_nodes);
  cases[0] = iota_cases(ds.n_obs);
  for (int t = 0; t < T.n_nodes; t++) {
    ASSERT_EQ(static_cast<int>(cases[t].size()), T.node_size[t]) << "node " << t;
    IMatrix rows = imatrix(ds.n_out + 1, 0);
    for (int c : cases[t])
      for (int j = 0; j <= ds.n_out; j++) rows[j].push_back(ds.y[j][c]);
    Record r = rvector(len);
    find_covmat(rows, ds.n_out, 0, T.node_size[t], r.data());
    EXPECT_EQ(T.node_counts[t], r) << "node " << t;
    EXPECT_EQ(T.node_risk[t], -fit_of(r.data(), T.node_size[t], ds.n_out)) << "node " << t;
    const int L = T.left_daughter[t];
    if (L == 0) {
      EXPECT_EQ(T.split_var[t], 0) << "terminal node " << t;
      EXPECT_EQ(T.split_value[t], 0.0f) << "terminal node " << t;
      continue;
    }
    EXPECT_EQ(T.parent[L], t);
    EXPECT_EQ(T.parent[L + 1], t);
    const int e = T.split_var[t];
    for (int c : cases[t]) {
      bool left = ds.catg[e] >= 2 ? ((static_cast<int>(T.split_value[t]) >>
                                      static_cast<int>(ds.X[e][c])) & 1) != 0
                                  : ds.X[e][c] <= T.split_value[t];
      cases[left ? L : L + 1].push_back(c);
    }
  }
}
}  // namespace

TEST(CheckIfNeededSplit, TheFourTestsAndTheirLimits) {
  // Node t of a chain whose parent links give it depth `depth`; 61 cases unless stated.
  struct Row {
    std::string what;
    int size, depth;
    bool vary_outcome, vary_ordered, vary_nominal;
    int expect;
  } rows[] = {
      {"61 cases", 61, 0, true, true, false, 1},
      {"60 cases", 60, 0, true, true, false, 0},
      {"depth 20", 61, 20, true, true, false, 1},
      {"depth 21", 61, 21, true, true, false, 0},
      {"outcomes all equal", 200, 1, false, true, true, 0},
      {"covariates all constant", 200, 1, true, false, false, 0},
      {"only a nominal covariate varies", 200, 1, true, false, true, 1},
  };
  for (const Row& r : rows) {
    const int n = r.size + 5;
    std::vector<float> x0(n, 2.5f), x1(n, 1.0f);
    std::vector<int> y0(n, 1), y1(n, 0);
    // The node's cases are 5..n-1; cases 0..4 lie outside it and vary in everything.
    for (int c = 0; c < n; c++) {
      bool outside = c < 5;
      if (outside || (r.vary_ordered && c == n - 1)) x0[c] = 3.5f;
      if (outside || (r.vary_nominal && c == n - 2)) x1[c] = 2.0f;
      if (outside || (r.vary_outcome && c == n - 3)) y1[c] = 1;
    }
    DataSet ds = make_data({x0, x1}, IntVec{1, 3}, {y0, y1});
    IntVec cases(r.size);
    for (int k = 0; k < r.size; k++) cases[k] = 5 + k;
    IntVec parent(22);
    for (int t = 1; t < 22; t++) parent[t] = t - 1;
    EXPECT_EQ(check_if_needed_split(ds.X, ds.y, cases, r.size, r.depth, parent, ds), r.expect)
        << r.what;
  }
}

TEST(SplitViaBest, DaughtersGetTheirCasesOrdersAndRanks) {
  // Covariate 0 ordered with ties at the cut, covariate 1 nominal with categories 0..3 (3
  // standing for missing), covariate 2 ordered.
  const int n = 24;
  std::vector<float> x0(n), x1(n), x2(n);
  std::vector<int> y0(n), y1(n);
  for (int c = 0; c < n; c++) {
    x0[c] = static_cast<float>((c * 5) % 7);
    x1[c] = static_cast<float>((c / 2) % 4);
    x2[c] = static_cast<float>((c * 11) % 13) - 6.0f;
    y0[c] = c % 2;
    y1[c] = (c / 3) % 2;
  }
  DataSet ds = make_data({x0, x1, x2}, IntVec{1, 4, 1}, {y0, y1});
  struct Row {
    std::string what;
    int var;
    float value;
  } rows[] = {{"ordered, cut at a tied value", 0, 3.0f},
              {"nominal {0,2} left, missing right", 1, 5.0f},
              {"ordered, negative cut", 2, -1.0f}};
  for (const Row& r : rows) {
    TreeArrays T = make_tree_arrays(8, cov_len(2));
    GrowWork w;
    w.posi.resize(8);
    w.cases_in_t.resize(8);
    w.posi[0] = imatrix(3, n + 1);
    w.rank_in_node = imatrix(3, n + 1);
    map_distx(ds.X, ds.catg, 3, n, w.posi[0], w.rank_in_node);
    // Node 2 is a right daughter holding every other case, in a scrambled order.
    IntVec held;
    for (int c = n - 1; c >= 0; c -= 2) held.push_back(c);
    const int size = static_cast<int>(held.size());
    w.posi[2] = imatrix(3, size + 1);
    find_maps(w.posi[0], w.rank_in_node, n, held, size, w.posi[2], ds.catg, 3);
    w.cases_in_t[2] = held;
    T.n_nodes = 3;
    T.split_var[2] = r.var;
    T.split_value[2] = r.value;

    split_via_best(2, ds.X, w, size, T, ds);

    EXPECT_EQ(T.n_nodes, 5) << r.what;
    EXPECT_EQ(T.left_daughter[2], 3) << r.what;
    EXPECT_EQ(T.parent[3], 2) << r.what;
    EXPECT_EQ(T.parent[4], 2) << r.what;
    IntVec want_left, want_right;
    for (int c : held) {
      bool left = r.var == 1 ? x1[c] == 0 || x1[c] == 2 : ds.X[r.var][c] <= r.value;
      (left ? want_left : want_right).push_back(c);
    }
    ASSERT_FALSE(want_left.empty()) << r.what;
    ASSERT_FALSE(want_right.empty()) << r.what;
    EXPECT_EQ(w.cases_in_t[3], want_left) << r.what << ": the parent's list order";
    EXPECT_EQ(w.cases_in_t[4], want_right) << r.what;
    EXPECT_EQ(T.node_size[3], static_cast<int>(want_left.size())) << r.what;
    EXPECT_EQ(T.node_size[4], static_cast<int>(want_right.size())) << r.what;
    for (int d : {3, 4}) {
      const IntVec& dc = w.cases_in_t[d];
      for (int i : {0, 2}) {
        std::vector<int> want;  // the parent's row filtered to the daughter's cases
        for (int p = 0; p < size; p++)
          if (std::find(dc.begin(), dc.end(), w.posi[2][i][p]) != dc.end())
            want.push_back(w.posi[2][i][p]);
        std::vector<int> got(w.posi[d][i].begin(), w.posi[d][i].begin() + dc.size());
        EXPECT_EQ(got, want) << r.what << ": daughter " << d << " row " << i;
        for (std::size_t p = 0; p < got.size(); p++) {
          EXPECT_EQ(w.rank_in_node[i][got[p]], static_cast<int>(p));
          if (p > 0) {
            EXPECT_LE(ds.X[i][got[p - 1]], ds.X[i][got[p]]);
          }
        }
      }
    }
    for (int c : w.cases_in_t[3])
      if (r.var == 1) {
        EXPECT_NE(x1[c], 3.0f) << "a missing category went left";
      }
  }
}

namespace {
// Four runs of covariate values, each with its own outcome mix, that grow the tree
// 0 -> (1, 2), 1 -> (3, 4), 3 -> (5, 6). Covariate 0 is constant; 1 and 2 are equal.
DataSet seven_node_data() {
  DataSet one = grouped_data(
      {{1, {45, 6, 6, 4}}, {2, {6, 45, 4, 6}}, {3, {6, 4, 54, 6}}, {4, {4, 6, 6, 84}}}, 1);
  std::vector<float> x = one.X[0];
  std::vector<int> y0 = one.y[0], y1 = one.y[1];
  return make_data({std::vector<float>(x.size(), 7.0f), x, x}, IntVec{1, 1, 1}, {y0, y1});
}
}  // namespace

TEST(GrowLargeTree, BreadthFirstNumberingAndTiesToTheLowestCovariate) {
  DataSet ds = seven_node_data();
  Grown g = grow(ds, 200);
  const TreeArrays& T = g.T;
  EXPECT_EQ(g.out, "growing ...\n");
  ASSERT_EQ(T.n_nodes, 7);
  EXPECT_EQ(IntVec(T.left_daughter.begin(), T.left_daughter.begin() + 7),
            (IntVec{1, 3, 0, 5, 0, 0, 0}));
  EXPECT_EQ(IntVec(T.parent.begin() + 1, T.parent.begin() + 7), (IntVec{0, 0, 1, 1, 3, 3}));
  EXPECT_EQ(IntVec(T.node_size.begin(), T.node_size.begin() + 7),
            (IntVec{292, 192, 100, 122, 70, 61, 61}));
  // Covariates 1 and 2 find the same cuts; the lower-numbered one is used.
  for (int t : {0, 1, 3}) EXPECT_EQ(T.split_var[t], 1) << "node " << t;
  EXPECT_EQ(T.split_value[0], 3.0f);
  EXPECT_EQ(T.split_value[1], 2.0f);
  EXPECT_EQ(T.split_value[3], 1.0f);
  expect_consistent(g, ds);
  // Deviances: every split lowers the sum below the parent's.
  for (int t : {0, 1, 3})
    EXPECT_LT(T.node_risk[T.left_daughter[t]] + T.node_risk[T.left_daughter[t] + 1],
              T.node_risk[t]);
}

TEST(GrowLargeTree, CapacityLeavesTheLastSlotUnused) {
  // maxnodes: the capacity; nodes, left: the tree grown within it.
  struct Row {
    int maxnodes, nodes;
    IntVec left;
  } rows[] = {{4, 3, {1, 0, 0}}, {6, 5, {1, 3, 0, 0, 0}}, {8, 7, {1, 3, 0, 5, 0, 0, 0}}};
  DataSet ds = seven_node_data();
  for (const Row& r : rows) {
    Grown g = grow(ds, r.maxnodes, 2);
    ASSERT_EQ(g.T.n_nodes, r.nodes) << "MAXNODES " << r.maxnodes;
    EXPECT_EQ(IntVec(g.T.left_daughter.begin(), g.T.left_daughter.begin() + r.maxnodes), [&] {
      IntVec l = r.left;
      l.resize(r.maxnodes, 0);
      return l;
    }()) << "MAXNODES " << r.maxnodes;
    expect_consistent(g, ds);
  }
}

TEST(GrowLargeTree, RootAloneWhenNothingCanBeSplit) {
  struct Row {
    std::string what;
    DataSet ds;
  } rows[] = {
      {"121 cases", grouped_data({{1, {25, 12, 12, 12}}, {2, {12, 12, 11, 25}}}, 1)},
      {"covariates constant",
       grouped_data({{1, {25, 12, 12, 12}}, {1, {12, 12, 12, 25}}}, 1)},
      {"outcomes constant", grouped_data({{1, {0, 0, 0, 100}}, {2, {0, 0, 0, 100}}}, 1)},
  };
  for (Row& r : rows) {
    Grown g = grow(r.ds, 200);
    EXPECT_EQ(g.T.n_nodes, 1) << r.what;
    EXPECT_EQ(g.T.left_daughter[0], 0) << r.what;
    EXPECT_EQ(g.T.node_size[0], r.ds.n_obs) << r.what;
    expect_consistent(g, r.ds);
  }
  // A root fit of 0 becomes -0 by the sign flip; the tree table then shows -0.000000.
  EXPECT_TRUE(std::signbit(grow(rows[2].ds, 200).T.node_risk[0]));
}

TEST(GrowLargeTree, NominalSplitSendsMissingRight) {
  // Category 3 stands for missing and is alike to category 0; it must still go right.
  DataSet ds = grouped_data(
      {{0, {45, 6, 6, 4}}, {1, {6, 45, 4, 6}}, {2, {4, 6, 6, 84}}, {3, {45, 6, 6, 4}}}, 4);
  Grown g = grow(ds, 200);
  ASSERT_GT(g.T.n_nodes, 1);
  const int mask = static_cast<int>(g.T.split_value[0]);
  EXPECT_EQ(mask & 8, 0);
  EXPECT_EQ(g.T.split_value[0], static_cast<float>(mask));
  expect_consistent(g, ds);
}
