// The best cut of a node on one ordered covariate: cuts only between runs of equal values,
// with enough cases on each side, scored by the sum of the daughters' node fits.
#pragma once

#include "numeric/arrays.h"
#include "numeric/data_set.h"
#include "tree/split_search.h"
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

// A node's cases in one ordered covariate's order: outcomes (q + 1 rows) and values by
// position, and the m runs of equal values (boundaries b).
struct OrderedRuns {
  const IMatrix& sorted_y;
  const FloatVec& sorted_x;
  const IntVec& b;
  int m;
};

// The cuts first..last-1 with the least and the most left cases that the size rule admits
// (cut i lies between runs i-1 and i); lo > hi when none is.
void admitted_cuts(const OrderedRuns& runs, int n, int least, int& lo, int& hi);

// The range scorer: cuts first..last-1 (1 <= first), from `start`, the left record of
// positions 0..b[first-1]-1 (null: the empty record). best receives the first cut of the
// range that beats the node's own fit and every later one that beats it in turn.
void score_ordered_range(const OrderedRuns& runs, int q, const NodeView& node, int first,
                         int last, const Count* start, ScoreWork& w, RangeBest& best);

// Searches covariate e over the node (its whole range of cuts) with ds.n_out outcomes.
// Returns the best value, starting from node.own; when it exceeds that, `out` and
// sp.cntl1 / sp.cntr1 describe the winning cut (split value = the largest left value).
// Otherwise out.value is the node's smallest value, both fits equal node.own and cntl1 /
// cntr1 are untouched.
float ord_best_split(const NodeView& node, int e, const DataSet& ds, SplitScratch& sp,
                     FitWork fit, SplitChoice& out);
