// The candidates' bounds of the split searches: every admitted cut and left set gets the bound
// of its two daughters built from scratch (the lower of the saturated value and the bound from
// the node's fit, side by side), the probe is the first guarded candidate of the
// highest bound, and a candidate marked for skipping never fits above the value it must beat.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "model/count_record.h"
#include "model/node_fit.h"
#include "numeric/data_set.h"
#include "tree/bounded_search.h"
#include "tree/split_bound.h"

namespace {

// n cases of q outcomes in a node, sorted by a covariate of `levels` values: the outcome rows
// (pair counts last) and the run boundaries. Outcomes depend on the value, some rarely 1.
struct SortedNode {
  // Runs are numbered from 1 to m, and q + 1 rows of n positions hold the outcomes. Cut i, with i
  // from 1 to m - 1, puts runs 1 to i on the left.
  int q = 0, n = 0, m = 0;
  IMatrix rows;
  // Entry 0 is 0 and entry i is the end of run i, exclusive, so run i covers positions b[i - 1] to
  // b[i] - 1 and b[m] equals n.
  IntVec b;
};

// Draws and sorts the covariate values first, then the outcomes by position, so the rows are
// already in covariate order and need no case list. A level that no case drew makes no run, so m
// can be below `levels`.
SortedNode sorted_node(int q, int n, int levels, std::mt19937& gen) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  SortedNode s;
  s.q = q;
  s.n = n;
  s.rows = imatrix(q + 1, n);
  std::vector<int> value(n);
  for (int i = 0; i < n; ++i) value[i] = static_cast<int>(gen() % levels);
  std::sort(value.begin(), value.end());
  std::vector<double> rate(q);
  // Outcome 0 is the rare one. The factor applied to a rate below runs from 0.5 to just under 1.5,
  // so outcome 0 has a chance of 0.01 to 0.03.
  for (int t = 0; t < q; ++t) rate[t] = t == 0 ? 0.02 : u(gen);
  for (int i = 0; i < n; ++i) {
    int ones = 0;
    for (int t = 0; t < q; ++t) {
      const double p = rate[t] * (0.5 + static_cast<double>(value[i]) / levels);
      s.rows[t][i] = u(gen) < p ? 1 : 0;
      ones += s.rows[t][i];
    }
    // Number of pairs among the outcomes that are 1: three ones give 3 pairs, one or none gives 0.
    s.rows[q][i] = ones * (ones - 1) / 2;
  }
  s.b = ivector(n + 1);
  s.m = 1;
  s.b[0] = 0;
  s.b[1] = 0;
  for (int i = 0; i < n; ++i) {
    if (i > 0 && value[i] != value[i - 1]) {
      ++s.m;
      // A new run starts out empty at the end of the one before, and the increment below then
      // counts its cases. Sorted values 0, 0, 2 give b = 0, 2, 3 and m = 2.
      s.b[s.m] = s.b[s.m - 1];
    }
    ++s.b[s.m];
  }
  return s;
}

// Counts the positions from start up to but not including end by outcome pattern, one entry for
// each of the 2^q combinations.
std::vector<Count> patterns_of(const IMatrix& rows, int q, int start, int end) {
  std::vector<Count> c(std::size_t{1} << q, 0);
  add_patterns(c.data(), rows, q, start, end);
  return c;
}

struct Direct {
  bool guarded;
  double bound;
};

// A side's bound: the saturated value, or the sharper bound from the node's fit when that is
// lower and every outcome varies on the side. `sharper` counts the sides where it was.
double side_bound(const std::vector<Count>& side, int q, long n, const BoundTable& table,
                  const PartBoundBase& base, int& sharper) {
  const FitBound b = fit_bound(side.data(), q, n, table);
  std::vector<Count> ones(static_cast<std::size_t>(q), 0);
  Count pairs = 0;
  for (std::size_t p = 0; p < side.size(); ++p) {
    const Count k = std::popcount(static_cast<unsigned>(p));
    pairs += side[p] * (k * (k - 1) / 2);
    for (int t = 0; t < q; ++t) ones[static_cast<std::size_t>(t)] += ((p >> t) & 1u) * side[p];
  }
  bool varies = true;
  for (int t = 0; t < q; ++t) varies = varies && ones[static_cast<std::size_t>(t)] > 0 && ones[static_cast<std::size_t>(t)] < n;
  double v = 0;
  if (varies && part_bound(base, ones.data(), pairs, n, v) && v < b.value) {
    ++sharper;
    return v;
  }
  return b.value;
}

