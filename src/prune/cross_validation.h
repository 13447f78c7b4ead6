// One repetition of V-fold cross-validation of the pruning sequence: a random permutation of
// the cases, cut into V test folds, each scored on a tree grown on the other cases.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "model/node_fit.h"
#include "base/thread_pool.h"
#include "numeric/data_set.h"
#include "prune/pruning.h"
#include "prune/random.h"
#include "prune/test_sample.h"
#include "tree/bounded_search.h"
#include "tree/parallel_split.h"
#include "tree/sort_orders.h"
#include "tree/tree_store.h"

// The learning and test parts of a fold, allocated once by the run with n_obs columns, or for
// folds of n_folds: n_obs - n_obs / n_folds learning and n_obs / n_folds test columns.
struct FoldMatrices {
  FMatrix X1;   // learning covariates, n_meas rows
  FMatrix xx1;  // test covariates, n_meas rows
  IMatrix yy;   // learning outcomes, n_out + 1 rows
  IMatrix yy1;  // test outcomes, n_out + 1 rows
  IntVec position;  // n_obs: a case's column among the learning cases, -1 for a test case
  RunProgress* progress = nullptr;  // when set, every finished fold adds 1 to progress->folds
};

FoldMatrices make_fold_matrices(const DataSet& ds, int n_folds = 0);

// Returns the cross-validated deviance at each of the seq.n_alp thresholds.
// case_terms, when given, receives per threshold the moments of the repetition's per-case
// deviance terms, folds merged in fold order.
FloatVec cross_valid(const DataSet& ds, int& seed, RanState& rs, int n_folds, TreeArrays& T,
                     SplitScratch& sp, FitScratch& fs, const PruneSeq& seq, FoldMatrices& fm,
                     std::vector<TermMoments>* case_terms = nullptr,
                     std::vector<SearchCounts>* fold_counts = nullptr);

// Copies fold `fold` of the permutation into fm: permutation positions c*fold..c*(fold+1)-1 are
// the test cases, every other position a learning case, both in permutation order; position
// maps each case to its learning column. A learning outcome other than 0 or 1 stops the run
// with status -1. With `threads`, the covariates' rows are copied one per task.
void form_fold(const DataSet& ds, const IntVec& perm, int c, int fold, FoldMatrices& fm,
               const OrderThreads& threads = {});
// One fold: grows the tree on the n_learn learning cases, fits its nodes, and adds the test
// deviance at every evaluation threshold into cv_deviance; case_terms, when given, receives per
// threshold the moments of the fold's per-case terms.
void find_rcv(FoldMatrices& fm, int n_learn, FloatVec& cv_deviance, int n_test, const DataSet& ds,
              TreeArrays& T, SplitScratch& sp, FitScratch& fs, const PruneSeq& seq,
              std::vector<TermMoments>* case_terms = nullptr);
// find_rcv keeping the fold's deviance terms apart: terms[i] lists, in node order, what
// find_rcv would add to entry i.
void find_rcv_terms(FoldMatrices& fm, int n_learn, std::vector<FloatVec>& terms, int n_test,
                    const DataSet& ds, TreeArrays& T, SplitScratch& sp, FitScratch& fs,
                    const PruneSeq& seq, std::vector<TermMoments>* case_terms = nullptr);
// Merges a fold's per-case term moments into its repetition's, threshold by threshold; folds
// are merged in fold order on every path, so the result is the same at every thread count.
void merge_fold_case_terms(const std::vector<TermMoments>& fold, std::vector<TermMoments>& repetition);
// Adds a fold's terms into cv_deviance in the order find_rcv adds them.
void add_fold_terms(const std::vector<FloatVec>& terms, FloatVec& cv_deviance);

// What one thread needs to run whole folds: its own node arrays, scratch and fold matrices.
// Made on first use by the thread it belongs to.
struct alignas(64) FoldWorker {
  bool ready = false;
  TreeArrays T;
  SplitScratch sp;
  FitScratch fs;
  FoldMatrices fm;
  ParallelSearch search;
  BoundedSearch bounded;
};

// Its fold matrices are sized for folds of n_folds (0: every case in either part).
void prepare_fold_worker(FoldWorker& w, const DataSet& ds, int maxnodes, SearchThreads* threads,
                         int self, int n_folds = 0);

// One fold of a repetition done anywhere: its lines, its deviance terms, or the stop that
// ended it (the lines then run up to the stop).
struct FoldOutcome {
  std::string out;
  std::vector<FloatVec> terms;
  bool want_case_terms = false;             // set before the fold is handed out
  std::vector<TermMoments> case_terms;      // per threshold, when wanted
  SearchCounts search;                      // the fits of the fold's tree
  std::exception_ptr error;
  TaskGroup done;
};

// The body of one iteration of cross_valid's fold loop in two steps, with its lines held in
// outcome.out: grow_fold forms the fold and grows its tree in w (which the tree does not need
// the pruning sequence for); score_grown_fold then scores that tree into outcome.terms and
// prints the fold's last line. A stop is kept in outcome.error; score only a fold without one.
void grow_fold(const DataSet& ds, const IntVec& perm, int fold, int n_folds, FoldWorker& w,
               FoldOutcome& outcome);
void score_grown_fold(const DataSet& ds, int fold, int n_folds, const PruneSeq& seq,
                      FoldWorker& w, FoldOutcome& outcome);

// Fits every node 0..N-1 of the fold tree in T on its learning record and keeps its model.
void fit_fold_nodes(const TreeArrays& T, int N, int q, FitScratch& fs, NodeModels& models);
// The threshold at which the fold trees are scored for entry i of the sequence: the geometric
// mean of alpha[i] and alpha[i+1], except for the last two entries, which are used as they are.
float evaluation_threshold(const PruneSeq& seq, int i);
