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
    // A model file of an earlier run must not sit beside the new report.
    remove_model_file(kModelFile);
    ReportFile report = open_report(kReport, "w");
    print_big_tree(report, tree.n_nodes, tree.split_var, tree.left_daughter, tree.node_size,
                   ds.col_map, tree.split_value, tree.node_risk, ds.catg);
    close_report(report);
  }
  // Pruning rewrites the tree and the folds overwrite it: the model file's copy is taken now.
  const GrownTree grown = keep_grown_tree(tree, ds, fit);

  PruneSeq seq;
  const std::vector<IntVec> pruned_nodes =
      prune(tree.parent, tree.left_daughter, tree.node_risk, tree.n_nodes, tree.in_tree, seq, kReport);

  // Threads: every thread that runs folds makes its own fold matrices.
  FoldMatrices folds;
  if (!pool) folds = make_fold_matrices(ds);
  // Grows as repetitions finish: sized from the answer up front, a count of two billion would
  // take tens of gigabytes before the first repetition had run.
  std::vector<FloatVec> cv_rows;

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
  std::vector<std::vector<TermMoments>> case_terms;
  ModelRun model_run;
  model_run.data_file = file_name;
  model_run.folds = n_folds;
  model_run.repetitions = n_reps;
  model_run.seed = seed;
  model_run.maxnodes = static_cast<int>(maxnodes);
  cross_valid_rounds(ds, seed, generator, n_folds, n_reps, seq, tree, split, fit, folds,
                     pool ? &threads : nullptr, report, cv_rows, &case_terms);
  close_report(report);
  write_model_file(kModelFile, model_file_text(model_run, ds, grown, seq, pruned_nodes, cv_rows,
                                               case_terms));
  flush_out();
  return 0;
}
