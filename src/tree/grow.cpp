// The growing driver: nodes are processed in number order and split in place, so daughters
// are numbered breadth-first, two at a time; each node's case list and sort orders live only
// from its creation until it has been processed.
#include "tree/grow.h"

#include <new>
#include <stdexcept>

#include "model/count_record.h"
#include "base/fatal_error.h"
#include "base/output.h"
#include "tree/bounded_search.h"
#include "tree/nominal_split.h"
#include "tree/ordered_split.h"
#include "tree/parallel_split.h"
#include "tree/sort_orders.h"

namespace {
// Below this many cases a node's orders are made on the growing thread: a covariate's row
// then takes a few microseconds, about what handing it out costs.
constexpr int kThreadedOrderCases = 8192;

template <class T>
std::vector<T> node_table(int maxnodes, const char* message) {
  try {
    return std::vector<T>(static_cast<std::size_t>(maxnodes));
  } catch (const std::bad_alloc&) {
    memory_error(message, static_cast<double>(maxnodes) * sizeof(T));
  } catch (const std::length_error&) {
    memory_error(message, static_cast<double>(maxnodes) * sizeof(T));
  }
}

template <class T>
void release(T& v) {
  T().swap(v);
}
}  // namespace

void grow_large_tree(const FMatrix& X, const IMatrix& y, int n, const DataSet& ds, TreeArrays& T,
                     SplitScratch& sp, FitScratch& fs, const PartOrder* part) {
  print_out("growing ...\n");
  T.search = SearchCounts{};
  sp.counts = &T.search;
  GrowWork w;
  w.theta = dvector(ds.n_out + 1);
  w.means = dvector(ds.n_out + 1);
  T.node_risk[0] = initialize_tree(y, n, ds.n_out, T, w.theta.data(), w.means.data(), fs);

  w.posi = node_table<IMatrix>(T.MAXNODES, "error in allocate posi");
  w.posi[0] = imatrix(ds.n_meas, static_cast<long>(n) + 1);
  w.rank_in_node = imatrix(ds.n_meas, static_cast<long>(n) + 1);
  w.cases_in_t = node_table<IntVec>(T.MAXNODES, "error in allocate cases_in_t");
  w.cases_in_t[0] = ivector(n);

  w.goes_left.assign(static_cast<std::size_t>(n), 0);

  const OrderThreads threads = order_threads(sp, n);
  if (part != nullptr)
    map_part_root(*part, ds.catg, ds.n_meas, n, w.posi[0], w.rank_in_node, threads);
  else
    map_distx(X, ds.catg, ds.n_meas, n, w.posi[0], w.rank_in_node, threads);

  for (int c = 0; c < n; c++) w.cases_in_t[0][c] = c;
  T.node_size[0] = n;
  T.n_nodes = 1;

  // n_nodes grows while the loop runs: daughters are processed after all earlier nodes.
  for (int t = 0; t < T.n_nodes; t++) {
    check_cancelled(T.cancel);
    split_a_node(t, X, y, ds, w, T, sp, fs);
    if (T.progress) {
      T.progress->nodes.store(T.n_nodes, std::memory_order_relaxed);
      if (T.progress->on_step) T.progress->on_step(*T.progress);
    }
    release(w.cases_in_t[t]);
    release(w.posi[t].rows);
  }

  // From fits to deviances: the sign bit is flipped, so a fit of 0 becomes -0.
  for (int t = 0; t < T.n_nodes; t++) T.node_risk[t] = -T.node_risk[t];
}

float initialize_tree(const IMatrix& y, int n, int q, TreeArrays& T, float* theta, float* means,
                      FitScratch& fs) {
  for (int t = 0; t < T.MAXNODES; t++) {
    T.left_daughter[t] = 0;
    T.split_var[t] = 0;
    T.split_value[t] = 0;
  }
  Count* root = T.node_counts[0].data();
  find_covmat(y, q, 0, n, root);
  float norm = 0;
  return entropy(root, n, theta, means, norm, fs);
}

void split_a_node(int t, const FMatrix& X, const IMatrix& y, const DataSet& ds, GrowWork& w,
                  TreeArrays& T, SplitScratch& sp, FitScratch& fs) {
  const int size = T.node_size[t];
  bool split = false;
  // A split needs two free slots; n_nodes is odd and MAXNODES even, so the last slot stays
  // unused.
  if (T.n_nodes < T.MAXNODES - 1 &&
      check_if_needed_split(X, y, w.cases_in_t[t], size, t, T.parent, ds) != 0) {
    const NodeView node{X, y, w.rank_in_node, w.cases_in_t[t], size, T.node_counts[t].data(),
                        T.node_risk[t], ds.min_daughter};
    float best = find_best_split(node, t, T, ds, sp, FitWork{w.theta.data(), w.means.data(), fs});
    split = best > T.node_risk[t];
  }
  if (split)
    split_via_best(t, X, w, size, T, ds, order_threads(sp, size));
  else
    T.left_daughter[t] = 0;
}

