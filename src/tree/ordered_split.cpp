// Ordered split search: the node's outcomes are scattered into the covariate's order through
// the ranks, the left record grows one run at a time and the right record is the node's
// record minus the left one, so no cut revisits the cases.
#include "tree/ordered_split.h"

#include "model/count_record.h"
#include "numeric/output.h"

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

float ord_best_split(const FloatVec& x, const IMatrix& y, int q, const IntVec& rank,
                     const IntVec& cases, int n, float& left_fit, float& right_fit, float start,
                     float& split_value, const Count* node_counts, SplitScratch& sp, float* theta,
                     float* means, FitScratch& fs) {
  const int len = cov_len(q);
  IMatrix sorted_y = imatrix(q + 1, n);
  FloatVec sorted_x = dvector(n);
  gather_sorted(x, y, q, rank, cases, n, sorted_y, sorted_x);

  int m = 0;
  IntVec b = distinct_x(sorted_x, n, m);

  float best = start;
  left_fit = start;
  right_fit = start;
  int best_pos = 0;
  if (m >= 2) {
    Count* cntl = sp.cntl.data();
    Count* cntr = sp.cntr.data();
    for (int s = 0; s < len; s++) cntl[s] = 0;
    for (int i = 1; i < m; i++) {
      // Every run joins the left record, admitted cut or not: cntl holds runs 0..i-1.
      moveToLeft(cntl, sorted_y, q, b[i - 1], b[i]);
      for (int s = 0; s < len; s++) cntr[s] = node_counts[s] - cntl[s];
      int nl = b[i];
      // More than 60 cases on each side.
      if (!(60 < nl && nl < n - 60)) continue;
      float fl = 0;
      float fr = 0;
      float v = entropy1(cntl, fl, nl, cntr, fr, n - nl, theta, means, fs);
      // Strict: among equal values the first cut (the smallest split value) stays, and a cut
      // that only equals the node's own fit is never taken.
      if (v > best) {
        best = v;
        best_pos = b[i] - 1;
        left_fit = fl;
        right_fit = fr;
        for (int s = 0; s < len; s++) {
          sp.cntl1[s] = cntl[s];
          sp.cntr1[s] = cntr[s];
        }
      }
    }
  }
  // The cut is a value of the node (the largest on the left), never a midpoint.
  if (n > 0) split_value = sorted_x[best_pos];
  return best;
}
