// The saturated-value bound of the node fit, its guard and the margin of the skip test.
#include "model/fit_bound.h"

#include <bit>
#include <cmath>

int pattern_of(const IMatrix& rows, int q, int i) {
  int p = 0;
  for (int t = 0; t < q; ++t) p |= (rows[t][i] != 0 ? 1 : 0) << t;
  return p;
}

void add_patterns(Count* counts, const IMatrix& rows, int q, int start, int end) {
  for (int i = start; i < end; ++i) ++counts[pattern_of(rows, q, i)];
}

BoundTable make_bound_table(long n_max) {
  BoundTable t;
  t.xlogx.assign(static_cast<std::size_t>(n_max < 0 ? 1 : n_max + 1), 0.0);
  for (long x = 1; x <= n_max; ++x) {
    const double d = static_cast<double>(x);
    t.xlogx[static_cast<std::size_t>(x)] = d * std::log(d);
  }
  return t;
}

double saturated_value(const Count* counts, int q, long n, const BoundTable& table) {
  // sum_p n_p log(n_p / n) = sum_p n_p log n_p - n log n, in a fixed order, so that the same
  // counts give the same bits wherever they are met.
  const long patterns = 1L << q;
  double sum = 0.0;
  for (long p = 0; p < patterns; ++p) sum += table.xlogx[static_cast<std::size_t>(counts[p])];
  return sum - table.xlogx[static_cast<std::size_t>(n)];
}

FitBound fit_bound(const Count* counts, int q, long n, const BoundTable& table) {
  // An outcome is constant when every observed pattern agrees on it: kept outcomes are the bits
  // set in some observed pattern and clear in another.
  const long patterns = 1L << q;
  unsigned any = 0, all = (q >= 32 ? ~0u : (1u << q) - 1u);
  long observed = 0;
  for (long p = 0; p < patterns; ++p) {
    if (counts[p] == 0) continue;
    ++observed;
    any |= static_cast<unsigned>(p);
    all &= static_cast<unsigned>(p);
  }
  const int m = std::popcount(any & ~all);
  FitBound b;
  b.guarded = observed == (1L << m);
  if (m == 0) return b;  // every outcome constant: the fit's value is exactly 0
  const int dropped = q - m;
  b.value = saturated_value(counts, q, n, table) -
            static_cast<double>(dropped) * static_cast<double>(n) * std::log(2.0);
  return b;
}

bool cannot_beat(double bound_sum, float to_beat) {
  constexpr double kMargin = 1e-4;
  return bound_sum + kMargin * (std::fabs(bound_sum) + 1.0) <= static_cast<double>(to_beat);
}