Direct direct_bound(const std::vector<Count>& left, const std::vector<Count>& right, int q,
                    long nl, long nr, const BoundTable& table, int& sharper) {
  std::vector<Count> node(left.size());
  for (std::size_t p = 0; p < node.size(); ++p) node[p] = left[p] + right[p];
  const PartBoundBase base = part_bound_base(node.data(), q, nl + nr);
  const bool guarded = fit_bound(left.data(), q, nl, table).guarded && fit_bound(right.data(), q, nr, table).guarded;
  const double bl = side_bound(left, q, nl, table, base, sharper);
  const double br = side_bound(right, q, nr, table, base, sharper);
  return {guarded, bl + br};
}

// Builds both records case by case and returns the summed fit of the two daughters; the separate
// fits vl and vr are dropped. The pair totals are set only once all cases are in.
float fit_pair(const IMatrix& rows, int q, const std::vector<int>& left_positions,
               const std::vector<int>& right_positions, FitScratch& fs) {
  const int len = cov_len(q);
  Record l = rvector(len), r = rvector(len);
  for (int i : left_positions) add_case(l.data(), rows, q, i);
  for (int i : right_positions) add_case(r.data(), rows, q, i);
  set_pair_total(l.data(), q);
  set_pair_total(r.data(), q);
  std::vector<float> theta(q + 1), means(q + 1);
  float vl = 0, vr = 0;
  return entropy1(l.data(), vl, static_cast<long>(left_positions.size()), r.data(), vr,
                  static_cast<long>(right_positions.size()), theta.data(), means.data(), fs);
}

}  // namespace

TEST(SplitBound, OrderedCutsAgainstTheirDaughters) {
  std::mt19937 gen(43);
  const BoundTable table = make_bound_table(2000);
  int skipped_total = 0, sharper = 0;
  for (int rep = 0; rep < 24; ++rep) {
    const int q = 1 + rep % 4;
    const SortedNode s = sorted_node(q, 300 + static_cast<int>(gen() % 900), 3 + rep % 40, gen);
    FitScratch fs = make_fit_scratch(q);
    // Direct bounds, the probe they give, its fit: the value the search must beat.
    ProbeChoice want;
    std::vector<Direct> direct(s.m);
    for (int i = 1; i < s.m; ++i) {
      if (!(60 < s.b[i] && s.b[i] < s.n - 60)) continue;
      direct[i] = direct_bound(patterns_of(s.rows, q, 0, s.b[i]), patterns_of(s.rows, q, s.b[i], s.n),
                               q, s.b[i], s.n - s.b[i], table, sharper);
      if (direct[i].guarded && (!want.found || direct[i].bound > want.bound)) want = {true, i, direct[i].bound};
    }
    const std::string what = "rep " + std::to_string(rep);
    const ProbeChoice got = scan_ordered_bounds(s.rows, q, s.b, s.m, 1, s.m - 1, s.n, kMinDaughterCases, table, 0.0f, nullptr);
    ASSERT_EQ(got.found, want.found) << what;
    if (!want.found) continue;
    EXPECT_EQ(got.index, want.index) << what;
    EXPECT_EQ(got.bound, want.bound) << what;  // the same counts, the same bits
    const auto positions = [&](int from, int to) {
      std::vector<int> p;
      for (int i = from; i < to; ++i) p.push_back(i);
      return p;
    };
    const float to_beat = fit_pair(s.rows, q, positions(0, s.b[want.index]), positions(s.b[want.index], s.n), fs);
    std::vector<bool> skip;
    scan_ordered_bounds(s.rows, q, s.b, s.m, 1, s.m - 1, s.n, kMinDaughterCases, table, to_beat, &skip);
    for (int i = 1; i < s.m; ++i) {
      const bool expect = i < static_cast<int>(direct.size()) && direct[i].guarded &&
                          60 < s.b[i] && s.b[i] < s.n - 60 && cannot_beat(direct[i].bound, to_beat);
      ASSERT_EQ(skip[i], expect) << what << " cut " << i;
      if (!skip[i]) continue;
      ++skipped_total;
      const float v = fit_pair(s.rows, q, positions(0, s.b[i]), positions(s.b[i], s.n), fs);
      EXPECT_LT(v, to_beat) << what << " cut " << i;
    }
  }
  EXPECT_GT(skipped_total, 0);
  EXPECT_GT(sharper, 0);
}

