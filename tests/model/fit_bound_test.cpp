// The saturated-value bound: the value against its definition, the dropped outcomes, the guard,
// the margin of the skip test, and the bound against the node fit itself on guarded nodes of
// 1 to 8 outcomes (outcomes constant at 0 and at 1 among them).
#include <gtest/gtest.h>

#include <bit>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "model/count_record.h"
#include "model/exact_fit.h"
#include "model/fit_bound.h"
#include "model/node_fit.h"

namespace {

// Cases given as counts per pattern: the outcome rows, the pattern counts and the record.
struct Cases {
  int q;
  long n = 0;
  IMatrix rows;
  std::vector<Count> patterns;
  Record record;
};

Cases cases_of(int q, const std::vector<long>& per_pattern) {
  Cases c{q};
  for (long k : per_pattern) c.n += k;
  c.rows = imatrix(q + 1, c.n);
  long i = 0;
  for (std::size_t p = 0; p < per_pattern.size(); ++p)
    for (long k = 0; k < per_pattern[p]; ++k, ++i) {
      int s = 0;
      for (int t = 0; t < q; ++t) {
        c.rows[t][i] = static_cast<int>(p >> t & 1);
        s += c.rows[t][i];
      }
      c.rows[q][i] = s * (s - 1) / 2;
    }
  c.patterns.assign(std::size_t{1} << q, 0);
  add_patterns(c.patterns.data(), c.rows, q, 0, static_cast<int>(c.n));
  c.record = rvector(cov_len(q));
  find_covmat(c.rows, q, 0, static_cast<int>(c.n), c.record.data());
  return c;
}

// The determinant of the k x k integer matrix a (k <= 7), by expansion along the first row.
long long determinant(const long long* a, int k) {
  if (k == 1) return a[0];
  long long sum = 0, minor[49];
  for (int c = 0; c < k; ++c) {
    int at = 0;
    for (int r = 1; r < k; ++r)
      for (int j = 0; j < k; ++j)
        if (j != c) minor[at++] = a[r * k + j];
    const long long d = determinant(minor, k - 1);
    sum += (c % 2 == 0 ? 1 : -1) * a[c] * d;
  }
  return sum;
}

long long statistic(unsigned p, int j, int q) {
  if (j < q) return (p >> j) & 1u;
  const long long ones = std::popcount(p);
  return ones * (ones - 1) / 2;
}

// Every facet of the hull of T(p) over the 2^q patterns, as the set of patterns on it, found by
// trying every set of q + 1 patterns: the oracle of inside_hull.
std::vector<std::uint64_t> pattern_facets(int q) {
  // Every set of d = q + 1 patterns whose statistics span a hyperplane with every pattern on one
  // side of it gives a facet: the patterns on the hyperplane. Integer arithmetic throughout.
  const int d = q + 1, n = 1 << q;
  std::vector<std::uint64_t> facets;
  std::vector<int> pick(static_cast<std::size_t>(d));
  for (int i = 0; i < d; ++i) pick[static_cast<std::size_t>(i)] = i;
  for (;;) {
    // Normal a: the cofactors of the q differences from the first pattern.
    long long diff[7 * 8], sub[49], a[8];
    for (int r = 1; r < d; ++r)
      for (int j = 0; j < d; ++j)
        diff[(r - 1) * d + j] = statistic(static_cast<unsigned>(pick[static_cast<std::size_t>(r)]), j, q) -
                                statistic(static_cast<unsigned>(pick[0]), j, q);
    bool zero = true;
    for (int c = 0; c < d; ++c) {
      int at = 0;
      for (int r = 0; r < q; ++r)
        for (int j = 0; j < d; ++j)
          if (j != c) sub[at++] = diff[r * d + j];
      a[c] = (c % 2 == 0 ? 1 : -1) * determinant(sub, q);
      zero = zero && a[c] == 0;
    }
    if (!zero) {
      long long level = 0;
      for (int j = 0; j < d; ++j) level += a[j] * statistic(static_cast<unsigned>(pick[0]), j, q);
      bool above = false, below = false;
      std::uint64_t on = 0;
      for (int p = 0; p < n; ++p) {
        long long v = -level;
        for (int j = 0; j < d; ++j) v += a[j] * statistic(static_cast<unsigned>(p), j, q);
        if (v > 0) above = true;
        if (v < 0) below = true;
        if (v == 0) on |= std::uint64_t{1} << p;
      }
      if (!(above && below) && std::find(facets.begin(), facets.end(), on) == facets.end()) facets.push_back(on);
    }
    // The next set of d patterns in lexicographic order.
    int i = d - 1;
    while (i >= 0 && pick[static_cast<std::size_t>(i)] == n - d + i) --i;
    if (i < 0) break;
    ++pick[static_cast<std::size_t>(i)];
    for (int j = i + 1; j < d; ++j) pick[static_cast<std::size_t>(j)] = pick[static_cast<std::size_t>(j - 1)] + 1;
  }
  return facets;
}

double direct_saturated(const std::vector<long>& per_pattern) {
  long n = 0;
  for (long k : per_pattern) n += k;
  double sat = 0;
  for (long k : per_pattern)
    if (k > 0) sat += k * std::log(static_cast<double>(k) / n);
  return sat;
}

}  // namespace

