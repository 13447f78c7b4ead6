// An upper bound on what the node fit can return for a set of cases, from the counts of its
// outcome patterns alone: every value the fit returns is the log-likelihood of some distribution
// over the patterns, so none exceeds the saturated value sum_p n_p log(n_p / n). A split search
// skips a candidate whose daughters' bounds cannot beat the value it must beat, without fitting.
#pragma once

#include <bit>
#include <vector>

#include "numeric/arrays.h"

// A bound reads 2^q pattern counts per set of cases: beyond this many outcomes the scan would
// cost more than the fits it saves, and the search goes without it.
constexpr int kMaxBoundOutcomes = 12;

// A pattern's pair count: the pairs of its outcomes that are 1.
inline Count pattern_pairs(unsigned pattern) {
  const Count ones = std::popcount(pattern);
  return ones * (ones - 1) / 2;
}

// The outcome pattern of case i of rows (q outcome rows): bit t is outcome t.
int pattern_of(const IMatrix& rows, int q, int i);
// Adds positions start..end-1 of rows to the pattern counts (2^q entries).
void add_patterns(Count* counts, const IMatrix& rows, int q, int start, int end);

// x log x for x = 0..n_max (0 log 0 = 0), in double: the saturated value reads it instead of
// taking 2^q logarithms per set of cases.
struct BoundTable {
  std::vector<double> xlogx;
  // The fits bounded are exact fits: each is a maximum over distributions of the patterns, so
  // the saturated value bounds it without the guard.
  bool exact_fit = false;
};
BoundTable make_bound_table(long n_max);

// Up to this many outcomes the guard takes sets of cases whose mean statistics lie inside the
// hull of the patterns' statistics T = (outcomes, pair count) though some patterns are absent.
constexpr int kInteriorOutcomes = 6;
// Whether the mean statistics of cases with these pattern counts (2^q, every outcome varying,
// 3 <= q <= kInteriorOutcomes) lie inside the hull: exactly when the observed patterns are not
// all on one facet. With every outcome varying, the facets that can hold them are those of the
// patterns with k or k + 1 ones (k = 0 .. q - 1) and the maximal chains of patterns ordered by
// inclusion (0000 < 1000 < 1100 < ...); the others are the cube's, b_j = 0 or 1. So the means
// are inside exactly when the observed patterns' numbers of ones differ by two or more and the
// patterns are not nested one in the next. The likelihood then has a finite maximum,
// though some patterns are never seen.
bool inside_hull(const Count* counts, int q);

// The bound of one set of n cases (0 < n <= the table's n_max) with pattern counts
// counts[0 .. 2^q - 1].
struct FitBound {
  double value = 0;      // sat - d n log 2 for d dropped outcomes; 0 when every one is dropped
  // Every pattern of the kept outcomes occurs at least once, or every outcome is kept and the
  // mean statistics lie inside the hull (inside_hull).
  bool guarded = false;
};

// sum over observed patterns of n_p log(n_p / n), natural logarithm, in double.
double saturated_value(const Count* counts, int q, long n, const BoundTable& table);
// The bound and its guard. An outcome is dropped when it is constant over the cases, as the fit
// drops it, and the fit then scores it as an even chance: n log 2 less per dropped outcome.
// Only with the guard (each kept pattern seen, or the means inside the hull, so that the
// likelihood has a finite maximum) does the fit's single-precision value reliably stay below
// the bound: fits that run away towards an unbounded maximum can come out above it.
FitBound fit_bound(const Count* counts, int q, long n, const BoundTable& table);

// A sharper bound for the parts of one set of cases (the daughters of a node's candidate
// splits), from the model fitted to the whole. For any distribution r over the patterns whose
// mean statistics T are those of a part, the part's maximised log-likelihood is at most
// n sum_p r_p log r_p: the model's maximum is the distribution of highest entropy with those
// means. Take r = p (1 + beta . (T - mu)), p the whole's fitted distribution, mu and C the mean
// and covariance of T under it, beta = C^-1 (Tbar - mu): r has the part's means Tbar, and is a
// distribution when 1 + beta . (T - mu) >= 0 on every pattern. As log x <= x - 1,
//   n sum_p r_p log r_p <= n (theta . Tbar - log Z + (Tbar - mu) . beta),
// the part's log-likelihood at the whole's parameters plus a term quadratic in how far its
// means lie from the whole's. Where daughters differ little from their node this is close to
// their maximum, far below the saturated value.
// The sharper bound enumerates the 2^q patterns once per part; beyond this many outcomes the
// saturated value alone is used.
constexpr int kMaxPartBoundOutcomes = 8;
struct PartBoundBase {
  bool set = false;
  int q = 0;
  std::vector<double> theta;    // q + 1: the whole's main effects, then the association
  double log_norm = 0;          // log Z under theta
  std::vector<double> mean;     // q + 1: mu
  std::vector<double> cov;      // (q + 1)^2: C
  std::vector<double> inverse;  // (q + 1)^2: C^-1
  std::vector<double> probability;  // 2^q: p
  std::vector<double> centered;     // (q + 1) rows of 2^q: T_j(p) - mu_j
};
// From the whole's pattern counts (2^q, n cases): its exact fit. Unset for fewer than three
// outcomes (the saturated value is then the maximum), when some outcome is constant over the whole, when its maximum is not inside the hull, or when C is not clearly
// of full rank.
PartBoundBase part_bound_base(const Count* patterns, int q, long n);
// The bound of a part of n cases in which every outcome varies: ones[t] cases with outcome t,
// `pairs` the sum of their pair counts. False (value unwritten) when the base is unset or r
// would not be a distribution.
bool part_bound(const PartBoundBase& base, const Count* ones, Count pairs, long n, double& value);

// Whether a candidate whose daughters are both guarded, with bounds adding up to bound_sum,
// cannot beat `to_beat`: bound_sum + 1e-4 (|bound_sum| + 1) <= to_beat. The margin is far above
// the rounding of a single-precision fit value and of the bound.
bool cannot_beat(double bound_sum, float to_beat);
