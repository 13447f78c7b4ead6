// Bounds of the candidates of one covariate's split search: the pattern counts move with the
// cases exactly as the count records do (one count per case moved, the right side the node's
// counts minus the left), so a candidate's bound costs a few reads of 2^q counts.
#include "tree/split_bound.h"

#include <bit>
#include <cstdint>
#include <limits>

#include "numeric/fatal_error.h"
#include "tree/split_search.h"

namespace {

// A candidate's bound from the left counts, filling `right` with the node's minus the left;
// false when a daughter is unguarded.
bool candidate_bound(const Count* left, const Count* node, Count* right, int q, long nl, long n,
                     const BoundTable& table, double& bound) {
  const long patterns = 1L << q;
  for (long p = 0; p < patterns; ++p) right[p] = node[p] - left[p];
  const FitBound bl = fit_bound(left, q, nl, table);
  if (!bl.guarded) return false;
  const FitBound br = fit_bound(right, q, n - nl, table);
  if (!br.guarded) return false;
  bound = bl.value + br.value;
  return true;
}

// Keeps the first guarded candidate of the highest bound, marks the skippable ones and stores
// the bounds, as asked.
void offer(ProbeChoice& probe, int index, double bound, float to_beat, std::vector<bool>* skip,
           std::vector<double>* bounds) {
  if (!probe.found || bound > probe.bound) {
    probe.found = true;
    probe.index = index;
    probe.bound = bound;
  }
  if (skip != nullptr && cannot_beat(bound, to_beat)) (*skip)[static_cast<std::size_t>(index)] = true;
  if (bounds != nullptr) (*bounds)[static_cast<std::size_t>(index)] = bound;
}

constexpr double kNoBound = std::numeric_limits<double>::infinity();

}  // namespace

bool bounds_pay(long candidates, long cases, int q) {
  // A fit pair costs far more than moving 200 cases and reading the counts of a candidate.
  constexpr long kCasesPerCandidate = 200;
  // In larger nodes the saturated bound is loose (the model's misfit grows with the cases):
  // it rules out few candidates, and a bounded search's second pass over the covariates costs
  // more than they save.
  constexpr long kMaxBoundedCases = 30000;
  return q <= kMaxBoundOutcomes && cases <= kMaxBoundedCases && candidates > 0 &&
         candidates * kCasesPerCandidate >= cases;
}

void mark_from_bounds(const std::vector<double>& bounds, float to_beat, std::vector<bool>& skip) {
  skip.assign(bounds.size(), false);
  for (std::size_t i = 0; i < bounds.size(); ++i)
    if (bounds[i] != kNoBound && cannot_beat(bounds[i], to_beat)) skip[i] = true;
}

ProbeChoice scan_ordered_bounds(const IMatrix& sorted_y, int q, const IntVec& b, int m, int lo,
                                int hi, int n, const BoundTable& table, float to_beat,
                                std::vector<bool>* skip, std::vector<double>* bounds) {
  ProbeChoice probe;
  if (skip != nullptr) skip->assign(static_cast<std::size_t>(m < 1 ? 1 : m), false);
  if (bounds != nullptr) bounds->assign(static_cast<std::size_t>(m < 1 ? 1 : m), kNoBound);
  if (q > kMaxBoundOutcomes || lo > hi) return probe;
  const std::size_t patterns = std::size_t{1} << q;
  std::vector<Count> node(patterns, 0), left(patterns, 0), right(patterns, 0);
  add_patterns(node.data(), sorted_y, q, 0, n);
  for (int i = 1; i <= hi; ++i) {
    add_patterns(left.data(), sorted_y, q, b[i - 1], b[i]);
    if (i < lo || !daughters_large_enough(b[i], n)) continue;
    double bound = 0;
    if (candidate_bound(left.data(), node.data(), right.data(), q, b[i], n, table, bound))
      offer(probe, i, bound, to_beat, skip, bounds);
  }
  return probe;
}

std::vector<Count> category_patterns(const FloatVec& x, const IMatrix& y, int q, int K,
                                     const IntVec& cases, int n) {
  const std::size_t patterns = std::size_t{1} << q;
  std::vector<Count> counts(static_cast<std::size_t>(K) * patterns, 0);
  for (int j = 0; j < n; ++j) {
    const int c = cases[j];
    const int k = static_cast<int>(x[c]);
    if (k < 0 || k >= K) nrerror("category out of range in catg_best_split()");
    ++counts[static_cast<std::size_t>(k) * patterns + static_cast<std::size_t>(pattern_of(y, q, c))];
  }
  return counts;
}

ProbeChoice scan_nominal_bounds(const std::vector<Count>& patterns, const IntVec& count, int K,
                                int q, int n, const BoundTable& table, float to_beat,
                                std::vector<bool>* skip, std::vector<double>* bounds) {
  ProbeChoice probe;
  const std::uint32_t steps = std::uint32_t{1} << (K - 1);
  if (skip != nullptr) skip->assign(steps, false);
  if (bounds != nullptr) bounds->assign(steps, kNoBound);
  if (q > kMaxBoundOutcomes) return probe;
  const std::size_t width = std::size_t{1} << q;
  std::vector<Count> node(width, 0), left(width, 0), right(width, 0);
  for (int k = 0; k < K; ++k)
    for (std::size_t p = 0; p < width; ++p) node[p] += patterns[static_cast<std::size_t>(k) * width + p];
  long nl = 0;
  for (std::uint32_t l = 1; l < steps; ++l) {
    // The walk of the search: category i = the lowest set bit of l joins the left set when bit
    // i + 1 of l is 0 and leaves it otherwise; an empty category changes nothing.
    const int i = std::countr_zero(l);
    if (count[i] == 0) continue;
    const bool joins = ((l >> (i + 1)) & 1u) == 0;
    const Count* cat = &patterns[static_cast<std::size_t>(i) * width];
    for (std::size_t p = 0; p < width; ++p) left[p] += joins ? cat[p] : -cat[p];
    nl += joins ? count[i] : -count[i];
    if (!daughters_large_enough(static_cast<int>(nl), n)) continue;
    double bound = 0;
    if (candidate_bound(left.data(), node.data(), right.data(), q, nl, n, table, bound))
      offer(probe, static_cast<int>(l), bound, to_beat, skip, bounds);
  }
  return probe;
}
