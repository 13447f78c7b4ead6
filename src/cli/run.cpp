// The run driver: prompts, reading the data, growing the large tree, the tree table, pruning,
// and the repetitions of cross-validation, each appending one row to the report.
#include "cli/run.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/count_record.h"
#include "model/node_fit.h"
#include "base/fatal_error.h"
#include "base/output.h"
#include "base/thread_pool.h"
#include "cli/output_files.h"
#include "prune/cross_validation.h"
#include "prune/pruning.h"
#include "prune/random.h"
#include "run/answers.h"
#include "run/csv_reader.h"
#include "run/data_reader.h"
#include "run/early_checks.h"
#include "run/model_file.h"
#include "run/progress_line.h"
#include "run/report.h"
#include "run/repetitions.h"
#include "run/thread_count.h"
#include "tree/bounded_search.h"
#include "tree/grow.h"
#include "tree/parallel_split.h"
#include "tree/sort_orders.h"

namespace {
// Far more than the tree table of the largest tree (200 nodes of a line each).
constexpr std::size_t kTreeTableBuffer = std::size_t{1} << 20;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

void greetings() {
  print_out("***************************************************\n");
  print_out("* This is a working-in-progress program for NALVO *\n");
  print_out("* %-47s *\n", "Written by the nalvo developers");
  print_out("* %-47s *\n", "December 2026.");
  print_out("***************************************************\n");
}

namespace {
// Answers the options give; the missing-data answers of a CSV run are set once it is read.
PromptAnswers prompt_answers(std::FILE* in, const RunOptions& o) {
  PromptAnswers a;
  a.in = in;
  a.data_file = o.csv ? std::optional<std::string>(o.csv->file) : o.data_file;
  if (o.no_missing) a.has_missing = "0";
  if (o.missing_code) {
    a.has_missing = "1";
    a.missing_code = o.missing_code;
  }
  a.folds = o.folds;
  a.reps = o.reps;
  return a;
}

// The data file file_name read into ds. A CSV run is the run of its data-file twin, read from
// memory; csv keeps its names and settings.
void read_data_set(PromptAnswers& answers, const RunOptions& options, const std::string& file_name,
                   DataSet& ds, std::optional<CsvData>& csv) {
  if (options.csv) {
    csv = read_csv(*options.csv, options.missing_code, options.no_missing);
    if (!options.csv->write_data.empty()) write_csv_twin(*csv, options.csv->write_data);
    answers.has_missing = std::to_string(csv->has_missing);
    answers.missing_code = csv->missing_code;
    std::unique_ptr<std::FILE, FileCloser> data(fmemopen(csv->data_text.data(), csv->data_text.size(), "r"));
    if (!data) memory_error("allocation failure in dvector()", -1);
    input(data.get(), file_name, answers, ds);
    return;
  }
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> data(std::fopen(file_name.c_str(), "r"));
  if (!data)
    input_error("nalvo: cannot open data file \"" + file_name + "\": " + std::strerror(errno));
  input(data.get(), file_name, answers, ds);
}

// Says on standard error which continuous columns of a CSV file look like identifiers: a
// different whole number in every case is what a case number is, and as a covariate it splits
// on the order the cases were recorded in.
// A data file's columns are coded one by one; in a CSV file every column not named is
// continuous, so an identifier the user forgot to list is taken for a covariate unseen.
void warn_identifier_columns(const DataSet& ds, const std::optional<CsvData>& csv) {
  if (!csv) return;
  for (int column : identifier_columns(ds)) {
    if (static_cast<std::size_t>(column) >= csv->names.size()) continue;
    const char* name = csv->names[static_cast<std::size_t>(column)].c_str();
    flush_out();
    std::fprintf(stderr,
                 "nalvo: warning: column \"%s\" holds a different whole number in every case, as an "
                 "identifier does, and is used as a continuous covariate; give --ignore %s to leave it out\n",
                 name, name);
  }
}

// The number of folds and of repetitions of cross-validation, from the answers.
void ask_cross_validation(PromptAnswers& answers, int& n_folds, int& n_reps) {
  print_out("how many folds of cross validation?\n");
  print_out("(Hint: enter 2 if you don't want to run too long. Don't go ");
  print_out("over 5)\n");
  n_folds = answer_int(answers, answers.folds, "the number of folds of cross validation");
  if (n_folds < 1)
    input_error("nalvo: the number of folds of cross validation must be at least 1, not " +
                std::to_string(n_folds));
  print_out("many times to repeat the cross validation procedures?\n");
  print_out("(Hint: enter 1 for large data sets. 10 should be plenty ");
  print_out("for other cases.)\n");
  n_reps = answer_int(answers, answers.reps, "the number of repetitions of cross validation");
  if (n_reps < 0)
    input_error("nalvo: the number of repetitions of cross validation cannot be negative, not " +
                std::to_string(n_reps));
}

// The node store and scratch of the run's trees, and with several threads the pool and the
// search state of the growing thread.
struct RunWork {
  TreeArrays tree;
  FitScratch fit;
  SplitScratch split;
  // One thread: no pool, every search and every fold on this thread as written.
  std::unique_ptr<ThreadPool> pool;
  SearchThreads threads;
  ParallelSearch search;
  // The bounded search (unless the run is exhaustive): x log x up to the number of cases, for
  // every tree of the run, and this thread's search state.
  BoundTable bound_table;
  BoundedSearch bounded;
};

void make_run_work(const DataSet& ds, int n_threads, bool exhaustive, RunWork& w) {
  long maxnodes = 2L * ds.n_obs;
  if (maxnodes > 200) maxnodes = 200;
  const int q = ds.n_out;
  const int len = cov_len(q);
  w.tree = make_tree_arrays(static_cast<int>(maxnodes), len);
  w.fit = make_fit_scratch(q);
  w.split = make_split_scratch(len);
  if (n_threads > 1) {
    // The run's own memory is held while the threads start: they take what is left for their
    // stacks, which the system keeps for later threads once they stop, so a pool that fell
    // back after the fact would have left no room for the run it starts.
    int room_for = n_threads;
    void* room = nullptr;
    while (room_for > 1 && (room = std::malloc(static_cast<std::size_t>(run_memory_estimate(ds, room_for)))) == nullptr)
      room_for /= 2;
    w.pool = std::make_unique<ThreadPool>(room_for);
    std::free(room);
    if (w.pool->n_threads < n_threads) {
      // The system would not start them all (memory for their stacks, a process limit): the
      // run goes on with half of those it gave, which changes nothing but the time it takes.
      flush_out();
      std::fprintf(stderr, "nalvo: warning: the system would not start %d threads; running on %d\n",
                   n_threads, w.pool->n_threads);
      if (w.pool->n_threads == 1) w.pool.reset();
    }
  }
  if (w.pool) {
    w.threads = make_search_threads(*w.pool, q);
    w.search = make_parallel_search(w.threads, 0, ds.n_meas);
    // Its node searches go before those of the fold trees growing beside it, which wait for
    // it to be pruned before they are scored.
    w.search.ahead = true;
    w.split.parallel = &w.search;
  }
  if (!exhaustive) {
    w.bound_table = make_bound_table(ds.n_obs);
    w.bounded.table = &w.bound_table;
    w.split.bounded = &w.bounded;
    w.threads.bound_table = &w.bound_table;
  }
}

// Sections 1 and 2 of the report: the tree table, then the pruning sequence and its listing.
// Returns the nodes cut at every threshold; grown receives the model file's copy of the tree,
// taken before pruning rewrites it.
std::vector<IntVec> write_tree_and_prune(RunWork& w, const DataSet& ds, const OutputFiles& files,
                                         PruneSeq& seq, GrownTree& grown) {
  {
    ReportFile report = open_report(files.report, "w");
    // Held until the close and written at once: a reader finds the empty report of a run under
    // way, or the whole tree table, never part of it.
    std::setvbuf(report.f, nullptr, _IOFBF, kTreeTableBuffer);
    print_big_tree(report, w.tree, ds);
    close_report(report);
  }
  grown = keep_grown_tree(w.tree, ds, w.fit);
  ReportFile listing = open_report(files.report, "a");
  TreeArrays& t = w.tree;
  return prune(t.parent, t.left_daughter, t.node_risk, t.n_nodes, t.in_tree, seq, listing);
}

// Section 3: the repetitions of cross-validation, one row each, with every case's deviance
// terms for the model file. The permutations come from seed and generator, which the early
// folds (if any were started) drew theirs from.
void run_cross_validation(RunWork& w, DataSet& ds, const OutputFiles& files, const PruneSeq& seq,
                          int n_folds, int n_reps,
                          int& seed, RanState& generator, EarlyFolds& early,
                          std::vector<FloatVec>& cv_rows,
                          std::vector<std::vector<TermMoments>>& case_terms, RunProgress& progress,
                          std::vector<SearchCounts>& fold_counts) {
  // Threads: every thread that runs folds makes its own fold matrices.
  FoldMatrices folds;
  if (!w.pool) folds = make_fold_matrices(ds);
  folds.progress = &progress;
  // Sorted once more here (already, when early folds were started), the fold trees take their
  // orders from it.
  if (n_reps > 0 && !early.rounds)
    ds.order = full_data_order(ds.X, ds.catg, ds.n_meas, ds.n_obs, w.pool.get());

  ReportFile report = open_report(files.report, "a");
  print_out("%d-fold CV will be repeated %d times ", n_folds, n_reps);
  print_out("and it can take a while ... \n");
  if (n_reps > 0 && ds.n_obs / n_folds < 2) {
    flush_out();
    std::fprintf(stderr,
                 "nalvo: warning: %d %s of %d %s %s fewer than 2 test cases per fold, so "
                 "every cross-validated deviance will be 0\n",
                 n_folds, n_folds == 1 ? "fold" : "folds", ds.n_obs, ds.n_obs == 1 ? "case" : "cases",
                 n_folds == 1 ? "leaves" : "leave");
  }
  {
    ProgressLine line(progress, ProgressPhase::cross_validation, static_cast<long>(n_folds) * n_reps);
    cross_valid_rounds(ds, seed, generator, n_folds, n_reps, seq, w.tree, w.split, w.fit, folds,
                       w.pool ? &w.threads : nullptr, report, cv_rows, &case_terms, &fold_counts,
                       &early);
  }
  close_report(report);
}
}  // namespace

int nalvo_run(std::FILE* answers) { return nalvo_run(answers, RunOptions{}); }

int nalvo_run(std::FILE* answer_stream, const RunOptions& options) {
  const int seed = options.seed;
  const int n_threads = options.threads > 0 ? options.threads : run_thread_count();
  PromptAnswers answers = prompt_answers(answer_stream, options);
  const OutputFiles files = output_files(options.out);
  greetings();

  print_out("data filename ?\n");
  const std::string file_name = answer_token(answers, answers.data_file, "the data file name");
  check_output_files(files, file_name, options);
  // Held until the run ends, so that no other run writes the same report meanwhile.
  const RunLock lock = take_run_lock(files, options.wait);
  DataSet ds;
  std::optional<CsvData> csv;
  read_data_set(answers, options, file_name, ds, csv);
  ds.min_daughter = options.min_daughter;
  warn_identifier_columns(ds, csv);
  int n_folds = 0;
  int n_reps = 0;
  ask_cross_validation(answers, n_folds, n_reps);
  // The input is good: the earlier result goes now, not once the tree is grown, so that a run
  // stopped or killed from here on never leaves it to be read as this run's: the model file is
  // removed and the report emptied.
  remove_model_file(files.model);
  {
    ReportFile emptied = open_report(files.report, "w");
    close_report(emptied);
  }

  RunWork w;
  make_run_work(ds, n_threads, options.exhaustive, w);
  RunProgress progress;
  w.tree.progress = &progress;
  // The folds' permutations come from a generator of their own, started from the run's seed,
  // so the first fold trees need nothing of the large tree: with threads they grow beside it,
  // on the threads its node searches leave idle, and are scored once it is pruned.
  int fold_seed = seed;
  RanState generator;
  PruneSeq seq;
  EarlyFolds early;
  if (w.pool)
    start_early_folds(early, ds, fold_seed, generator, n_folds, n_reps, w.tree.MAXNODES,
                      w.threads, true, &progress);
  {
    ProgressLine line(progress, ProgressPhase::growing, 0);
    // With early folds the data set's order exists already: it is the large tree's root order.
    const bool ordered = ds.order.size() > 0;
    IntVec every_case = ivector(ordered ? ds.n_obs : 0);
    for (int c = 0; c < ds.n_obs && ordered; c++) every_case[c] = c;
    const PartOrder whole{ds.order, every_case};
    grow_large_tree(ds.X, ds.y, ds.n_obs, ds, w.tree, w.split, w.fit, ordered ? &whole : nullptr);
  }
  w.tree.progress = nullptr;  // fold trees grow in the same arrays
  print_out("done\n");
  ModelRun model_run;
  model_run.exhaustive = options.exhaustive;
  model_run.tree_counts.push_back(w.tree.search);
  // The fold trees have searches of their own: the large tree's buffers go now.
  std::vector<CovariateSearch>().swap(w.search.cov);
  if (w.pool) std::vector<CovariateSearch>().swap(w.bounded.cov);
  // The folds held back for its buffers go out now, to grow while it is written and pruned.
  resume_early_folds(early);

  GrownTree grown;
  const std::vector<IntVec> pruned_nodes = write_tree_and_prune(w, ds, files, seq, grown);
  // Grows as repetitions finish: sized from the answer up front, a count of two billion would
  // take tens of gigabytes before the first repetition had run.
  std::vector<FloatVec> cv_rows;
  std::vector<std::vector<TermMoments>> case_terms;
  run_cross_validation(w, ds, files, seq, n_folds, n_reps, fold_seed, generator, early, cv_rows,
                       case_terms, progress, model_run.tree_counts);

  model_run.data_file = file_name;
  model_run.folds = n_folds;
  model_run.repetitions = n_reps;
  model_run.seed = seed;
  model_run.maxnodes = w.tree.MAXNODES;
  if (csv) {
    model_run.column_names = &csv->names;
    model_run.csv = &*options.csv;
  }
  write_model_file(files.model, model_file_text(model_run, ds, grown, seq, pruned_nodes, cv_rows,
                                               case_terms));
  flush_out();
  return 0;
}
