// The repetition loop with its folds on threads against the sequential loop, in-process: the
// cross-validated rows bit for bit (the report's two decimals would hide a changed order of
// additions), the lines, the report file, and a stop inside a fold.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "model/count_record.h"
#include "base/fatal_error.h"
#include "base/output.h"
#include "run/repetitions.h"
#include "tree/grow.h"
#include "tree/sort_orders.h"
#include "tree/tree_fixtures.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

struct HeldLines {
  std::string* previous;
  explicit HeldLines(std::string* out) : previous(capture_output(out)) {}
  ~HeldLines() { capture_output(previous); }
};

struct Rounds {
  std::vector<FloatVec> rows;
  std::vector<std::vector<TermMoments>> case_terms;
  std::string out, report;
  int status = 0;  // of a stop, 0 when the loop ended
};

// Grows and prunes the tree of ds, then runs the repetition loop on `threads` threads; with
// `early`, the first folds are handed out before the tree is grown, as the run does.
Rounds run_rounds(DataSet ds, int n_folds, int n_reps, int threads, const char* name,
                  bool early = false) {
  const int len = cov_len(ds.n_out);
  const fs::path path = fs::path(test_scratch_dir()) / name;
  TreeArrays tree = make_tree_arrays(200, len);
  SplitScratch split = make_split_scratch(len);
  FitScratch fit = make_fit_scratch(ds.n_out);
  FoldMatrices folds = make_fold_matrices(ds);
  Rounds r;
  {
    HeldLines held(&r.out);
    std::unique_ptr<ThreadPool> pool;
    SearchThreads st;
    if (threads > 1) {
      pool = std::make_unique<ThreadPool>(threads);
      st = make_search_threads(*pool, ds.n_out);
    }
    int seed = 13;
    RanState generator;
    PruneSeq seq;
    EarlyFolds started;
    if (early) {
      start_early_folds(started, ds, seed, generator, n_folds, n_reps, tree.MAXNODES, st, false,
                        nullptr);
      EXPECT_TRUE(started.rounds) << "no early folds";
    }
    grow_large_tree(ds.X, ds.y, ds.n_obs, ds, tree, split, fit);
    { std::ofstream(path).flush(); }
    ReportFile listing = open_report(path.string(), "a");
    prune(tree.parent, tree.left_daughter, tree.node_risk, tree.n_nodes, tree.in_tree, seq,
          listing);
    ReportFile report = open_report(path.string(), "a");
    try {
      cross_valid_rounds(ds, seed, generator, n_folds, n_reps, seq, tree, split, fit, folds,
                         pool ? &st : nullptr, report, r.rows, &r.case_terms, nullptr, &started);
      close_report(report);
    } catch (const FatalError& e) {
      r.status = e.status;
    }
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  r.report = s.str();
  return r;
}

}  // namespace

TEST(Repetitions, FoldsOnThreadsGiveTheSequentialRowsLinesAndReport) {
  DataSet ds = mixed_data(1500, 3, 11);
  Rounds one = run_rounds(ds, 4, 3, 1, "nalvo_rounds_1");
  ASSERT_EQ(one.status, 0);
  ASSERT_EQ(one.rows.size(), 3u);
  ASSERT_GT(one.rows[0].size(), 1u) << "the data should grow a tree";
  // Early folds: some (2 threads) or all (5) of the first repetition's trees grown before the
  // large tree, the later ones handed out as the rows are written.
  for (int threads : {2, 5})
    for (bool early : {false, true}) {
      const std::string what = "threads " + std::to_string(threads) + (early ? ", early folds" : "");
      Rounds many = run_rounds(ds, 4, 3, threads, "nalvo_rounds_n", early);
      EXPECT_EQ(many.status, 0);
      EXPECT_EQ(many.out, one.out) << what;
      EXPECT_EQ(many.report, one.report) << what;
      ASSERT_EQ(many.rows.size(), one.rows.size());
      for (std::size_t r = 0; r < one.rows.size(); r++) {
        ASSERT_EQ(many.rows[r].size(), one.rows[r].size());
        EXPECT_EQ(std::memcmp(many.rows[r].data(), one.rows[r].data(),
                              one.rows[r].size() * sizeof(float)),
                  0)
            << what << ", repetition " << r;
      }
    }
}

