// The model file's types filled from a finished run: the grown tree as growing left it with
// every node refitted, the run's answers, the pruning sequence and the cross-validation rows.
#pragma once

#include <string>
#include <vector>

#include "model/exact_fit.h"
#include "model/node_fit.h"
#include "modelfile/model_file.h"
#include "numeric/data_set.h"
#include "prune/pruning.h"
#include "prune/test_sample.h"
#include "run/run_options.h"
#include "tree/tree_store.h"

// The grown tree as growing left it (pruning rewrites left_daughter), with every node refitted
// on its record by the fit growing used, and the model's probability of every outcome; and every
// node's exact fit, whichever fit grew the tree.
struct GrownTree {
  int n_nodes = 0;
  IntVec split_var, left_daughter, parent, node_size;
  FloatVec split_value, node_risk;
  RecordMatrix node_counts;
  NodeModels models;
  FMatrix probabilities;  // per node, q: E[b_j] for a kept outcome, the rate for a dropped one
  std::vector<ExactFit> exact;  // per node: the maximum-likelihood fit of its record
};

// Takes the grown tree in T (before pruning) and fits its nodes with fs.
GrownTree keep_grown_tree(const TreeArrays& T, const DataSet& ds, FitScratch& fs);

// The run's answers and settings as the model file records them.
struct ModelRun {
  std::string data_file;  // as answered
  // One name per data-file column, or null while the data carry no names.
  const std::vector<std::string>* column_names = nullptr;
  const CsvSettings* csv = nullptr;  // a CSV run's file and roles; null for a data file
  int folds = 0, repetitions = 0, seed = 0, maxnodes = 0;
  // The split search: exhaustive or bounded, and the fits of every tree, the grown tree first,
  // then the fold trees in repetition and fold order.
  bool exhaustive = false;
  bool exact_fit = false;  // the trees were grown, pruned and cross-validated with the exact fit
  std::vector<SearchCounts> tree_counts;
};

// Cross-validation figures over the repetitions. Entries that do not exist (no repetition, a
// standard deviation of one repetition, a threshold no test case was scored at) are NaN;
// best_min and best_1se are thresholds from 0, or -1.
struct CvSummary {
  std::vector<double> mean, sd, se;
  int best_min = -1, best_1se = -1;
};

// The per-case standard error of one repetition at every threshold: sqrt(N_k * s^2), s^2 the
// sample variance of the N_k per-case terms (NaN below 2 terms).
std::vector<double> repetition_se(const std::vector<TermMoments>& terms);
// Terminal nodes of the subtree at every threshold: the grown tree (left_daughter before
// pruning) with the cuts of thresholds 0..k applied. Node numbers in increasing order.
std::vector<IntVec> subtree_terminals(const IntVec& left_daughter, int n_nodes,
                                      const std::vector<IntVec>& pruned_nodes, int n_alp);
// Means, sample standard deviations and mean per-case standard errors over the repetitions;
// the threshold of the smallest mean and the one-standard-error choice: the fewest terminal
// nodes among the thresholds whose mean is at most the smallest mean plus the standard error
// there. Among equal means the subtree with fewer terminal nodes is the smallest mean's.
CvSummary summarise_cv(const std::vector<FloatVec>& cv_rows,
                       const std::vector<std::vector<TermMoments>>& case_terms, int n_alp,
                       const std::vector<IntVec>& terminals);

// The whole record of a finished run.
ModelFile fitted_model(const ModelRun& run, const DataSet& ds, const GrownTree& tree,
                       const PruneSeq& seq, const std::vector<IntVec>& pruned_nodes,
                       const std::vector<FloatVec>& cv_rows,
                       const std::vector<std::vector<TermMoments>>& case_terms);