TEST(FitBound, PatternsAndSaturatedValue) {
  const Cases c = cases_of(2, {3, 0, 5, 2});
  EXPECT_EQ(c.patterns, (std::vector<Count>{3, 0, 5, 2}));
  EXPECT_EQ(pattern_of(c.rows, 2, 9), 3);
  const BoundTable table = make_bound_table(100);
  EXPECT_NEAR(saturated_value(c.patterns.data(), 2, c.n, table), direct_saturated({3, 0, 5, 2}),
              1e-12);
  // One pattern only: every case alike, nothing to gain from a split.
  const Cases one = cases_of(3, {0, 0, 0, 0, 0, 7, 0, 0});
  EXPECT_EQ(saturated_value(one.patterns.data(), 3, one.n, table), 0.0);
}

// Dropped outcomes count n log 2 each, except when every outcome is dropped (the fit is 0);
// the guard asks for every pattern of the kept outcomes, or the means inside the hull.
TEST(FitBound, DroppedOutcomesAndGuard) {
  const BoundTable table = make_bound_table(1000);
  struct Case {
    int q;
    std::vector<long> per_pattern;
    int dropped;
    bool guarded;
  };
  const std::vector<Case> cases = {
      {2, {10, 20, 30, 40}, 0, true},
      {2, {10, 20, 30, 0}, 0, false},              // pattern (1,1) never seen
      {2, {0, 30, 0, 70}, 1, true},                // outcome 0 constant at 1
      {3, {40, 0, 0, 0, 60, 0, 0, 0}, 2, true},    // outcomes 0 and 1 constant at 0
      {3, {0, 0, 0, 0, 0, 0, 0, 25}, 3, true},     // every outcome constant
      {3, {5, 5, 5, 0, 5, 5, 5, 5}, 0, true},      // one of eight missing, the means inside the hull
      {3, {5, 5, 0, 5, 0, 0, 0, 5}, 0, false},     // patterns nested one in the next: on a facet
      {3, {0, 5, 5, 5, 5, 5, 5, 0}, 0, false},     // one or two ones only: on a facet
      {3, {5, 0, 5, 0, 0, 0, 0, 0}, 2, true},      // only outcome 1 kept
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& k = cases[i];
    const Cases c = cases_of(k.q, k.per_pattern);
    const FitBound b = fit_bound(c.patterns.data(), k.q, c.n, table);
    EXPECT_EQ(b.guarded, k.guarded) << "case " << i;
    const double want = k.dropped == k.q ? 0.0
                                         : direct_saturated(k.per_pattern) - k.dropped * c.n * std::log(2.0);
    EXPECT_NEAR(b.value, want, 1e-9) << "case " << i;
  }
}

TEST(FitBound, MarginOfTheSkipTest) {
  // -1000: the margin is 1e-4 * 1001 = 0.1001.
  EXPECT_TRUE(cannot_beat(-1000.0, -999.8f));
  EXPECT_TRUE(cannot_beat(-1000.0, -999.89f));
  EXPECT_FALSE(cannot_beat(-1000.0, -999.9f));
  EXPECT_FALSE(cannot_beat(-1000.0, -1000.0f));
  // Near 0 the margin is 1e-4 at least.
  EXPECT_FALSE(cannot_beat(0.0, 0.0f));
  EXPECT_TRUE(cannot_beat(-2e-4, 0.0f));
}

