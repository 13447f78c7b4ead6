// The repetition loop of the run, sequential or with the folds on the run's threads.
#include "run/repetitions.h"

#include <atomic>
#include <deque>
#include <exception>
#include <map>
#include <mutex>

#include "base/output.h"
#include "base/thread_pool.h"
#include "tree/sort_orders.h"

namespace {
// Waits for every fold task before the storage they use goes away, also when a stop unwinds
// the repetitions. On a stop, folds not yet started see `stop` and do nothing, and folds
// running end at their next hand-out of candidates (cancelled submissions); their results
// are not wanted.
struct FoldTasksJoin {
  ThreadPool& pool;
  std::deque<FoldOutcome>& outcomes;
  std::atomic<bool>& stop;
  const int exceptions_before = std::uncaught_exceptions();
  ~FoldTasksJoin() {
    stop = true;
    const bool stopping = std::uncaught_exceptions() > exceptions_before;
    if (stopping) cancel_submissions(pool, true);
    for (FoldOutcome& o : outcomes) wait_group(pool, o.done, 0, false);
    if (stopping) cancel_submissions(pool, false);
  }
};

// Fold trees grown at once. Each holds its own copies of the fold's parts, the per-node sort
// orders and its search buffers (about 4 bytes per case for each of the terms below, and a
// bounded search's kept bounds, 17 bytes per run of equal values of each ordered covariate);
// beyond the one tree a run on one thread holds too, the trees in flight take at most half the
// one-thread run's estimate plus 6 MB per thread. Where a tree's scratch is large (very wide
// data, or very many cases) fewer trees run at once and the threads share their node searches
// instead; the results are the same.
struct FoldTreeSizes {
  double threaded_tree;  // one fold tree grown with the pool
  double large_tree;     // the large tree grown with the pool, with the data set's order kept
  double allowance;      // for the trees in flight
  double one_thread_run;
};

// What the estimate knows of the run: whether its searches keep bounds, and the distinct values
// of every covariate (null: as many as cases).
struct SearchMemory {
  bool bounded = true;
  const IntVec* runs = nullptr;
};

FoldTreeSizes fold_tree_sizes(const DataSet& ds, int n_threads, const SearchMemory& memory) {
  const double n = ds.n_obs, p = ds.n_meas, q = ds.n_out;
  double ordered = 0;
  double most_runs = 0;  // of an ordered covariate
  for (int e = 0; e < ds.n_meas; e++) {
    if (ds.catg[e] != 1) continue;
    ordered++;
    const double runs = memory.runs != nullptr ? (*memory.runs)[static_cast<std::size_t>(e)] : n;
    if (runs > most_runs) most_runs = runs;
  }
  const double per_case = 4.0 * n;
  // fold parts (learning and test copies of covariates and outcomes), sort orders (the root's,
  // the ranks and a level of daughters'), search buffers (q + 3 per ordered covariate; on one
  // thread a single covariate's) with their kept bounds
  const double parts = per_case * (2 * p + 2 * (q + 1)) + per_case * 3 * p;
  // a bound (8 bytes) and a half bound (9: its bound and which daughter) per candidate
  const double bounds = memory.bounded ? 17.0 * (most_runs < n ? most_runs : n) : 0.0;
  const double searched = per_case * (q + 3) + bounds;
  const double one_tree = parts + searched;
  const double batch = searched * (ordered < 2 * n_threads ? ordered : 2 * n_threads);
  const double one_thread_run = per_case * (p + q + 1) + one_tree + 4.0 * (1 << 20);
  FoldTreeSizes sizes;
  sizes.one_thread_run = one_thread_run;
  sizes.threaded_tree = parts + batch;
  // its sort orders and search buffers, and the data set's order the fold trees start from
  sizes.large_tree = per_case * 4 * p + batch;
  sizes.allowance = 0.5 * one_thread_run + 6.0 * (1 << 20) * n_threads + one_tree;
  return sizes;
}

int fold_trees_in_flight(const DataSet& ds, int n_threads, const SearchMemory& memory) {
  const FoldTreeSizes sizes = fold_tree_sizes(ds, n_threads, memory);
  const double trees = sizes.allowance / sizes.threaded_tree;
  if (trees < 1) return 1;
  return trees < n_threads ? static_cast<int>(trees) : n_threads;
}

// Fold trees grown beside the large tree: its own buffers take their share of the same
// allowance first, so that the bound holds while it grows too (none when no room is left).
int fold_trees_beside_large_tree(const DataSet& ds, int n_threads, const SearchMemory& memory) {
  const FoldTreeSizes sizes = fold_tree_sizes(ds, n_threads, memory);
  const double trees = (sizes.allowance - sizes.large_tree) / sizes.threaded_tree;
  const int in_flight = fold_trees_in_flight(ds, n_threads, memory);
  if (trees < 1) return 0;
  return trees < in_flight ? static_cast<int>(trees) : in_flight;
}

// Hands the folds of all repetitions to the pool in order, each with its repetition's
// permutation, drawn from the one generator stream as the repetition's first fold goes out.
// Permutations of the repetitions handed out and not yet written are keyed by repetition:
// only the window's few are held, however many repetitions were asked for. Map nodes and
// deque entries do not move, so a task keeps pointers to its own.
//
// A fold's tree may grow before the pruning sequence exists (folds handed out while the large
// tree grows): its task then leaves the fold waiting, with its worker and tree, and the fold is
// scored by a task of its own once the sequence is given (score_waiting_folds).
struct FoldDealer {
  const DataSet& ds;
  int& seed;
  RanState& generator;
  int n_folds;
  long total;  // folds of all repetitions
  int maxnodes;
  SearchThreads& threads;
  // One worker per tree in flight, taken by a fold task when it starts and given back once the
  // fold is scored: a thread grows one fold at a time, and no more folds are out at once than
  // there are workers when the window is that small.
  std::vector<FoldWorker>& workers;
  std::deque<FoldOutcome>& outcomes;  // folds first_held, first_held + 1, ...
  std::atomic<bool>& stop;
  bool want_case_terms;
  // Guards the free workers, the sequence and the waiting folds.
  std::mutex mutex{};
  std::vector<int> free_slots{};
  const PruneSeq* seq = nullptr;  // null until the large tree is pruned
  struct Waiting {
    FoldOutcome* outcome;
    int slot, fold;
  };
  std::vector<Waiting> waiting{};  // grown, not scored; never more than the workers
  std::map<int, IntVec> perms{};
  long handed_out = 0;
  // The fold that could not be handed out (its permutation not drawn, or its task not queued)
  // and why: the run stops there once every fold before it is written, as it would in order.
  long failed_fold = -1;
  std::exception_ptr hand_out_error{};
  RunProgress* progress = nullptr;  // when set, counts the folds finished

