// Bounds of the candidates of one covariate's split search: the pattern counts move with the
// cases exactly as the count records do (one count per case moved, the right side the node's
// counts minus the left), so a candidate's bound costs a few reads of 2^q counts.
#include "tree/split_bound.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/fatal_error.h"
#include "tree/split_search.h"

namespace {

// The pattern counts of both sides of a scan as cases move left, with what the guard needs
// kept alongside: the patterns observed on each side and, per outcome, the cases with it on
// the left and in the node. A side's kept outcomes (those neither absent nor universal there)
// and its guard then take q numbers, not 2^q counts; they are those fit_bound derives from
// the counts, so the bounds are the same bits.
struct ScanSides {
  int q = 0;
  std::vector<Count> node, left, right;
  long observed_left = 0, observed_right = 0;
  Count ones_left[kMaxBoundOutcomes] = {};
  Count ones_node[kMaxBoundOutcomes] = {};
  // The sums of the pair counts on the left and in the node, for the sharper bound.
  Count pairs_left = 0, pairs_node = 0;
  PartBoundBase base;
};

// The node's cases with those counted in `left` (null: none) on the left.
void start_sides(ScanSides& s, int q, const Count* left = nullptr) {
  s.q = q;
  const std::size_t patterns = std::size_t{1} << q;
  if (left != nullptr)
    s.left.assign(left, left + patterns);
  else
    s.left.assign(patterns, 0);
  s.right.resize(patterns);
  s.observed_left = 0;
  s.observed_right = 0;
  s.pairs_left = s.pairs_node = 0;
  long n = 0;
  for (int t = 0; t < q; ++t) s.ones_left[t] = s.ones_node[t] = 0;
  for (std::size_t p = 0; p < patterns; ++p) {
    s.right[p] = s.node[p] - s.left[p];
    n += s.node[p];
    s.pairs_node += s.node[p] * pattern_pairs(static_cast<unsigned>(p));
    s.pairs_left += s.left[p] * pattern_pairs(static_cast<unsigned>(p));
    s.observed_left += s.left[p] != 0 ? 1 : 0;
    s.observed_right += s.right[p] != 0 ? 1 : 0;
    for (int t = 0; t < q; ++t) {
      if (((p >> t) & 1u) == 0) continue;
      s.ones_node[t] += s.node[p];
      s.ones_left[t] += s.left[p];
    }
  }
  // A function of the node's counts alone, so every stretch of a scan has the same.
  s.base = part_bound_base(s.node.data(), q, n);
}

// k cases of pattern p go from the right to the left (k < 0: back).
inline void move_left(ScanSides& s, std::size_t p, Count k) {
  const Count l = s.left[p], r = s.right[p];
  s.left[p] = l + k;
  s.right[p] = r - k;
  s.observed_left += static_cast<long>(l + k != 0) - static_cast<long>(l != 0);
  s.observed_right += static_cast<long>(r - k != 0) - static_cast<long>(r != 0);
  s.pairs_left += k * pattern_pairs(static_cast<unsigned>(p));
  // Without branches: the bits of the patterns met are as good as random.
  for (int t = 0; t < s.q; ++t) s.ones_left[t] += k * static_cast<Count>((p >> t) & 1u);
}

// Case i of the sorted rows goes left.
inline void move_case_left(ScanSides& s, const IMatrix& rows, int i) {
  std::size_t p = 0;
  for (int t = 0; t < s.q; ++t) p |= static_cast<std::size_t>(rows[t][i] != 0 ? 1 : 0) << t;
  move_left(s, p, 1);
}

// fit_bound of one side, from its counts and its kept outcomes m.
inline bool side_bound(const Count* counts, long observed, int m, int q, long size,
                       const BoundTable& table, double& value) {
  if (!table.exact_fit && observed != (1L << m) && !(m == q && inside_hull(counts, q))) return false;
  value = m == 0 ? 0.0
                 : saturated_value(counts, q, size, table) -
                       static_cast<double>(q - m) * static_cast<double>(size) * std::log(2.0);
  return true;
}

// Which daughters of a candidate are guarded.
enum class Guarded { neither, both, left, right };

// The candidate's bound with nl cases on the left: both daughters' bounds summed when both are
// guarded, the guarded daughter's own when only one is (and the fits are the growing fit's).
Guarded candidate_bound(const ScanSides& s, long nl, long n, const BoundTable& table, double& bound) {
  const long nr = n - nl;
  int ml = 0, mr = 0;
  for (int t = 0; t < s.q; ++t) {
    const Count a = s.ones_left[t], c = s.ones_node[t] - a;
    ml += a > 0 && a < nl ? 1 : 0;
    mr += c > 0 && c < nr ? 1 : 0;
  }
  double bl = 0, br = 0;
  const bool left = side_bound(s.left.data(), s.observed_left, ml, s.q, nl, table, bl);
  const bool right = side_bound(s.right.data(), s.observed_right, mr, s.q, nr, table, br);
  if (!left && !right) return Guarded::neither;
  // Both bounds hold; the smaller is kept.
  double sharper = 0;
  if (left && ml == s.q && part_bound(s.base, s.ones_left, s.pairs_left, nl, sharper)) bl = std::min(bl, sharper);
  if (right && mr == s.q) {
    Count ones_right[kMaxBoundOutcomes];
    for (int t = 0; t < s.q; ++t) ones_right[t] = s.ones_node[t] - s.ones_left[t];
    if (part_bound(s.base, ones_right, s.pairs_node - s.pairs_left, nr, sharper)) br = std::min(br, sharper);
  }
  if (left && right) {
    bound = bl + br;
    return Guarded::both;
  }
  bound = left ? bl : br;
  return left ? Guarded::left : Guarded::right;
}

// Cuts first..last of an ordered scan whose left side holds the cases before cut first's run:
// each case moves left as its run does, and offer(i, guarded, bound) is told of every cut with
// a guarded daughter.
template <class Offer>
void scan_cuts(ScanSides& sides, const IMatrix& sorted_y, const IntVec& b, int first, int last,
               int n, int least, const BoundTable& table, Offer offer) {
  for (int i = first; i <= last; ++i) {
    for (int j = b[i - 1]; j < b[i]; ++j) move_case_left(sides, sorted_y, j);
    if (!daughters_large_enough(b[i], n, least)) continue;
    double bound = 0;
    const Guarded g = candidate_bound(sides, b[i], n, table, bound);
    if (g != Guarded::neither) offer(i, g, bound);
  }
}

// A candidate with one guarded daughter, into the half bounds when they are kept.
void offer_half(HalfBounds* half, int index, Guarded g, double bound) {
  if (half == nullptr) return;
  half->bound[static_cast<std::size_t>(index)] = bound;
  half->side[static_cast<std::size_t>(index)] = g == Guarded::left ? HalfBounds::kLeft : HalfBounds::kRight;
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


}  // namespace

bool bounds_pay(long candidates, long cases, int q) {
  // A fit pair costs far more than moving 200 cases and reading the counts of a candidate.
  constexpr long kCasesPerCandidate = 200;
  // In large nodes the bound is looser (the saturated value draws away from every fit as the
  // cases grow), so fewer fits are skipped: on 10^6 cases, bounding nodes of more than 200,000
  // cases skipped 15% of their fits and took more time than it saved. Up to 20 cases per
  // candidate the scan stays cheap beside what it saves at any size.
  constexpr long kLargeNode = 100000;
  constexpr long kLargeNodeCasesPerCandidate = 20;
  const long per = cases > kLargeNode ? kLargeNodeCasesPerCandidate : kCasesPerCandidate;
  return q <= kMaxBoundOutcomes && candidates > 0 && candidates * per >= cases;
}

void mark_from_bounds(const std::vector<double>& bounds, float to_beat, std::vector<bool>& skip) {
  skip.assign(bounds.size(), false);
  for (std::size_t i = 0; i < bounds.size(); ++i)
    if (bounds[i] != kNoBound && cannot_beat(bounds[i], to_beat)) skip[i] = true;
}

ProbeChoice scan_ordered_bounds(const IMatrix& sorted_y, int q, const IntVec& b, int m, int lo,
                                int hi, int n, int least, const BoundTable& table, float to_beat,
                                std::vector<bool>* skip, std::vector<double>* bounds, HalfBounds* half) {
  ProbeChoice probe;
  if (skip != nullptr) skip->assign(static_cast<std::size_t>(m < 1 ? 1 : m), false);
  if (bounds != nullptr) bounds->assign(static_cast<std::size_t>(m < 1 ? 1 : m), kNoBound);
  if (half != nullptr) half->assign(static_cast<std::size_t>(m < 1 ? 1 : m));
  if (q > kMaxBoundOutcomes || lo > hi) return probe;
  ScanSides sides;
  sides.node.assign(std::size_t{1} << q, 0);
  add_patterns(sides.node.data(), sorted_y, q, 0, n);
  start_sides(sides, q);
  for (int j = 0; j < b[lo - 1]; ++j) move_case_left(sides, sorted_y, j);
  scan_cuts(sides, sorted_y, b, lo, hi, n, least, table, [&](int i, Guarded g, double bound) {
    if (g == Guarded::both)
      offer(probe, i, bound, to_beat, skip, bounds);
    else
      offer_half(half, i, g, bound);
  });
  return probe;
}

ProbeChoice scan_ordered_stretch(const IMatrix& sorted_y, int q, const IntVec& b, int first,
                                 int last, int n, int least, const BoundTable& table, const Count* node,
                                 const Count* left, std::vector<double>& bounds, HalfBounds* half) {
  ProbeChoice probe;
  ScanSides sides;
  sides.node.assign(node, node + (std::size_t{1} << q));
  start_sides(sides, q, left);
  scan_cuts(sides, sorted_y, b, first, last, n, least, table, [&](int i, Guarded g, double bound) {
    if (g == Guarded::both)
      offer(probe, i, bound, 0.0f, nullptr, &bounds);
    else
      offer_half(half, i, g, bound);
  });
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
                                int q, int n, int least, const BoundTable& table, float to_beat,
                                std::vector<bool>* skip, std::vector<double>* bounds, HalfBounds* half) {
  ProbeChoice probe;
  const std::uint32_t steps = std::uint32_t{1} << (K - 1);
  if (skip != nullptr) skip->assign(steps, false);
  if (bounds != nullptr) bounds->assign(steps, kNoBound);
  if (half != nullptr) half->assign(steps);
  if (q > kMaxBoundOutcomes) return probe;
  const std::size_t width = std::size_t{1} << q;
  ScanSides sides;
  sides.node.assign(width, 0);
  for (int k = 0; k < K; ++k)
    for (std::size_t p = 0; p < width; ++p) sides.node[p] += patterns[static_cast<std::size_t>(k) * width + p];
  start_sides(sides, q);
  long nl = 0;
  for (std::uint32_t l = 1; l < steps; ++l) {
    // The walk of the search: category i = the lowest set bit of l joins the left set when bit
    // i + 1 of l is 0 and leaves it otherwise; an empty category changes nothing.
    const int i = std::countr_zero(l);
    if (count[i] == 0) continue;
    const bool joins = ((l >> (i + 1)) & 1u) == 0;
    const Count* cat = &patterns[static_cast<std::size_t>(i) * width];
    for (std::size_t p = 0; p < width; ++p)
      if (cat[p] != 0) move_left(sides, p, joins ? cat[p] : -cat[p]);
    nl += joins ? count[i] : -count[i];
    if (!daughters_large_enough(static_cast<int>(nl), n, least)) continue;
    double bound = 0;
    const Guarded g = candidate_bound(sides, nl, n, table, bound);
    if (g == Guarded::both)
      offer(probe, static_cast<int>(l), bound, to_beat, skip, bounds);
    else if (g != Guarded::neither)
      offer_half(half, static_cast<int>(l), g, bound);
  }
  return probe;
}