int check_if_needed_split(const FMatrix& X, const IMatrix& y, const IntVec& cases, int size, int t,
                          const IntVec& parent, const DataSet& ds) {
  if (size < ds.min_daughter) return 0;

  int depth = 0;
  for (int u = t; u != 0; u = parent[u]) depth++;
  if (depth > kMaxSplitDepth) return 0;

  const int first = cases[0];
  bool outcome_varies = false;
  for (int j = 0; j < ds.n_out && !outcome_varies; j++)
    for (int k = 1; k < size; k++)
      if (y[j][cases[k]] != y[j][first]) {
        outcome_varies = true;
        break;
      }
  if (!outcome_varies) return 0;

  // Every covariate column counts here, ordered or nominal, compared as floats.
  bool covariate_varies = false;
  for (int i = 0; i < ds.n_meas && !covariate_varies; i++)
    for (int k = 1; k < size; k++)
      if (X[i][cases[k]] != X[i][first]) {
        covariate_varies = true;
        break;
      }
  return covariate_varies ? 1 : 0;
}

float find_best_split(const NodeView& node, int t, TreeArrays& T, const DataSet& ds,
                      SplitScratch& sp, FitWork fit) {
  // A node where no covariate could be bounded skips the bounded search's first pass.
  BoundedSearch* bounded = sp.bounded != nullptr && node_may_bound(ds, node.size) ? sp.bounded : nullptr;
  if (search_in_parallel(sp, node.size))
    return find_best_split_parallel(node, t, T, ds, *sp.parallel, bounded);
  if (bounded != nullptr) return find_best_split_bounded(node, t, T, ds, sp, fit);
  NodeBest nb{T, t, node.own};
  for (int e = 0; e < ds.n_meas; e++) {
    SplitChoice choice;
    float h;
    // Each search starts from the node's own fit, not from the best so far.
    if (ds.catg[e] == 1)
      h = ord_best_split(node, e, ds, sp, fit, choice);
    else if (ds.catg[e] >= 2)
      h = catg_best_split(node, e, ds, sp, fit, choice);
    else
      continue;
    offer_split(nb, e, h, choice, sp.cntl1.data(), sp.cntr1.data());
  }
  return nb.value;
}

OrderThreads order_threads(const SplitScratch& sp, int size) {
  if (!search_in_parallel(sp, size) || size < kThreadedOrderCases) return OrderThreads{};
  return OrderThreads{sp.parallel->threads->pool, sp.parallel->self, sp.parallel->ahead};
}

void split_via_best(int t, const FMatrix& X, GrowWork& w, int size, TreeArrays& T,
                    const DataSet& ds, const OrderThreads& threads) {
  const int e = T.split_var[t];
  const int L = T.n_nodes;
  const int R = L + 1;
  const bool nominal = ds.catg[e] >= 2;
  const float cut = T.split_value[t];
  const IntVec& cases = w.cases_in_t[t];
  const FloatVec& x = X[e];

  // The same rule the searches counted by: a category's bit of the mask, or value <= cut.
  if (w.goes_left.size() < x.size()) w.goes_left.assign(x.size(), 0);
  int n_left = 0;
  for (int j = 0; j < size; j++) {
    const int c = cases[j];
    const bool left = nominal ? category_goes_left(cut, static_cast<int>(x[c])) : x[c] <= cut;
    w.goes_left[static_cast<std::size_t>(c)] = left ? 1 : 0;
    n_left += left ? 1 : 0;
  }
  IntVec left = ivector(n_left);
  IntVec right = ivector(size - n_left);
  int l = 0;
  int r = 0;
  for (int j = 0; j < size; j++) {
    int c = cases[j];
    if (w.goes_left[static_cast<std::size_t>(c)] != 0)
      left[l++] = c;
    else
      right[r++] = c;
  }
  T.node_size[L] = n_left;
  T.node_size[R] = size - n_left;
  w.cases_in_t[L] = std::move(left);
  w.cases_in_t[R] = std::move(right);

  w.posi[L] = imatrix(ds.n_meas, static_cast<long>(T.node_size[L]) + 1);
  w.posi[R] = imatrix(ds.n_meas, static_cast<long>(T.node_size[R]) + 1);
  split_maps(w.posi[t], w.rank_in_node, size, w.goes_left, w.posi[L], T.node_size[L], w.posi[R],
             T.node_size[R], ds.catg, ds.n_meas, threads);

  T.parent[L] = t;
  T.parent[R] = t;
  T.left_daughter[t] = L;
  T.n_nodes += 2;
}
