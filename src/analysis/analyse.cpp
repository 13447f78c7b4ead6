// The run's steps after the data summary, as the program takes them: the large tree (with the
// first fold trees growing beside it on the pool), the tree table, pruning and its listing, the
// repetitions of cross-validation, then the model file's text. Standard output and the report
// receive exactly the program's bytes, in its order, at every thread count.
#include <memory>
#include <optional>

#include "analysis/analysis.h"
#include "analysis/kept_output.h"
#include "base/output.h"
#include "base/report_file.h"
#include "base/thread_pool.h"
#include "model/count_record.h"
#include "model/node_fit.h"
#include "prune/cross_validation.h"
#include "prune/random.h"
#include "run/report.h"
#include "run/repetitions.h"
#include "run/thread_count.h"
#include "tree/bounded_search.h"
#include "tree/grow.h"
#include "tree/parallel_split.h"
#include "tree/sort_orders.h"

namespace nalvo {

namespace {
[[noreturn]] void refuse(const std::string& line) { throw Error(ErrorKind::bad_input, 1, line + "\n"); }

void check_settings(const Settings& s, const DataSet& ds) {
  if (s.folds < 1)
    refuse("nalvo: the number of folds of cross validation must be at least 1, not " + std::to_string(s.folds));
  if (s.repetitions < 0)
    refuse("nalvo: the number of repetitions of cross validation cannot be negative, not " +
           std::to_string(s.repetitions));
  if (s.threads < 0 || s.threads > kMaxThreads)
    refuse("nalvo: the number of threads must be from 1 to " + std::to_string(kMaxThreads) + " (0: as the program chooses), not " +
           std::to_string(s.threads));
  if (s.fit == Fit::exact) refuse("nalvo: the exact fit is not available in this build");
  if (s.refuse_small_folds && s.repetitions > 0 && ds.n_obs / s.folds < 2)
    refuse("nalvo: " + std::to_string(s.folds) + " folds of " + std::to_string(ds.n_obs) +
           " cases leave fewer than 2 test cases per fold, so every cross-validated deviance would be 0");
}

// Where the report's sections go.
struct Report {
  const ReportSink& sink;
  std::string& text;
  ReportFile open(const char* mode) {
    if (sink.path.empty()) return report_in_memory(text);
    if (*mode == 'w' && sink.before_writing) sink.before_writing();
    return open_report(sink.path, mode);
  }
};

// The node store and scratch of the run's trees, and with several threads the pool and the
// search state of the growing thread.
struct RunWork {
  TreeArrays tree;
  FitScratch fit;
  SplitScratch split;
  std::unique_ptr<ThreadPool> pool;  // none on one thread
  SearchThreads threads;
  ParallelSearch search;
  BoundTable bound_table;  // unless the search is exhaustive
  BoundedSearch bounded;
};

void make_run_work(const DataSet& ds, int n_threads, const Settings& s, RunWork& w,
                   std::vector<std::string>& warnings) {
  long maxnodes = 2L * ds.n_obs;
  if (maxnodes > 200) maxnodes = 200;
  const int q = ds.n_out;
  const int len = cov_len(q);
  w.tree = make_tree_arrays(static_cast<int>(maxnodes), len);
  w.tree.cancel = s.cancel;
  w.fit = make_fit_scratch(q);
  w.split = make_split_scratch(len);
  if (n_threads > 1) {
    w.pool = std::make_unique<ThreadPool>(n_threads);
    if (w.pool->n_threads < n_threads) {
      warn(s.output, warnings,
           "nalvo: warning: the system would not start " + std::to_string(n_threads) + " threads; running on " +
               std::to_string(w.pool->n_threads));
      if (w.pool->n_threads == 1) w.pool.reset();
    }
  }
  if (w.pool) {
    w.threads = make_search_threads(*w.pool, q);
    w.threads.cancel = s.cancel;
    w.search = make_parallel_search(w.threads, 0, ds.n_meas);
    // Its node searches go before those of the fold trees growing beside it.
    w.search.ahead = true;
    w.split.parallel = &w.search;
  }
  if (!s.exhaustive) {
    w.bound_table = make_bound_table(ds.n_obs);
    w.bounded.table = &w.bound_table;
    w.split.bounded = &w.bounded;
    w.threads.bound_table = &w.bound_table;
  }
}

void run_steps(DataSet& ds, const Prepared& meta, const Settings& s, Analysis& a) {
  check_settings(s, ds);
  const int n_threads = s.threads > 0 ? s.threads : run_thread_count();
  const int n_folds = s.folds, n_reps = s.repetitions;
  Report report{s.report, a.report};

  RunWork w;
  make_run_work(ds, n_threads, s, w, a.warnings);
  RunProgress progress;
  if (s.progress)
    progress.on_step = [&s, total = static_cast<long>(n_folds) * n_reps](const RunProgress& p) {
      s.progress(Progress{p.nodes.load(std::memory_order_relaxed), p.folds_written, total});
    };
  w.tree.progress = &progress;
  // The folds' permutations come from a generator of their own, started from the seed, so the
  // first fold trees need nothing of the large tree and grow beside it on the pool.
  int fold_seed = s.seed;
  RanState generator;
  EarlyFolds early;
  if (w.pool)
    start_early_folds(early, ds, fold_seed, generator, n_folds, n_reps, w.tree.MAXNODES, w.threads, true,
                      &progress);
  {
    // With early folds the data set's order exists already: it is the large tree's root order.
    const bool ordered = ds.order.size() > 0;
    IntVec every_case = ivector(ordered ? ds.n_obs : 0);
    for (int c = 0; c < ds.n_obs && ordered; c++) every_case[c] = c;
    const PartOrder whole{ds.order, every_case};
    grow_large_tree(ds.X, ds.y, ds.n_obs, ds, w.tree, w.split, w.fit, ordered ? &whole : nullptr);
  }
  w.tree.progress = nullptr;  // fold trees grow in the same arrays
  print_out("done\n");
  a.tree_counts.push_back(w.tree.search);
  // The fold trees have searches of their own: the large tree's buffers go now.
  std::vector<CovariateSearch>().swap(w.search.cov);
  if (w.pool) std::vector<CovariateSearch>().swap(w.bounded.cov);
  // The folds held back for its buffers go out now, to grow while it is written and pruned.
  resume_early_folds(early);

  {
    ReportFile table = report.open("w");
    print_big_tree(table, w.tree, ds);
    close_report(table);
  }
  a.tree = keep_grown_tree(w.tree, ds, w.fit);
  {
    ReportFile listing = report.open("a");
    TreeArrays& t = w.tree;
    a.pruned_nodes = prune(t.parent, t.left_daughter, t.node_risk, t.n_nodes, t.in_tree, a.pruning, listing);
  }

  // Threads: every thread that runs folds makes its own fold matrices.
  FoldMatrices folds;
  if (!w.pool) folds = make_fold_matrices(ds);
  folds.progress = &progress;
  if (n_reps > 0 && !early.rounds) ds.order = full_data_order(ds.X, ds.catg, ds.n_meas, ds.n_obs, w.pool.get());
  {
    ReportFile rows = report.open("a");
    print_out("%d-fold CV will be repeated %d times ", n_folds, n_reps);
    print_out("and it can take a while ... \n");
    if (n_reps > 0 && ds.n_obs / n_folds < 2)
      warn(s.output, a.warnings,
           "nalvo: warning: " + std::to_string(n_folds) + " folds of " + std::to_string(ds.n_obs) +
               " cases leave fewer than 2 test cases per fold, so every cross-validated deviance will be 0");
    cross_valid_rounds(ds, fold_seed, generator, n_folds, n_reps, a.pruning, w.tree, w.split, w.fit, folds,
                       w.pool ? &w.threads : nullptr, rows, a.cv_rows, &a.case_terms, &a.tree_counts, &early);
    close_report(rows);
  }

  a.folds = n_folds;
  a.repetitions = n_reps;
  a.seed = s.seed;
  a.maxnodes = w.tree.MAXNODES;
  ModelRun run;
  run.data_file = meta.source;
  if (!meta.column_names.empty()) run.column_names = &meta.column_names;
  if (meta.csv) run.csv = &*meta.csv;
  run.folds = n_folds;
  run.repetitions = n_reps;
  run.seed = s.seed;
  run.maxnodes = w.tree.MAXNODES;
  run.exhaustive = s.exhaustive;
  run.tree_counts = a.tree_counts;
  a.model_file = model_file_text(run, ds, a.tree, a.pruning, a.pruned_nodes, a.cv_rows, a.case_terms);
  a.terminals = subtree_terminals(a.tree.left_daughter, a.tree.n_nodes, a.pruned_nodes, a.pruning.n_alp);
  a.cv = summarise_cv(a.cv_rows, a.case_terms, a.pruning.n_alp, a.terminals);
  a.chosen = a.cv.best_min >= 0 ? a.cv.best_min : 0;
  if (s.output == OutputMode::print) flush_out();
}

Analysis analyse_data(DataSet ds, const Prepared& meta, const Settings& s) {
  Analysis a;
  a.warnings = meta.warnings;
  with_output(s.output, a.output, [&] { run_steps(ds, meta, s, a); });
  a.data = std::move(ds);
  return a;
}
}  // namespace

Analysis analyse(const Prepared& prepared, const Settings& settings) {
  return analyse_data(guarded([&] { return prepared.data; }), prepared, settings);
}

Analysis analyse(Prepared&& prepared, const Settings& settings) {
  DataSet ds = std::move(prepared.data);
  return analyse_data(std::move(ds), prepared, settings);
}

Analysis analyse(const Table& table, const Settings& settings) {
  Prepared p = prepare(table, settings.output);
  std::string summary = std::move(p.output);
  Analysis a;
  try {
    a = analyse(std::move(p), settings);
  } catch (Error& e) {
    e.output.insert(0, summary);
    throw;
  }
  a.output.insert(0, summary);
  return a;
}

}  // namespace nalvo
