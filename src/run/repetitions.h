// The repetitions of cross-validation in the run: per repetition the "round" lines, one call of
// cross_valid and the repetition's row in the report; with several threads, all folds of all
// repetitions on the pool, with exactly the lines, rows and stops of the sequential loop.
#pragma once

#include <memory>
#include <vector>

#include "model/node_fit.h"
#include "numeric/data_set.h"
#include "prune/cross_validation.h"
#include "prune/pruning.h"
#include "prune/random.h"
#include "run/report.h"
#include "tree/parallel_split.h"
#include "tree/tree_store.h"

struct FoldRounds;

// The first folds of a threaded cross-validation, handed out before the large tree is grown:
// their trees need no pruning sequence, so they grow on the threads the large tree leaves
// idle, and wait with their trees to be scored. Going away (a stop before the folds are
// written), it cancels them and waits for their tasks.
struct EarlyFolds {
  EarlyFolds();
  ~EarlyFolds();
  std::unique_ptr<FoldRounds> rounds;  // null: none started
};

// Sorts ds.order (the large tree's and the fold trees' root orders) and hands out the folds
// that memory allows beside the large tree's own buffers (none when it leaves no room):
// permutations drawn from seed and generator, as cross_valid_rounds would draw them. ds, seed,
// generator, threads and progress must outlive `early` unchanged but for the permutations, and
// cross_valid_rounds must be called with the same ones. Nothing without repetitions.
void start_early_folds(EarlyFolds& early, DataSet& ds, int& seed, RanState& generator,
                       int n_folds, int n_reps, int maxnodes, SearchThreads& threads,
                       bool want_case_terms, RunProgress* progress);
// Once the large tree is grown and its search buffers are gone: hands out the folds that were
// held back for its memory, so that they grow while the tree is written and pruned.
void resume_early_folds(EarlyFolds& early);

// n_reps repetitions of n_folds-fold cross-validation, rows appended to cv_rows and
// the report (flushed after each row); case_terms, when given, receives per repetition the
// moments of its per-case deviance terms, and fold_counts the fits of every fold tree in
// repetition and fold order. threads null: the sequential loop on tree, split, fit and folds;
// otherwise those are not used and every thread of threads->pool makes its own
// (folds.progress, when set, counts the finished folds either way), going on with the folds
// of `early`, when given.
void cross_valid_rounds(const DataSet& ds, int& seed, RanState& generator, int n_folds,
                        int n_reps, const PruneSeq& seq, TreeArrays& tree, SplitScratch& split,
                        FitScratch& fit, FoldMatrices& folds, SearchThreads* threads,
                        ReportFile& report, std::vector<FloatVec>& cv_rows,
                        std::vector<std::vector<TermMoments>>* case_terms = nullptr,
                        std::vector<SearchCounts>* fold_counts = nullptr,
                        EarlyFolds* early = nullptr);

// The memory a run on n_threads threads is estimated to take beyond the data set, in bytes
// (the bound the fold trees in flight are chosen to keep).
double run_memory_estimate(const DataSet& ds, int n_threads);
