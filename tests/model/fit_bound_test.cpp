// The saturated-value bound: the value against its definition, the dropped outcomes, the guard,
// the margin of the skip test, and the bound against the node fit itself on guarded nodes of
// 1 to 8 outcomes (outcomes constant at 0 and at 1 among them).
#include <gtest/gtest.h>

#include <bit>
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
// the guard asks for every pattern of the kept outcomes.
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
      {3, {5, 5, 5, 0, 5, 5, 5, 5}, 0, false},     // one of eight missing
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

// The facets of the patterns' hull against the exact fit: cases whose observed patterns are not
// all on one facet have their maximum inside (no boundary), the others on the boundary; and a
// guarded node of that kind never fits above its bounds either. Sparse random nodes of three
// and four outcomes, a few patterns absent or seen once.
TEST(FitBound, InsideTheHullAgainstTheExactFit) {
  // Each facet holds at least q + 1 patterns, and none holds another.
  for (int q = 3; q <= 4; ++q) {
    const std::vector<std::uint64_t> facets = pattern_facets(q);
    ASSERT_GE(facets.size(), static_cast<std::size_t>(q + 2));
    for (std::uint64_t f : facets) {
      EXPECT_GE(std::popcount(f), q + 1);
      for (std::uint64_t g : facets) EXPECT_TRUE(f == g || (f & ~g) != 0);
    }
  }
  std::mt19937 gen(67);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const BoundTable table3 = make_bound_table(20000, 3), table4 = make_bound_table(20000, 4);
  EXPECT_TRUE(make_bound_table(100, 5).facets.empty());
  int inside = 0, outside = 0;
  for (int q = 3; q <= 4; ++q) {
    const BoundTable& table = q == 3 ? table3 : table4;
    FitScratch s = make_fit_scratch(q);
    std::vector<float> theta(q + 1), means(q + 1);
    for (int rep = 0; rep < 600; ++rep) {
      std::vector<long> per_pattern(std::size_t{1} << q);
      const double absent = 0.15 + 0.5 * u(gen);
      for (long& k : per_pattern)
        k = u(gen) < absent ? 0 : (u(gen) < 0.3 ? 1 : 1 + static_cast<long>(std::exp(4 * u(gen)) * 5));
      long total = 0;
      for (long k : per_pattern) total += k;
      if (total < 2) continue;
      const Cases c = cases_of(q, per_pattern);
      bool varies = c.n > 1;
      for (int t = 0; t < q; ++t) {
        const Count ones = c.record[static_cast<std::size_t>(t)];
        varies = varies && ones > 0 && ones < c.n;
      }
      if (!varies) continue;
      const bool in = inside_hull(c.patterns.data(), q, table);
      const ExactFit exact = exact_fit(c.record.data(), c.n, q);
      ASSERT_EQ(in, !exact.boundary) << "q=" << q << " rep=" << rep;
      const FitBound b = fit_bound(c.patterns.data(), q, c.n, table);
      EXPECT_EQ(b.guarded, in) << "q=" << q << " rep=" << rep;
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
