// The run's steps after the data summary, as the program takes them: the large tree (with the
// first fold trees growing beside it on the pool), the tree table, pruning and its listing, the
// repetitions of cross-validation, then the model file's text. Standard output and the report
// receive exactly the program's bytes, in its order, at every thread count.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "analysis/analysis.h"
#include "analysis/kept_output.h"
#include "modelfile/model_build.h"
#include "modelfile/model_write.h"
#include "base/output.h"
#include "base/report_file.h"
#include "base/thread_pool.h"
#include "model/count_record.h"
#include "model/node_fit.h"
#include "prune/cross_validation.h"
#include "prune/random.h"
#include "run/progress_line.h"
#include "run/report.h"
#include "run/repetitions.h"
#include "run/thread_count.h"
#include "tree/bounded_search.h"
#include "tree/grow.h"
#include "tree/parallel_split.h"
#include "tree/sort_orders.h"

namespace nalvo {

namespace {
// Far more than the tree table of the largest tree (200 nodes of a line each).
constexpr std::size_t kTreeTableBuffer = std::size_t{1} << 20;

[[noreturn]] void refuse(const std::string& line) { throw Error(ErrorKind::bad_input, 1, line + "\n"); }

// "2 folds of 150 cases leave", "1 fold of 1 case leaves".
std::string folds_of_cases(int n_folds, int n_cases) {
  return std::to_string(n_folds) + (n_folds == 1 ? " fold of " : " folds of ") + std::to_string(n_cases) +
         (n_cases == 1 ? " case " : " cases ") + (n_folds == 1 ? "leaves" : "leave");
}

void check_settings(const Settings& s, const DataSet& ds) {
  if (s.folds < 1)
    refuse("nalvo: the number of folds of cross validation must be at least 1, not " + std::to_string(s.folds));
  if (s.repetitions < 0)
    refuse("nalvo: the number of repetitions of cross validation cannot be negative, not " +
           std::to_string(s.repetitions));
  if (s.threads < 0 || s.threads > kMaxThreads)
    refuse("nalvo: the number of threads must be from 1 to " + std::to_string(kMaxThreads) + " (0: as the program chooses), not " +
           std::to_string(s.threads));
  if (s.seed < 0 || s.seed > kMaxSeed)
    refuse("nalvo: the seed must be a whole number from 0 to " + std::to_string(kMaxSeed) + ", not " +
           std::to_string(s.seed));
  if (s.min_daughter < 1)
    refuse("nalvo: the least number of cases in each daughter of a split must be at least 1, not " +
           std::to_string(s.min_daughter));
  if (s.refuse_small_folds && s.repetitions > 0 && ds.n_obs / s.folds < 2)
    refuse("nalvo: " + folds_of_cases(s.folds, ds.n_obs) +
           " fewer than 2 test cases per fold, so every cross-validated deviance would be 0");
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
  const bool exact = s.fit == Fit::exact;
  w.tree = make_tree_arrays(static_cast<int>(maxnodes), len);
  w.tree.cancel = s.cancel;
  w.fit = make_fit_scratch(q);
  w.fit.exact = exact;
  w.split = make_split_scratch(len);
  if (n_threads > 1) {
    // The run's own memory is held while the threads start: they take what is left for their
    // stacks, which the system keeps for later threads once they stop, so a pool that fell
    // back after the fact would have left no room for the run it starts.
    int room_for = n_threads;
    void* room = nullptr;
    while (room_for > 1 &&
           (room = std::malloc(static_cast<std::size_t>(run_memory_estimate(ds, room_for)))) == nullptr)
      room_for /= 2;
    w.pool = std::make_unique<ThreadPool>(room_for);
    std::free(room);
    if (w.pool->n_threads < n_threads) {
      // The analysis goes on with those the system gave, which changes nothing but the time.
      warn(s.output, warnings,
           "nalvo: warning: the system would not start " + std::to_string(n_threads) + " threads; running on " +
               std::to_string(w.pool->n_threads));
      if (w.pool->n_threads == 1) w.pool.reset();
    }
  }
  if (w.pool) {
    w.threads = make_search_threads(*w.pool, q);
    w.threads.cancel = s.cancel;
    w.threads.exact_fit = exact;
    w.search = make_parallel_search(w.threads, 0, ds.n_meas);
    // Its node searches go before those of the fold trees growing beside it, which wait for
    // it to be pruned before they are scored.
    w.search.ahead = true;
    w.split.parallel = &w.search;
  }
  if (!s.exhaustive) {
    w.bound_table = make_bound_table(ds.n_obs);
    w.bound_table.exact_fit = exact;
    w.bounded.table = &w.bound_table;
    w.split.bounded = &w.bounded;
    w.threads.bound_table = &w.bound_table;
  }
}

// The model file's text of the fitted run, with the program's warning when a name is not UTF-8.
std::string model_text(const ModelFile& m, const Settings& s, std::vector<std::string>& warnings) {
  ModelText t = model_file_text(m);
  if (!t.recoded.empty()) {
    std::string fields = t.recoded[0];
    if (t.recoded.size() > 1) fields += " and " + std::to_string(t.recoded.size() - 1) + " more";
    warn(s.output, warnings,
         "nalvo: warning: names that are not UTF-8 (" + fields +
             ") are written to the model file with each such byte as a private-use character U+F780..U+F7FF, "
             "which nalvo-view and nalvo-predict read back as the byte");
  }
  return std::move(t.text);
}

void run_steps(DataSet& ds, const Prepared& meta, const Settings& s, Analysis& a) {
  check_settings(s, ds);
  const int n_threads = s.threads > 0 ? s.threads : run_thread_count();
  const int n_folds = s.folds, n_reps = s.repetitions;
  Report report{s.report, a.report};
  ds.min_daughter = s.min_daughter;

  RunWork w;
  make_run_work(ds, n_threads, s, w, a.warnings);
  RunProgress progress;
  if (s.progress)
    progress.on_step = [&s, total = static_cast<long>(n_folds) * n_reps](const RunProgress& p) {
      s.progress(Progress{p.nodes.load(std::memory_order_relaxed), p.folds_written, total});
    };
  w.tree.progress = &progress;
  // The folds' permutations come from a generator of their own, started from the seed, so the
  // first fold trees need nothing of the large tree: with threads they grow beside it, on the
  // threads its node searches leave idle, and are scored once it is pruned.
  int fold_seed = s.seed;
  RanState generator;
  EarlyFolds early;
  if (w.pool)
    start_early_folds(early, ds, fold_seed, generator, n_folds, n_reps, w.tree.MAXNODES, w.threads, true,
                      &progress);
  {
    std::optional<ProgressLine> line;
    if (s.progress_line) line.emplace(progress, ProgressPhase::growing, 0);
    // With early folds the data set's order exists already: it is the large tree's root order.
    const bool ordered = ds.order.size() > 0;
    IntVec every_case = ivector(ordered ? ds.n_obs : 0);
    for (int c = 0; c < ds.n_obs && ordered; c++) every_case[c] = c;
    const PartOrder whole{ds.order, every_case};
    grow_large_tree(ds.X, ds.y, ds.n_obs, ds, w.tree, w.split, w.fit, ordered ? &whole : nullptr);
  }
  w.tree.progress = nullptr;  // fold trees grow in the same arrays
  print_out("done\n");
  ModelRun run;
  run.exhaustive = s.exhaustive;
  run.exact_fit = s.fit == Fit::exact;
  run.tree_counts.push_back(w.tree.search);
  // The fold trees have searches of their own: the large tree's buffers go now.
  std::vector<CovariateSearch>().swap(w.search.cov);
  if (w.pool) std::vector<CovariateSearch>().swap(w.bounded.cov);
  // The folds held back for its buffers go out now, to grow while it is written and pruned.
  resume_early_folds(early);

  {
    ReportFile table = report.open("w");
    // Held until the close and written at once: a reader finds the empty report of a run under
    // way, or the whole tree table, never part of it.
    if (table.f) std::setvbuf(table.f, nullptr, _IOFBF, kTreeTableBuffer);
    print_big_tree(table, w.tree, ds);
    close_report(table);
  }
  // The model file's fitted parameters are the growing fit's whichever fit grew the tree.
  FitScratch growing_fit;
  if (w.fit.exact) growing_fit = make_fit_scratch(ds.n_out);
  const GrownTree grown = keep_grown_tree(w.tree, ds, w.fit.exact ? growing_fit : w.fit);
  PruneSeq seq;
  std::vector<IntVec> pruned_nodes;
  {
    ReportFile listing = report.open("a");
    TreeArrays& t = w.tree;
    pruned_nodes = prune(t.parent, t.left_daughter, t.node_risk, t.n_nodes, t.in_tree, seq, listing);
  }

  // Threads: every thread that runs folds makes its own fold matrices.
  FoldMatrices folds;
  if (!w.pool) folds = make_fold_matrices(ds);
  folds.progress = &progress;
  // Sorted once more here (already, when early folds were started), the fold trees take their
  // orders from it.
  if (n_reps > 0 && !early.rounds) ds.order = full_data_order(ds.X, ds.catg, ds.n_meas, ds.n_obs, w.pool.get());
  // Grows as repetitions finish: sized from the count up front, two billion repetitions would
  // take tens of gigabytes before the first had run.
  std::vector<FloatVec> cv_rows;
  std::vector<std::vector<TermMoments>> case_terms;
  {
    ReportFile rows = report.open("a");
    print_out("%d-fold CV will be repeated %d times ", n_folds, n_reps);
    print_out("and it can take a while ... \n");
    if (n_reps > 0 && ds.n_obs / n_folds < 2)
      warn(s.output, a.warnings,
           "nalvo: warning: " + folds_of_cases(n_folds, ds.n_obs) +
               " fewer than 2 test cases per fold, so every cross-validated deviance will be 0");
    {
      std::optional<ProgressLine> line;
      if (s.progress_line) line.emplace(progress, ProgressPhase::cross_validation, static_cast<long>(n_folds) * n_reps);
      cross_valid_rounds(ds, fold_seed, generator, n_folds, n_reps, seq, w.tree, w.split, w.fit, folds,
                         w.pool ? &w.threads : nullptr, rows, cv_rows, &case_terms, &run.tree_counts, &early);
    }
    close_report(rows);
  }

  run.data_file = meta.source;
  if (!meta.column_names.empty()) run.column_names = &meta.column_names;
  if (meta.csv) run.csv = &*meta.csv;
  run.folds = n_folds;
  run.repetitions = n_reps;
  run.seed = s.seed;
  run.maxnodes = w.tree.MAXNODES;
  a.model = fitted_model(run, ds, grown, seq, pruned_nodes, cv_rows, case_terms);
  a.model_file = model_text(a.model, s, a.warnings);
  a.chosen = a.model.has_cv && a.model.best_min > 0 ? a.model.best_min - 1 : 0;
  if (s.output == OutputMode::print) flush_out();
}

Analysis analyse_data(DataSet ds, const Prepared& meta, const Settings& s) {
  Analysis a;
  a.warnings = meta.warnings;
  with_output(s.output, a.output, [&] { run_steps(ds, meta, s, a); });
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
