// Nominal split search: one count record per category, then a walk over the left sets in
// binary-reflected Gray-code order, so that each step moves a single category across and
// costs one record addition or subtraction.
#include "tree/nominal_split.h"

#include <bit>

#include "model/count_record.h"
#include "base/fatal_error.h"

bool category_goes_left(float mask, int k) {
  // Masks carry at most 24 significant bits (K <= 25); anything above is never left.
  if (k < 0 || k > 30) return false;
  int bits = static_cast<int>(mask);
  return ((bits >> k) & 1) != 0;
}

void check_category_count(int K) {
  if (K < 2 || K > kMaxCategories) nrerror("bad number of categories in catg_best_split()");
}

void category_records(const FloatVec& x, const IMatrix& y, int q, int K, const IntVec& cases,
                      int n, IntVec& count, RecordMatrix& record) {
  const int len = cov_len(q);
  for (int k = 0; k < K; k++) {
    count[k] = 0;
    for (int s = 0; s < len; s++) record[k][s] = 0;
  }
  // Each case is added to its category's record as a record is built.
  for (int j = 0; j < n; j++) {
    int c = cases[j];
    int k = static_cast<int>(x[c]);
    if (k < 0 || k >= K) nrerror("category out of range in catg_best_split()");
    count[k] = count[k] + 1;
    add_case(record[k].data(), y, q, c);
  }
  // The pair total is derived once from the triangle, never summed case by case.
  for (int k = 0; k < K; k++) set_pair_total(record[k].data(), q);
}

float category_mask(const int* flag, int K) {
  // The mask is summed in single precision, one term per category.
  float mask = 0.0f;
  float bit = 1.0f;
  for (int k = 0; k < K; k++) {
    mask = mask + static_cast<float>(flag[k]) * bit;
    bit = bit * 2.0f;
  }
  return mask;
}

std::uint32_t walk_steps(int K) { return (std::uint32_t{1} << (K - 1)) - 1; }

void score_nominal_range(const CategoryRecords& cats, int q, const NodeView& node,
                         std::uint32_t first, std::uint32_t last, ScoreWork& w, RangeBest& best) {
  const int len = cov_len(q);
  // The left set before step `first`: the non-empty categories among the 1-bits of the Gray
  // code of first - 1 (an empty category never joins).
  int flag[kMaxCategories] = {};
  int nl = 0;
  for (int s = 0; s < len; s++) w.cntl[s] = 0;
  const std::uint32_t before = first - 1;
  const std::uint32_t code = before ^ (before >> 1);
  for (int k = 0; k < cats.K - 1; k++) {
    if (((code >> k) & 1u) == 0 || cats.count[k] == 0) continue;
    flag[k] = 1;
    nl += cats.count[k];
    for (int s = 0; s < len; s++) w.cntl[s] += cats.record[k][s];
  }
  best.found = false;
  best.value = node.own;
  PairedScoring scoring(node, w, len, best, false);
  for (std::uint32_t l = first; l < last; l++) {
    // Step l of the reflected Gray code moves category i, the lowest set bit of l; bit i + 1
    // of l says whether it joins (0) or leaves (1) the left set.
    const int i = std::countr_zero(l);
    const bool joins = ((l >> (i + 1)) & 1u) == 0;
    // An empty category never enters the left set, so the step scores nothing new.
    if (cats.count[i] == 0) continue;
    const Count* r = cats.record[i].data();
    if (joins) {
      flag[i] = 1;
      nl += cats.count[i];
      for (int s = 0; s < len; s++) w.cntl[s] += r[s];
    } else {
      flag[i] = 0;
      nl -= cats.count[i];
      for (int s = 0; s < len; s++) w.cntl[s] -= r[s];
    }
    if (!daughters_large_enough(nl, node.size, node.min_daughter)) continue;
    scoring.offer(nl, l, 0, category_mask(flag, cats.K));
  }
  scoring.finish();
}

float catg_best_split(const NodeView& node, int e, const DataSet& ds, SplitScratch& sp,
                      FitWork fit, SplitChoice& out) {
  const int q = ds.n_out;
  const int K = ds.catg[e];
  check_category_count(K);
  IntVec count = ivector(K);
  RecordMatrix record = rmatrix(K, cov_len(q));
  category_records(node.X[e], node.y, q, K, node.cases, node.size, count, record);

  ScoreWork w{sp.cntl.data(), sp.cntr.data(), fit, nullptr, sp.counts};
  RangeBest best;
  best.left = sp.cntl1.data();
  best.right = sp.cntr1.data();
  score_nominal_range(CategoryRecords{count, record, K}, q, node, 1, walk_steps(K) + 1, w, best);
  if (best.found) {
    out.value = best.mask;
    out.left_fit = best.left_fit;
    out.right_fit = best.right_fit;
  }
  return best.value;
}