// The fit of a guarded node never comes out above its bound: random nodes whose kept outcomes
// show every pattern, some outcomes constant at 0 or 1, and the fit's value as it is returned.
TEST(FitBound, NoGuardedFitExceedsItsBound) {
  std::mt19937 gen(41);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const BoundTable table = make_bound_table(20000);
  double closest = -1e300;
  for (int q = 1; q <= 8; ++q) {
    FitScratch s = make_fit_scratch(q);
    std::vector<float> theta(q + 1), means(q + 1);
    for (int rep = 0; rep < (q <= 5 ? 60 : 15); ++rep) {
      // Each outcome kept, or constant at 0 or at 1.
      std::vector<int> kind(q);
      for (int t = 0; t < q; ++t) kind[t] = u(gen) < 0.2 ? static_cast<int>(gen() % 2) : 2;
      std::vector<long> per_pattern(std::size_t{1} << q, 0);
      const double skew = 4 * u(gen);
      for (std::size_t p = 0; p < per_pattern.size(); ++p) {
        bool fits = true;
        for (int t = 0; t < q; ++t)
          if (kind[t] < 2 && static_cast<int>(p >> t & 1) != kind[t]) fits = false;
        if (!fits) continue;
        // At least one case of each kept pattern, some patterns far more common.
        per_pattern[p] = 1 + static_cast<long>(std::exp(skew * u(gen)) * (rep % 3 == 0 ? 1 : 20));
      }
      const Cases c = cases_of(q, per_pattern);
      const FitBound b = fit_bound(c.patterns.data(), q, c.n, table);
      ASSERT_TRUE(b.guarded);
      float norm = 0;
      const float v = entropy(c.record.data(), c.n, theta.data(), means.data(), norm, s);
      EXPECT_LE(v, b.value + 1e-4 * (std::fabs(b.value) + 1))
          << "q=" << q << " rep=" << rep << " n=" << c.n;
      closest = std::fmax(closest, v - b.value);

    }
  }
  RecordProperty("largest_value_minus_bound", std::to_string(closest));
}

// The bound of a part from its whole's fit: never below the part's exact maximum nor below the
// fit's value, nearly always well below the saturated value, and unset or refused where its
// distribution cannot be built. Wholes of 1 to 6 outcomes, parts taken pattern by pattern as
// a split would take cases, the part's rates drifting from the whole's. Up to two outcomes the
// saturated value is the maximum, and there is no base.
TEST(FitBound, PartBoundAgainstThePartsMaximum) {
  std::mt19937 gen(61);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const BoundTable table = make_bound_table(40000);
  int used = 0, tried = 0, below_saturated = 0;
  for (int q = 3; q <= 6; ++q) {
    FitScratch s = make_fit_scratch(q);
    std::vector<float> theta(q + 1), means(q + 1);
    for (int rep = 0; rep < 60; ++rep) {
      std::vector<long> whole(std::size_t{1} << q), part(whole.size());
      const double drift = rep % 4 == 0 ? 0.9 : 0.3;
      for (std::size_t p = 0; p < whole.size(); ++p) {
        whole[p] = 2 + static_cast<long>(std::exp(3 * u(gen)) * 30);
        part[p] = 1 + static_cast<long>((whole[p] - 1) * (0.5 + drift * (u(gen) - 0.5)));
      }
      const Cases w = cases_of(q, whole), c = cases_of(q, part);
      const PartBoundBase base = part_bound_base(w.patterns.data(), q, w.n);
      ASSERT_TRUE(base.set) << "q=" << q << " rep=" << rep;
      std::vector<Count> ones(static_cast<std::size_t>(q));
      for (int t = 0; t < q; ++t) ones[static_cast<std::size_t>(t)] = c.record[static_cast<std::size_t>(t)];
      const Count pairs = c.record[static_cast<std::size_t>(q * (q + 3) / 2)];
      ++tried;
      double bound = 0;
      if (!part_bound(base, ones.data(), pairs, c.n, bound)) continue;
      ++used;
      const ExactFit exact = exact_fit(c.record.data(), c.n, q);
      EXPECT_GE(bound, exact.value - 1e-9 * (std::fabs(exact.value) + 1)) << "q=" << q << " rep=" << rep;
      float norm = 0;
      const float v = entropy(c.record.data(), c.n, theta.data(), means.data(), norm, s);
      EXPECT_FALSE(cannot_beat(bound, v)) << "q=" << q << " rep=" << rep;
      if (bound < fit_bound(c.patterns.data(), q, c.n, table).value) ++below_saturated;
    }
  }
  EXPECT_GT(used, tried * 3 / 4);
  EXPECT_GT(below_saturated, used * 3 / 4);

  const Cases two = cases_of(2, {25, 25, 25, 25});
  EXPECT_FALSE(part_bound_base(two.patterns.data(), 2, two.n).set);
  // A whole with an outcome constant has no base; nor has one whose maximum is on the boundary
  // (no case with two outcomes: the association runs to minus infinity).
  const Cases constant = cases_of(3, {10, 0, 30, 0, 5, 0, 7, 0});
  EXPECT_FALSE(part_bound_base(constant.patterns.data(), 3, constant.n).set);
  const Cases boundary = cases_of(3, {10, 20, 30, 0, 40, 0, 0, 0});
  EXPECT_FALSE(part_bound_base(boundary.patterns.data(), 3, boundary.n).set);
  // A part far from its whole: r would go negative, and the bound is refused.
  const Cases even = cases_of(3, {25, 25, 25, 25, 25, 25, 25, 25});
  const PartBoundBase base = part_bound_base(even.patterns.data(), 3, even.n);
  ASSERT_TRUE(base.set);
  const Count ones[3] = {98, 98, 98};
  double v = 0;
  EXPECT_FALSE(part_bound(base, ones, 3 * 97, 100, v));
}

