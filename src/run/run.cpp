// The run driver: prompts, reading the data, growing the large tree, the tree table, pruning,
// and the repetitions of cross-validation, each appending one row to the report.
#include "run/run.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "model/count_record.h"
#include "model/node_fit.h"
#include "numeric/output.h"
#include "prune/cross_validation.h"
#include "prune/pruning.h"
#include "prune/random.h"
#include "run/answers.h"
#include "run/data_reader.h"
#include "run/report.h"
#include "run/thread_count.h"
#include "numeric/thread_pool.h"
#include "tree/grow.h"
#include "tree/parallel_split.h"

namespace {
const char* const kReport = "infor";

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Waits for every fold task before the storage they use goes away, also when a stop unwinds
// the repetitions; folds not yet started see `stop` and do nothing.
struct FoldTasksJoin {
  ThreadPool& pool;
  std::vector<FoldOutcome>& outcomes;
  std::atomic<bool>& stop;
  ~FoldTasksJoin() {
    stop = true;
    for (FoldOutcome& o : outcomes) wait_group(pool, o.done, 0, false);
  }
};

// The repetitions with their folds on the pool. Permutations are drawn first, in repetition
// order, from the one generator stream; each fold's lines are written once every fold before
// it is written, and a repetition's row is summed and written after its last fold, so that
// standard output and the report are those of the sequential loop, up to a stop included.
void repetitions_on_threads(const DataSet& ds, int& seed, RanState& generator, int n_folds,
                            int n_reps, const PruneSeq& seq, int maxnodes, SearchThreads& threads,
                            ReportFile& report, std::vector<FloatVec>& cv_rows) {
  ThreadPool& pool = *threads.pool;
  const int n = ds.n_obs;
  std::vector<IntVec> perms(static_cast<std::size_t>(n_reps));
  std::vector<FoldOutcome> outcomes(static_cast<std::size_t>(n_reps) * n_folds);
  std::vector<FoldWorker> workers(static_cast<std::size_t>(pool.n_threads));
  std::atomic<bool> stop{false};
  FoldTasksJoin join{pool, outcomes, stop};

  int drawn = 0;  // repetitions whose permutation exists
  std::exception_ptr draw_error;
  for (int r = 0; r < n_reps; r++) {
    try {
      perms[r] = ran2(seed, n, generator);
    } catch (...) {
      draw_error = std::current_exception();
      break;
    }
    drawn = r + 1;
    for (int f = 0; f < n_folds; f++) {
      FoldOutcome& o = outcomes[static_cast<std::size_t>(r) * n_folds + f];
      submit_task(pool, o.done,
                  [&, r, f](int self) {
                    if (stop) return;
                    FoldWorker& w = workers[self];
                    try {
                      prepare_fold_worker(w, ds, maxnodes, &threads, self);
                    } catch (...) {
                      o.error = std::current_exception();
                      return;
                    }
                    run_fold(ds, perms[r], f, n_folds, seq, w, o);
                  },
                  false);
    }
  }

  for (int r = 0; r < n_reps; r++) {
    print_out("round %d\n", r + 1);
    print_out("========\n");
    if (r == drawn) std::rethrow_exception(draw_error);
    FloatVec cv_deviance = dvector(seq.n_alp);
    for (int i = 0; i < seq.n_alp; i++) cv_deviance[i] = 0;
    for (int f = 0; f < n_folds; f++) {
      FoldOutcome& o = outcomes[static_cast<std::size_t>(r) * n_folds + f];
      wait_group(pool, o.done, 0, false);
      print_held(o.out);
      if (o.error) std::rethrow_exception(o.error);
      add_fold_terms(o.terms, cv_deviance);
      std::vector<FloatVec>().swap(o.terms);
    }
    IntVec().swap(perms[r]);
    cv_rows[r] = std::move(cv_deviance);
    write_cv_row(report, cv_rows[r], seq.n_alp);
  }
}
}  // namespace

void greetings() {
  print_out("***************************************************\n");
  print_out("* This is a working-in-progress program for NALVO *\n");
  print_out("* %-47s *\n", "Written by the nalvo developers");
  print_out("* %-47s *\n", "December 2026.");
  print_out("***************************************************\n");
}

int nalvo_run(std::FILE* answers) {
  int seed = 13;
  const int n_threads = run_thread_count();
  greetings();

  print_out("data filename ?\n");
  std::string file_name = read_answer_token(answers, "the data file name");
  DataSet ds;
  {
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> data(std::fopen(file_name.c_str(), "r"));
    if (!data)
      input_error("nalvo: cannot open data file \"" + file_name + "\": " + std::strerror(errno));
    input(data.get(), file_name, answers, ds);
  }

  print_out("how many folds of cross validation?\n");
  print_out("(Hint: enter 2 if you don't want to run too long. Don't go ");
  print_out("over 5)\n");
  int n_folds = read_answer_int(answers, "the number of folds of cross validation");
  if (n_folds < 1)
    input_error("nalvo: the number of folds of cross validation must be at least 1, not " +
                std::to_string(n_folds));
  print_out("many times to repeat the cross validation procedures?\n");
  print_out("(Hint: enter 1 for large data sets. 10 should be plenty ");
  print_out("for other cases.)\n");
  int n_reps = read_answer_int(answers, "the number of repetitions of cross validation");
  if (n_reps < 0)
    input_error("nalvo: the number of repetitions of cross validation cannot be negative, not " +
                std::to_string(n_reps));

  long maxnodes = 2L * ds.n_obs;
  if (maxnodes > 200) maxnodes = 200;
  const int q = ds.n_out;
  const int len = cov_len(q);
  TreeArrays tree = make_tree_arrays(static_cast<int>(maxnodes), len);
  FitScratch fit = make_fit_scratch(q);
  SplitScratch split = make_split_scratch(len);
  // One thread: no pool, every search and every fold on this thread as written.
  std::unique_ptr<ThreadPool> pool;
  SearchThreads threads;
  ParallelSearch search;
  if (n_threads > 1) {
    pool = std::make_unique<ThreadPool>(n_threads);
    threads = make_search_threads(*pool, q);
    search = make_parallel_search(threads, 0, ds.n_meas);
    split.parallel = &search;
  }

  grow_large_tree(ds.X, ds.y, ds.n_obs, ds, tree, split, fit);
  print_out("done\n");

  {
    ReportFile report = open_report(kReport, "w");
    print_big_tree(report, tree.n_nodes, tree.split_var, tree.left_daughter, tree.node_size,
                   ds.col_map, tree.split_value, tree.node_risk, ds.catg);
    close_report(report);
  }

  PruneSeq seq;
  [[maybe_unused]] std::vector<IntVec> pruned_nodes =
      prune(tree.parent, tree.left_daughter, tree.node_risk, tree.n_nodes, tree.in_tree, seq, kReport);

  // Threads: every thread that runs folds makes its own fold matrices.
  FoldMatrices folds;
  if (!pool) folds = make_fold_matrices(ds);
  std::vector<FloatVec> cv_rows(static_cast<std::size_t>(n_reps));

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
  if (pool) {
    repetitions_on_threads(ds, seed, generator, n_folds, n_reps, seq, static_cast<int>(maxnodes),
                           threads, report, cv_rows);
    close_report(report);
    flush_out();
    return 0;
  }
  for (int r = 0; r < n_reps; r++) {
    print_out("round %d\n", r + 1);
    print_out("========\n");
    cv_rows[r] = cross_valid(ds, seed, generator, n_folds, tree, split, fit, seq, folds);
    write_cv_row(report, cv_rows[r], seq.n_alp);
  }
  close_report(report);
  flush_out();
  return 0;
}
