// Growing a tree by recursive partitioning: every eligible node is split by the best cut over
// all covariates, scored by the sum of the daughters' maximised log-likelihoods.
#pragma once

#include <vector>

#include "model/node_fit.h"
#include "numeric/data_set.h"
#include "tree/sort_orders.h"
#include "tree/split_search.h"
#include "tree/tree_store.h"

// Grows a tree on the n cases of X (n_meas rows) and y (n_out + 1 rows) into T; covariate
// kinds and counts come from ds (catg, n_meas, n_out). Prints "growing ...". The root's orders
// are sorted afresh, or, for a tree on part of the data set (`part`), taken from the data set's
// order.
void grow_large_tree(const FMatrix& X, const IMatrix& y, int n, const DataSet& ds, TreeArrays& T,
                     SplitScratch& sp, FitScratch& fs, const PartOrder* part = nullptr);

// Working storage of one tree, released node by node as growing goes on.
struct GrowWork {
  std::vector<IntVec> cases_in_t;  // per node: its case numbers, in its parent's list order
  std::vector<IMatrix> posi;       // per node: n_meas rows of size + 1; ordered rows sorted
  IMatrix rank_in_node;            // n_meas rows of n + 1: a case's position in its node's row
  std::vector<unsigned char> goes_left;  // n: per case, its side in the split being made
  FloatVec theta, means;           // n_out + 1 each: work vectors handed to every node fit
};

// Clears left_daughter, split_var and split_value in all slots, builds the root's record over
// cases 0..n-1 and returns the root's fit.
float initialize_tree(const IMatrix& y, int n, int q, TreeArrays& T, float* theta, float* means,
                      FitScratch& fs);
// Processes node t: splits it (raising T.n_nodes by 2) or leaves it terminal.
void split_a_node(int t, const FMatrix& X, const IMatrix& y, const DataSet& ds, GrowWork& w,
                  TreeArrays& T, SplitScratch& sp, FitScratch& fs);
// 1 when node t (case list `cases`, `size` cases) may be split: at least ds.min_daughter
// cases, depth at most kMaxSplitDepth, some outcome varying, some covariate varying; the tests
// run in that order.
int check_if_needed_split(const FMatrix& X, const IMatrix& y, const IntVec& cases, int size, int t,
                          const IntVec& parent, const DataSet& ds);
// Searches every covariate of node t (seen through `node`) from its own fit; a winner's split
// is stored at t and its daughters' records and fits in slots n_nodes and n_nodes + 1.
// Returns the best value.
float find_best_split(const NodeView& node, int t, TreeArrays& T, const DataSet& ds,
                      SplitScratch& sp, FitWork fit);
// Sends node t's cases to its daughters n_nodes and n_nodes + 1 by the stored split, builds
// their case lists and sort orders (on `threads`, when given), links them, and raises n_nodes
// by 2.
void split_via_best(int t, const FMatrix& X, GrowWork& w, int size, TreeArrays& T,
                    const DataSet& ds, const OrderThreads& threads = {});
// The threads that a node of `size` cases makes its daughters' orders on: none for a small
// node or a tree grown on one thread.
OrderThreads order_threads(const SplitScratch& sp, int size);
