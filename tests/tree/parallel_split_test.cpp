// The node search with its candidates on several threads against the sequential search: whole
// trees grown both ways must agree in every node array, bit for bit, for several thread counts
// and node sizes (stretches of one candidate up to many per covariate), and a stop inside a
// candidate fit must surface as in the sequential search.
#include <gtest/gtest.h>

#include <cstring>

#include <random>

#include "model/count_record.h"
#include "model/fit_bound.h"
#include "base/fatal_error.h"
#include "base/output.h"
#include "tree/bounded_search.h"
#include "tree/grow.h"
#include "tree/parallel_split.h"
#include "tree_fixtures.h"

namespace {

// This thread's lines go to `out` while it lives, also when a stop unwinds.
struct HeldLines {
  std::string* previous;
  explicit HeldLines(std::string* out) : previous(capture_output(out)) {}
  ~HeldLines() { capture_output(previous); }
};

struct Grown {
  TreeArrays T;
  std::string out;
};

// Grows the tree of ds on `threads` threads (1: the sequential search), in at most `maxnodes`
// nodes, with the bounded search when `bounded`.
Grown grow(const DataSet& ds, int threads, int maxnodes = 200, bool bounded = false) {
  const int len = cov_len(ds.n_out);
  Grown g;
  g.T = make_tree_arrays(maxnodes, len);
  SplitScratch sp = make_split_scratch(len);
  FitScratch fs = make_fit_scratch(ds.n_out);
  ThreadPool pool(threads);
  SearchThreads st = make_search_threads(pool, ds.n_out);
  ParallelSearch ps = make_parallel_search(st, 0, ds.n_meas);
  if (threads > 1) sp.parallel = &ps;
  const BoundTable table = make_bound_table(bounded ? ds.n_obs : 0);
  BoundedSearch bs;
  bs.table = &table;
  if (bounded) {
    st.bound_table = &table;
    sp.bounded = &bs;
  }
  HeldLines held(&g.out);
  grow_large_tree(ds.X, ds.y, ds.n_obs, ds, g.T, sp, fs);
  return g;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expect_same_tree(const TreeArrays& a, const TreeArrays& b, const std::string& what) {
  ASSERT_EQ(a.n_nodes, b.n_nodes) << what;
  for (int t = 0; t < a.n_nodes; t++) {
    EXPECT_EQ(a.split_var[t], b.split_var[t]) << what << ", node " << t;
    EXPECT_TRUE(same_bits(a.split_value[t], b.split_value[t])) << what << ", node " << t;
    EXPECT_TRUE(same_bits(a.node_risk[t], b.node_risk[t])) << what << ", node " << t;
    EXPECT_EQ(a.left_daughter[t], b.left_daughter[t]) << what << ", node " << t;
    EXPECT_EQ(a.node_size[t], b.node_size[t]) << what << ", node " << t;
    EXPECT_EQ(a.node_counts[t], b.node_counts[t]) << what << ", node " << t;
    if (t > 0) {
      EXPECT_EQ(a.parent[t], b.parent[t]) << what << ", node " << t;
    }
  }
}

}  // namespace

TEST(ParallelSplit, TreesAgreeWithTheSequentialSearch) {
  struct Case {
    int n, q;
    unsigned seed;
  } cases[] = {{3000, 3, 1}, {700, 2, 2}, {1600, 4, 3}};
  for (const Case& c : cases) {
    DataSet ds = mixed_data(c.n, c.q, c.seed);
    Grown one = grow(ds, 1);
    EXPECT_GT(one.T.n_nodes, 3) << "the data should grow a tree";
    for (int threads : {2, 3, 7}) {
      std::string what = "n " + std::to_string(c.n) + ", threads " + std::to_string(threads);
      Grown many = grow(ds, threads);
      expect_same_tree(one.T, many.T, what);
      EXPECT_EQ(many.out, one.out) << what;
    }
  }
}

TEST(ParallelSplit, OnlyLargeNodesGoToThePool) {
  ThreadPool pool(3);
  SearchThreads st = make_search_threads(pool, 2);
  ParallelSearch ps = make_parallel_search(st, 0, 1);
  SplitScratch sp = make_split_scratch(cov_len(2));
  EXPECT_FALSE(search_in_parallel(sp, 100000));
  sp.parallel = &ps;
  EXPECT_TRUE(search_in_parallel(sp, 5000));
  EXPECT_FALSE(search_in_parallel(sp, 100));
  ThreadPool alone(1);
  SearchThreads st1 = make_search_threads(alone, 2);
  ParallelSearch ps1 = make_parallel_search(st1, 0, 1);
  sp.parallel = &ps1;
  EXPECT_FALSE(search_in_parallel(sp, 5000));
}

TEST(ParallelSplit, ACategoryOutsideTheCountStopsAsTheSequentialSearch) {
  // Covariate 1 claims 9 categories; a value of 9 is found while its records are built.
  DataSet ds = mixed_data(1200, 2, 5);
  ds.X[1][17] = 9.0f;
  for (int threads : {1, 4}) {
    try {
      grow(ds, threads);
      ADD_FAILURE() << "threads " << threads;
    } catch (const FatalError& e) {
      EXPECT_EQ(e.status, 1);
      EXPECT_NE(e.message.find("category out of range in catg_best_split()"), std::string::npos);
    }
  }
}

// Very wide data: the root's covariates are searched in batches (their buffers do not all fit
// the per-thread allowance), in order, with ties between equal columns in different batches
// going to the lower covariate as in one scan.
TEST(ParallelSplit, WideDataIsSearchedInBatchesInOrder) {
  const DataSet narrow = mixed_data(140, 2, 7);
  std::vector<std::vector<float>> x;
  std::vector<int> codes;
  // Ordered columns, mostly constant; the best (a copy of column 2) at 1,490 and 1,550, both
  // past the first batch on two threads, a weaker one (column 0) at 10 and 700.
  for (int j = 0; j < 1600; j++) {
    if (j == 1490 || j == 1550)
      x.push_back(narrow.X[2]);
    else if (j == 10 || j == 700)
      x.push_back(narrow.X[0]);
    else
      x.push_back(std::vector<float>(narrow.X[0].size(), 1.0f));
    codes.push_back(1);
  }
  std::vector<std::vector<int>> y;
  for (int t = 0; t < narrow.n_out; t++) y.push_back(narrow.y[t]);
  DataSet ds = make_data(x, codes, y);
  Grown one = grow(ds, 1);
  ASSERT_GT(one.T.n_nodes, 1);
  EXPECT_EQ(one.T.split_var[0], 1490);
  for (int threads : {2, 3}) {
    Grown many = grow(ds, threads);
    expect_same_tree(one.T, many.T, "1,600 covariates, threads " + std::to_string(threads));
    EXPECT_EQ(many.out, one.out);
  }
}

// Nodes of 32,768 cases and more gather each covariate in parts of the case list and sum their
// stretches' starting records in parts; daughters of 8,192 and more get their orders one
// covariate per task. A continuous covariate of thousands of values (bounded) beside one of
// six levels (scored in full) and a nominal one, both searches.
TEST(ParallelSplit, LargeNodesMoveTheirDataInParts) {
  const int n = 70000;
  std::mt19937 gen(11);
  std::vector<std::vector<float>> x(3, std::vector<float>(n));
  std::vector<std::vector<int>> y(2, std::vector<int>(n));
  for (int c = 0; c < n; c++) {
    x[0][c] = static_cast<float>(gen() % 5000) * 0.002f;
    x[1][c] = static_cast<float>(1 + gen() % 6);
    x[2][c] = static_cast<float>(gen() % 5);
    const double p = (x[0][c] < 4.0f ? 0.3 : 0.6) + (x[2][c] == 1 ? 0.2 : 0.0);
    y[0][c] = static_cast<double>(gen()) / 4294967296.0 < p ? 1 : 0;
    y[1][c] = static_cast<double>(gen()) / 4294967296.0 < p - 0.1 * x[1][c] / 6 ? 1 : 0;
  }
  const DataSet ds = make_data(x, {1, 1, 5}, y);
  for (bool bounded : {false, true}) {
    Grown one = grow(ds, 1, 8, bounded);
    ASSERT_EQ(one.T.n_nodes, 7) << "the root and its daughters should split";
    for (int threads : {2, 7}) {
      const std::string what = std::string(bounded ? "bounded" : "exhaustive") + ", threads " +
                               std::to_string(threads);
      Grown many = grow(ds, threads, 8, bounded);
      expect_same_tree(one.T, many.T, what);
      EXPECT_EQ(many.out, one.out) << what;
      EXPECT_EQ(many.T.search.fits_scored, one.T.search.fits_scored) << what;
      EXPECT_EQ(many.T.search.fits_skipped, one.T.search.fits_skipped) << what;
    }
  }
}
