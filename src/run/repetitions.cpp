// The repetition loop of the run, sequential or with the folds on the run's threads.
#include "run/repetitions.h"

#include <atomic>
#include <deque>
#include <exception>
#include <map>

#include "numeric/output.h"
#include "numeric/thread_pool.h"

namespace {
// Waits for every fold task before the storage they use goes away, also when a stop unwinds
// the repetitions; folds not yet started see `stop` and do nothing.
struct FoldTasksJoin {
  ThreadPool& pool;
  std::deque<FoldOutcome>& outcomes;
  std::atomic<bool>& stop;
  ~FoldTasksJoin() {
    stop = true;
    for (FoldOutcome& o : outcomes) wait_group(pool, o.done, 0, false);
  }
};

// The repetitions with their folds on the pool. Permutations are drawn in repetition order
// from the one generator stream, each before the first fold of its repetition is handed out;
// each fold's lines are written once every fold before it is written, and a repetition's row
// is summed and written after its last fold, so that standard output and the report are those
// of the sequential loop, up to a stop included. At most a window of folds runs ahead of the
// one being written, which bounds the permutations and fold results held at once.
void rounds_on_threads(const DataSet& ds, int& seed, RanState& generator, int n_folds,
                       int n_reps, const PruneSeq& seq, int maxnodes, SearchThreads& threads,
                       ReportFile& report, std::vector<FloatVec>& cv_rows,
                       std::vector<std::vector<TermMoments>>* case_terms) {
  ThreadPool& pool = *threads.pool;
  const int n = ds.n_obs;
  const long total = static_cast<long>(n_reps) * n_folds;
  const long window = 2L * pool.n_threads + n_folds;
  // Permutations of the repetitions handed out and not yet written, keyed by repetition: only
  // the window's few are held, however many repetitions were asked for. Map nodes do not move,
  // so a task keeps a pointer to its own.
  std::map<int, IntVec> perms;
  std::vector<FoldWorker> workers(static_cast<std::size_t>(pool.n_threads));
  std::deque<FoldOutcome> outcomes;  // folds first_held, first_held + 1, ... (stable addresses)
  long first_held = 0;
  std::atomic<bool> stop{false};
  FoldTasksJoin join{pool, outcomes, stop};

  long handed_out = 0;
  int failed_draw = -1;  // the repetition whose permutation could not be drawn
  std::exception_ptr draw_error;
  auto hand_out_until = [&](long limit) {
    while (handed_out < limit && handed_out < total && failed_draw < 0) {
      const int r = static_cast<int>(handed_out / n_folds);
      const int f = static_cast<int>(handed_out % n_folds);
      if (f == 0) {
        try {
          perms[r] = ran2(seed, n, generator);
        } catch (...) {
          draw_error = std::current_exception();
          failed_draw = r;
          return;
        }
      }
      const IntVec* perm = &perms.at(r);
      FoldOutcome& o = outcomes.emplace_back();
      o.want_case_terms = case_terms != nullptr;
      submit_task(pool, o.done,
                  [&, perm, f](int self) {
                    if (stop) return;
                    FoldWorker& w = workers[self];
                    try {
                      prepare_fold_worker(w, ds, maxnodes, &threads, self);
                    } catch (...) {
                      o.error = std::current_exception();
                      return;
                    }
                    run_fold(ds, *perm, f, n_folds, seq, w, o);
                  },
                  false);
      handed_out++;
    }
  };

  for (int r = 0; r < n_reps; r++) {
    print_out("round %d\n", r + 1);
    print_out("========\n");
    hand_out_until(static_cast<long>(r) * n_folds + window);
    if (r == failed_draw) std::rethrow_exception(draw_error);
    FloatVec cv_deviance = dvector(seq.n_alp);
    for (int i = 0; i < seq.n_alp; i++) cv_deviance[i] = 0;
    std::vector<TermMoments> rep_terms(static_cast<std::size_t>(seq.n_alp));
    for (int f = 0; f < n_folds; f++) {
      const long k = static_cast<long>(r) * n_folds + f;
      hand_out_until(k + window);
      FoldOutcome& o = outcomes[static_cast<std::size_t>(k - first_held)];
      wait_group(pool, o.done, 0, false);
      print_held(o.out);
      if (o.error) std::rethrow_exception(o.error);
      add_fold_terms(o.terms, cv_deviance);
      if (case_terms != nullptr) merge_fold_case_terms(o.case_terms, rep_terms);
      outcomes.pop_front();
      first_held++;
    }
    perms.erase(r);
    cv_rows.push_back(std::move(cv_deviance));
    if (case_terms != nullptr) case_terms->push_back(std::move(rep_terms));
    write_cv_row(report, cv_rows.back(), seq.n_alp);
    flush_report(report);
  }
}
}  // namespace

void cross_valid_rounds(const DataSet& ds, int& seed, RanState& generator, int n_folds,
                        int n_reps, const PruneSeq& seq, TreeArrays& tree, SplitScratch& split,
                        FitScratch& fit, FoldMatrices& folds, SearchThreads* threads,
                        ReportFile& report, std::vector<FloatVec>& cv_rows,
                        std::vector<std::vector<TermMoments>>* case_terms) {
  if (threads != nullptr && threads->pool->n_threads > 1) {
    rounds_on_threads(ds, seed, generator, n_folds, n_reps, seq, tree.MAXNODES, *threads, report,
                      cv_rows, case_terms);
    return;
  }
  for (int r = 0; r < n_reps; r++) {
    print_out("round %d\n", r + 1);
    print_out("========\n");
    std::vector<TermMoments> rep_terms;
    cv_rows.push_back(cross_valid(ds, seed, generator, n_folds, tree, split, fit, seq, folds,
                                  case_terms ? &rep_terms : nullptr));
    if (case_terms != nullptr) case_terms->push_back(std::move(rep_terms));
    write_cv_row(report, cv_rows.back(), seq.n_alp);
    // A stopped run keeps every row of the repetitions that finished.
    flush_report(report);
  }
}