// A scan cut into stretches, each started from the counts of the cases before it, gives the
// whole scan's bounds bit for bit and, taken stretch after stretch, its probe.
TEST(SplitBound, StretchesOfAnOrderedScanAreTheWholeScan) {
  std::mt19937 gen(53);
  const BoundTable table = make_bound_table(5000);
  for (int rep = 0; rep < 12; ++rep) {
    const int q = 1 + rep % 4;
    const SortedNode s = sorted_node(q, 1500 + static_cast<int>(gen() % 3000), 20 + rep * 40, gen);
    const std::string what = "rep " + std::to_string(rep);
    const int lo = 1 + static_cast<int>(gen() % 3), hi = s.m - 1;
    ASSERT_LT(lo + 8, hi) << what;
    std::vector<double> whole;
    const ProbeChoice want = scan_ordered_bounds(s.rows, q, s.b, s.m, lo, hi, s.n, kMinDaughterCases, table, 0.0f,
                                                 nullptr, &whole);
    const std::vector<Count> node = patterns_of(s.rows, q, 0, s.n);
    for (int parts : {1, 2, 7}) {
      std::vector<double> bounds(whole.size(), std::numeric_limits<double>::infinity());
      ProbeChoice got;
      for (int r = 0; r < parts; ++r) {
        const int first = lo + (hi - lo + 1) * r / parts, last = lo + (hi - lo + 1) * (r + 1) / parts - 1;
        const std::vector<Count> left = patterns_of(s.rows, q, 0, s.b[first - 1]);
        const ProbeChoice p = scan_ordered_stretch(s.rows, q, s.b, first, last, s.n, kMinDaughterCases, table,
                                                   node.data(), left.data(), bounds);
        if (p.found && (!got.found || p.bound > got.bound)) got = p;
      }
      for (std::size_t i = 0; i < whole.size(); ++i) ASSERT_EQ(bounds[i], whole[i]) << what << " cut " << i;
      ASSERT_EQ(got.found, want.found) << what;
      EXPECT_EQ(got.index, want.index) << what;
      EXPECT_EQ(got.bound, want.bound) << what;
    }
  }
}

