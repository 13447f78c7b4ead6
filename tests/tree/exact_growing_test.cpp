// Trees and the exact fit: on every node of grown trees the exact value is at least the growing
// fit's and at most the node's saturated bound, and its kept outcomes' fitted probabilities are
// their rates; a tree grown with the exact fit holds the exact values, and its bounded search
// (no guard) grows the tree the exhaustive one grows.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model/count_record.h"
#include "model/exact_fit.h"
#include "model/fit_bound.h"
#include "tree/bounded_search.h"
#include "tree/grow.h"
#include "tree_fixtures.h"

namespace {

TreeArrays grow(const DataSet& ds, bool exact, bool bounded) {
  const int len = cov_len(ds.n_out);
  TreeArrays T = make_tree_arrays(200, len);
  FitScratch fs = make_fit_scratch(ds.n_out);
  fs.exact = exact;
  SplitScratch sp = make_split_scratch(len);
  BoundTable table = make_bound_table(ds.n_obs);
  table.exact_fit = exact;
  BoundedSearch search;
  search.table = &table;
  if (bounded) sp.bounded = &search;
  testing::internal::CaptureStdout();
  grow_large_tree(ds.X, ds.y, ds.n_obs, ds, T, sp, fs);
  testing::internal::GetCapturedStdout();
  return T;
}

// The pattern counts of a node's cases, from the tree's splits.
std::vector<std::vector<Count>> node_patterns(const TreeArrays& T, const DataSet& ds) {
  const int q = ds.n_out;
  std::vector<std::vector<int>> cases(static_cast<std::size_t>(T.n_nodes));
  for (int c = 0; c < ds.n_obs; ++c) cases[0].push_back(c);
  std::vector<std::vector<Count>> patterns(static_cast<std::size_t>(T.n_nodes), std::vector<Count>(1u << q, 0));
  for (int t = 0; t < T.n_nodes; ++t) {
    for (int c : cases[t]) {
      int p = 0;
      for (int j = 0; j < q; ++j) p |= ds.y[j][c] << j;
      patterns[t][p]++;
    }
    const int L = T.left_daughter[t];
    if (L == 0) continue;
    const int e = T.split_var[t];
    for (int c : cases[t]) {
      const bool left = ds.catg[e] >= 2
                            ? ((static_cast<int>(T.split_value[t]) >> static_cast<int>(ds.X[e][c])) & 1) != 0
                            : ds.X[e][c] <= T.split_value[t];
      cases[left ? L : L + 1].push_back(c);
    }
  }
  return patterns;
}

struct Data {
  int n, q;
  unsigned seed;
};

class ExactOnTrees : public ::testing::TestWithParam<Data> {};

TEST_P(ExactOnTrees, EveryNodeBetweenTheGrowingFitAndItsBound) {
  const Data d = GetParam();
  const DataSet ds = mixed_data(d.n, d.q, d.seed);
  const int q = ds.n_out;
  const BoundTable table = make_bound_table(ds.n_obs);
  for (bool exact : {false, true}) {
    const TreeArrays T = grow(ds, exact, true);
    const auto patterns = node_patterns(T, ds);
    for (int t = 0; t < T.n_nodes; ++t) {
      const Count* counts = T.node_counts[t].data();
      const long n = T.node_size[t];
      const ExactFit f = exact_fit(counts, n, q);
      FitScratch fs = make_fit_scratch(q);
      FloatVec theta = dvector(q + 1), means = dvector(q + 1);
      float norm = 0;
      const float grown = entropy(counts, n, theta.data(), means.data(), norm, fs);
      EXPECT_TRUE(f.converged) << "node " << t;
      // Float rounding of the growing fit's value, not a better maximum.
      EXPECT_GE(f.value, static_cast<double>(grown) - 2e-6 * (std::fabs(grown) + 1)) << "node " << t;
      const FitBound b = fit_bound(patterns[t].data(), q, n, table);
      EXPECT_LE(f.value, b.value + 1e-9 * (std::fabs(b.value) + 1)) << "node " << t;
      for (int j = 0; j < q; ++j)
        EXPECT_NEAR(f.probability[j], static_cast<double>(counts[j]) / static_cast<double>(n), 1e-9)
            << "node " << t << " outcome " << j;
      if (exact) EXPECT_EQ(T.node_risk[t], -static_cast<float>(f.value)) << "node " << t;
    }
  }
}

TEST_P(ExactOnTrees, BoundedSearchGrowsTheExhaustiveTree) {
  const Data d = GetParam();
  const DataSet ds = mixed_data(d.n, d.q, d.seed);
  const TreeArrays a = grow(ds, true, true), b = grow(ds, true, false);
  ASSERT_EQ(a.n_nodes, b.n_nodes);
  for (int t = 0; t < a.n_nodes; ++t) {
    EXPECT_EQ(a.split_var[t], b.split_var[t]) << "node " << t;
    EXPECT_EQ(a.split_value[t], b.split_value[t]) << "node " << t;
    EXPECT_EQ(a.node_risk[t], b.node_risk[t]) << "node " << t;
  }
  EXPECT_LT(a.search.fits_scored, b.search.fits_scored);
}

INSTANTIATE_TEST_SUITE_P(Sets, ExactOnTrees,
                         ::testing::Values(Data{900, 2, 3u}, Data{1200, 3, 11u}, Data{800, 5, 5u}),
                         [](const auto& info) {
                           return "n" + std::to_string(info.param.n) + "_q" + std::to_string(info.param.q);
                         });

}  // namespace
