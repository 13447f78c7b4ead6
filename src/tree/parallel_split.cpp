// The candidates of a node searched on several threads. Each covariate is prepared by one task
// (the gather into sorted order and the runs, or the per-category records); its candidates are
// then cut into stretches, each scored by one task from its own starting record. Records are
// integer sums, so a stretch's starting record is exactly the sequential search's record at
// that point. The stretches are combined in covariate and candidate order with the strict
// comparison of the sequential search, which makes the first best candidate win there too.
#include "tree/parallel_split.h"

#include <cstdint>
#include <limits>

#include "model/count_record.h"
#include "base/fatal_error.h"
#include "base/output.h"
#include "tree/bounded_search.h"
#include "tree/nominal_split.h"
#include "tree/ordered_split.h"
#include "tree/split_bound.h"

namespace {
// Below this size a node's candidates are too few to repay handing them out.
constexpr int kParallelMinCases = 128;
// A task scores at least this many candidates (each two node fits), and a covariate is cut
// into at most this many stretches per thread, so that threads finishing early find work.
constexpr int kMinStretch = 24;
constexpr int kStretchesPerThread = 3;
// A stretch of the bounded search's first pass scans at least this many cuts (a few
// hundredths of a microsecond each).
constexpr long kMinBoundStretch = 2048;
// In a node of this many cases or more, a covariate's gather into sorted order and the
// starting records of its stretches are made in parts on the pool, at least half of this each:
// on one thread they would hold up the node's fits by a few milliseconds per 10^5 cases.
constexpr int kPartedCases = 32768;
// The buffers of the covariates searched at once take about this much per thread (but two
// covariates per thread at least): very wide data is searched in batches of covariates.
constexpr double kSearchBytesPerThread = 2.0 * (1 << 20);

struct NodeSearch {
  const NodeView& node;
  const DataSet& ds;
  int q;
  int len;
  ParallelSearch& ps;
  TaskGroup group;
  int first = 0;  // the batch's first covariate, held in ps.cov[0]
  BoundedSearch* bounded = nullptr;  // null: every candidate scored
};

CovariateSearch& cov_of(NodeSearch& ns, int e) { return ns.ps.cov[e - ns.first]; }

// Covariates whose buffers ((q + 3) values per case each) are held at once.
int covariate_slots(int n_meas, int q, int size, int n_threads) {
  const double per = 4.0 * (q + 3) * (static_cast<double>(size) + 1);
  long slots = static_cast<long>(kSearchBytesPerThread * n_threads / per);
  if (slots < 2L * n_threads) slots = 2L * n_threads;
  return static_cast<int>(slots < n_meas ? slots : n_meas);
}

CandidateScratch& scratch_of(SearchThreads& st, int self) {
  CandidateScratch& sc = st.scratch[self];
  if (!sc.ready) {
    sc.fs = make_fit_scratch(st.q);
    sc.fs.exact = st.exact_fit;
    sc.theta = dvector(st.q + 1);
    sc.means = dvector(st.q + 1);
    sc.cntl = rvector(cov_len(st.q));
    sc.cntr = rvector(cov_len(st.q));
    sc.ready = true;
  }
  return sc;
}

int stretch_count(long candidates, int n_threads) {
  if (candidates <= 0) return 0;
  long r = (candidates + kMinStretch - 1) / kMinStretch;
  long cap = static_cast<long>(kStretchesPerThread) * n_threads;
  return static_cast<int>(r < cap ? r : cap);
}

void use_stretches(CovariateSearch& cs, int count, int len) {
  if (static_cast<int>(cs.ranges.size()) < count) cs.ranges.resize(static_cast<std::size_t>(count));
  for (int r = 0; r < count; r++) {
    CandidateRange& g = cs.ranges[r];
    // All three checked: an allocation that failed part way leaves the others as they were.
    if (static_cast<int>(g.start.size()) != len || static_cast<int>(g.left.size()) != len ||
        static_cast<int>(g.right.size()) != len) {
      g.start = rvector(len);
      g.left = rvector(len);
      g.right = rvector(len);
    }
    g.best = RangeBest{};
    g.best.left = g.left.data();
    g.best.right = g.right.data();
    g.counts = SearchCounts{};
    g.out.clear();
    g.error = nullptr;
  }
  cs.n_ranges = count;
}

// Runs `body` with this thread's lines held in `out` and any stop kept in `error`.
template <class F>
void held(std::string& out, std::exception_ptr& error, F&& body) {
  std::string* previous = capture_output(&out);
  try {
    body();
  } catch (...) {
    error = std::current_exception();
  }
  capture_output(previous);
}

// Runs part(k) for k = 0..parts-1 on the pool, thread `self` waiting for them and helping.
template <class Part>
void run_parts(NodeSearch& ns, int parts, int self, Part part) {
  ThreadPool& pool = *ns.ps.threads->pool;
  TaskGroup group;
  {
    // The parts refer to the caller's frame: none may outlive it, whatever ends it.
    GroupJoin join{pool, group, self, true};
    for (int k = 0; k < parts; k++)
      submit_task(pool, group, [&part, k](int) { part(k); }, true, ns.ps.ahead);
  }
  if (group.error) std::rethrow_exception(group.error);
}

// How many parts a node's data movement for one covariate is cut into (1: none).
int movement_parts(const NodeSearch& ns) {
  const int n = ns.node.size;
  if (n < kPartedCases) return 1;
  const int by_size = n / (kPartedCases / 2);
  const int threads = ns.ps.threads->pool->n_threads;
  return by_size < threads ? by_size : threads;
}

// prepare_covariate for an ordered covariate of a large node, its gather in parts of the
// node's case list: each part scatters its cases to their own positions, so the buffers are
// those of one gather. A rank outside the node stops the search as gather_sorted does, at the
// first such case in list order.
void prepare_ordered_in_parts(NodeSearch& ns, CovariateSearch& cs, int e, int parts, int self) {
  const NodeView& node = ns.node;
  const int n = node.size, q = ns.q;
  if (static_cast<int>(cs.sorted_y.size()) != q + 1 ||
      static_cast<int>(cs.sorted_y[q].size()) < n || static_cast<int>(cs.sorted_x.size()) < n ||
      static_cast<int>(cs.b.size()) < n + 1) {
    cs.sorted_y = imatrix(q + 1, n);
    cs.sorted_x = dvector(n);
    cs.b = ivector(n + 1 < 2 ? 2 : n + 1);
  }
  const FloatVec& x = node.X[e];
  const IntVec& rank = node.rank_in_node[e];
  std::vector<int> bad(static_cast<std::size_t>(parts), -1);
  run_parts(ns, parts, self, [&](int k) {
    const int from = static_cast<int>(static_cast<long>(n) * k / parts);
    const int to = static_cast<int>(static_cast<long>(n) * (k + 1) / parts);
    for (int j = from; j < to; j++) {
      const int c = node.cases[j];
      const int p = rank[c];
      if (p < 0 || p >= n) {
        bad[static_cast<std::size_t>(k)] = p;
        return;
      }
      for (int t = 0; t <= q; t++) cs.sorted_y[t][p] = node.y[t][c];
      cs.sorted_x[p] = x[c];
    }
  });
  for (int k = 0; k < parts; k++) {
    if (bad[static_cast<std::size_t>(k)] < 0) continue;
    print_out("rank %d out of bound\n", bad[static_cast<std::size_t>(k)]);
    nrerror("rank out of bound in ord_best_split()");
  }
  distinct_x_into(cs.sorted_x, n, cs.m, cs.b);
}

// The starting records of an ordered covariate's stretches: stretch r starts from the record
// of the positions before its first cut's run. Each stretch's segment (from the previous
// stretch's start) is summed on its own, in parts on the pool for a large node, and the
// segments are added up in order; records are integer sums, so every start is exactly the
// record of its positions.
void stretch_starts(NodeSearch& ns, CovariateSearch& cs, int self) {
  const int parts = movement_parts(ns);
  const auto segment_begin = [&cs](int r) { return r == 0 ? 0 : cs.b[cs.ranges[r - 1].first - 1]; };
  if (parts < 2 || cs.n_ranges < 2) {
    for (int r = 0; r < cs.n_ranges; r++) {
      CandidateRange& g = cs.ranges[r];
      if (r == 0)
        for (int s = 0; s < ns.len; s++) g.start[s] = 0;
      else
        g.start = cs.ranges[r - 1].start;
      moveToLeft(g.start.data(), cs.sorted_y, ns.q, segment_begin(r), cs.b[g.first - 1]);
    }
    return;
  }
  run_parts(ns, cs.n_ranges, self, [&](int r) {
    CandidateRange& g = cs.ranges[r];
    for (int s = 0; s < ns.len; s++) g.start[s] = 0;
    moveToLeft(g.start.data(), cs.sorted_y, ns.q, segment_begin(r), cs.b[g.first - 1]);
  });
  for (int r = 1; r < cs.n_ranges; r++)
    for (int s = 0; s < ns.len; s++) cs.ranges[r].start[s] += cs.ranges[r - 1].start[s];
}

// A stretch's work: this thread's scratch, the covariate's skips (bounded search), the
// stretch's own counts.
ScoreWork work_of(CandidateScratch& sc, const CovariateSearch& cs, CandidateRange& g) {
  return ScoreWork{sc.cntl.data(), sc.cntr.data(),
                   FitWork{sc.theta.data(), sc.means.data(), sc.fs},
                   cs.bounded ? &cs.skip : nullptr, &g.counts};
}

void score_ordered(NodeSearch& ns, int e, int r, int self) {
  CovariateSearch& cs = cov_of(ns, e);
  CandidateRange& g = cs.ranges[r];
  held(g.out, g.error, [&] {
    ScoreWork w = work_of(scratch_of(*ns.ps.threads, self), cs, g);
    score_ordered_range(OrderedRuns{cs.sorted_y, cs.sorted_x, cs.b, cs.m}, ns.q, ns.node,
                        g.first, g.last, g.start.data(), w, g.best);
  });
}

void score_nominal(NodeSearch& ns, int e, int r, int self) {
  CovariateSearch& cs = cov_of(ns, e);
  CandidateRange& g = cs.ranges[r];
  held(g.out, g.error, [&] {
    ScoreWork w = work_of(scratch_of(*ns.ps.threads, self), cs, g);
    score_nominal_range(CategoryRecords{cs.count, cs.record, ns.ds.catg[e]}, ns.q, ns.node,
                        static_cast<std::uint32_t>(g.first), static_cast<std::uint32_t>(g.last),
                        w, g.best);
  });
}

void submit_stretches(NodeSearch& ns, int e, bool ordered) {
  CovariateSearch& cs = cov_of(ns, e);
  for (int r = 0; r < cs.n_ranges; r++) {
    submit_task(*ns.ps.threads->pool, ns.group,
                [&ns, e, r, ordered](int self) {
                  if (ordered)
                    score_ordered(ns, e, r, self);
                  else
                    score_nominal(ns, e, r, self);
                },
                true, ns.ps.ahead);
  }
}

void lay_out_ordered(NodeSearch& ns, int e, int self);

void prepare_ordered(NodeSearch& ns, int e, int self) {
  const int parts = movement_parts(ns);
  if (parts > 1)
    prepare_ordered_in_parts(ns, cov_of(ns, e), e, parts, self);
  else
    prepare_covariate(cov_of(ns, e), ns.node, e, 1, ns.q, ns.len);
  // A bounded search lays the stretches out once its candidates are marked.
  if (ns.bounded == nullptr) lay_out_ordered(ns, e, self);
}

void lay_out_ordered(NodeSearch& ns, int e, int self) {
  CovariateSearch& cs = cov_of(ns, e);
  const int n = ns.node.size;
  // Only the admitted cuts are handed out: the others would only add their runs to the left.
  int lo = 0;
  int hi = 0;
  admitted_cuts(OrderedRuns{cs.sorted_y, cs.sorted_x, cs.b, cs.m}, n, ns.node.min_daughter, lo, hi);
  const int count = hi - lo + 1;
  use_stretches(cs, stretch_count(count, ns.ps.threads->pool->n_threads), ns.len);
  for (int r = 0; r < cs.n_ranges; r++) {
    CandidateRange& g = cs.ranges[r];
    g.first = lo + static_cast<int>(static_cast<long>(count) * r / cs.n_ranges);
    g.last = lo + static_cast<int>(static_cast<long>(count) * (r + 1) / cs.n_ranges);
  }
  // Runs 0..first-2 are on the left before cut `first` adds run first-1.
  stretch_starts(ns, cs, self);
}

// A bounded search lays the stretches out once its candidates are marked: about equal numbers
// of candidates still to fit per stretch (the probe among them, the marked ones weightless),
// so that no thread is left with the only stretch that has work. Ordered stretches get their
// starting records.
void lay_out_bounded(NodeSearch& ns, int e, bool ordered, int self) {
  CovariateSearch& cs = cov_of(ns, e);
  const long first = ordered ? cs.lo : 1;
  const long last = ordered ? cs.hi + 1 : static_cast<long>(walk_steps(ns.ds.catg[e])) + 1;
  const auto weight = [&](long i) {
    return i == cs.skip.probe || !cs.cannot_win[static_cast<std::size_t>(i)] ? 1L : 0L;
  };
  long total = 0;
  for (long i = first; i < last; i++) total += weight(i);
  use_stretches(cs, stretch_count(total, ns.ps.threads->pool->n_threads), ns.len);
  long i = first, seen = 0;
  for (int r = 0; r < cs.n_ranges; r++) {
    CandidateRange& g = cs.ranges[r];
    g.first = static_cast<int>(i);
    if (r + 1 == cs.n_ranges) {
      i = last;
    } else {
      const long target = total * (r + 1) / cs.n_ranges;
      while (i < last && seen < target) seen += weight(i++);
    }
    g.last = static_cast<int>(i);
  }
  if (ordered) stretch_starts(ns, cs, self);
}

void prepare_nominal(NodeSearch& ns, int e) {
  CovariateSearch& cs = cov_of(ns, e);
  const int K = ns.ds.catg[e];
  prepare_covariate(cs, ns.node, e, K, ns.q, ns.len);
  const long steps = walk_steps(K);
  use_stretches(cs, stretch_count(steps, ns.ps.threads->pool->n_threads), ns.len);
  for (int r = 0; r < cs.n_ranges; r++) {
    CandidateRange& g = cs.ranges[r];
    g.first = 1 + static_cast<int>(steps * r / cs.n_ranges);
    g.last = 1 + static_cast<int>(steps * (r + 1) / cs.n_ranges);
  }
}

void prepare_kind(NodeSearch& ns, int e, int kind, int self) {
  if (kind == 1)
    prepare_ordered(ns, e, self);
  else
    prepare_nominal(ns, e);
}

// A covariate's results of an earlier search, and a bounded search's marks, cleared.
void clear_covariate(CovariateSearch& cs) {
  cs.out.clear();
  cs.error = nullptr;
  cs.n_ranges = 0;
  cs.bounded = false;
}
}  // namespace

