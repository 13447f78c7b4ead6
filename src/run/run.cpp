// The run driver: prompts, reading the data, growing the large tree, the tree table, pruning,
// and the repetitions of cross-validation, each appending one row to the report.
#include "run/run.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "model/count_record.h"
#include "model/node_fit.h"
#include "numeric/fatal_error.h"
#include "numeric/output.h"
#include "numeric/thread_pool.h"
#include "prune/cross_validation.h"
#include "prune/pruning.h"
#include "prune/random.h"
#include "run/answers.h"
#include "run/data_reader.h"
#include "run/model_file.h"
#include "run/report.h"
#include "run/repetitions.h"
#include "run/thread_count.h"
#include "tree/grow.h"
#include "tree/parallel_split.h"
#include "tree/sort_orders.h"

namespace {
const char* const kReport = "infor";
const char* const kModelFile = "infor.json";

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
// The data file's name from the answers, then the file read into ds; returns the name.
std::string read_data_set(std::FILE* answers, DataSet& ds) {
  print_out("data filename ?\n");
  std::string file_name = read_answer_token(answers, "the data file name");
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> data(std::fopen(file_name.c_str(), "r"));
  if (!data)
    input_error("nalvo: cannot open data file \"" + file_name + "\": " + std::strerror(errno));
  input(data.get(), file_name, answers, ds);
  return file_name;
}

// The number of folds and of repetitions of cross-validation, from the answers.
void ask_cross_validation(std::FILE* answers, int& n_folds, int& n_reps) {
  print_out("how many folds of cross validation?\n");
  print_out("(Hint: enter 2 if you don't want to run too long. Don't go ");
  print_out("over 5)\n");
  n_folds = read_answer_int(answers, "the number of folds of cross validation");
  if (n_folds < 1)
    input_error("nalvo: the number of folds of cross validation must be at least 1, not " +
                std::to_string(n_folds));
  print_out("many times to repeat the cross validation procedures?\n");
  print_out("(Hint: enter 1 for large data sets. 10 should be plenty ");
  print_out("for other cases.)\n");
  n_reps = read_answer_int(answers, "the number of repetitions of cross validation");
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
};

void make_run_work(const DataSet& ds, int n_threads, RunWork& w) {
  long maxnodes = 2L * ds.n_obs;
  if (maxnodes > 200) maxnodes = 200;
  const int q = ds.n_out;
  const int len = cov_len(q);
  w.tree = make_tree_arrays(static_cast<int>(maxnodes), len);
  w.fit = make_fit_scratch(q);
  w.split = make_split_scratch(len);
  if (n_threads > 1) {
    w.pool = std::make_unique<ThreadPool>(n_threads);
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
    w.split.parallel = &w.search;
  }
}

// Sections 1 and 2 of the report: the tree table, then the pruning sequence and its listing.
// Returns the nodes cut at every threshold; grown receives the model file's copy of the tree,
// taken before pruning rewrites it.
std::vector<IntVec> write_tree_and_prune(RunWork& w, const DataSet& ds, PruneSeq& seq, GrownTree& grown) {
  {
    // A model file of an earlier run must not sit beside the new report.
    remove_model_file(kModelFile);
    ReportFile report = open_report(kReport, "w");
    print_big_tree(report, w.tree, ds);
    close_report(report);
  }
  grown = keep_grown_tree(w.tree, ds, w.fit);
  ReportFile listing = open_report(kReport, "a");
  TreeArrays& t = w.tree;
  return prune(t.parent, t.left_daughter, t.node_risk, t.n_nodes, t.in_tree, seq, listing);
}

// Section 3: the repetitions of cross-validation, one row each, with every case's deviance
// terms for the model file.
void run_cross_validation(RunWork& w, DataSet& ds, const PruneSeq& seq, int n_folds, int n_reps,
                          int seed, std::vector<FloatVec>& cv_rows,
                          std::vector<std::vector<TermMoments>>& case_terms) {
  // Threads: every thread that runs folds makes its own fold matrices.
  FoldMatrices folds;
  if (!w.pool) folds = make_fold_matrices(ds);
  // Sorted once more here, the fold trees take their orders from it.
  if (n_reps > 0) ds.order = full_data_order(ds.X, ds.catg, ds.n_meas, ds.n_obs);

  ReportFile report = open_report(kReport, "a");
  print_out("%d-fold CV will be repeated %d times ", n_folds, n_reps);
  print_out("and it can take a while ... \n");
  if (n_reps > 0 && ds.n_obs / n_folds < 2) {
    flush_out();
    std::fprintf(stderr,
                 "nalvo: warning: %d folds of %d cases leave fewer than 2 test cases per fold, so "
                 "every cross-validated deviance will be 0\n",
                 n_folds, ds.n_obs);
  }
  RanState generator;
  cross_valid_rounds(ds, seed, generator, n_folds, n_reps, seq, w.tree, w.split, w.fit, folds,
                     w.pool ? &w.threads : nullptr, report, cv_rows, &case_terms);
  close_report(report);
}
}  // namespace

int nalvo_run(std::FILE* answers) {
  const int seed = 13;
  const int n_threads = run_thread_count();
  greetings();

  DataSet ds;
  const std::string file_name = read_data_set(answers, ds);
  int n_folds = 0;
  int n_reps = 0;
  ask_cross_validation(answers, n_folds, n_reps);

  RunWork w;
  make_run_work(ds, n_threads, w);
  grow_large_tree(ds.X, ds.y, ds.n_obs, ds, w.tree, w.split, w.fit);
  print_out("done\n");
  // The fold trees have searches of their own: the large tree's buffers go now.
  std::vector<CovariateSearch>().swap(w.search.cov);

  PruneSeq seq;
  GrownTree grown;
  const std::vector<IntVec> pruned_nodes = write_tree_and_prune(w, ds, seq, grown);
  // Grows as repetitions finish: sized from the answer up front, a count of two billion would
  // take tens of gigabytes before the first repetition had run.
  std::vector<FloatVec> cv_rows;
  std::vector<std::vector<TermMoments>> case_terms;
  run_cross_validation(w, ds, seq, n_folds, n_reps, seed, cv_rows, case_terms);

  ModelRun model_run;
  model_run.data_file = file_name;
  model_run.folds = n_folds;
  model_run.repetitions = n_reps;
  model_run.seed = seed;
  model_run.maxnodes = w.tree.MAXNODES;
  write_model_file(kModelFile, model_file_text(model_run, ds, grown, seq, pruned_nodes, cv_rows,
                                               case_terms));
  flush_out();
  return 0;
}
