// The best set of categories to send left for a node on one nominal covariate: every subset
// of categories 0..K-2 in Gray-code order (category K-1 always right), at least 61 cases on
// each side, scored by the sum of the daughters' node fits.
#pragma once

#include "model/node_fit.h"
#include "numeric/arrays.h"
#include "tree/tree_store.h"

// Searches covariate column x (categories 0..K-1, the truncated values) over the node's n
// cases with q outcomes. Returns the best value, starting from `start`; only when it exceeds
// start are split_value (the mask of left categories: bit k set when category k goes left),
// left_fit, right_fit and sp.cntl1 / sp.cntr1 written. K is at most 25, so the mask is exact.
float catg_best_split(const FloatVec& x, const IMatrix& y, int q, int K, const IntVec& cases,
                      int n, float& left_fit, float& right_fit, float start, float& split_value,
                      const Count* node_counts, SplitScratch& sp, float* theta, float* means,
                      FitScratch& fs);

// The per-category counts and records of the node's n cases (entries 0..K-1 overwritten); a
// category outside 0..K-1 ends the run.
void category_records(const FloatVec& x, const IMatrix& y, int q, int K, const IntVec& cases,
                      int n, IntVec& count, RecordMatrix& record);
// The split value of a left set: sum of flag[k] * 2^k, k = 0..K-1, in single precision.
float category_mask(const int* flag, int K);

// Whether category k is in the left set held by a mask value (bit k of its truncation).
bool category_goes_left(float mask, int k);
