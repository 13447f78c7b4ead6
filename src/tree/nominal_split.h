// The best set of categories to send left for a node on one nominal covariate: every subset
// of categories 0..K-2 in Gray-code order (category K-1 always right), with enough cases on
// each side, scored by the sum of the daughters' node fits.
#pragma once

#include <cstdint>

#include "numeric/arrays.h"
#include "numeric/data_set.h"
#include "tree/split_search.h"
#include "tree/tree_store.h"

// The most categories a nominal covariate may have: the mask of left categories must survive
// the float (exact below 2^24), and the walk takes 2^(K-1) - 1 steps.
inline constexpr int kMaxCategories = 25;

// Ends the run unless 2 <= K <= kMaxCategories (preparation refuses other counts).
void check_category_count(int K);

// The per-category counts and records of the node's n cases (entries 0..K-1 overwritten); a
// category outside 0..K-1 ends the run.
void category_records(const FloatVec& x, const IMatrix& y, int q, int K, const IntVec& cases,
                      int n, IntVec& count, RecordMatrix& record);
// The split value of a left set: sum of flag[k] * 2^k, k = 0..K-1, in single precision.
float category_mask(const int* flag, int K);

// Whether category k is in the left set held by a mask value (bit k of its truncation).
bool category_goes_left(float mask, int k);

// A node's cases by category of one nominal covariate: K categories, their case counts and
// records.
struct CategoryRecords {
  const IntVec& count;
  const RecordMatrix& record;
  int K;
};

// The number of steps of the walk over the left sets: 2^(K-1) - 1.
std::uint32_t walk_steps(int K);

// The range scorer: steps first..last-1 of the Gray-code walk (1 <= first), starting from the
// left set the walk holds before step `first`. best receives the first left set of the range
// that beats the node's own fit and every later one that beats it in turn.
void score_nominal_range(const CategoryRecords& cats, int q, const NodeView& node,
                         std::uint32_t first, std::uint32_t last, ScoreWork& w, RangeBest& best);

// Searches covariate e (categories 0..K-1, K = ds.catg[e], the truncated values) over the
// node (the whole walk) with ds.n_out outcomes. Returns the best value, starting from
// node.own; only when it exceeds that are `out` (value: the mask of left categories, bit k set
// when category k goes left) and sp.cntl1 / sp.cntr1 written.
float catg_best_split(const NodeView& node, int e, const DataSet& ds, SplitScratch& sp,
                      FitWork fit, SplitChoice& out);