// The hull test against its definitions: on four outcomes or fewer, against the facets found by
// trying every set of q + 1 patterns (a set of observed patterns is inside when it lies on none);
// on three to six, against the exact fit's boundary test on random sparse nodes, none of which
// fits above its bounds when inside.
TEST(FitBound, InsideTheHullAgainstTheFacetsAndTheExactFit) {
  std::mt19937 gen(67);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int q = 3; q <= 4; ++q) {
    const std::vector<std::uint64_t> facets = pattern_facets(q);
    for (int rep = 0; rep < 4000; ++rep) {
      std::vector<Count> counts(std::size_t{1} << q, 0);
      std::uint64_t seen = 0;
      const double absent = u(gen);
      for (std::size_t p = 0; p < counts.size(); ++p)
        if (u(gen) > absent) {
          counts[p] = 1;
          seen |= std::uint64_t{1} << p;
        }
      unsigned any = 0, all = ~0u;
      for (std::size_t p = 0; p < counts.size(); ++p)
        if (counts[p] > 0) {
          any |= static_cast<unsigned>(p);
          all &= static_cast<unsigned>(p);
        }
      if (std::popcount(any & ~all) != q) continue;  // every outcome varying
      bool on_facet = false;
      for (std::uint64_t f : facets) on_facet = on_facet || (seen & ~f) == 0;
      ASSERT_EQ(inside_hull(counts.data(), q), !on_facet) << "q=" << q << " seen=" << seen;
    }
  }
  const BoundTable table = make_bound_table(400000);
  int inside = 0, outside = 0;
  for (int q = 3; q <= kInteriorOutcomes; ++q) {
    FitScratch s = make_fit_scratch(q);
    std::vector<float> theta(q + 1), means(q + 1);
    for (int rep = 0; rep < (q <= 4 ? 600 : 150); ++rep) {
      std::vector<long> per_pattern(std::size_t{1} << q);
      const double absent = 0.15 + 0.8 * u(gen);
      for (long& k : per_pattern)
        k = u(gen) < absent ? 0 : (u(gen) < 0.3 ? 1 : 1 + static_cast<long>(std::exp(7 * u(gen)) * 20));
      long total = 0;
      for (long k : per_pattern) total += k;
      if (total < 2) continue;
      const Cases c = cases_of(q, per_pattern);
      bool varies = true;
      for (int t = 0; t < q; ++t) {
        const Count ones = c.record[static_cast<std::size_t>(t)];
        varies = varies && ones > 0 && ones < c.n;
      }
      if (!varies) continue;
      const bool in = inside_hull(c.patterns.data(), q);
      const ExactFit exact = exact_fit(c.record.data(), c.n, q);
      ASSERT_EQ(in, !exact.boundary) << "q=" << q << " rep=" << rep;
      const FitBound b = fit_bound(c.patterns.data(), q, c.n, table);
      EXPECT_EQ(b.guarded, in || c.patterns.end() == std::find(c.patterns.begin(), c.patterns.end(), Count{0}))
          << "q=" << q << " rep=" << rep;
      if (!in) {
        ++outside;
        continue;
      }
      ++inside;
      float norm = 0;
      const float v = entropy(c.record.data(), c.n, theta.data(), means.data(), norm, s);
      EXPECT_LE(v, b.value + 1e-4 * (std::fabs(b.value) + 1)) << "q=" << q << " rep=" << rep;
      EXPECT_LE(v, exact.value + 1e-4 * (std::fabs(exact.value) + 1)) << "q=" << q << " rep=" << rep;
    }
  }
  EXPECT_GT(inside, 100);
  EXPECT_GT(outside, 50);
}
