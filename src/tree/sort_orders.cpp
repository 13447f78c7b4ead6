// Root sort orders by heapsort and daughter orders by filtering the parent's orders through
// the ranks of the daughter's cases; rank_in_node is rewritten in place as nodes are split.
#include "tree/sort_orders.h"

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
}  // namespace

void map_distx(const FMatrix& X, const IntVec& catg, int n_meas, int n, IMatrix& posi0,
               IMatrix& rank_in_node) {
  FloatVec value = dvector(static_cast<long>(n) + 1);
  for (int i = 0; i < n_meas; i++) {
    if (catg[i] != 1) continue;
    sort_cases(X[i], n, value, posi0[i]);
    for (int j = 0; j < n; j++) rank_in_node[i][posi0[i][j]] = j;
  }
}

IMatrix full_data_order(const FMatrix& X, const IntVec& catg, int n_meas, int n,
                        ThreadPool* pool) {
  IMatrix order = imatrix(n_meas, static_cast<long>(n) + 1);
  if (pool == nullptr || pool->n_threads < 2) {
    FloatVec value = dvector(static_cast<long>(n) + 1);
    for (int i = 0; i < n_meas; i++)
      if (catg[i] == 1) sort_cases(X[i], n, value, order[i]);
    return order;
  }
  TaskGroup sorts;
  {
    GroupJoin join{*pool, sorts, 0, true};
    for (int i = 0; i < n_meas; i++) {
      if (catg[i] != 1) continue;
      submit_task(*pool, sorts,
                  [&X, &order, i, n](int) {
                    FloatVec value = dvector(static_cast<long>(n) + 1);
                    sort_cases(X[i], n, value, order[i]);
                  },
                  true);
    }
  }
  // A sort that failed (no memory for its values) stops the run as the sequential one would.
  if (sorts.error) std::rethrow_exception(sorts.error);
  return order;
}

void map_part_root(const PartOrder& part, const IntVec& catg, int n_meas, int n, IMatrix& posi0,
                   IMatrix& rank_in_node) {
  const long n_all = static_cast<long>(part.position.size());
  for (int i = 0; i < n_meas; i++) {
    if (catg[i] != 1) continue;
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
  }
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
