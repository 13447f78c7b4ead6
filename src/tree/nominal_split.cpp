// Nominal split search: one count record per category, then a walk over the left sets in
// binary-reflected Gray-code order, so that each step moves a single category across and
// costs one record addition or subtraction.
#include "tree/nominal_split.h"

#include <bit>
#include <cstdint>

#include "model/count_record.h"

bool category_goes_left(float mask, int k) {
  // Masks carry at most 24 significant bits (K <= 25); anything above is never left.
  if (k < 0 || k > 30) return false;
  int bits = static_cast<int>(mask);
  return ((bits >> k) & 1) != 0;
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

float catg_best_split(const FloatVec& x, const IMatrix& y, int q, int K, const IntVec& cases,
                      int n, float& left_fit, float& right_fit, float start, float& split_value,
                      const Count* node_counts, SplitScratch& sp, float* theta, float* means,
                      FitScratch& fs) {
  const int len = cov_len(q);
  // Preparation refuses more categories: the mask would not survive the float, and the walk
  // would not end in practice.
  if (K < 2 || K > 25) nrerror("bad number of categories in catg_best_split()");
  Count* cntl = sp.cntl.data();
  Count* cntr = sp.cntr.data();
  for (int s = 0; s < len; s++) cntl[s] = 0;
  IntVec count = ivector(K);
  IntVec flag = ivector(K);
  RecordMatrix record = rmatrix(K, len);

  category_records(x, y, q, K, cases, n, count, record);

  float best = start;
  int nl = 0;
  const std::uint32_t steps = (std::uint32_t{1} << (K - 1)) - 1;
  for (std::uint32_t l = 1; l <= steps; l++) {
    // Step l of the reflected Gray code moves category i, the lowest set bit of l; bit i + 1
    // of l says whether it joins (0) or leaves (1) the left set.
    int i = std::countr_zero(l);
    bool joins = ((l >> (i + 1)) & 1u) == 0;
    // An empty category never enters the left set, so the step scores nothing new.
    if (count[i] == 0) continue;
    const Count* r = record[i].data();
    if (joins) {
      flag[i] = 1;
      nl += count[i];
      for (int s = 0; s < len; s++) cntl[s] += r[s];
    } else {
      flag[i] = 0;
      nl -= count[i];
      for (int s = 0; s < len; s++) cntl[s] -= r[s];
    }
    // More than 60 cases on each side.
    if (!(60 < nl && nl < n - 60)) continue;
    for (int s = 0; s < len; s++) cntr[s] = node_counts[s] - cntl[s];
    float fl = 0;
    float fr = 0;
    float v = entropy1(cntl, fl, nl, cntr, fr, n - nl, theta, means, fs);
    // Strict: among equal values the set met first in the walk stays, and a set that only
    // equals the node's own fit is never taken.
    if (v > best) {
      split_value = category_mask(flag.data(), K);
      best = v;
      left_fit = fl;
      right_fit = fr;
      for (int s = 0; s < len; s++) {
        sp.cntl1[s] = cntl[s];
        sp.cntr1[s] = cntr[s];
      }
    }
  }
  return best;
}
