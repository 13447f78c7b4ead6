// One repetition of V-fold cross-validation of the pruning sequence: a random permutation of
// the cases, cut into V test folds, each scored on a tree grown on the other cases.
#pragma once

#include "model/node_fit.h"
#include "numeric/data_set.h"
#include "prune/pruning.h"
#include "prune/random.h"
#include "prune/test_sample.h"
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

// Copies fold `fold` of the permutation into fm: permutation positions c*fold..c*(fold+1)-1 are
// the test cases, every other position a learning case, both in permutation order. A learning
// outcome other than 0 or 1 stops the run with status -1.
void form_fold(const DataSet& ds, const IntVec& perm, int c, int fold, FoldMatrices& fm);
// One fold: grows the tree on the n_learn learning cases, fits its nodes, and adds the test
// deviance at every evaluation threshold into cv_deviance.
void find_rcv(FoldMatrices& fm, int n_learn, FloatVec& cv_deviance, int n_test, const DataSet& ds,
              TreeArrays& T, SplitScratch& sp, FitScratch& fs, const PruneSeq& seq);
// Fits every node 0..N-1 of the fold tree in T on its learning record and keeps its model.
void fit_fold_nodes(const TreeArrays& T, int N, int q, FitScratch& fs, NodeModels& models);
// The threshold at which the fold trees are scored for entry i of the sequence: the geometric
// mean of alpha[i] and alpha[i+1], except for the last two entries, which are used as they are.
float evaluation_threshold(const PruneSeq& seq, int i);
