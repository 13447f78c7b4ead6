// The best cut of a node on one ordered covariate: cuts only between runs of equal values,
// at least 61 cases on each side, scored by the sum of the daughters' node fits.
#pragma once

#include "model/node_fit.h"
#include "numeric/arrays.h"
#include "tree/tree_store.h"

// Boundaries of the runs of equal values in the ascending values v[0..n-1]: run r occupies
// positions b[r]..b[r+1]-1, b[0] = 0 and b[m] = n. The array has n + 1 entries (2 at least).
IntVec distinct_x(const FloatVec& v, int n, int& m);
// The same into b, which has n + 1 entries (2 at least), kept by the caller between searches.
void distinct_x_into(const FloatVec& v, int n, int& m, IntVec& b);

// Step 1 of the search: column p of sorted_y (q + 1 rows) and entry p of sorted_x receive the
// outcomes and the value of the case of rank p. A rank outside 0..n-1 ends the run.
void gather_sorted(const FloatVec& x, const IMatrix& y, int q, const IntVec& rank,
                   const IntVec& cases, int n, IMatrix& sorted_y, FloatVec& sorted_x);

// Searches covariate column x over the node's n cases (case list `cases`, ranks `rank` of
// this covariate, record node_counts) with q outcomes. Returns the best value, starting from
// `start`; when it exceeds start, split_value, left_fit, right_fit and sp.cntl1 / sp.cntr1
// describe the winning cut (split_value = the largest left value). Otherwise split_value is
// the node's smallest value, both fits equal start and cntl1 / cntr1 are untouched.
float ord_best_split(const FloatVec& x, const IMatrix& y, int q, const IntVec& rank,
                     const IntVec& cases, int n, float& left_fit, float& right_fit, float start,
                     float& split_value, const Count* node_counts, SplitScratch& sp, float* theta,
                     float* means, FitScratch& fs);
