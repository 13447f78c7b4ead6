// The split searches and the growing of a whole tree on generated data: a node is the root of
// a generated data set of 1,000 to 20,000 cases, searched on one continuous, ordinal or nominal
// covariate, as every node of every tree of a run is. Measures only; nothing here is a test.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>
#include <set>

#include "bench_data.h"
#include "model/count_record.h"
#include "model/node_fit.h"
#include "base/fatal_error.h"
#include "base/thread_pool.h"
#include "tree/grow.h"
#include "tree/nominal_split.h"
#include "tree/ordered_split.h"
#include "tree/sort_orders.h"
#include "tree/split_bound.h"
#include "tree/tree_store.h"

namespace {

enum class Kind { continuous, ordinal, nominal };

int distinct_values(const FloatVec& col, int n) {
  return static_cast<int>(std::set<float>(col.begin(), col.begin() + n).size());
}

// The first covariate of the kind: continuous values have thousands of distinct values, ordinal
// ones their 5 levels (a missing code adds one), companion columns of missing entries only 2.
int pick_covariate(const DataSet& ds, Kind kind) {
  for (int e = 0; e < ds.n_meas; e++) {
    if (kind == Kind::nominal) {
      if (ds.catg[e] >= 2) return e;
      continue;
    }
    if (ds.catg[e] != 1) continue;
    const int d = distinct_values(ds.X[e], ds.n_obs);
    if (kind == Kind::continuous ? d > 100 : (d >= 4 && d <= 10)) return e;
  }
  nrerror("bench data lack a covariate of the kind searched");
}

// The root of a data set as a node to be searched: its case list, ranks, record and own fit.
struct RootNode {
  DataSet ds;
  int q = 0;
  IntVec cases;
  IMatrix posi, rank_in_node;
  Record counts;
  float own = 0.0f;
  FitScratch fs;
  SplitScratch sp;
  FloatVec theta, means;
};

RootNode root_node(const BenchShape& shape) {
  RootNode r;
  r.ds = generated_data(shape);
  const int n = r.ds.n_obs;
  r.q = r.ds.n_out;
  r.cases = ivector(n);
  std::iota(r.cases.begin(), r.cases.end(), 0);
  r.posi = imatrix(r.ds.n_meas, n + 1L);
  r.rank_in_node = imatrix(r.ds.n_meas, n + 1L);
  map_distx(r.ds.X, r.ds.catg, r.ds.n_meas, n, r.posi, r.rank_in_node);
  r.counts = rvector(cov_len(r.q));
  find_covmat(r.ds.y, r.q, 0, n, r.counts.data());
  r.fs = make_fit_scratch(r.q);
  r.sp = make_split_scratch(cov_len(r.q));
  r.theta = dvector(r.q + 1);
  r.means = dvector(r.q + 1);
  float norm = 0.0f;
  r.own = entropy(r.counts.data(), n, r.theta.data(), r.means.data(), norm, r.fs);
  return r;
}

// Args: q, cases, kind (0 continuous, 1 ordinal).
void BM_OrdBestSplit(benchmark::State& state) {
  BenchShape shape;
  shape.outcomes = static_cast<int>(state.range(0));
  shape.cases = state.range(1);
  const Kind kind = state.range(2) == 0 ? Kind::continuous : Kind::ordinal;
  RootNode r = root_node(shape);
  const int e = pick_covariate(r.ds, kind);
  const int n = r.ds.n_obs;
  for (auto _ : state) {
    const NodeView node{r.ds.X, r.ds.y, r.rank_in_node, r.cases, n, r.counts.data(), r.own};
    SplitChoice out;
    float h = ord_best_split(node, e, r.ds, r.sp, FitWork{r.theta.data(), r.means.data(), r.fs},
                             out);
    benchmark::DoNotOptimize(h);
  }
  state.SetLabel(std::string(kind == Kind::continuous ? "continuous" : "ordinal") + ", " +
                 std::to_string(distinct_values(r.ds.X[e], n)) + " values");
  state.counters["cases/s"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_OrdBestSplit)
    ->ArgNames({"q", "n", "ordinal"})
    ->ArgsProduct({{3, 4}, {1000, 5000, 20000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// Args: q, categories K, cases.
void BM_CatgBestSplit(benchmark::State& state) {
  BenchShape shape;
  shape.outcomes = static_cast<int>(state.range(0));
  shape.categories = static_cast<int>(state.range(1));
  shape.missing = 0.0;  // a missing entry would add a category
  shape.cases = state.range(2);
  RootNode r = root_node(shape);
  const int e = pick_covariate(r.ds, Kind::nominal);
  const int n = r.ds.n_obs;
  for (auto _ : state) {
    const NodeView node{r.ds.X, r.ds.y, r.rank_in_node, r.cases, n, r.counts.data(), r.own};
    SplitChoice out;
    float h = catg_best_split(node, e, r.ds, r.sp, FitWork{r.theta.data(), r.means.data(), r.fs},
                              out);
    benchmark::DoNotOptimize(h);
  }
  state.SetLabel("K = " + std::to_string(r.ds.catg[e]));
  state.counters["cases/s"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CatgBestSplit)
    ->ArgNames({"q", "K", "n"})
    ->ArgsProduct({{3, 4}, {4, 6, 8}, {1000, 20000}})
    ->Unit(benchmark::kMillisecond);

// The first pass of the bounded search over a continuous covariate at the root: the guard
// and the saturated bounds of every admitted cut (args: q, cases).
void BM_ScanOrderedBounds(benchmark::State& state) {
  BenchShape shape;
  shape.outcomes = static_cast<int>(state.range(0));
  shape.cases = state.range(1);
  RootNode r = root_node(shape);
  const int e = pick_covariate(r.ds, Kind::continuous);
  const int n = r.ds.n_obs, q = r.q;
  IMatrix sorted_y = imatrix(q + 1, n + 1L);
  FloatVec sorted_x = dvector(n + 1L);
  IntVec b = ivector(n + 2L);
  int m = 0, lo = 0, hi = 0;
  gather_sorted(r.ds.X[e], r.ds.y, q, r.rank_in_node[e], r.cases, n, sorted_y, sorted_x);
  distinct_x_into(sorted_x, n, m, b);
  admitted_cuts(OrderedRuns{sorted_y, sorted_x, b, m}, n, kMinDaughterCases, lo, hi);
  const BoundTable table = make_bound_table(n);
  std::vector<double> bounds;
  for (auto _ : state) {
    ProbeChoice p = scan_ordered_bounds(sorted_y, q, b, m, lo, hi, n, kMinDaughterCases, table, 0.0f, nullptr, &bounds);
    benchmark::DoNotOptimize(p.bound);
  }
  state.counters["cut"] = benchmark::Counter(static_cast<double>(hi - lo + 1),
                                             benchmark::Counter::kIsIterationInvariantRate |
                                                 benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScanOrderedBounds)
    ->ArgNames({"q", "n"})
    ->ArgsProduct({{3, 4}, {2000, 20000}})
    ->Unit(benchmark::kMicrosecond);

// The large tree of the end-to-end benchmark's 20,000-case data set (args: q, cases).
void BM_GrowLargeTree(benchmark::State& state) {
  BenchShape shape;
  shape.outcomes = static_cast<int>(state.range(0));
  shape.cases = state.range(1);
  const DataSet ds = generated_data(shape);
  const int len = cov_len(ds.n_out);
  const int maxnodes = static_cast<int>(std::min(2L * ds.n_obs, 200L));
  TreeArrays T = make_tree_arrays(maxnodes, len);
  SplitScratch sp = make_split_scratch(len);
  FitScratch fs = make_fit_scratch(ds.n_out);
  {
    QuietStdout quiet;  // "growing ..." once per tree
    for (auto _ : state) {
      grow_large_tree(ds.X, ds.y, ds.n_obs, ds, T, sp, fs);
      benchmark::DoNotOptimize(T.n_nodes);
    }
  }
  state.SetLabel(std::to_string(T.n_nodes) + " nodes");
  state.counters["cases/s"] = benchmark::Counter(static_cast<double>(ds.n_obs),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_GrowLargeTree)
    ->ArgNames({"q", "n"})
    ->ArgsProduct({{3, 4}, {20000}})
    ->Unit(benchmark::kMillisecond);


// The root orders of a fold tree (the learning cases of fold 0 of 5 in a shuffled order):
// sorted afresh (arg 0) or kept from the data set's order (arg 1). Args: cases, way.
void BM_FoldRootOrders(benchmark::State& state) {
  BenchShape shape;
  shape.cases = state.range(0);
  const bool from_order = state.range(1) == 1;
  const DataSet ds = generated_data(shape);
  const int n = ds.n_obs;
  const int n_learn = n - n / 5;
  IntVec perm(n);
  std::iota(perm.begin(), perm.end(), 0);
  for (int k = 0; k < n; k++) std::swap(perm[k], perm[(k * 7919L + 13) % n]);
  IntVec position(n, -1);
  FMatrix X1 = matrix(ds.n_meas, n_learn);
  for (int j = 0; j < n_learn; j++) {
    const int c = perm[n / 5 + j];
    position[c] = j;
    for (int e = 0; e < ds.n_meas; e++) X1[e][j] = ds.X[e][c];
  }
  const IMatrix full = full_data_order(ds.X, ds.catg, ds.n_meas, n);
  IMatrix posi = imatrix(ds.n_meas, n_learn + 1L);
  IMatrix rank = imatrix(ds.n_meas, n_learn + 1L);
  for (auto _ : state) {
    if (from_order)
      map_part_root(PartOrder{full, position}, ds.catg, ds.n_meas, n_learn, posi, rank);
    else
      map_distx(X1, ds.catg, ds.n_meas, n_learn, posi, rank);
    benchmark::DoNotOptimize(posi.rows.data());
  }
  state.SetLabel(from_order ? "from the data set's order" : "heapsort");
}
BENCHMARK(BM_FoldRootOrders)
    ->ArgNames({"n", "kept"})
    ->ArgsProduct({{20000, 50000, 200000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The daughters' orders of a root split at the median of its first ordered covariate: the
// two filterings of find_maps, against split_maps from the cases' sides on one thread and one
// covariate per task. Args: cases, way (0 find_maps, 1 split_maps, 2 split_maps on 15 threads).
void BM_DaughterOrders(benchmark::State& state) {
  BenchShape shape;
  shape.cases = static_cast<int>(state.range(0));
  const int way = static_cast<int>(state.range(1));
  RootNode r = root_node(shape);
  const int n = r.ds.n_obs;
  int e = 0;
  while (r.ds.catg[e] != 1) e++;
  const int nl = n / 2;
  IntVec left = ivector(nl), right = ivector(n - nl);
  std::vector<unsigned char> side(static_cast<std::size_t>(n), 0);
  for (int p = 0; p < n; p++) side[static_cast<std::size_t>(r.posi[e][p])] = p < nl ? 1 : 0;
  int l = 0, k = 0;
  for (int c = 0; c < n; c++) (side[static_cast<std::size_t>(c)] ? left[l++] : right[k++]) = c;
  IMatrix pl = imatrix(r.ds.n_meas, nl + 1L), pr = imatrix(r.ds.n_meas, n - nl + 1L);
  ThreadPool pool(way == 2 ? 15 : 1);
  const OrderThreads threads{way == 2 ? &pool : nullptr, 0, false};
  for (auto _ : state) {
    state.PauseTiming();
    IMatrix rank = r.rank_in_node;  // rewritten by every way
    state.ResumeTiming();
    if (way == 0) {
      find_maps(r.posi, rank, n, left, nl, pl, r.ds.catg, r.ds.n_meas);
      find_maps(r.posi, rank, n, right, n - nl, pr, r.ds.catg, r.ds.n_meas);
    } else {
      split_maps(r.posi, rank, n, side, pl, nl, pr, n - nl, r.ds.catg, r.ds.n_meas, threads);
    }
    benchmark::DoNotOptimize(pl.rows.data());
  }
  state.SetLabel(way == 0 ? "find_maps" : way == 1 ? "split_maps" : "split_maps, 15 threads");
}
BENCHMARK(BM_DaughterOrders)
    ->ArgNames({"n", "way"})
    ->ArgsProduct({{20000, 200000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);
}  // namespace