TEST(Repetitions, ALargeTestPartScoredOnThePoolGivesTheSequentialRowsAndCaseTerms) {
  // Two folds of 17,000 cases: each test part is large enough for its thresholds to be scored
  // on the pool, from the unpruned assignment and each threshold's holders.
  DataSet ds = mixed_data(17000, 3, 5);
  Rounds one = run_rounds(ds, 2, 1, 1, "nalvo_scored_1");
  Rounds many = run_rounds(ds, 2, 1, 4, "nalvo_scored_n");
  ASSERT_EQ(one.status, 0);
  ASSERT_EQ(many.status, 0);
  ASSERT_EQ(one.rows.size(), 1u);
  ASSERT_GT(one.rows[0].size(), 2u) << "the data should grow a tree with several thresholds";
  EXPECT_EQ(many.out, one.out);
  EXPECT_EQ(many.report, one.report);
  ASSERT_EQ(many.rows.size(), 1u);
  ASSERT_EQ(many.rows[0].size(), one.rows[0].size());
  EXPECT_EQ(std::memcmp(many.rows[0].data(), one.rows[0].data(), one.rows[0].size() * sizeof(float)), 0);
  ASSERT_EQ(many.case_terms.size(), 1u);
  ASSERT_EQ(many.case_terms[0].size(), one.case_terms[0].size());
  for (std::size_t i = 0; i < one.case_terms[0].size(); i++) {
    const TermMoments &a = one.case_terms[0][i], &b = many.case_terms[0][i];
    EXPECT_EQ(a.n, b.n) << "threshold " << i;
    EXPECT_EQ(std::memcmp(&a.mean, &b.mean, sizeof(double)), 0) << "threshold " << i;
    EXPECT_EQ(std::memcmp(&a.m2, &b.m2, sizeof(double)), 0) << "threshold " << i;
  }
}

TEST(Repetitions, ALearningOutcomeStopEndsAfterTheLinesOfTheFoldsBeforeIt) {
  // An outcome of 2 is a learning case in every fold but the one testing it, so the first
  // or the second fold of the first repetition stops, after the lines of the folds before.
  DataSet ds = mixed_data(900, 2, 4);
  ds.y[1][77] = 2;
  Rounds one = run_rounds(ds, 3, 2, 1, "nalvo_stop_1");
  ASSERT_EQ(one.status, -1);
  EXPECT_NE(one.out.find("round 1\n========\n"), std::string::npos);
  EXPECT_EQ(one.out.find("round 2"), std::string::npos);
  for (bool early : {false, true}) {
    Rounds many = run_rounds(ds, 3, 2, 4, "nalvo_stop_n", early);
    EXPECT_EQ(many.status, -1) << early;
    EXPECT_EQ(many.out, one.out) << early;
    EXPECT_EQ(many.report, one.report) << early;
  }
}

TEST(Repetitions, AStopBeforeTheRowsCancelsTheEarlyFoldsAndLeavesThePoolWorking) {
  // The large tree's stop comes while the early folds are queued, growing, or grown and
  // waiting for the pruning sequence; each time the folds' storage goes cleanly (the
  // sanitizers watch it), and the pool then runs the whole cross-validation as one thread does.
  DataSet ds = mixed_data(3000, 3, 11);
  const int len = cov_len(ds.n_out);
  ds.order = full_data_order(ds.X, ds.catg, ds.n_meas, ds.n_obs);
  ThreadPool pool(4);
  SearchThreads st = make_search_threads(pool, ds.n_out);
  RunProgress progress;
  for (int pause_ms : {0, 30, 600}) {
    int seed = 13;
    RanState generator;
    try {
      EarlyFolds early;
      start_early_folds(early, ds, seed, generator, 3, 2, 200, st, true, &progress);
      ASSERT_TRUE(early.rounds);
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
      throw FatalError{1, "the large tree stopped"};
    } catch (const FatalError& e) {
      EXPECT_EQ(e.message, "the large tree stopped");
    }
  }
  EXPECT_EQ(progress.folds.load(), 0) << "no fold is scored without the sequence";
  Rounds one = run_rounds(ds, 3, 2, 1, "nalvo_after_stop_1");
  TreeArrays tree = make_tree_arrays(200, len);
  SplitScratch split = make_split_scratch(len);
  FitScratch fit = make_fit_scratch(ds.n_out);
  PruneSeq seq;
  const fs::path path = fs::path(test_scratch_dir()) / "nalvo_after_stop_n";
  std::vector<FloatVec> rows;
  std::string out;
  {
    HeldLines held(&out);
    grow_large_tree(ds.X, ds.y, ds.n_obs, ds, tree, split, fit);
    ReportFile listing = open_report(path.string(), "w");
    prune(tree.parent, tree.left_daughter, tree.node_risk, tree.n_nodes, tree.in_tree, seq, listing);
    int seed = 13;
    RanState generator;
    FoldMatrices folds;
    ReportFile report = open_report(path.string(), "a");
    cross_valid_rounds(ds, seed, generator, 3, 2, seq, tree, split, fit, folds, &st, report, rows);
    close_report(report);
  }
  ASSERT_EQ(rows.size(), one.rows.size());
  for (std::size_t r = 0; r < rows.size(); r++)
    EXPECT_EQ(std::memcmp(rows[r].data(), one.rows[r].data(), rows[r].size() * sizeof(float)), 0);
}
