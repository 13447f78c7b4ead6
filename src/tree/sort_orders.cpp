// Root sort orders by heapsort and daughter orders by filtering the parent's orders through
// the ranks of the daughter's cases; rank_in_node is rewritten in place as nodes are split.
#include "tree/sort_orders.h"

#include <exception>

#include "base/fatal_error.h"
#include "base/output.h"
#include "base/thread_pool.h"

namespace {
// companion[0..n-1]: the cases ascending in x; value has n + 1 entries.
void sort_cases(const FloatVec& x, int n, FloatVec& value, IntVec& companion) {
  for (int j = 1; j <= n; j++) {
    companion[j] = j - 1;
    value[j] = x[j - 1];
  }
  sort2(n, value, companion);
  // Back to zero-based: position 0 holds the case with the smallest value.
  for (int j = 0; j < n; j++) companion[j] = companion[j + 1];
}

// Runs row(i) for every ordered covariate i, in covariate order on this thread, or one task
// each on the pool. Rows touch only their own covariate's data. The first failure in covariate
// order is passed on, as on one thread.
template <class Row>
void each_ordered_row(const IntVec& catg, int n_meas, const OrderThreads& threads, Row row) {
  if (threads.pool == nullptr || threads.pool->n_threads < 2) {
    for (int i = 0; i < n_meas; i++)
      if (catg[i] == 1) row(i);
    return;
  }
  std::vector<std::exception_ptr> failed(static_cast<std::size_t>(n_meas));
  std::exception_ptr not_handed_out;
  int stopped = n_meas;
  TaskGroup rows;
  {
    GroupJoin join{*threads.pool, rows, threads.self, true};
    for (int i = 0; i < n_meas; i++) {
      if (catg[i] != 1) continue;
      try {
        submit_task(*threads.pool, rows,
                    [&row, &failed, i](int) {
                      try {
                        row(i);
                      } catch (...) {
                        failed[static_cast<std::size_t>(i)] = std::current_exception();
                      }
                    },
                    true, threads.ahead);
      } catch (...) {
        not_handed_out = std::current_exception();
        stopped = i;
        break;
      }
    }
  }
  for (int i = 0; i < stopped; i++)
    if (failed[static_cast<std::size_t>(i)]) std::rethrow_exception(failed[static_cast<std::size_t>(i)]);
  if (not_handed_out) std::rethrow_exception(not_handed_out);
  if (rows.error) std::rethrow_exception(rows.error);
}
}  // namespace

void map_distx(const FMatrix& X, const IntVec& catg, int n_meas, int n, IMatrix& posi0,
               IMatrix& rank_in_node, const OrderThreads& threads) {
  if (threads.pool == nullptr) {
    FloatVec value = dvector(static_cast<long>(n) + 1);
    for (int i = 0; i < n_meas; i++) {
      if (catg[i] != 1) continue;
      sort_cases(X[i], n, value, posi0[i]);
      for (int j = 0; j < n; j++) rank_in_node[i][posi0[i][j]] = j;
    }
    return;
  }
  each_ordered_row(catg, n_meas, threads, [&](int i) {
    FloatVec value = dvector(static_cast<long>(n) + 1);
    sort_cases(X[i], n, value, posi0[i]);
    for (int j = 0; j < n; j++) rank_in_node[i][posi0[i][j]] = j;
  });
}

IMatrix full_data_order(const FMatrix& X, const IntVec& catg, int n_meas, int n,
                        ThreadPool* pool, IntVec* runs) {
  IMatrix order = imatrix(n_meas, static_cast<long>(n) + 1);
  if (runs != nullptr) runs->assign(static_cast<std::size_t>(n_meas), 0);
  const auto count_runs = [&](int i, const FloatVec& sorted) {
    if (runs == nullptr) return;
    int m = n > 0 ? 1 : 0;
    for (int j = 2; j <= n; j++)
      if (sorted[j] != sorted[j - 1]) m++;
    (*runs)[static_cast<std::size_t>(i)] = m;
  };
  if (pool == nullptr || pool->n_threads < 2) {
    FloatVec value = dvector(static_cast<long>(n) + 1);
    for (int i = 0; i < n_meas; i++)
      if (catg[i] == 1) {
        sort_cases(X[i], n, value, order[i]);
        count_runs(i, value);
      }
    return order;
  }
  TaskGroup sorts;
  {
    GroupJoin join{*pool, sorts, 0, true};
    for (int i = 0; i < n_meas; i++) {
      if (catg[i] != 1) continue;
      submit_task(*pool, sorts,
                  [&X, &order, &count_runs, i, n](int) {
                    FloatVec value = dvector(static_cast<long>(n) + 1);
                    sort_cases(X[i], n, value, order[i]);
                    count_runs(i, value);
                  },
                  true);
    }
  }
  // A sort that failed (no memory for its values) stops the run as the sequential one would.
  if (sorts.error) std::rethrow_exception(sorts.error);
  return order;
}

