// The split search of a node with its candidates scored on several threads: every admitted
// cut of every ordered covariate and every left set of every nominal covariate is scored by
// the same node fits as in the sequential search, and the winner is chosen in the same order.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "model/node_fit.h"
#include "numeric/data_set.h"
#include "base/thread_pool.h"
#include "tree/split_bound.h"
#include "tree/split_search.h"
#include "tree/tree_store.h"

// What one thread needs to score candidates; one per thread of the pool, allocated by that
// thread on its first task, so that no two threads' small scratch arrays share a cache line.
struct alignas(64) CandidateScratch {
  bool ready = false;
  FitScratch fs;
  FloatVec theta, means;  // n_out + 1 each
  Record cntl, cntr;
};

// The pool and the scratch of each of its threads, shared by every tree grown in the run.
struct SearchThreads {
  ThreadPool* pool = nullptr;
  int q = 0;
  // The bound table of a bounded search (null: every candidate scored), read by every tree.
  const BoundTable* bound_table = nullptr;
  // The run's stop flag, handed to every fold tree grown on the pool (null: never stopped).
  const std::atomic<bool>* cancel = nullptr;
  bool exact_fit = false;  // every thread's fits are exact fits
  std::vector<CandidateScratch> scratch;  // indexed by the pool's thread number
};

SearchThreads make_search_threads(ThreadPool& pool, int q);

// A stretch of one covariate's candidates, scored by one task: cut indices first..last-1 of an
// ordered covariate (cut i between runs i-1 and i), or steps first..last-1 of a nominal walk.
struct CandidateRange {
  int first = 0, last = 0;
  Record start;          // ordered: the record of positions 0..b[first-1]-1
  RangeBest best;        // the stretch's winner; its records in left / right
  Record left, right;
  SearchCounts counts;   // the stretch's fits
  std::string out;       // lines printed while scoring, in candidate order
  std::exception_ptr error;
};

// One covariate's working data in a node search; kept between searches, so that a search
// allocates nothing once the root has been searched.
struct CovariateSearch {
  IMatrix sorted_y;  // ordered: outcomes in the covariate's order
  FloatVec sorted_x; // ordered: values ascending
  IntVec b;          // ordered: run boundaries
  int m = 0;
  IntVec count;         // nominal: cases per category
  RecordMatrix record;  // nominal: record per category
  // Bounded search: whether the candidates have bounds, the admitted cuts lo..hi (ordered),
  // the per-category pattern counts (nominal), the probe the bounds offer, the candidates
  // that cannot win, and what scoring is told about them.
  int lo = 1, hi = 0;
  std::vector<Count> patterns;
  bool bounded = false;
  ProbeChoice probe;
  std::vector<bool> cannot_win;
  std::vector<double> bounds;  // every candidate's bound, when kept (see scan_covariate_bounds)
  HalfBounds half;             // the candidates with one guarded daughter, kept with the bounds
  bool bounds_kept = false;
  long marked = 0;  // candidates marked, the probe not counted
  CandidateSkip skip;
  std::vector<CandidateRange> ranges;
  int n_ranges = 0;
  std::string out;  // lines of the preparation (the gather)
  std::exception_ptr error;
};

// Fills covariate e's working data from the node (kind 1: ordered, else the category count):
// the sorted outcomes, values and runs, or the records per category. Every buffer is checked
// for its own size, so one left short by an allocation that failed is made again.
void prepare_covariate(CovariateSearch& cs, const NodeView& node, int e, int kind, int q, int len);

// The parallel search state of one thread that grows trees (thread `self` of the pool).
struct ParallelSearch {
  SearchThreads* threads = nullptr;
  int self = 0;
  bool ahead = false;  // its tasks go before other trees' (see submit_task)
  // The covariates searched at once (a batch), sized by the first search from its node's size
  // and the thread count, at most n_meas.
  std::vector<CovariateSearch> cov;
};

ParallelSearch make_parallel_search(SearchThreads& threads, int self, int n_meas);

// Whether a node of `size` cases is searched in parallel; smaller ones are searched on the
// growing thread alone, where the overhead of handing out tasks would dominate.
bool search_in_parallel(const SplitScratch& sp, int size);

// find_best_split with the candidates on the pool: the same result, node arrays and lines.
// With `bounded`, the bounded search of tree/bounded_search.h, its candidates on the pool.
float find_best_split_parallel(const NodeView& node, int t, TreeArrays& T, const DataSet& ds,
                               ParallelSearch& ps, BoundedSearch* bounded = nullptr);
