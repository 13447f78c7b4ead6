// The saturated-value bound of the node fit, its guard and the margin of the skip test.
#include "model/fit_bound.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "model/count_record.h"
#include "model/exact_fit.h"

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
  b.guarded = observed == (1L << m) || (m == q && inside_hull(counts, q));
  if (m == 0) return b;  // every outcome constant: the fit's value is exactly 0
  const int dropped = q - m;
  b.value = saturated_value(counts, q, n, table) -
            static_cast<double>(dropped) * static_cast<double>(n) * std::log(2.0);
  return b;
}

namespace {
long long statistic(unsigned p, int j, int q) { return j < q ? (p >> j) & 1u : pattern_pairs(p); }
}  // namespace

bool inside_hull(const Count* counts, int q) {
  if (q < 3 || q > kInteriorOutcomes) return false;
  int least = q, most = 0, n_seen = 0;
  unsigned seen[kInteriorOutcomes + 2];
  for (unsigned p = 0; p < (1u << q); ++p) {
    if (counts[p] == 0) continue;
    const int ones = std::popcount(p);
    least = std::min(least, ones);
    most = std::max(most, ones);
    if (n_seen <= q + 1) seen[n_seen] = p;
    ++n_seen;
  }
  // On a facet of the patterns with k or k + 1 ones.
  if (most - least < 2) return false;
  // On a maximal chain: the patterns nested one in the next, so at most q + 1 of them.
  if (n_seen > q + 1) return true;
  std::sort(seen, seen + n_seen, [](unsigned a, unsigned b) { return std::popcount(a) < std::popcount(b); });
  for (int i = 1; i < n_seen; ++i)
    if ((seen[i - 1] & ~seen[i]) != 0 || std::popcount(seen[i - 1]) == std::popcount(seen[i])) return true;
  return false;
}

namespace {
// The count record of a set of cases from its pattern counts, as find_covmat builds it.
Record record_of_patterns(const Count* patterns, int q) {
  const int P = q * (q + 3) / 2;
  Record rec(static_cast<std::size_t>(cov_len(q)), 0);
  for (unsigned p = 0; p < (1u << q); ++p) {
    const Count c = patterns[p];
    if (c == 0) continue;
    const Count pc = pattern_pairs(p);
    int slot = q;
    for (int j = 0; j < q; ++j) {
      const Count yj = (p >> j) & 1u;
      rec[static_cast<std::size_t>(j)] += c * yj;
      for (int k = j; k < q; ++k, ++slot) rec[static_cast<std::size_t>(slot)] += c * yj * ((p >> k) & 1u);
      rec[static_cast<std::size_t>(P + 1 + j)] += c * pc * yj;
    }
    rec[static_cast<std::size_t>(P)] += c * pc;
    rec[static_cast<std::size_t>(P + 1 + q)] += c * pc * pc;
  }
  return rec;
}

// The inverse of the k x k matrix a, column by column; false when a is not clearly positive
// definite.
bool invert_positive(const std::vector<double>& a, int k, std::vector<double>& inverse) {
  inverse.assign(static_cast<std::size_t>(k * k), 0.0);
  std::vector<double> unit(static_cast<std::size_t>(k), 0.0), column, L;
  for (int c = 0; c < k; ++c) {
    unit[static_cast<std::size_t>(c)] = 1.0;
    if (!solve_positive_definite(a, k, unit, column, L)) return false;
    unit[static_cast<std::size_t>(c)] = 0.0;
    for (int i = 0; i < k; ++i) inverse[static_cast<std::size_t>(i * k + c)] = column[static_cast<std::size_t>(i)];
  }
  return true;
}

// E_p[f log f] for f = 1 + u, u = beta . (T - mu), E_p[u] = 0: each pattern's f log f is at
// most u + u^2 / (2 min(1, f)) when f > 0 (u + u^2 / 2 for f >= 1, u + u^2 / (2 f) below), so
// twice the spread term is sum_p p u^2 / min(1, f). False when some f is not positive. Four
// partial sums in a fixed order; with AVX2 where the processor has it (the same operations).
[[gnu::always_inline]] inline bool tilt_spread_of(const double* centered, const double* prob,
                                                  const double* beta, int k, std::size_t patterns_n,
                                                  double& out) {
  double u[std::size_t{1} << kMaxPartBoundOutcomes];
  for (std::size_t p = 0; p < patterns_n; ++p) u[p] = beta[0] * centered[p];
  for (int j = 1; j < k; ++j) {
    const double* column = centered + static_cast<std::size_t>(j) * patterns_n;
    for (std::size_t p = 0; p < patterns_n; ++p) u[p] += beta[j] * column[p];
  }
  double spread[4] = {0, 0, 0, 0}, least[4] = {1, 1, 1, 1};
  std::size_t p = 0;
  for (; p + 4 <= patterns_n; p += 4)
    for (std::size_t l = 0; l < 4; ++l) {
      const double f = 1.0 + u[p + l];
      least[l] = std::min(least[l], f);
      spread[l] += prob[p + l] * u[p + l] * u[p + l] / std::min(f, 1.0);
    }
  for (; p < patterns_n; ++p) {
    const double f = 1.0 + u[p];
    least[0] = std::min(least[0], f);
    spread[0] += prob[p] * u[p] * u[p] / std::min(f, 1.0);
  }
  out = (spread[0] + spread[1]) + (spread[2] + spread[3]);
  return std::min(std::min(least[0], least[1]), std::min(least[2], least[3])) > 0.0;
}

bool tilt_spread_baseline(const double* centered, const double* prob, const double* beta, int k,
                          std::size_t patterns_n, double& out) {
  return tilt_spread_of(centered, prob, beta, k, patterns_n, out);
}

__attribute__((target("avx2"))) bool tilt_spread_avx2(const double* centered, const double* prob,
                                                      const double* beta, int k, std::size_t patterns_n,
                                                      double& out) {
  return tilt_spread_of(centered, prob, beta, k, patterns_n, out);
}

// Chosen at run time rather than by clones resolved at load time, which sanitizer runtimes
// cannot take.
bool tilt_spread(const double* centered, const double* prob, const double* beta, int k,
                 std::size_t patterns_n, double& out) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 ? tilt_spread_avx2(centered, prob, beta, k, patterns_n, out)
              : tilt_spread_baseline(centered, prob, beta, k, patterns_n, out);
}
}  // namespace

