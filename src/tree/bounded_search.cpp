// The bounded split search, sequential form, and the steps the threaded form shares with it:
// the bounds of a prepared covariate, the probe, the marking of the candidates that cannot win.
#include "tree/bounded_search.h"

#include <cstdint>
#include <exception>
#include <limits>

#include "model/count_record.h"
#include "base/fatal_error.h"
#include "base/output.h"
#include "tree/nominal_split.h"
#include "tree/ordered_split.h"

namespace {
// Walks of more steps than this (nominal covariates of more than 17 categories) do not keep
// their bounds: 17 bytes a step.
constexpr long kMaxKeptSteps = 1L << 16;
// The buffers of the covariates a sequential search holds at once, as the threaded search
// allows one thread.
constexpr double kSearchBytes = 2.0 * (1 << 20);
}  // namespace

bool node_may_bound(const DataSet& ds, int size) {
  const bool runs_known = static_cast<int>(ds.order_runs.size()) == ds.n_meas;
  for (int e = 0; e < ds.n_meas; e++) {
    long most = 0;
    if (ds.catg[e] == 1)
      most = runs_known && ds.order_runs[e] < size ? ds.order_runs[e] - 1 : size - 1;
    else if (ds.catg[e] >= 2)
      most = static_cast<long>(walk_steps(ds.catg[e]));
    else
      continue;
    if (bounds_pay(most, size, ds.n_out)) return true;
  }
  return false;
}

bool start_ordered_bounds(CovariateSearch& cs, int n, int least, int q) {
  cs.bounded = false;
  cs.bounds_kept = false;
  cs.probe = ProbeChoice{};
  admitted_cuts(OrderedRuns{cs.sorted_y, cs.sorted_x, cs.b, cs.m}, n, least, cs.lo, cs.hi);
  if (cs.lo > cs.hi || !bounds_pay(cs.hi - cs.lo + 1, n, q)) return false;
  cs.bounded = true;
  cs.bounds_kept = true;
  return true;
}

void scan_covariate_bounds(CovariateSearch& cs, const NodeView& node, int e, int kind, int q,
                           const BoundTable& table) {
  const int n = node.size;
  if (kind == 1) {
    if (!start_ordered_bounds(cs, n, node.min_daughter, q)) return;
    cs.probe = scan_ordered_bounds(cs.sorted_y, q, cs.b, cs.m, cs.lo, cs.hi, n, node.min_daughter, table, 0.0f,
                                   nullptr, &cs.bounds, &cs.half);
  } else {
    cs.bounded = false;
    cs.bounds_kept = false;
    cs.probe = ProbeChoice{};
    const long steps = static_cast<long>(walk_steps(kind));
    if (!bounds_pay(steps, n, q)) return;
    cs.bounded = true;
    // A long walk's bounds are scanned again when marking rather than kept.
    cs.bounds_kept = steps <= kMaxKeptSteps;
    cs.patterns = category_patterns(node.X[e], node.y, q, kind, node.cases, n);
    cs.probe = scan_nominal_bounds(cs.patterns, cs.count, kind, q, n, node.min_daughter, table, 0.0f, nullptr,
                                   cs.bounds_kept ? &cs.bounds : nullptr, cs.bounds_kept ? &cs.half : nullptr);
  }
}

void remember_probe(const CovariateSearch& cs, int kind, int q, CovariateProbe& cp) {
  cp.found = cs.bounded && cs.probe.found;
  if (!cp.found) return;
  const int len = cov_len(q);
  cp.index = cs.probe.index;
  cp.bound = cs.probe.bound;
  if (static_cast<int>(cp.left.size()) != len) cp.left = rvector(len);
  if (kind == 1) {
    cp.nl = cs.b[cp.index];
    find_covmat(cs.sorted_y, q, 0, cp.nl, cp.left.data());
    return;
  }
  // The left set after step `index` of the walk: the non-empty categories among the 1-bits of
  // its Gray code.
  const std::uint32_t l = static_cast<std::uint32_t>(cp.index);
  const std::uint32_t code = l ^ (l >> 1);
  cp.nl = 0;
  for (int s = 0; s < len; s++) cp.left[s] = 0;
  for (int k = 0; k < kind - 1; k++) {
    if (((code >> k) & 1u) == 0 || cs.count[k] == 0) continue;
    cp.nl += cs.count[k];
    for (int s = 0; s < len; s++) cp.left[s] += cs.record[k][s];
  }
}

float fit_probe(const std::vector<CovariateProbe>& probes, const NodeView& node,
                const DataSet& ds, ScoreWork& w, std::string& out, Probe& p) {
  p = Probe{};
  out.clear();
  const int len = cov_len(ds.n_out);
  // The first covariate of the highest bound, as in scan order.
  double top = 0;
  for (int e = 0; e < ds.n_meas; e++) {
    if (ds.catg[e] < 1) continue;
    const CovariateProbe& cp = probes[static_cast<std::size_t>(e)];
    if (!cp.found) continue;
    if (p.e < 0 || cp.bound > top) {
      p.e = e;
      p.index = cp.index;
      top = cp.bound;
    }
  }
  if (p.e < 0 || cannot_beat(top, node.own)) {
    p = Probe{};
    return node.own;
  }
  const CovariateProbe& cp = probes[static_cast<std::size_t>(p.e)];
  const int nl = cp.nl;
  for (int s = 0; s < len; s++) {
    w.cntl[s] = cp.left[s];
    w.cntr[s] = node.counts[s] - w.cntl[s];
  }
  std::string* previous = capture_output(&out);
  try {
    p.value = entropy1(w.cntl, p.left_fit, nl, w.cntr, p.right_fit, node.size - nl,
                       w.fit.theta, w.fit.means, w.fit.fs);
  } catch (const FatalError& e) {
    capture_output(previous);
    // Memory may be there when the scan comes to the same fit: the run stops here instead, as
    // it would at any other allocation that failed.
    if (e.out_of_memory) throw;
    // The stop belongs to its place in the scan, after the lines of the candidates before it:
    // the scan without skips meets it there.
    p = Probe{};
    out.clear();
    return -std::numeric_limits<float>::infinity();
  } catch (...) {
    capture_output(previous);
    throw;
  }
  capture_output(previous);
  if (w.counts != nullptr) w.counts->fits_scored += 2;
  return replaces_best(p.value, node.own) ? p.value : node.own;
}

