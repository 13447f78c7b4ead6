// Growing a tree by recursive partitioning: every eligible node is split by the best cut over
// all covariates, scored by the sum of the daughters' maximised log-likelihoods.
#pragma once

#include "model/node_fit.h"
#include "numeric/data_set.h"
#include "tree/tree_store.h"

// Grows a tree on the n cases of X (n_meas rows) and y (n_out + 1 rows) into T; covariate
// kinds and counts come from ds (catg, n_meas, n_out). Prints "growing ...".
void grow_large_tree(const FMatrix& X, const IMatrix& y, int n, const DataSet& ds, TreeArrays& T,
                     SplitScratch& sp, FitScratch& fs);
