// One repetition of V-fold cross-validation of the pruning sequence.
#pragma once

#include "model/node_fit.h"
#include "numeric/data_set.h"
#include "prune/pruning.h"
#include "prune/random.h"
#include "tree/tree_store.h"

// The learning and test parts of a fold, allocated once by the run with n_obs columns.
struct FoldMatrices {
  FMatrix X1;   // learning covariates, n_meas rows
  FMatrix xx1;  // test covariates, n_meas rows
  IMatrix yy;   // learning outcomes, n_out + 1 rows
  IMatrix yy1;  // test outcomes, n_out + 1 rows
};

FoldMatrices make_fold_matrices(const DataSet& ds);

// Returns the cross-validated deviance at each of the seq.n_alp thresholds.
FloatVec cross_valid(const DataSet& ds, int& seed, RanState& rs, int n_folds, TreeArrays& T,
                     SplitScratch& sp, FitScratch& fs, const PruneSeq& seq, FoldMatrices& fm);