// The walk's left sets rebuilt from the Gray code, with empty categories and K = 2 to 8.
TEST(SplitBound, NominalStepsAgainstTheirDaughters) {
  std::mt19937 gen(47);
  const BoundTable table = make_bound_table(3000);
  int skipped_total = 0, probes = 0, sharper = 0;
  for (int rep = 0; rep < 30; ++rep) {
    const int q = 1 + rep % 4;
    const int K = 2 + rep % 7;
    const int n = 200 + static_cast<int>(gen() % 1500);
    FMatrix X = matrix(1, n);
    IMatrix y = imatrix(q + 1, n);
    IntVec cases = ivector(n);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const int empty = rep % 3 == 0 ? static_cast<int>(gen() % K) : -1;
    for (int c = 0; c < n; ++c) {
      cases[c] = c;
      int k = static_cast<int>(gen() % K);
      if (k == empty) k = (k + 1) % K;
      X[0][c] = static_cast<float>(k);
      int ones = 0;
      for (int t = 0; t < q; ++t) {
        y[t][c] = u(gen) < 0.1 + 0.1 * k * (t + 1) / K ? 1 : 0;
        ones += y[t][c];
      }
      y[q][c] = ones * (ones - 1) / 2;
    }
    IntVec count = ivector(K);
    for (int c = 0; c < n; ++c) ++count[static_cast<int>(X[0][c])];
    const std::vector<Count> pats = category_patterns(X[0], y, q, K, cases, n);
    FitScratch fs = make_fit_scratch(q);
    // Direct: the left set after step l from the code of l, empty categories left out.
    const std::uint32_t steps = 1u << (K - 1);
    std::vector<Direct> direct(steps, Direct{false, 0});
    std::vector<std::vector<int>> left_of(steps), right_of(steps);
    ProbeChoice want;
    std::vector<bool> flag(K, false);
    for (std::uint32_t l = 1; l < steps; ++l) {
      const int i = std::countr_zero(l);
      if (count[i] == 0) continue;
      flag[i] = ((l >> (i + 1)) & 1u) == 0;
      for (int c = 0; c < n; ++c) (flag[static_cast<int>(X[0][c])] ? left_of[l] : right_of[l]).push_back(c);
      const long nl = static_cast<long>(left_of[l].size());
      if (!(60 < nl && nl < n - 60)) continue;
      std::vector<Count> pl(std::size_t{1} << q, 0), pr(std::size_t{1} << q, 0);
      for (int c : left_of[l]) ++pl[pattern_of(y, q, c)];
      for (int c : right_of[l]) ++pr[pattern_of(y, q, c)];
      direct[l] = direct_bound(pl, pr, q, nl, n - nl, table, sharper);
      if (direct[l].guarded && (!want.found || direct[l].bound > want.bound))
        want = {true, static_cast<int>(l), direct[l].bound};
    }
    const std::string what = "rep " + std::to_string(rep) + " K=" + std::to_string(K);
    const ProbeChoice got = scan_nominal_bounds(pats, count, K, q, n, kMinDaughterCases, table, 0.0f, nullptr);
    ASSERT_EQ(got.found, want.found) << what;
    if (!want.found) continue;
    ++probes;
    EXPECT_EQ(got.index, want.index) << what;
    EXPECT_EQ(got.bound, want.bound) << what;  // the same counts, the same bits
    const float to_beat = fit_pair(y, q, left_of[want.index], right_of[want.index], fs);
    std::vector<bool> skip;
    scan_nominal_bounds(pats, count, K, q, n, kMinDaughterCases, table, to_beat, &skip);
    for (std::uint32_t l = 1; l < steps; ++l) {
      const bool expect = direct[l].guarded && cannot_beat(direct[l].bound, to_beat);
      ASSERT_EQ(skip[l], expect) << what << " step " << l;
      if (!skip[l]) continue;
      ++skipped_total;
      EXPECT_LT(fit_pair(y, q, left_of[l], right_of[l], fs), to_beat) << what << " step " << l;
    }
  }
  EXPECT_GT(probes, 0);
  EXPECT_GT(skipped_total, 0);
  EXPECT_GT(sharper, 0);
}

TEST(SplitBound, ScanPaysOnlyForEnoughCandidates) {
  EXPECT_TRUE(bounds_pay(1000, 20000, 3));
  EXPECT_FALSE(bounds_pay(4, 20000, 3));    // an ordinal covariate of five values
  EXPECT_FALSE(bounds_pay(0, 500, 3));
  EXPECT_FALSE(bounds_pay(1000, 20000, kMaxBoundOutcomes + 1));
  // Any size, the cap of 30,000 cases gone; beyond 100,000 cases at most 20 per candidate.
  EXPECT_TRUE(bounds_pay(500, 100000, 4));
  EXPECT_TRUE(bounds_pay(10000, 200000, 4));
  EXPECT_FALSE(bounds_pay(10000, 200001, 4));
  EXPECT_TRUE(bounds_pay(60000, 1000000, 4));
}

// A node skips the first pass only when no covariate could have bounds that pay: the data set's
// distinct values cap an ordered covariate's candidates, a nominal one has its walk.
TEST(SplitBound, ANodeIsBoundedWhenSomeCovariateCouldBe) {
  DataSet ds;
  ds.n_meas = 2;
  ds.n_out = 3;
  ds.catg = {1, 1};
  EXPECT_TRUE(node_may_bound(ds, 1000000));  // distinct values unknown: as many as cases
  ds.order_runs = {10000, 2};
  EXPECT_TRUE(node_may_bound(ds, 150000));
  EXPECT_FALSE(node_may_bound(ds, 250000));
  EXPECT_TRUE(node_may_bound(ds, 2000));
  ds.order_runs = {6, 2};
  EXPECT_FALSE(node_may_bound(ds, 2000));
  ds.n_meas = 3;
  ds.catg = {1, 1, 9};  // a walk of 255 steps
  ds.order_runs = {6, 2, 0};
  EXPECT_TRUE(node_may_bound(ds, 2000));
  EXPECT_FALSE(node_may_bound(ds, 60000));
}