  // Room reserved here, so that taking and giving back a worker or leaving a fold waiting
  // never allocates.
  void make_slots() {
    for (int i = static_cast<int>(workers.size()) - 1; i >= 0; i--) free_slots.push_back(i);
    waiting.reserve(workers.size());
  }

  int take_slot() {
    std::lock_guard<std::mutex> lock(mutex);
    // Never empty: no more folds run or wait at once than there are slots, as the scoring of
    // a waiting fold is queued before any fold handed out once the sequence is known.
    const int slot = free_slots.back();
    free_slots.pop_back();
    return slot;
  }

  void give_slot(int slot) {
    std::lock_guard<std::mutex> lock(mutex);
    free_slots.push_back(slot);
  }

  // The first repetition's permutation, drawn on the pool while the large tree grows when no
  // fold can grow beside it: on many cases the draw takes a noticeable time on one thread.
  // It is the same first draw of the stream, taken before any other.
  TaskGroup first_draw{};
  IntVec first_perm{};
  bool drawing_first = false;

  void draw_first_ahead() {
    if (total == 0 || handed_out > 0 || drawing_first) return;
    submit_task(*threads.pool, first_draw,
                [this](int) { first_perm = ran2(seed, ds.n_obs, generator); }, false);
    drawing_first = true;
  }

  // The stream's next permutation, for repetition r.
  void draw(int r) {
    if (r == 0 && drawing_first) {
      drawing_first = false;
      wait_group(*threads.pool, first_draw, 0, false);
      if (first_draw.error) std::rethrow_exception(first_draw.error);
      perms[r] = std::move(first_perm);
      return;
    }
    perms[r] = ran2(seed, ds.n_obs, generator);
  }

  // A draw under way refers to the dealer and the stream.
  ~FoldDealer() {
    if (drawing_first) wait_group(*threads.pool, first_draw, 0, false);
  }

  // Hands out folds up to (not including) number `limit`, stopping at the first failure.
  void hand_out_until(long limit) {
    while (handed_out < limit && handed_out < total && failed_fold < 0) {
      const int r = static_cast<int>(handed_out / n_folds);
      const int f = static_cast<int>(handed_out % n_folds);
      try {
        if (f == 0) draw(r);
        submit_fold(&perms.at(r), f);
      } catch (...) {
        hand_out_error = std::current_exception();
        failed_fold = handed_out;
        return;
      }
      handed_out++;
    }
  }

  // Stops the run at fold k when k is the one that could not be handed out.
  void check(long k) const {
    if (failed_fold == k) std::rethrow_exception(hand_out_error);
  }

