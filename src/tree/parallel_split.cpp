// The candidates of a node searched on several threads. Each covariate is prepared by one task
// (the gather into sorted order and the runs, or the per-category records); its candidates are
// then cut into stretches, each scored by one task from its own starting record. Records are
// integer sums, so a stretch's starting record is exactly the sequential search's record at
// that point. The stretches are combined in covariate and candidate order with the strict
// comparison of the sequential search, which makes the first best candidate win there too.
#include "tree/parallel_split.h"

#include <bit>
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
  const FMatrix& X;
  const IMatrix& y;
  const IMatrix& rank_in_node;
  const IntVec& cases;
  const DataSet& ds;
  int n;
  int q;
  int len;
  const Count* node_counts;
  float own;  // the node's own fit: every stretch starts from it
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
    g.found = false;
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

void keep_winner(CandidateRange& g, float v, float fl, float fr, const Count* cntl,
                 const Count* cntr, int len) {
  g.found = true;
  g.best = v;
  g.left_fit = fl;
  g.right_fit = fr;
  for (int s = 0; s < len; s++) {
    g.left[s] = cntl[s];
    g.right[s] = cntr[s];
  }
}

void score_ordered(NodeSearch& ns, int e, int r, int self) {
  CovariateSearch& cs = cov_of(ns, e);
  CandidateRange& g = cs.ranges[r];
  held(g.out, g.error, [&] {
    CandidateScratch& sc = scratch_of(*ns.ps.threads, self);
    const int n = ns.n;
    Count* cntl = sc.cntl.data();
    Count* cntr = sc.cntr.data();
    for (int s = 0; s < ns.len; s++) cntl[s] = g.start[s];
    float best = ns.own;
    for (int i = g.first; i < g.last; i++) {
      moveToLeft(cntl, cs.sorted_y, ns.q, cs.b[i - 1], cs.b[i]);
      for (int s = 0; s < ns.len; s++) cntr[s] = ns.node_counts[s] - cntl[s];
      int nl = cs.b[i];
      if (!(60 < nl && nl < n - 60)) continue;
      float fl = 0;
      float fr = 0;
      float v = entropy1(cntl, fl, nl, cntr, fr, n - nl, sc.theta.data(), sc.means.data(), sc.fs);
      if (v > best) {
        best = v;
        g.best_pos = cs.b[i] - 1;
        keep_winner(g, v, fl, fr, cntl, cntr, ns.len);
      }
    }
  });
}