void map_part_root(const PartOrder& part, const IntVec& catg, int n_meas, int n, IMatrix& posi0,
                   IMatrix& rank_in_node, const OrderThreads& threads) {
  const long n_all = static_cast<long>(part.position.size());
  each_ordered_row(catg, n_meas, threads, [&](int i) {
    const IntVec& from = part.full[i];
    IntVec& to = posi0[i];
    int k = 0;
    for (long j = 0; j < n_all; j++) {
      const int c = part.position[from[j]];
      if (c < 0) continue;
      if (k == n) nrerror("inconsistent sort order in map_part_root()");
      to[k++] = c;
    }
    // Every case of the part appears exactly once in the full order.
    if (k != n) nrerror("inconsistent sort order in map_part_root()");
    for (int p = 0; p < n; p++) rank_in_node[i][to[p]] = p;
  });
}

void sort2(int m, FloatVec& a, IntVec& b) {
  if (m < 2) return;
  int l = m / 2 + 1;
  int r = m;
  for (;;) {
    float v;
    int w;
    if (l > 1) {
      // Building the heap: sift the element at l into the heap below it.
      --l;
      v = a[l];
      w = b[l];
    } else {
      // Selection: the heap's top (the largest) goes to the end of the unsorted part.
      v = a[r];
      w = b[r];
      a[r] = a[1];
      b[r] = b[1];
      if (--r == 1) {
        a[1] = v;
        b[1] = w;
        return;
      }
    }
    int i = l;
    int j = l + l;
    while (j <= r) {
      if (j < r && a[j] < a[j + 1]) ++j;
      if (v < a[j]) {
        a[i] = a[j];
        b[i] = b[j];
        i = j;
        j += j;
      } else {
        break;
      }
    }
    a[i] = v;
    b[i] = w;
  }
}

void find_maps(const IMatrix& posi_parent, IMatrix& rank_in_node, int parent_size,
               const IntVec& cases, int size, IMatrix& posi_daughter, const IntVec& catg,
               int n_meas) {
  IntVec mark = ivector(parent_size);
  for (int i = 0; i < n_meas; i++) {
    if (catg[i] != 1) continue;
    for (int p = 0; p < parent_size; p++) mark[p] = 0;
    for (int j = 0; j < size; j++) {
      int p = rank_in_node[i][cases[j]];
      // A rank outside the parent cannot be marked; it shows up in the count below.
      if (p >= 0 && p < parent_size) mark[p] = 1;
    }
    int k = 0;
    const IntVec& from = posi_parent[i];
    IntVec& to = posi_daughter[i];
    for (int p = 0; p < parent_size; p++)
      if (mark[p]) to[k++] = from[p];
    if (k != size) {
      // Two of the daughter's cases shared a rank: its order is incomplete, and growing on
      // with it would silently give a wrong tree.
      print_out("%d %d inconsistent numbers\n", k, size);
      nrerror("inconsistent sort order in find_maps()");
    }
    for (int p = 0; p < size; p++) rank_in_node[i][to[p]] = p;
  }
}

void split_maps(const IMatrix& posi_parent, IMatrix& rank_in_node, int parent_size,
                const std::vector<unsigned char>& goes_left, IMatrix& posi_left, int n_left,
                IMatrix& posi_right, int n_right, const IntVec& catg, int n_meas,
                const OrderThreads& threads) {
  // Per covariate, the left count it found: a row that names a case twice (or misses one)
  // shows up there, and is reported in covariate order.
  std::vector<int> found(static_cast<std::size_t>(n_meas), n_left);
  each_ordered_row(catg, n_meas, threads, [&](int i) {
    const IntVec& from = posi_parent[i];
    IntVec& rank = rank_in_node[i];
    IntVec& to_left = posi_left[i];
    IntVec& to_right = posi_right[i];
    int l = 0;
    int r = 0;
    for (int p = 0; p < parent_size; p++) {
      const int c = from[p];
      if (goes_left[static_cast<std::size_t>(c)] != 0) {
        if (l == n_left) break;
        to_left[l] = c;
        rank[c] = l++;
      } else {
        if (r == n_right) break;
        to_right[r] = c;
        rank[c] = r++;
      }
    }
    found[static_cast<std::size_t>(i)] = l == n_left && r == n_right ? n_left : -1 - l;
  });
  for (int i = 0; i < n_meas; i++) {
    if (catg[i] != 1 || found[static_cast<std::size_t>(i)] == n_left) continue;
    print_out("%d %d inconsistent numbers\n", -1 - found[static_cast<std::size_t>(i)], n_left);
    nrerror("inconsistent sort order in split_maps()");
  }
}