  // The scoring of a grown fold, on worker `slot`, and the worker given back.
  void finish_fold(FoldOutcome& o, int slot, int f, int self) {
    // The scoring hands out work of its own, from whichever thread runs it.
    workers[static_cast<std::size_t>(slot)].search.self = self;
    if (!o.error) score_grown_fold(ds, f, n_folds, *seq, workers[static_cast<std::size_t>(slot)], o);
    if (progress) progress->folds.fetch_add(1, std::memory_order_relaxed);
    give_slot(slot);
  }

  void submit_fold(const IntVec* perm, int f) {
    FoldOutcome& o = outcomes.emplace_back();
    o.want_case_terms = want_case_terms;
    try {
      submit_task(*threads.pool, o.done,
                  [this, &o, perm, f](int self) {
                    if (stop) return;
                    if (threads.cancel != nullptr && threads.cancel->load(std::memory_order_relaxed)) {
                      o.error = std::make_exception_ptr(RunCancelled{});
                      return;
                    }
                    const int slot = take_slot();
                    FoldWorker& w = workers[static_cast<std::size_t>(slot)];
                    try {
                      prepare_fold_worker(w, ds, maxnodes, &threads, self, n_folds);
                    } catch (...) {
                      o.error = std::current_exception();
                      give_slot(slot);
                      return;
                    }
                    w.search.self = self;  // the worker may have run on another thread before
                    grow_fold(ds, *perm, f, n_folds, w, o);
                    {
                      std::lock_guard<std::mutex> lock(mutex);
                      if (seq == nullptr) {
                        waiting.push_back(Waiting{&o, slot, f});
                        return;
                      }
                    }
                    finish_fold(o, slot, f, self);
                  },
                  false);
    } catch (...) {
      outcomes.pop_back();  // no task refers to it
      throw;
    }
  }

  // Gives the pruning sequence to the folds: those waiting are scored by tasks of their own
  // (in their fold's group), those still growing score themselves. A scoring that cannot be
  // queued stops the run at its fold, after the fold's lines so far.
  void score_waiting_folds(const PruneSeq& s) {
    std::lock_guard<std::mutex> lock(mutex);
    seq = &s;
    for (const Waiting& w : waiting) {
      try {
        submit_task(*threads.pool, w.outcome->done,
                    [this, w](int self) { finish_fold(*w.outcome, w.slot, w.fold, self); }, false);
      } catch (...) {
        w.outcome->error = std::current_exception();
        free_slots.push_back(w.slot);
      }
    }
    waiting.clear();
  }
};
}  // namespace

// Everything the folds on the pool use, joined before any of it goes.
struct FoldRounds {
  FoldRounds(const DataSet& ds, int& seed, RanState& generator, int n_folds, int n_reps,
             int maxnodes, SearchThreads& threads, bool want_case_terms, RunProgress* progress,
             const SearchMemory& memory)
      : trees(fold_trees_in_flight(ds, threads.pool->n_threads, memory)),
        // Folds handed out ahead of the one being written: enough to keep every thread busy
        // while the next folds in order finish, bounded whatever the number of folds, and no
        // more than the trees memory allows when those are fewer than the threads.
        window(trees < threads.pool->n_threads ? trees : 2L * threads.pool->n_threads),
        workers(static_cast<std::size_t>(trees)),
        dealer{ds,       seed,    generator, n_folds,  static_cast<long>(n_reps) * n_folds,
               maxnodes, threads, workers,   outcomes, stop,
               want_case_terms},
        join{*threads.pool, outcomes, stop} {
    dealer.make_slots();
    dealer.progress = progress;
  }
  int trees;
  long window;
  std::vector<FoldWorker> workers;
  std::deque<FoldOutcome> outcomes;
  std::atomic<bool> stop{false};
  FoldDealer dealer;
  // Last: the tasks use the dealer's slots and everything above.
  FoldTasksJoin join;
};

EarlyFolds::EarlyFolds() = default;
EarlyFolds::~EarlyFolds() = default;

void start_early_folds(EarlyFolds& early, DataSet& ds, int& seed, RanState& generator,
                       int n_folds, int n_reps, int maxnodes, SearchThreads& threads,
                       bool want_case_terms, RunProgress* progress) {
  if (n_reps == 0) return;
  // The fold trees take their orders from it, and so does the large tree.
  ds.order = full_data_order(ds.X, ds.catg, ds.n_meas, ds.n_obs, threads.pool, &ds.order_runs);
  const SearchMemory memory{threads.bound_table != nullptr, &ds.order_runs};
  early.rounds = std::make_unique<FoldRounds>(ds, seed, generator, n_folds, n_reps, maxnodes,
                                              threads, want_case_terms, progress, memory);
  const int beside = fold_trees_beside_large_tree(ds, threads.pool->n_threads, memory);
  if (beside > 0) {
    early.rounds->dealer.hand_out_until(beside);
    return;
  }
  try {
    early.rounds->dealer.draw_first_ahead();
  } catch (...) {
    // Not queued: it is drawn in order when the first fold goes out, as without the pool.
  }
}

