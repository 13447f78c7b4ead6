// Ordered split search: the node's outcomes are scattered into the covariate's order through
// the ranks, the left record grows one run at a time and the right record is the node's
// record minus the left one, so no cut revisits the cases.
#include "tree/ordered_split.h"

#include "model/count_record.h"
#include "base/fatal_error.h"
#include "base/output.h"

IntVec distinct_x(const FloatVec& v, int n, int& m) {
  IntVec b = ivector(n + 1 < 2 ? 2 : n + 1);
  distinct_x_into(v, n, m, b);
  return b;
}

void distinct_x_into(const FloatVec& v, int n, int& m, IntVec& b) {
  m = 1;
  b[0] = 0;
  b[1] = 0;
  int f = 0;  // first position of the current run
  for (int p = 0; p < n; p++) {
    // Exact float equality: only identical values share a run.
    if (v[p] == v[f]) {
      b[m] = b[m] + 1;
    } else {
      m = m + 1;
      b[m] = b[m - 1] + 1;
      f = b[m - 1];
    }
  }
}

void gather_sorted(const FloatVec& x, const IMatrix& y, int q, const IntVec& rank,
                   const IntVec& cases, int n, IMatrix& sorted_y, FloatVec& sorted_x) {
  for (int j = 0; j < n; j++) {
    int c = cases[j];
    int p = rank[c];
    if (p < 0 || p >= n) {
      // The ranks of a node's cases are a permutation of 0..n-1; one outside it means the
      // sort orders are broken, and a search on them would score the wrong cuts.
      print_out("rank %d out of bound\n", p);
      nrerror("rank out of bound in ord_best_split()");
    }
    for (int t = 0; t <= q; t++) sorted_y[t][p] = y[t][c];
    sorted_x[p] = x[c];
  }
}

void admitted_cuts(const OrderedRuns& runs, int n, int least, int& lo, int& hi) {
  // The left part grows with the cut, so the admitted cuts are consecutive.
  lo = 1;
  while (lo < runs.m && runs.b[lo] < least) lo++;
  hi = runs.m - 1;
  while (hi >= lo && n - runs.b[hi] < least) hi--;
}

void score_ordered_range(const OrderedRuns& runs, int q, const NodeView& node, int first,
                         int last, const Count* start, ScoreWork& w, RangeBest& best) {
  const int len = cov_len(q);
  for (int s = 0; s < len; s++) w.cntl[s] = start != nullptr ? start[s] : 0;
  best.found = false;
  best.value = node.own;
  PairedScoring scoring(node, w, len, best, true);
  for (int i = first; i < last; i++) {
    // Every run joins the left record, admitted cut or not: cntl holds runs 0..i-1.
    moveToLeft(w.cntl, runs.sorted_y, q, runs.b[i - 1], runs.b[i]);
    const int nl = runs.b[i];
    if (!daughters_large_enough(nl, node.size, node.min_daughter)) continue;
    scoring.offer(nl, i, runs.b[i] - 1, 0.0f);
  }
  scoring.finish();
}

float ord_best_split(const NodeView& node, int e, const DataSet& ds, SplitScratch& sp,
                     FitWork fit, SplitChoice& out) {
  const int q = ds.n_out;
  const int n = node.size;
  IMatrix sorted_y = imatrix(q + 1, n);
  FloatVec sorted_x = dvector(n);
  gather_sorted(node.X[e], node.y, q, node.rank_in_node[e], node.cases, n, sorted_y, sorted_x);
  int m = 0;
  IntVec b = distinct_x(sorted_x, n, m);

  ScoreWork w{sp.cntl.data(), sp.cntr.data(), fit, nullptr, sp.counts};
  RangeBest best;
  best.left = sp.cntl1.data();
  best.right = sp.cntr1.data();
  score_ordered_range(OrderedRuns{sorted_y, sorted_x, b, m}, q, node, 1, m, nullptr, w, best);

  out.left_fit = best.found ? best.left_fit : node.own;
  out.right_fit = best.found ? best.right_fit : node.own;
  // The cut is a value of the node (the largest on the left), never a midpoint.
  if (n > 0) out.value = sorted_x[best.found ? best.best_pos : 0];
  return best.value;
}