long mark_covariate(CovariateSearch& cs, int e, const NodeView& node, int kind, int q,
                    const BoundTable& table, float to_beat, const Probe& p,
                    const std::string& out) {
  if (!cs.bounded) return 0;
  if (cs.bounds_kept)
    mark_from_bounds(cs.bounds, to_beat, cs.cannot_win);
  else if (kind == 1)
    scan_ordered_bounds(cs.sorted_y, q, cs.b, cs.m, cs.lo, cs.hi, node.size, node.min_daughter, table, to_beat,
                        &cs.cannot_win);
  else
    scan_nominal_bounds(cs.patterns, cs.count, kind, q, node.size, node.min_daughter, table, to_beat,
                        &cs.cannot_win);
  cs.skip = CandidateSkip{};
  cs.skip.cannot_win = &cs.cannot_win;
  // Scanned again for the marking, a covariate has no half bounds: its candidates with one
  // guarded daughter are fitted whole.
  cs.skip.half = cs.bounds_kept ? &cs.half : nullptr;
  cs.skip.to_beat = to_beat;
  if (p.e == e) {
    cs.skip.probe = p.index;
    cs.skip.probe_value = p.value;
    cs.skip.probe_left = p.left_fit;
    cs.skip.probe_right = p.right_fit;
  }
  cs.skip.probe_out = &out;
  long marked = 0;
  for (std::size_t i = 0; i < cs.cannot_win.size(); i++)
    if (cs.cannot_win[i] && static_cast<long>(i) != cs.skip.probe) marked++;
  return marked;
}

float find_best_split_bounded(const NodeView& node, int t, TreeArrays& T, const DataSet& ds,
                              SplitScratch& sp, FitWork fit) {
  BoundedSearch& bs = *sp.bounded;
  const int q = ds.n_out;
  const int len = cov_len(q);
  // Every covariate held through both passes when their buffers (q + 3 values, a bound and a
  // half bound per case each) fit in one thread's search memory; otherwise one at a time.
  const double per = (4.0 * (q + 3) + 17.0) * (static_cast<double>(node.size) + 1);
  const bool keep = per * ds.n_meas <= kSearchBytes;
  const std::size_t slots = keep ? static_cast<std::size_t>(ds.n_meas) : 1;
  if (bs.cov.size() < slots) bs.cov.resize(slots);
  if (static_cast<int>(bs.probes.size()) < ds.n_meas) bs.probes.resize(static_cast<std::size_t>(ds.n_meas));
  const auto slot = [&](int e) -> CovariateSearch& {
    return bs.cov[keep ? static_cast<std::size_t>(e) : 0];
  };
  for (int e = 0; e < ds.n_meas; e++) {
    const int kind = ds.catg[e];
    if (kind < 1) continue;
    CovariateSearch& cs = slot(e);
    prepare_covariate(cs, node, e, kind, q, len);
    scan_covariate_bounds(cs, node, e, kind, q, *bs.table);
    remember_probe(cs, kind, q, bs.probes[static_cast<std::size_t>(e)]);
  }
  ScoreWork w{sp.cntl.data(), sp.cntr.data(), fit, nullptr, sp.counts};
  Probe p;
  const float to_beat = fit_probe(bs.probes, node, ds, w, bs.probe_out, p);

  // The usual scan, covariate after covariate.
  NodeBest nb{T, t, node.own};
  for (int e = 0; e < ds.n_meas; e++) {
    const int kind = ds.catg[e];
    if (kind < 1) continue;
    CovariateSearch& cs = slot(e);
    if (!keep) {
      prepare_covariate(cs, node, e, kind, q, len);
      scan_covariate_bounds(cs, node, e, kind, q, *bs.table);
    }
    const long marked = mark_covariate(cs, e, node, kind, q, *bs.table, to_beat, p, bs.probe_out);
    if (sp.counts != nullptr) sp.counts->fits_skipped += 2 * marked;
    w.skip = cs.bounded ? &cs.skip : nullptr;
    RangeBest best;
    best.left = sp.cntl1.data();
    best.right = sp.cntr1.data();
    SplitChoice choice;
    if (kind == 1) {
      score_ordered_range(OrderedRuns{cs.sorted_y, cs.sorted_x, cs.b, cs.m}, q, node, 1, cs.m,
                          nullptr, w, best);
      if (best.found) choice.value = cs.sorted_x[best.best_pos];
    } else {
      score_nominal_range(CategoryRecords{cs.count, cs.record, kind}, q, node, 1,
                          walk_steps(kind) + 1, w, best);
      if (best.found) choice.value = best.mask;
    }
    if (!best.found) continue;
    choice.left_fit = best.left_fit;
    choice.right_fit = best.right_fit;
    offer_split(nb, e, best.value, choice, sp.cntl1.data(), sp.cntr1.data());
  }
  return nb.value;
}