void prepare_covariate(CovariateSearch& cs, const NodeView& node, int e, int kind, int q, int len) {
  const int n = node.size;
  if (kind == 1) {
    if (static_cast<int>(cs.sorted_y.size()) != q + 1 ||
        static_cast<int>(cs.sorted_y[q].size()) < n || static_cast<int>(cs.sorted_x.size()) < n ||
        static_cast<int>(cs.b.size()) < n + 1) {
      cs.sorted_y = imatrix(q + 1, n);
      cs.sorted_x = dvector(n);
      cs.b = ivector(n + 1 < 2 ? 2 : n + 1);
    }
    gather_sorted(node.X[e], node.y, q, node.rank_in_node[e], node.cases, n, cs.sorted_y,
                  cs.sorted_x);
    distinct_x_into(cs.sorted_x, n, cs.m, cs.b);
  } else {
    check_category_count(kind);
    if (static_cast<int>(cs.count.size()) < kind || static_cast<int>(cs.record.size()) < kind) {
      cs.count = ivector(kind);
      cs.record = rmatrix(kind, len);
    }
    category_records(node.X[e], node.y, q, kind, node.cases, n, cs.count, cs.record);
  }
}

SearchThreads make_search_threads(ThreadPool& pool, int q) {
  SearchThreads st;
  st.pool = &pool;
  st.q = q;
  st.scratch.resize(static_cast<std::size_t>(pool.n_threads));
  return st;
}

