// The exact fit against maxima the test finds by its own routes: the closed form of the
// saturated model for two outcomes, and for more a brute-force search of the face over small
// integer directions followed by long coordinate ascent in long double on that face.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "model/count_record.h"
#include "model/exact_fit.h"
#include "model/node_fit.h"

namespace {

using Patterns = std::vector<std::pair<int, int>>;  // (bits, cases)

struct Node {
  int q = 0;
  long n = 0;
  Record counts;
  std::map<int, long> patterns;
};

Node node_of(int q, const Patterns& patterns) {
  Node node;
  node.q = q;
  for (const auto& [bits, c] : patterns) {
    node.n += c;
    node.patterns[bits] += c;
  }
  IMatrix rows = imatrix(q + 1, node.n);
  long i = 0;
  for (const auto& [bits, c] : patterns)
    for (int r = 0; r < c; ++r, ++i) {
      int s = 0;
      for (int t = 0; t < q; ++t) {
        rows[t][i] = bits >> t & 1;
        s += rows[t][i];
      }
      rows[q][i] = s * (s - 1) / 2;
    }
  node.counts = rvector(cov_len(q));
  find_covmat(rows, q, 0, static_cast<int>(node.n), node.counts.data());
  return node;
}

// sum_p n_p log(n_p / n): the maximum when the model is saturated.
double saturated(const Node& node) {
  double v = 0;
  for (const auto& [bits, c] : node.patterns)
    v += static_cast<double>(c) * std::log(static_cast<double>(c) / static_cast<double>(node.n));
  return v;
}

// The test's own maximum. Kept outcomes are those that vary; patterns are over them.
struct Oracle {
  double value = 0;
  bool boundary = false;
  std::vector<long double> probability;  // per kept outcome
};

Oracle oracle(const Node& node) {
  const int q = node.q;
  std::vector<int> kept;
  for (int t = 0; t < q; ++t) {
    long ones = 0;
    for (const auto& [bits, c] : node.patterns) ones += (bits >> t & 1) * c;
    if (ones > 0 && ones < node.n) kept.push_back(t);
  }
  const int m = static_cast<int>(kept.size()), k = m + 1;
  Oracle o;
  if (m == 0) return o;
  const int P = 1 << m;
  std::vector<long> count(P, 0);
  for (const auto& [bits, c] : node.patterns) {
    int p = 0;
    for (int a = 0; a < m; ++a) p |= (bits >> kept[a] & 1) << a;
    count[p] += c;
  }
  std::vector<std::vector<long double>> T(P, std::vector<long double>(k));
  for (int p = 0; p < P; ++p) {
    for (int a = 0; a < m; ++a) T[p][a] = p >> a & 1;
    const int s = std::popcount(static_cast<unsigned>(p));
    T[p][m] = s * (s - 1) / 2;
  }
  // The face: every pattern some small integer direction puts strictly below the observed
  // patterns, all of which it holds at its maximum, carries no probability at the supremum.
  std::vector<char> on(P, 1);
  std::vector<int> d(k, -3);
  for (;;) {
    long double top = -1e300L;
    for (int p = 0; p < P; ++p) {
      long double v = 0;
      for (int i = 0; i < k; ++i) v += d[i] * T[p][i];
      top = std::max(top, v);
    }
    bool holds = true;
    for (int p = 0; p < P && holds; ++p) {
      if (count[p] == 0) continue;
      long double v = 0;
      for (int i = 0; i < k; ++i) v += d[i] * T[p][i];
      holds = v == top;
    }
    if (holds)
      for (int p = 0; p < P; ++p) {
        long double v = 0;
        for (int i = 0; i < k; ++i) v += d[i] * T[p][i];
        if (v < top) on[p] = 0;
      }
    int i = 0;
    while (i < k && d[i] == 3) d[i++] = -3;
    if (i == k) break;
    d[i]++;
  }
  for (int p = 0; p < P; ++p) o.boundary = o.boundary || !on[p];
  // Coordinate ascent on the face's distribution: each statistic matched in turn by a 1-D
  // Newton solve of its own exponent.
  std::vector<long double> target(k, 0), theta(k, 0), pr(P);
  for (int p = 0; p < P; ++p)
    for (int i = 0; i < k; ++i) target[i] += count[p] * T[p][i] / node.n;
  const auto dist = [&] {
    long double z = 0;
    for (int p = 0; p < P; ++p) {
      long double e = 0;
      for (int i = 0; i < k; ++i) e += theta[i] * T[p][i];
      pr[p] = on[p] ? std::exp(e) : 0;
      z += pr[p];
    }
    for (auto& x : pr) x /= z;
  };
  for (int sweep = 0; sweep < 4000; ++sweep)
    for (int i = 0; i < k; ++i)
      for (int newton = 0; newton < 3; ++newton) {
        dist();
        long double e = 0, e2 = 0;
        for (int p = 0; p < P; ++p) {
          e += pr[p] * T[p][i];
          e2 += pr[p] * T[p][i] * T[p][i];
        }
        const long double var = e2 - e * e;
        if (var <= 1e-30L) break;
        theta[i] += (target[i] - e) / var;
      }
  dist();
  long double v = 0;
  for (int p = 0; p < P; ++p)
    if (count[p] > 0) v += count[p] * std::log(pr[p]);
  o.value = static_cast<double>(v - static_cast<long double>(q - m) * node.n * std::log(2.0L));
  o.probability.assign(m, 0);
  for (int p = 0; p < P; ++p)
    for (int a = 0; a < m; ++a) o.probability[a] += pr[p] * T[p][a];
  return o;
}

struct Case {
  std::string name;
  int q;
  Patterns patterns;
  bool boundary;  // known to lie on the boundary; the oracle's face decides for every case
};

class ExactFitTable : public ::testing::TestWithParam<Case> {};

TEST_P(ExactFitTable, ReachesTheMaximumAndMatchesTheRates) {
  const Case& c = GetParam();
  const Node node = node_of(c.q, c.patterns);
  const ExactFit f = exact_fit(node.counts.data(), node.n, c.q);
  const Oracle o = oracle(node);
  EXPECT_TRUE(f.converged);
  EXPECT_EQ(f.boundary, o.boundary) << c.name;
  if (c.boundary) {
    EXPECT_TRUE(f.boundary) << c.name;
  }
  EXPECT_NEAR(f.value, o.value, 1e-9 * (std::fabs(o.value) + 1)) << c.name;
  if (c.q == 2 && f.m == 2) {
    EXPECT_NEAR(f.value, saturated(node), 1e-9 * std::fabs(saturated(node)));
  }
  EXPECT_LE(f.value, saturated(node) + 1e-9 * (std::fabs(saturated(node)) + 1));
  for (int t = 0; t < c.q; ++t) {
    const double rate = static_cast<double>(node.counts[t]) / static_cast<double>(node.n);
    EXPECT_NEAR(f.probability[t], rate, 1e-9) << c.name << " outcome " << t;
  }
  // The fitted distribution sums to 1 over the support; observed patterns lie on it.
  double total = 0;
  for (unsigned p = 0; p < (1u << f.m); ++p) {
    const double lp = exact_log_probability(f, p);
    if (std::isfinite(lp)) total += std::exp(lp);
  }
  EXPECT_NEAR(total, 1.0, 1e-12);
  for (const auto& [bits, cases] : node.patterns) {
    unsigned p = 0;
    for (int t = 0, a = 0; t < c.q; ++t)
      if (f.kept[t]) p |= static_cast<unsigned>(bits >> t & 1) << a++;
    EXPECT_TRUE(std::isfinite(exact_log_probability(f, p))) << c.name;
  }
  if (f.boundary) {
    EXPECT_EQ(static_cast<int>(f.face.size()), f.m + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, ExactFitTable,
    ::testing::Values(
        Case{"loan", 2, {{0, 2091}, {1, 241}, {3, 44}, {2, 4}}, false},
        Case{"uniform", 2, {{0, 25}, {1, 25}, {2, 25}, {3, 25}}, false},
        Case{"pattern_absent", 2, {{0, 50}, {1, 30}, {3, 20}}, true},
        Case{"identical_outcomes", 2, {{0, 70}, {3, 30}}, true},
        Case{"implication", 2, {{0, 60}, {1, 25}, {3, 15}}, true},
        Case{"one_pattern_but_two", 3, {{5, 98}, {0, 1}, {7, 1}}, true},
        Case{"rare_outcome", 2, {{0, 1500}, {1, 499}, {2, 1}}, true},
        // Absent patterns need not put three outcomes on the boundary: the model sees pairs only
        // through their total.
        Case{"rare_both", 3, {{0, 1000}, {1, 500}, {2, 300}, {3, 199}, {4, 1}}, false},
        Case{"three_interior", 3, {{0, 40}, {1, 20}, {2, 15}, {3, 10}, {4, 12}, {5, 8}, {6, 5}, {7, 9}}, false},
        Case{"four_missing_pairs", 4, {{0, 50}, {1, 20}, {2, 20}, {4, 20}, {8, 20}, {15, 10}}, false},
        Case{"one_outcome", 3, {{0, 30}, {2, 70}}, false},
        Case{"constant_at_one", 3, {{4, 30}, {5, 40}, {6, 20}, {7, 10}}, false},
        Case{"two_identical_of_three", 3, {{0, 40}, {3, 20}, {4, 25}, {7, 15}}, false},
        // The edges of the pair count for given rates: every case with one outcome (no pairs),
        // every case with one or two, one case of three ones away from the lower edge, and
        // nested outcomes one pair short of the upper edge.
        Case{"one_one_each", 3, {{1, 30}, {2, 30}, {4, 40}}, true},
        Case{"one_or_two_ones", 3, {{1, 30}, {2, 30}, {3, 20}, {6, 20}}, true},
        Case{"just_above_the_lower_edge", 3, {{1, 30}, {2, 30}, {3, 20}, {6, 19}, {7, 1}}, false},
        Case{"nested_but_one", 3, {{0, 30}, {1, 30}, {3, 25}, {7, 14}, {4, 1}}, false}),
    [](const auto& info) { return info.param.name; });

TEST(ExactFit, LoanExampleParameters) {
  const Node node = node_of(2, {{0, 2091}, {1, 241}, {3, 44}, {2, 4}});
  const ExactFit f = exact_fit(node.counts.data(), node.n, 2);
  // The deviance, minus the value.
  EXPECT_NEAR(-f.value, 1023.74, 0.005);
  ASSERT_EQ(f.theta.size(), 3u);
  // log-odds of each outcome alone at the other's 0, then the log odds ratio.
  EXPECT_NEAR(f.theta[0], std::log(241.0 / 2091), 1e-9);
  EXPECT_NEAR(f.theta[1], std::log(4.0 / 2091), 1e-9);
  EXPECT_NEAR(f.theta[2], std::log(2091.0 * 44 / (241.0 * 4)), 1e-9);
  EXPECT_NEAR(f.theta[0], -2.16, 0.005);
  EXPECT_NEAR(f.theta[1], -6.26, 0.005);
  EXPECT_NEAR(f.theta[2], 4.56, 0.005);
  EXPECT_FALSE(f.boundary);
}

TEST(ExactFit, BoundaryLimitHasFiniteParametersAndZeroOffTheFace) {
  // Every case with outcome 1 has outcome 0: pattern (0,1) is absent.
  const Node node = node_of(2, {{0, 60}, {1, 25}, {3, 15}});
  const ExactFit f = exact_fit(node.counts.data(), node.n, 2);
  ASSERT_TRUE(f.boundary);
  for (double t : f.theta) EXPECT_LT(std::fabs(t), 50.0);
  EXPECT_EQ(exact_log_probability(f, 2u), -std::numeric_limits<double>::infinity());
  EXPECT_NEAR(std::exp(exact_log_probability(f, 0u)), 0.60, 1e-12);
  EXPECT_NEAR(std::exp(exact_log_probability(f, 1u)), 0.25, 1e-12);
  EXPECT_NEAR(std::exp(exact_log_probability(f, 3u)), 0.15, 1e-12);
}

TEST(ExactFit, DroppedOutcomesAreScoredAsTheGrowingFitScoresThem) {
  // Outcome 0 constant at 0: n log 2 off the one-outcome value; all constant: 0.
  const Node one = node_of(2, {{0, 70}, {2, 30}});
  const ExactFit f = exact_fit(one.counts.data(), one.n, 2);
  EXPECT_EQ(f.m, 1);
  EXPECT_NEAR(f.value, 100 * (0.3 * std::log(0.3) + 0.7 * std::log(0.7) - std::log(2.0)), 1e-9);
  EXPECT_EQ(f.probability[0], 0.0);
  const Node none = node_of(3, {{5, 40}});
  const ExactFit g = exact_fit(none.counts.data(), none.n, 3);
  EXPECT_EQ(g.m, 0);
  EXPECT_EQ(g.value, 0.0);
  EXPECT_EQ(g.probability[0], 1.0);
  EXPECT_EQ(g.probability[1], 0.0);
  EXPECT_TRUE(g.converged);
  const ExactFit empty = exact_fit(none.counts.data(), 0, 3);
  EXPECT_EQ(empty.value, 0.0);
}

TEST(ExactFit, NeverBelowTheGrowingFit) {
  // Random nodes of up to five outcomes, some with absent patterns.
  std::uint64_t state = 12345;
  const auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>(state >> 33);
  };
  for (int trial = 0; trial < 60; ++trial) {
    const int q = 2 + trial % 4;
    Patterns pats;
    for (int p = 0; p < (1 << q); ++p)
      if (next() % 3 != 0) pats.push_back({p, 1 + next() % 40});
    if (pats.empty()) continue;
    const Node node = node_of(q, pats);
    FitScratch s = make_fit_scratch(q);
    std::vector<float> theta(q + 1), means(q + 1);
    float norm = 0;
    const float grown = entropy(node.counts.data(), node.n, theta.data(), means.data(), norm, s);
    const ExactFit f = exact_fit(node.counts.data(), node.n, q);
    EXPECT_TRUE(f.converged) << trial;
    EXPECT_GE(f.value, static_cast<double>(grown) - 1e-5 * (std::fabs(grown) + 1)) << trial;
    EXPECT_LE(f.value, saturated(node) + 1e-9 * (std::fabs(saturated(node)) + 1)) << trial;
    for (int t = 0; t < q; ++t)
      EXPECT_NEAR(f.probability[t], static_cast<double>(node.counts[t]) / node.n, 1e-9) << trial;
  }
}

// A fit started from the fit of a record it is part of (a daughter from its node) reaches the
// maximum a fit from its own rates reaches: the same value, rates and face, to rounding; a part
// that keeps other outcomes than the whole, or a whole on the boundary, starts afresh.
TEST(ExactFit, StartFromTheWholeReachesTheSameMaximum) {
  std::uint64_t state = 777;
  const auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>(state >> 33);
  };
  ExactScratch scratch;
  for (int trial = 0; trial < 80; ++trial) {
    const int q = 2 + trial % 5;
    Patterns left, right;
    for (int p = 0; p < (1 << q); ++p) {
      if (next() % 4 != 0) left.push_back({p, 1 + next() % 60});
      if (next() % 4 != 0) right.push_back({p, 1 + next() % 60});
    }
    if (left.empty() || right.empty()) continue;
    Patterns both = left;
    both.insert(both.end(), right.begin(), right.end());
    const Node whole = node_of(q, both), part = node_of(q, left);
    ExactFit whole_fit, warm;
    ExactStart start;
    exact_start(whole.counts.data(), whole.n, q, scratch, whole_fit, start);
    EXPECT_EQ(start.set, !whole_fit.boundary && whole_fit.m >= 2) << trial;
    exact_fit(part.counts.data(), part.n, q, scratch, warm, &start);
    const ExactFit cold = exact_fit(part.counts.data(), part.n, q);
    EXPECT_TRUE(warm.converged) << trial;
    EXPECT_EQ(warm.boundary, cold.boundary) << trial;
    EXPECT_NEAR(warm.value, cold.value, 1e-12 * (std::fabs(cold.value) + 1)) << trial;
    for (int t = 0; t < q; ++t) EXPECT_NEAR(warm.probability[t], cold.probability[t], 1e-12) << trial;
  }
}

}  // namespace