void resume_early_folds(EarlyFolds& early) {
  // No more than there are workers: until the sequence is given, a grown fold keeps its worker.
  if (early.rounds) early.rounds->dealer.hand_out_until(early.rounds->trees);
}

namespace {
// The repetitions with their folds on the pool: each fold's lines are written once every fold
// before it is written, and a repetition's row is summed and written after its last fold, so
// that standard output and the report are those of the sequential loop, up to a stop included.
// At most a window of folds runs ahead of the one being written, which bounds the permutations
// and fold results held at once.
void rounds_on_threads(FoldRounds& rounds, int n_folds, int n_reps, const PruneSeq& seq,
                       ReportFile& report, std::vector<FloatVec>& cv_rows,
                       std::vector<std::vector<TermMoments>>* case_terms,
                       std::vector<SearchCounts>* fold_counts) {
  FoldDealer& dealer = rounds.dealer;
  ThreadPool& pool = *dealer.threads.pool;
  std::deque<FoldOutcome>& outcomes = rounds.outcomes;
  const long window = rounds.window;
  dealer.score_waiting_folds(seq);
  long first_held = 0;
  for (int r = 0; r < n_reps; r++) {
    print_out("round %d\n", r + 1);
    print_out("========\n");
    dealer.hand_out_until(static_cast<long>(r) * n_folds + window);
    dealer.check(static_cast<long>(r) * n_folds);
    FloatVec cv_deviance = dvector(seq.n_alp);
    for (int i = 0; i < seq.n_alp; i++) cv_deviance[i] = 0;
    std::vector<TermMoments> rep_terms(static_cast<std::size_t>(seq.n_alp));
    for (int f = 0; f < n_folds; f++) {
      const long k = static_cast<long>(r) * n_folds + f;
      dealer.hand_out_until(k + window);
      dealer.check(k);
      FoldOutcome& o = outcomes[static_cast<std::size_t>(k - first_held)];
      wait_group(pool, o.done, 0, false);
      print_held(o.out);
      if (o.error) std::rethrow_exception(o.error);
      if (o.done.error) std::rethrow_exception(o.done.error);
      add_fold_terms(o.terms, cv_deviance);
      if (fold_counts != nullptr) fold_counts->push_back(o.search);
      if (case_terms != nullptr) merge_fold_case_terms(o.case_terms, rep_terms);
      outcomes.pop_front();
      first_held++;
      if (RunProgress* p = dealer.progress) {
        p->folds_written++;
        if (p->on_step) p->on_step(*p);
      }
      check_cancelled(dealer.threads.cancel);
    }
    dealer.perms.erase(r);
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
                        std::vector<std::vector<TermMoments>>* case_terms,
                        std::vector<SearchCounts>* fold_counts, EarlyFolds* early) {
  if (threads != nullptr && threads->pool->n_threads > 1) {
    // The folds' storage goes with the last fold (or the stop), not with the run.
    std::unique_ptr<FoldRounds> rounds;
    if (early != nullptr) rounds = std::move(early->rounds);
    if (!rounds)
      rounds = std::make_unique<FoldRounds>(ds, seed, generator, n_folds, n_reps, tree.MAXNODES,
                                            *threads, case_terms != nullptr, folds.progress,
                                            SearchMemory{threads->bound_table != nullptr, nullptr});
    rounds_on_threads(*rounds, n_folds, n_reps, seq, report, cv_rows, case_terms, fold_counts);
    return;
  }
  for (int r = 0; r < n_reps; r++) {
    print_out("round %d\n", r + 1);
    print_out("========\n");
    std::vector<TermMoments> rep_terms;
    cv_rows.push_back(cross_valid(ds, seed, generator, n_folds, tree, split, fit, seq, folds,
                                  case_terms ? &rep_terms : nullptr, fold_counts));
    if (case_terms != nullptr) case_terms->push_back(std::move(rep_terms));
    write_cv_row(report, cv_rows.back(), seq.n_alp);
    // A stopped run keeps every row of the repetitions that finished.
    flush_report(report);
  }
}

double run_memory_estimate(const DataSet& ds, int n_threads) {
  const FoldTreeSizes sizes = fold_tree_sizes(ds, n_threads, SearchMemory{});
  return sizes.one_thread_run + (n_threads > 1 ? sizes.allowance : 0.0);
}
