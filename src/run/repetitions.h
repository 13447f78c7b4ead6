// The repetitions of cross-validation in the run: per repetition the "round" lines, one call of
// cross_valid and the repetition's row in the report; with several threads, all folds of all
// repetitions on the pool, with exactly the lines, rows and stops of the sequential loop.
#pragma once

#include <vector>

#include "model/node_fit.h"
#include "numeric/data_set.h"
#include "prune/cross_validation.h"
#include "prune/pruning.h"
#include "prune/random.h"
#include "run/report.h"
#include "tree/parallel_split.h"
#include "tree/tree_store.h"

// n_reps repetitions of n_folds-fold cross-validation, rows appended to cv_rows and
// the report (flushed after each row); case_terms, when given, receives per repetition the
// moments of its per-case deviance terms. threads null: the sequential loop on tree, split,
// fit and folds; otherwise those are not used and every thread of threads->pool makes its own
// (folds.progress, when set, counts the finished folds either way).
void cross_valid_rounds(const DataSet& ds, int& seed, RanState& generator, int n_folds,
                        int n_reps, const PruneSeq& seq, TreeArrays& tree, SplitScratch& split,
                        FitScratch& fit, FoldMatrices& folds, SearchThreads* threads,
                        ReportFile& report, std::vector<FloatVec>& cv_rows,
                        std::vector<std::vector<TermMoments>>* case_terms = nullptr);