void score_nominal(NodeSearch& ns, int e, int r, int self) {
  CovariateSearch& cs = cov_of(ns, e);
  CandidateRange& g = cs.ranges[r];
  held(g.out, g.error, [&] {
    CandidateScratch& sc = scratch_of(*ns.ps.threads, self);
    const int n = ns.n;
    const int K = ns.ds.catg[e];
    Count* cntl = sc.cntl.data();
    Count* cntr = sc.cntr.data();
    // The left set before step `first`: the non-empty categories among the 1-bits of the
    // Gray code of first - 1 (an empty category never joins).
    int flag[32] = {};
    int nl = 0;
    for (int s = 0; s < ns.len; s++) cntl[s] = 0;
    const std::uint32_t before = static_cast<std::uint32_t>(g.first - 1);
    const std::uint32_t code = before ^ (before >> 1);
    for (int k = 0; k < K - 1; k++) {
      if (((code >> k) & 1u) == 0 || cs.count[k] == 0) continue;
      flag[k] = 1;
      nl += cs.count[k];
      for (int s = 0; s < ns.len; s++) cntl[s] += cs.record[k][s];
    }
    float best = ns.own;
    for (std::uint32_t l = static_cast<std::uint32_t>(g.first);
         l < static_cast<std::uint32_t>(g.last); l++) {
      int i = std::countr_zero(l);
      bool joins = ((l >> (i + 1)) & 1u) == 0;
      if (cs.count[i] == 0) continue;
      const Count* rec = cs.record[i].data();
      if (joins) {
        flag[i] = 1;
        nl += cs.count[i];
        for (int s = 0; s < ns.len; s++) cntl[s] += rec[s];
      } else {
        flag[i] = 0;
        nl -= cs.count[i];
        for (int s = 0; s < ns.len; s++) cntl[s] -= rec[s];
      }
      if (!(60 < nl && nl < n - 60)) continue;
      for (int s = 0; s < ns.len; s++) cntr[s] = ns.node_counts[s] - cntl[s];
      float fl = 0;
      float fr = 0;
      float v = entropy1(cntl, fl, nl, cntr, fr, n - nl, sc.theta.data(), sc.means.data(), sc.fs);
      if (v > best) {
        best = v;
        g.mask = category_mask(flag, K);
        keep_winner(g, v, fl, fr, cntl, cntr, ns.len);
      }
    }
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
  const int n = ns.n, q = ns.q;
  if (static_cast<int>(cs.sorted_y.size()) != q + 1 ||
      static_cast<int>(cs.sorted_y[q].size()) < n || static_cast<int>(cs.sorted_x.size()) < n ||
      static_cast<int>(cs.b.size()) < n + 1) {
    cs.sorted_y = imatrix(q + 1, n);
    cs.sorted_x = dvector(n);
    cs.b = ivector(n + 1 < 2 ? 2 : n + 1);
  }
  gather_sorted(ns.X[e], ns.y, q, ns.rank_in_node[e], ns.cases, n, cs.sorted_y, cs.sorted_x);
  distinct_x_into(cs.sorted_x, n, cs.m, cs.b);

  // The admitted cuts (more than 60 cases on each side) are consecutive, since b grows.
  int lo = 1;
  while (lo < cs.m && !(cs.b[lo] > 60)) lo++;
  int hi = cs.m - 1;
  while (hi >= lo && !(cs.b[hi] < n - 60)) hi--;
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
  if (K < 2 || K > 25) nrerror("bad number of categories in catg_best_split()");
  if (static_cast<int>(cs.count.size()) < K || static_cast<int>(cs.record.size()) < K) {
    cs.count = ivector(K);
    cs.record = rmatrix(K, ns.len);
  }
  category_records(ns.X[e], ns.y, ns.q, K, ns.cases, ns.n, cs.count, cs.record);
  const long steps = (1L << (K - 1)) - 1;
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

float find_best_split_parallel(int t, const FMatrix& X, const IMatrix& y,
                               const IMatrix& rank_in_node, int size, TreeArrays& T,
                               const IntVec& cases, const DataSet& ds, ParallelSearch& ps) {
  const int q = ds.n_out;
  const int len = cov_len(q);
  NodeSearch ns{X, y, rank_in_node, cases, ds, size, q, len, T.node_counts[t].data(),
                T.node_risk[t], ps, TaskGroup{}};
  ThreadPool& pool = *ps.threads->pool;
  if (ps.cov.empty())
    ps.cov.resize(static_cast<std::size_t>(covariate_slots(ds.n_meas, q, size, pool.n_threads)));
  const int slots = static_cast<int>(ps.cov.size());
  const int L = T.n_nodes;
  const float own = T.node_risk[t];
  float best = own;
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
      float h = own;
      const CandidateRange* win = nullptr;
      for (int r = 0; r < cs.n_ranges; r++) {
        const CandidateRange& g = cs.ranges[r];
        print_held(g.out);
        if (g.error) std::rethrow_exception(g.error);
        // Strict, stretch after stretch: the first of equal values stays, as in one scan.
        if (g.found && g.best > h) {
          h = g.best;
          win = &g;
        }
      }
      if (win != nullptr && h > best) {
        best = h;
        T.split_var[t] = e;
        T.split_value[t] = ds.catg[e] == 1 ? cs.sorted_x[win->best_pos] : win->mask;
        for (int s = 0; s < len; s++) {
          T.node_counts[L][s] = win->left[s];
          T.node_counts[L + 1][s] = win->right[s];
        }
        T.node_risk[L] = win->left_fit;
        T.node_risk[L + 1] = win->right_fit;
      }
    }
    if (ns.group.error) std::rethrow_exception(ns.group.error);
  }
  return best;
}