ParallelSearch make_parallel_search(SearchThreads& threads, int self, int) {
  ParallelSearch ps;
  ps.threads = &threads;
  ps.self = self;
  // The covariate buffers are sized by the first search, from its node's size.
  return ps;
}

bool search_in_parallel(const SplitScratch& sp, int size) {
  return sp.parallel != nullptr && sp.parallel->threads->pool->n_threads > 1 &&
         size >= kParallelMinCases;
}

namespace {
// The sequential order of everything in the batch ns.first..end-1: covariate after covariate,
// its preparation, then its candidates in scan or walk order; lines are written, fits counted
// and a stop is passed on in that order, and each covariate's winner is offered to the node.
void offer_batch(NodeSearch& ns, int end, TreeArrays& T, NodeBest& nb) {
  const DataSet& ds = ns.ds;
  for (int e = ns.first; e < end; e++) {
    if (ds.catg[e] < 1) continue;
    const CovariateSearch& cs = cov_of(ns, e);
    print_held(cs.out);
    if (cs.error) std::rethrow_exception(cs.error);
    if (cs.bounded) T.search.fits_skipped += 2 * cs.marked;
    float h = ns.node.own;
    const RangeBest* win = nullptr;
    for (int r = 0; r < cs.n_ranges; r++) {
      const CandidateRange& g = cs.ranges[r];
      print_held(g.out);
      if (g.error) std::rethrow_exception(g.error);
      T.search.fits_scored += g.counts.fits_scored;
      T.search.fits_skipped += g.counts.fits_skipped;
      // Stretch after stretch, as in one scan.
      if (g.best.found && replaces_best(g.best.value, h)) {
        h = g.best.value;
        win = &g.best;
      }
    }
    if (win == nullptr) continue;
    const SplitChoice choice{ds.catg[e] == 1 ? cs.sorted_x[win->best_pos] : win->mask,
                             win->left_fit, win->right_fit};
    offer_split(nb, e, h, choice, win->left, win->right);
  }
}

// Hands the searched covariates of the batch ns.first .. end - 1 to the pool, task(c, e, kind,
// self) each (self: the thread running it) under its covariate's held output (cleared first
// when `clear`), and waits for them all.
// A submission that fails leaves the rest of the batch out: returns its covariate, with the
// exception in `error`; -1 when all went out.
template <class Task>
int hand_out_batch(NodeSearch& ns, int end, bool clear, std::exception_ptr& error, Task task) {
  ThreadPool& pool = *ns.ps.threads->pool;
  // Every task refers to ns: none may outlive this batch, whatever ends it.
  GroupJoin join{pool, ns.group, ns.ps.self, true};
  for (int e = ns.first; e < end; e++) {
    const int kind = ns.ds.catg[e];
    if (kind < 1) continue;
    if (clear) clear_covariate(cov_of(ns, e));
    try {
      submit_task(pool, ns.group,
                  [&ns, task, e, kind](int self) {
                    CovariateSearch& c = cov_of(ns, e);
                    held(c.out, c.error, [&] { task(c, e, kind, self); });
                  },
                  true, ns.ps.ahead);
    } catch (...) {
      error = std::current_exception();
      return e;
    }
  }
  return -1;
}

// The first pass over an ordered covariate's cuts, as scan_covariate_bounds makes it: in a
// large node its cuts are cut into stretches scanned on the pool (thread `self` waits for
// them and helps), each from the pattern counts of the cases before it, so that the node's
// fits need not wait for one thread to scan a whole covariate. The bounds and the probe
// choice are the whole scan's.
void scan_ordered_on_pool(NodeSearch& ns, CovariateSearch& cs, const BoundTable& table, int self) {
  const int n = ns.node.size, q = ns.q;
  if (!start_ordered_bounds(cs, n, ns.node.min_daughter, q)) return;
  const long count = cs.hi - cs.lo + 1;
  ThreadPool& pool = *ns.ps.threads->pool;
  const long parts = count / kMinBoundStretch < pool.n_threads ? count / kMinBoundStretch : pool.n_threads;
  if (parts < 2) {
    cs.probe = scan_ordered_bounds(cs.sorted_y, q, cs.b, cs.m, cs.lo, cs.hi, n, ns.node.min_daughter, table, 0.0f,
                                   nullptr, &cs.bounds, &cs.half);
    return;
  }
  cs.bounds.assign(static_cast<std::size_t>(cs.m < 1 ? 1 : cs.m), kNoBound);
  cs.half.assign(static_cast<std::size_t>(cs.m < 1 ? 1 : cs.m));
  const std::size_t patterns = std::size_t{1} << q;
  struct Part {
    int first, last;
    std::vector<Count> left;
    ProbeChoice probe;
  };
  std::vector<Part> part(static_cast<std::size_t>(parts));
  std::vector<Count> node(patterns, 0), left(patterns, 0);
  add_patterns(node.data(), cs.sorted_y, q, 0, n);
  int moved = 0;  // cases counted in `left`
  for (long r = 0; r < parts; r++) {
    Part& p = part[static_cast<std::size_t>(r)];
    p.first = cs.lo + static_cast<int>(count * r / parts);
    p.last = cs.lo + static_cast<int>(count * (r + 1) / parts) - 1;
    add_patterns(left.data(), cs.sorted_y, q, moved, cs.b[p.first - 1]);
    moved = cs.b[p.first - 1];
    p.left = left;
  }
  TaskGroup stretches;
  {
    // The stretches refer to this frame: none may outlive it, whatever ends it.
    GroupJoin join{pool, stretches, self, true};
    for (Part& p : part)
      submit_task(pool, stretches,
                  [&cs, &p, &node, &table, n, least = ns.node.min_daughter, q](int) {
                    p.probe = scan_ordered_stretch(cs.sorted_y, q, cs.b, p.first, p.last, n, least,
                                                   table, node.data(), p.left.data(), cs.bounds, &cs.half);
                  },
                  true, ns.ps.ahead);
  }
  if (stretches.error) std::rethrow_exception(stretches.error);
  for (const Part& p : part)
    if (p.probe.found && (!cs.probe.found || p.probe.bound > cs.probe.bound)) cs.probe = p.probe;
}

// The bounded search with its candidates on the pool, in the two passes of the sequential one:
// every covariate's bounds and the candidate of its highest bound, then the probe on this
// thread, then the marking and the scoring. Batches of covariates as above; a node whose
// covariates fit in one batch keeps their preparation from the first pass.
float bounded_on_pool(NodeSearch& ns, int t, TreeArrays& T, BoundedSearch& bs) {
  const NodeView& node = ns.node;
  const DataSet& ds = ns.ds;
  ParallelSearch& ps = ns.ps;
  const int slots = static_cast<int>(ps.cov.size());
  const bool one_batch = slots >= ds.n_meas;
  if (static_cast<int>(bs.probes.size()) < ds.n_meas) bs.probes.resize(static_cast<std::size_t>(ds.n_meas));
  bool prepared = true;  // every covariate prepared in the first pass
  for (ns.first = 0; ns.first < ds.n_meas && prepared; ns.first += slots) {
    const int end = ns.first + slots < ds.n_meas ? ns.first + slots : ds.n_meas;
    std::exception_ptr failed;
    const auto first_pass = [&ns, &bs](CovariateSearch& c, int e, int kind, int self) {
      prepare_kind(ns, e, kind, self);
      if (kind == 1)
        scan_ordered_on_pool(ns, c, *bs.table, self);
      else
        scan_covariate_bounds(c, ns.node, e, kind, ns.q, *bs.table);
      remember_probe(c, kind, ns.q, bs.probes[static_cast<std::size_t>(e)]);
    };
    if (hand_out_batch(ns, end, true, failed, first_pass) >= 0) prepared = false;
    // Memory may be there when the second pass comes to the same step: the run stops now, as at
    // any other allocation that failed, instead of searching again with nothing skipped.
    if (is_out_of_memory(failed)) std::rethrow_exception(failed);
    if (is_out_of_memory(ns.group.error)) std::rethrow_exception(ns.group.error);
    for (int e = ns.first; e < end; e++)
      if (ds.catg[e] >= 1 && is_out_of_memory(cov_of(ns, e).error)) std::rethrow_exception(cov_of(ns, e).error);
    if (ns.group.error) {
      ns.group.error = nullptr;
      prepared = false;
    }
    for (int e = ns.first; e < end; e++)
      if (ds.catg[e] >= 1 && cov_of(ns, e).error) prepared = false;
  }
  // A stop in the first pass is met again by the second at its place in the order, with
  // nothing skipped before it.
  Probe probe;
  float to_beat = -std::numeric_limits<float>::infinity();
  if (prepared) {
    CandidateScratch& sc = scratch_of(*ps.threads, ps.self);
    ScoreWork w{sc.cntl.data(), sc.cntr.data(), FitWork{sc.theta.data(), sc.means.data(), sc.fs},
                nullptr, &T.search};
    to_beat = fit_probe(bs.probes, node, ds, w, bs.probe_out, probe);
  }
  const bool reuse = one_batch && prepared;

  NodeBest nb{T, t, node.own};
  for (ns.first = 0; ns.first < ds.n_meas; ns.first += slots) {
    const int end = ns.first + slots < ds.n_meas ? ns.first + slots : ds.n_meas;
    std::exception_ptr failed;
    const auto second_pass = [&ns, &bs, &probe, to_beat, reuse](CovariateSearch& c, int e,
                                                                int kind, int self) {
      if (!reuse) {
        prepare_kind(ns, e, kind, self);
        scan_covariate_bounds(c, ns.node, e, kind, ns.q, *bs.table);
      }
      c.marked = mark_covariate(c, e, ns.node, kind, ns.q, *bs.table, to_beat, probe,
                                bs.probe_out);
      if (c.bounded)
        lay_out_bounded(ns, e, kind == 1, self);
      else if (kind == 1)
        lay_out_ordered(ns, e, self);
      submit_stretches(ns, e, kind == 1);
    };
    const int stopped = hand_out_batch(ns, end, !reuse, failed, second_pass);
    if (stopped >= 0) cov_of(ns, stopped).error = failed;
    offer_batch(ns, end, T, nb);
    if (ns.group.error) std::rethrow_exception(ns.group.error);
  }
  return nb.value;
}
}  // namespace