PartBoundBase part_bound_base(const Count* patterns, int q, long n) {
  PartBoundBase b;
  // Up to two outcomes the model has a parameter per pattern but one: the saturated value is
  // its maximum already.
  if (q < 3 || q > kMaxPartBoundOutcomes || n <= 0) return b;
  const Record rec = record_of_patterns(patterns, q);
  const ExactFit fit = exact_fit(rec.data(), n, q);
  if (fit.m != q || fit.boundary) return b;
  const int k = q + 1;
  const unsigned patterns_n = 1u << q;
  b.q = q;
  b.theta = fit.theta;
  // Only theta is taken from the fit; mu, C and Z are those of theta, however well it converged.
  std::vector<double> e(patterns_n);
  double top = -HUGE_VAL;
  for (unsigned p = 0; p < patterns_n; ++p) {
    double s = 0;
    for (int j = 0; j < k; ++j) s += b.theta[static_cast<std::size_t>(j)] * statistic(p, j, q);
    e[p] = s;
    top = std::max(top, s);
  }
  double z = 0;
  for (unsigned p = 0; p < patterns_n; ++p) z += std::exp(e[p] - top);
  b.log_norm = top + std::log(z);
  b.mean.assign(static_cast<std::size_t>(k), 0.0);
  std::vector<double> prob(patterns_n);
  for (unsigned p = 0; p < patterns_n; ++p) {
    prob[p] = std::exp(e[p] - b.log_norm);
    for (int j = 0; j < k; ++j) b.mean[static_cast<std::size_t>(j)] += prob[p] * statistic(p, j, q);
  }
  b.cov.assign(static_cast<std::size_t>(k * k), 0.0);
  for (unsigned p = 0; p < patterns_n; ++p)
    for (int i = 0; i < k; ++i)
      for (int j = 0; j < k; ++j)
        b.cov[static_cast<std::size_t>(i * k + j)] += prob[p] * (statistic(p, i, q) - b.mean[static_cast<std::size_t>(i)]) *
                                                       (statistic(p, j, q) - b.mean[static_cast<std::size_t>(j)]);
  if (!invert_positive(b.cov, k, b.inverse)) return b;
  b.probability = std::move(prob);
  b.centered.resize(static_cast<std::size_t>(k) * patterns_n);
  for (int j = 0; j < k; ++j)
    for (unsigned p = 0; p < patterns_n; ++p)
      b.centered[static_cast<std::size_t>(j) * patterns_n + p] = statistic(p, j, q) - b.mean[static_cast<std::size_t>(j)];
  b.set = true;
  return b;
}

bool part_bound(const PartBoundBase& base, const Count* ones, Count pairs, long n, double& value) {
  if (!base.set || n <= 0) return false;
  const int q = base.q, k = q + 1;
  double d[kMaxPartBoundOutcomes + 1], beta[kMaxPartBoundOutcomes + 1];
  const double cases = static_cast<double>(n), per_case = 1.0 / cases;
  for (int j = 0; j < q; ++j) d[j] = static_cast<double>(ones[j]) * per_case - base.mean[static_cast<std::size_t>(j)];
  d[q] = static_cast<double>(pairs) * per_case - base.mean[static_cast<std::size_t>(q)];
  double at_base = -base.log_norm;
  for (int i = 0; i < k; ++i) {
    double s = 0;
    for (int j = 0; j < k; ++j) s += base.inverse[static_cast<std::size_t>(i * k + j)] * d[j];
    beta[i] = s;
    at_base += base.theta[static_cast<std::size_t>(i)] * (d[i] + base.mean[static_cast<std::size_t>(i)]);
  }
  // r must have the part's means: C beta = d to within rounding, else the inverse is not to be
  // trusted for this part.
  double worst = 0, scale = 1;
  for (int i = 0; i < k; ++i) {
    double s = 0;
    for (int j = 0; j < k; ++j) s += base.cov[static_cast<std::size_t>(i * k + j)] * beta[j];
    worst = std::max(worst, std::fabs(s - d[i]));
    scale = std::max(scale, std::fabs(d[i]));
  }
  if (!(worst <= 1e-10 * scale)) return false;
  double spread = 0;
  if (!tilt_spread(base.centered.data(), base.probability.data(), beta, k, std::size_t{1} << q, spread))
    return false;
  const double quadratic_term = 0.5 * spread;
  value = cases * (at_base + quadratic_term);
  return true;
}

bool cannot_beat(double bound_sum, float to_beat) {
  constexpr double kMargin = 1e-4;
  return bound_sum + kMargin * (std::fabs(bound_sum) + 1.0) <= static_cast<double>(to_beat);
}
