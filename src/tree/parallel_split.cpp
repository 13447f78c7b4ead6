// The candidates of a node searched on several threads. Each covariate is prepared by one task
// (the gather into sorted order and the runs, or the per-category records); its candidates are
// then cut into stretches, each scored by one task from its own starting record. Records are
// integer sums, so a stretch's starting record is exactly the sequential search's record at
// that point. The stretches are combined in covariate and candidate order with the strict
// comparison of the sequential search, which makes the first best candidate win there too.
#include "tree/parallel_split.h"

#include <cstdint>

#include "model/count_record.h"
#include "numeric/output.h"
#include "tree/nominal_split.h"
#include "tree/ordered_split.h"

namespace {
// Below this size a node's candidates are too few to repay handing them out.
constexpr int kParallelMinCases = 128;
// A task scores at least this many candidates (each two node fits), and a covariate is cut
// into at most this many stretches per thread, so that threads finishing early find work.
constexpr int kMinStretch = 24;
constexpr int kStretchesPerThread = 3;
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

ScoreWork work_of(CandidateScratch& sc) {
  return ScoreWork{sc.cntl.data(), sc.cntr.data(),
                   FitWork{sc.theta.data(), sc.means.data(), sc.fs}};
}

void score_ordered(NodeSearch& ns, int e, int r, int self) {
  CovariateSearch& cs = cov_of(ns, e);
  CandidateRange& g = cs.ranges[r];
  held(g.out, g.error, [&] {
    ScoreWork w = work_of(scratch_of(*ns.ps.threads, self));
    score_ordered_range(OrderedRuns{cs.sorted_y, cs.sorted_x, cs.b, cs.m}, ns.q, ns.node,
                        g.first, g.last, g.start.data(), w, g.best);
  });
}

void score_nominal(NodeSearch& ns, int e, int r, int self) {
  CovariateSearch& cs = cov_of(ns, e);
  CandidateRange& g = cs.ranges[r];
  held(g.out, g.error, [&] {
    ScoreWork w = work_of(scratch_of(*ns.ps.threads, self));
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
                true);
  }
}

void prepare_ordered(NodeSearch& ns, int e) {
  CovariateSearch& cs = cov_of(ns, e);
  const NodeView& node = ns.node;
  const int n = node.size, q = ns.q;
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

  // Only the admitted cuts are handed out: the others would only add their runs to the left.
  int lo = 0;
  int hi = 0;
  admitted_cuts(OrderedRuns{cs.sorted_y, cs.sorted_x, cs.b, cs.m}, n, lo, hi);
  const int count = hi - lo + 1;
  use_stretches(cs, stretch_count(count, ns.ps.threads->pool->n_threads), ns.len);
  for (int r = 0; r < cs.n_ranges; r++) {
    CandidateRange& g = cs.ranges[r];
    g.first = lo + static_cast<int>(static_cast<long>(count) * r / cs.n_ranges);
    g.last = lo + static_cast<int>(static_cast<long>(count) * (r + 1) / cs.n_ranges);
    // Runs 0..first-2 are on the left before cut `first` adds run first-1.
    int from = 0;
    if (r == 0) {
      for (int s = 0; s < ns.len; s++) g.start[s] = 0;
    } else {
      g.start = cs.ranges[r - 1].start;
      from = cs.b[cs.ranges[r - 1].first - 1];
    }
    moveToLeft(g.start.data(), cs.sorted_y, q, from, cs.b[g.first - 1]);
  }
}

void prepare_nominal(NodeSearch& ns, int e) {
  CovariateSearch& cs = cov_of(ns, e);
  const int K = ns.ds.catg[e];
  check_category_count(K);
  if (static_cast<int>(cs.count.size()) < K || static_cast<int>(cs.record.size()) < K) {
    cs.count = ivector(K);
    cs.record = rmatrix(K, ns.len);
  }
  category_records(ns.node.X[e], ns.node.y, ns.q, K, ns.node.cases, ns.node.size, cs.count,
                   cs.record);
  const long steps = walk_steps(K);
  use_stretches(cs, stretch_count(steps, ns.ps.threads->pool->n_threads), ns.len);
  for (int r = 0; r < cs.n_ranges; r++) {
    CandidateRange& g = cs.ranges[r];
    g.first = 1 + static_cast<int>(steps * r / cs.n_ranges);
    g.last = 1 + static_cast<int>(steps * (r + 1) / cs.n_ranges);
  }
}
}  // namespace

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

float find_best_split_parallel(const NodeView& node, int t, TreeArrays& T, const DataSet& ds,
                               ParallelSearch& ps) {
  const int q = ds.n_out;
  NodeSearch ns{node, ds, q, cov_len(q), ps, TaskGroup{}};
  ThreadPool& pool = *ps.threads->pool;
  if (ps.cov.empty())
    ps.cov.resize(static_cast<std::size_t>(covariate_slots(ds.n_meas, q, node.size, pool.n_threads)));
  const int slots = static_cast<int>(ps.cov.size());
  NodeBest nb{T, t, node.own};
  for (ns.first = 0; ns.first < ds.n_meas; ns.first += slots) {
    const int end = ns.first + slots < ds.n_meas ? ns.first + slots : ds.n_meas;
    {
      // Every task refers to ns: none may outlive this batch, whatever ends it.
      GroupJoin join{pool, ns.group, ps.self, true};
      for (int e = ns.first; e < end; e++) {
        const int kind = ds.catg[e];
        if (kind < 1) continue;
        CovariateSearch& cs = cov_of(ns, e);
        cs.out.clear();
        cs.error = nullptr;
        cs.n_ranges = 0;
        try {
          submit_task(pool, ns.group,
                      [&ns, e, kind](int) {
                        CovariateSearch& c = cov_of(ns, e);
                        // A stretch that cannot be handed out fails the covariate's preparation.
                        held(c.out, c.error, [&] {
                          if (kind == 1)
                            prepare_ordered(ns, e);
                          else
                            prepare_nominal(ns, e);
                          submit_stretches(ns, e, kind == 1);
                        });
                      },
                      true);
        } catch (...) {
          // Failed where this covariate's preparation stands in the sequential order; nothing
          // after it is searched.
          cs.error = std::current_exception();
          break;
        }
      }
    }

    // The sequential order of everything: covariate after covariate, its preparation, then its
    // candidates in scan or walk order; lines are written and a stop is passed on in that order.
    for (int e = ns.first; e < end; e++) {
      if (ds.catg[e] < 1) continue;
      const CovariateSearch& cs = cov_of(ns, e);
      print_held(cs.out);
      if (cs.error) std::rethrow_exception(cs.error);
      float h = node.own;
      const RangeBest* win = nullptr;
      for (int r = 0; r < cs.n_ranges; r++) {
        const CandidateRange& g = cs.ranges[r];
        print_held(g.out);
        if (g.error) std::rethrow_exception(g.error);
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
    if (ns.group.error) std::rethrow_exception(ns.group.error);
  }
  return nb.value;
}