float find_best_split_parallel(const NodeView& node, int t, TreeArrays& T, const DataSet& ds,
                               ParallelSearch& ps, BoundedSearch* bounded) {
  const int q = ds.n_out;
  NodeSearch ns{node, ds, q, cov_len(q), ps, TaskGroup{}};
  ThreadPool& pool = *ps.threads->pool;
  if (ps.cov.empty())
    ps.cov.resize(static_cast<std::size_t>(covariate_slots(ds.n_meas, q, node.size, pool.n_threads)));
  if (bounded != nullptr) {
    ns.bounded = bounded;
    return bounded_on_pool(ns, t, T, *bounded);
  }
  const int slots = static_cast<int>(ps.cov.size());
  NodeBest nb{T, t, node.own};
  for (ns.first = 0; ns.first < ds.n_meas; ns.first += slots) {
    const int end = ns.first + slots < ds.n_meas ? ns.first + slots : ds.n_meas;
    std::exception_ptr failed;
    // A stretch that cannot be handed out fails the covariate's preparation; a covariate that
    // cannot be handed out fails where its preparation stands in the sequential order, and
    // nothing after it is searched.
    const auto search = [&ns](CovariateSearch&, int e, int kind, int self) {
      prepare_kind(ns, e, kind, self);
      submit_stretches(ns, e, kind == 1);
    };
    const int stopped = hand_out_batch(ns, end, true, failed, search);
    if (stopped >= 0) cov_of(ns, stopped).error = failed;
    offer_batch(ns, end, T, nb);
    if (ns.group.error) std::rethrow_exception(ns.group.error);
  }
  return nb.value;
}
