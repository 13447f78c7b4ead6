// The node fit: the worked nodes, what the fit writes and leaves alone, the two guarded
// situations (an outcome constant at 1; a fit running into the exponent cap), and agreement with
// an independent Newton maximisation of the same log-likelihood in double precision, and the
// tuned fit against the straightforward one, bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "model/count_record.h"
#include "model/node_fit.h"
#include "model/pattern_moments.h"
#include "model/reference_fit.h"
#include "base/fatal_error.h"
#include "base/output.h"

namespace {

struct Node {
  int q;
  long n;
  Record counts;
};

// The node with `count` cases of each pattern (bit t of the pattern number is outcome t).
Node node_of(int q, const std::vector<std::pair<int, int>>& patterns) {
  long n = 0;
  for (const auto& p : patterns) n += p.second;
  IMatrix rows = imatrix(q + 1, n);
  long i = 0;
  for (const auto& [bits, count] : patterns)
    for (int c = 0; c < count; ++c, ++i) {
      int s = 0;
      for (int t = 0; t < q; ++t) {
        rows[t][i] = bits >> t & 1;
        s += rows[t][i];
      }
      rows[q][i] = s * (s - 1) / 2;
    }
  Node node{q, n, rvector(cov_len(q))};
  if (n > 0) find_covmat(rows, q, 0, static_cast<int>(n), node.counts.data());
  return node;
}

struct Fit {
  float value;
  std::vector<float> theta, means;
  float norm;
};

Fit fit(const Node& node) {
  FitScratch s = make_fit_scratch(node.q);
  Fit f{0.0f, std::vector<float>(node.q + 1, 99.0f), std::vector<float>(node.q + 1, 99.0f), -1.0f};
  f.value = entropy(node.counts.data(), node.n, f.theta.data(), f.means.data(), f.norm, s);
  return f;
}

double xlogx(double p) { return p > 0 ? p * std::log(p) : 0.0; }

// The exact model over m outcomes in double precision: log A (over the 2^m distinct patterns),
// the expected statistics and their covariance (minus the Hessian of the log-likelihood).
struct Moments {
  double logA;
  std::vector<double> E;
  std::vector<std::vector<double>> cov;
};

Moments exact_moments(const std::vector<double>& theta, int m) {
  const int k = m + 1;
  std::vector<double> x(1 << m);
  double top = -1e300;
  for (int p = 0; p < (1 << m); ++p) {
    int s = 0;
    x[p] = 0;
    for (int j = 0; j < m; ++j)
      if (p >> j & 1) x[p] += theta[j], ++s;
    x[p] += s * (s - 1) / 2 * theta[m];
    top = std::fmax(top, x[p]);
  }
  Moments mo{0, std::vector<double>(k, 0.0), std::vector<std::vector<double>>(k, std::vector<double>(k, 0.0))};
  double A = 0;
  for (int p = 0; p < (1 << m); ++p) {
    const double g = std::exp(x[p] - top);
    std::vector<double> T(k);
    int s = 0;
    for (int j = 0; j < m; ++j) T[j] = p >> j & 1, s += p >> j & 1;
    T[m] = s * (s - 1) / 2;
    A += g;
    for (int a = 0; a < k; ++a) {
      mo.E[a] += g * T[a];
      for (int b = 0; b < k; ++b) mo.cov[a][b] += g * T[a] * T[b];
    }
  }
  for (int a = 0; a < k; ++a) mo.E[a] /= A;
  for (int a = 0; a < k; ++a)
    for (int b = 0; b < k; ++b) mo.cov[a][b] = mo.cov[a][b] / A - mo.E[a] * mo.E[b];
  mo.logA = std::log(A) + top;
  return mo;
}

double exact_loglik(const std::vector<double>& theta, const std::vector<double>& means, int m) {
  double l = -exact_moments(theta, m).logA;
  for (int i = 0; i <= m; ++i) l += theta[i] * means[i];
  return l;
}

// Inverse of a small symmetric positive-definite matrix by Gauss-Jordan elimination.
std::vector<std::vector<double>> inverse(std::vector<std::vector<double>> a) {
  const int k = static_cast<int>(a.size());
  std::vector<std::vector<double>> inv(k, std::vector<double>(k, 0.0));
  for (int i = 0; i < k; ++i) inv[i][i] = 1;
  for (int c = 0; c < k; ++c) {
    int piv = c;
    for (int r = c + 1; r < k; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[piv][c])) piv = r;
    std::swap(a[c], a[piv]);
    std::swap(inv[c], inv[piv]);
    const double d = a[c][c];
    for (int j = 0; j < k; ++j) a[c][j] /= d, inv[c][j] /= d;
    for (int r = 0; r < k; ++r) {
      if (r == c) continue;
      const double f = a[r][c];
      for (int j = 0; j < k; ++j) a[r][j] -= f * a[c][j], inv[r][j] -= f * inv[c][j];
    }
  }
  return inv;
}

// Newton's method with step halving on the exact log-likelihood of all q outcomes; returns the
// maximum per case and leaves the maximiser and minus the inverse Hessian there.
double newton_maximum(const std::vector<double>& means, int q, std::vector<double>& theta,
                      std::vector<std::vector<double>>& inv_hessian) {
  const int k = q + 1;
  theta.assign(k, 0.0);
  double l = exact_loglik(theta, means, q);
  for (int it = 0; it < 200; ++it) {
    const Moments mo = exact_moments(theta, q);
    inv_hessian = inverse(mo.cov);
    std::vector<double> g(k), step(k, 0.0);
    double gg = 0;
    for (int a = 0; a < k; ++a) g[a] = means[a] - mo.E[a], gg += g[a] * g[a];
    if (gg < 1e-26) break;
    for (int a = 0; a < k; ++a)
      for (int b = 0; b < k; ++b) step[a] += inv_hessian[a][b] * g[b];
    for (double lambda = 1; lambda > 1e-12; lambda /= 2) {
      std::vector<double> trial(k);
      for (int a = 0; a < k; ++a) trial[a] = theta[a] + lambda * step[a];
      const double lt = exact_loglik(trial, means, q);
      if (lt >= l) {
        theta = trial;
        l = lt;
        break;
      }
    }
  }
  return l;
}

}  // namespace

TEST(NodeFit, EmptyAndConstantNodesWriteNoNormaliser) {
  FitScratch s = make_fit_scratch(3);
  std::vector<float> theta(4, 99.0f), means(4, 99.0f);
  float norm = -1.0f;
  Record zeros = rvector(cov_len(3));
  EXPECT_EQ(entropy(zeros.data(), 0, theta.data(), means.data(), norm, s), 0.0f);
  EXPECT_EQ(theta[0], 99.0f);  // n <= 0: nothing written
  EXPECT_EQ(norm, -1.0f);

  // One case, or every case alike: every outcome constant.
  for (const Node& node : {node_of(3, {{0b101, 1}}), node_of(3, {{0, 40}}), node_of(3, {{0b111, 40}})}) {
    const Fit f = fit(node);
    EXPECT_EQ(f.value, 0.0f);
    EXPECT_EQ(f.theta[0], 0.0f);
    EXPECT_EQ(f.norm, -1.0f);
    for (int t = 0; t < 3; ++t) EXPECT_EQ(f.means[t], float(node.counts[t]) / node.n);
    EXPECT_EQ(f.means[3], float(node.counts[9]) / node.n);
  }
}

// From n = 2^24 + 1 on, one case at 0 leaves an outcome's float mean at exactly 1: the fit
// drops it (as constant) instead of keeping a statistic it cannot move.
TEST(NodeFit, KeptOutcomesFollowTheFloatMean) {
  struct Row {
    Count sum;
    long n;
    bool kept;
  } rows[] = {{0, 10, false},           {1, 10, true},
              {10, 10, false},          {16777215, 16777216, true},
              {16777216, 16777217, false}, {1, 16777217, true}};
  for (const Row& r : rows) EXPECT_EQ(outcome_kept(r.sum, r.n), r.kept) << r.sum << " of " << r.n;

  // One outcome, one case at 0 among 16,777,217: nothing left to fit, value 0 (the count
  // test kept it and valued the node at about -22 million).
  const long n = 16777217;
  Record r = rvector(cov_len(1));
  r[0] = r[1] = n - 1;
  FitScratch s = make_fit_scratch(1);
  std::vector<float> theta(2, 99.0f), means(2, 99.0f);
  float norm = -1.0f;
  EXPECT_EQ(entropy(r.data(), n, theta.data(), means.data(), norm, s), 0.0f);
  EXPECT_EQ(theta[0], 0.0f);
  EXPECT_EQ(means[0], 1.0f);
  EXPECT_EQ(norm, -1.0f);
}

// Three outcomes, the all-zero pattern and the three single ones in equal numbers: the
// covariance matrix a I - b J with a zero pair-count row, on which the decomposition gives up.
// The node is valued at its start values (a start beyond -3 taken as -1), never as a perfect fit.
TEST(NodeFit, FailedDecompositionValuesTheStartValues) {
  struct Row {
    long n, single;
  } rows[] = {{142, 44}, {125, 4}, {241, 10}};
  for (const Row& r : rows) {
    Node node = node_of(3, {{0, static_cast<int>(r.n - 3 * r.single)},
                            {0b001, static_cast<int>(r.single)},
                            {0b010, static_cast<int>(r.single)},
                            {0b100, static_cast<int>(r.single)}});
    testing::internal::CaptureStdout();
    const Fit f = fit(node);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "No convergence in 30 SVDCMP iterations\n") << r.n;
    const float mean = float(r.single) / float(r.n);
    float start = static_cast<float>(std::log(static_cast<double>(mean / (1.0f - mean))));
    if (start < -3.0f) start = -1.0f;
    for (int t = 0; t < 3; ++t) EXPECT_EQ(f.theta[t], start) << r.n;
    EXPECT_EQ(f.theta[3], 0.0f);
    EXPECT_EQ(f.norm, -1.0f);  // not written
    // n * (sum theta_t mean_t - log A) at the start values; A over the 8 patterns.
    const double th = start;
    const double A = 1 + 3 * std::exp(th) + 3 * std::exp(2 * th) + std::exp(3 * th);
    const double want = r.n * (3 * th * mean - std::log(A));
    EXPECT_LT(f.value, 0.0f);
    EXPECT_NEAR(f.value, want, 1e-5 * std::fabs(want)) << r.n;
  }
}

TEST(NodeFit, WorkedNodes) {
  {  // 25 of each pattern: the start values are the solution.
    const Fit f = fit(node_of(2, {{0, 25}, {1, 25}, {2, 25}, {3, 25}}));
    EXPECT_FLOAT_EQ(f.value, static_cast<float>(-100 * std::log(4.0)));
    EXPECT_EQ(f.norm, 4.0f);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(f.theta[i], 0.0f);
  }
  {  // Outcome 0 always 0, outcome 1 at 1 in 30 of 100: outcome 0 dropped, k = 2.
    const Fit f = fit(node_of(2, {{0, 70}, {2, 30}}));
    EXPECT_FLOAT_EQ(f.theta[0], static_cast<float>(std::log(0.3 / 0.7)));
    EXPECT_EQ(f.theta[1], 0.0f);
    EXPECT_EQ(f.theta[2], 99.0f);  // entries from k on are not written
    EXPECT_FLOAT_EQ(f.means[0], 0.3f);
    EXPECT_EQ(f.means[1], 0.0f);
    EXPECT_FLOAT_EQ(f.norm, static_cast<float>(2 * (1 + 3.0 / 7.0)));
    EXPECT_FLOAT_EQ(f.value, static_cast<float>(100 * (xlogx(0.3) + xlogx(0.7) - std::log(2.0))));
  }
  {  // 2 of 100: the start value below -3 restarts at -1.0 and climbs back.
    const Fit f = fit(node_of(2, {{0, 98}, {2, 2}}));
    EXPECT_NEAR(f.theta[0], std::log(0.02 / 0.98), 1e-3);
    EXPECT_FLOAT_EQ(f.value, static_cast<float>(100 * (xlogx(0.02) + xlogx(0.98) - std::log(2.0))));
  }
  {  // No pairs: the association keeps its start value 0.
    const Fit f = fit(node_of(2, {{1, 30}, {2, 30}, {0, 40}}));
    EXPECT_FLOAT_EQ(f.theta[0], static_cast<float>(std::log(0.3 / 0.7)));
    EXPECT_FLOAT_EQ(f.theta[1], static_cast<float>(std::log(0.3 / 0.7)));
    EXPECT_EQ(f.theta[2], 0.0f);
    EXPECT_NEAR(f.value, 200 * (xlogx(0.3) + xlogx(0.7)), 1e-3);
  }
  {  // 97 of (1,1), 3 of (0,0): rank-1 covariance; the fit stops early, far below the
     // supremum, moving all three parameters by the same amount.
    const Fit f = fit(node_of(2, {{3, 97}, {0, 3}}));
    const double sup = 100 * (xlogx(0.97) + xlogx(0.03));
    EXPECT_LT(f.value, sup - 5);
    EXPECT_LE(f.value, 0.0f);
    EXPECT_FLOAT_EQ(f.theta[0], f.theta[1]);
    EXPECT_NEAR(f.theta[2], f.theta[0] + 1.0f, 1e-5);
    EXPECT_NE(f.theta[2], 0.0f);
  }
}

TEST(NodeFit, NegativePairTotalIsFatal) {
  Node node = node_of(2, {{1, 5}, {2, 5}});
  node.counts[5] = -1;
  try {
    fit(node);
    FAIL();
  } catch (const FatalError& e) {
    EXPECT_EQ(e.status, 1);
    EXPECT_NE(e.message.find("ey cannot be negative\n"), std::string::npos);
  }
}

TEST(NodeFit, Entropy1AddsTheDaughters) {
  const Node L = node_of(2, {{0, 25}, {1, 25}, {2, 25}, {3, 25}});
  const Node R = node_of(2, {{1, 30}, {2, 30}, {0, 40}});
  FitScratch s = make_fit_scratch(2);
  std::vector<float> theta(3), means(3);
  float vl = 7.0f, vr = 8.0f;
  EXPECT_EQ(entropy1(L.counts.data(), vl, 0, R.counts.data(), vr, R.n, theta.data(), means.data(), s), 0.0f);
  EXPECT_EQ(vl, 7.0f);
  EXPECT_EQ(vr, 8.0f);
  const float sum = entropy1(L.counts.data(), vl, L.n, R.counts.data(), vr, R.n, theta.data(), means.data(), s);
  EXPECT_EQ(vl, fit(L).value);
  EXPECT_EQ(vr, fit(R).value);
  EXPECT_EQ(sum, vl + vr);
}

TEST(NodeFit, MatMultVec) {
  FMatrix M = matrix(2, 3);
  M[0] = {1, 2, 3};
  M[1] = {-1, 0.5f, 4};
  const float v[3] = {1, 2, 0.25f};
  float out[2];
  mat_mult_vec(M, 3, 2, v, out);
  EXPECT_EQ(out[0], 5.75f);
  EXPECT_EQ(out[1], 1.0f);
  mat_mult_vec(M, 2, 1, v, out);
  EXPECT_EQ(out[0], 5.0f);
}

// An outcome constant at 1 is fitted as if it were absent, less n log 2 for the factor 2 of A.
TEST(NodeFit, OutcomeConstantAtOneIsFittedAsIfAbsent) {
  std::mt19937 gen(5);
  for (int q = 2; q <= 5; ++q)
    for (int at : {0, q - 1}) {
      // Random node over the q-1 varying outcomes, then the same node with outcome `at` = 1.
      std::vector<std::pair<int, int>> reduced, full;
      for (int p = 0; p < (1 << (q - 1)); ++p) {
        const int count = 3 + static_cast<int>(gen() % 20);
        reduced.push_back({p, count});
        const int low = p & ((1 << at) - 1), high = p >> at;
        full.push_back({low | 1 << at | high << (at + 1), count});
      }
      const Fit a = fit(node_of(q - 1, reduced));
      const Fit b = fit(node_of(q, full));
      const long n = node_of(q, full).n;
      const double expect = a.value - n * std::log(2.0);
      EXPECT_NEAR(b.value, expect, 1e-5 * std::fabs(expect) + 1e-3) << "q=" << q << " at=" << at;
      for (int i = 0; i < q; ++i) EXPECT_NEAR(b.theta[i], a.theta[i], 1e-4) << "q=" << q;
      EXPECT_NEAR(b.norm, 2 * a.norm, 1e-5 * b.norm);
      EXPECT_EQ(b.means[q - 1], a.means[q - 1]);  // the kept outcomes' own mean pair count
    }
}

// A node near the corner of the pattern space: the unguarded iteration runs into the exponent
// cap and ends at value 0; the fit must stay below the true maximum with no exponent capped.
TEST(NodeFit, FitStaysOutOfTheCappedRegion) {
  const Node node = node_of(2, {{3, 95}, {1, 2}, {2, 2}, {0, 1}});
  const Fit f = fit(node);
  const double maximum = 95 * std::log(0.95) + 4 * std::log(0.02) + std::log(0.01);
  EXPECT_LT(f.value, 0.0f);
  EXPECT_LE(f.value, maximum + 1e-3);
  float E[3], A;
  int pattern[3];
  EXPECT_FALSE(A_EY_EW(f.theta.data(), A, E, 2, pattern, 4));
  EXPECT_EQ(A, f.norm);
  // The value is the log-likelihood at the returned parameters.
  const std::vector<double> th(f.theta.begin(), f.theta.end()), mu(f.means.begin(), f.means.end());
  EXPECT_NEAR(f.value, 100 * exact_loglik(th, mu, 2), 1e-3);
}

// On random nodes where every outcome varies and pairs occur, the fit against a Newton
// maximisation in double precision. The fit stops once |g|^2 <= 0.001 d (d the squared norm of
// the means) or its step |S g|^2 <= 1e-6, with S >= I on a full-rank node, so |g|^2 <=
// max(0.001 d, 1e-6); the gap to the maximum is then about g^T H^-1 g / 2 per case, at most
// |g|^2 trace(H^-1) / 2, doubled here for the curvature away from the maximum.
TEST(NodeFit, AgreesWithNewtonMaximum) {
  std::mt19937 gen(17);
  double worst_share = 0;
  for (int q = 2; q <= 5; ++q)
    for (int rep = 0; rep < 25; ++rep) {
      std::vector<std::pair<int, int>> patterns;
      const int spread = 1 + static_cast<int>(gen() % 60);
      for (int p = 0; p < (1 << q); ++p) patterns.push_back({p, 1 + static_cast<int>(gen() % spread)});
      const Node node = node_of(q, patterns);
      const Fit f = fit(node);
      std::vector<double> means(q + 1), theta_max;
      std::vector<std::vector<double>> inv_h;
      for (int t = 0; t < q; ++t) means[t] = double(node.counts[t]) / node.n;
      means[q] = double(node.counts[q * (q + 3) / 2]) / node.n;
      const double lmax = newton_maximum(means, q, theta_max, inv_h);
      double d = 0, trace = 0, products = 0;
      for (int i = 0; i <= q; ++i) d += means[i] * means[i], trace += inv_h[i][i];
      for (int i = 0; i <= q; ++i) products += std::fabs(f.theta[i] * means[i]);
      const double n = double(node.n);
      // Single-precision rounding of the value: A summed over 2^q terms, the products, n * l.
      const double rounding = n * 4 * 6e-8 * ((1 << q) + products + std::fabs(lmax)) + 1e-6 * n * std::fabs(lmax);
      const double gap_tol = n * std::fmax(0.001 * d, 1e-6) * trace;
      const std::vector<double> th(f.theta.begin(), f.theta.end());
      const double l_fit = exact_loglik(th, means, q);
      EXPECT_NEAR(f.value, n * l_fit, rounding) << "q=" << q << " rep=" << rep;
      EXPECT_LE(f.value, n * lmax + rounding) << "q=" << q << " rep=" << rep;
      EXPECT_GE(f.value, n * lmax - gap_tol - rounding) << "q=" << q << " rep=" << rep;
      worst_share = std::fmax(worst_share, (n * lmax - f.value) / (gap_tol + rounding));
    }
  RecordProperty("worst_gap_share_of_tolerance", std::to_string(worst_share));
}

// The tuned fit (tabled pattern moments, the gradient kept apart from the expected statistics,
// the moments of the last evaluation reused at the accepted point and at the end) against the
// straightforward fit kept in the tests, bit for bit:
// the value, every entry of theta and means, the normaliser, and the float scratch the fit
// leaves behind. Each side keeps one scratch over all its fits, as a split search does.
namespace {

std::uint32_t bits_of(float x) { return std::bit_cast<std::uint32_t>(x); }

void expect_same_floats(const float* a, const float* b, std::size_t count, const std::string& what) {
  for (std::size_t i = 0; i < count; ++i)
    ASSERT_EQ(bits_of(a[i]), bits_of(b[i])) << what << "[" << i << "]: " << a[i] << " vs " << b[i];
}

// The vectors of the scratch: the trial point (row 0 of tmp_b), the singular values and then
// the expected statistics (NMY), the step. The matrices of fits up to 9 parameters live in
// storage of their own, so tmp_a and tmp_b's other rows are not compared.
void expect_same_scratch(const FitScratch& a, const FitScratch& b, const std::string& what) {
  expect_same_floats(a.tmp_b[0].data(), b.tmp_b[0].data(), a.tmp_b[0].size(), what + " trial");
  expect_same_floats(a.NMY.data(), b.NMY.data(), a.NMY.size(), what + " NMY");
  expect_same_floats(a.tmp_d.data(), b.tmp_d.data(), a.tmp_d.size(), what + " tmp_d");
}

struct Pair {
  FitScratch tuned, plain;
  explicit Pair(int q) : tuned(make_fit_scratch(q)), plain(make_fit_scratch(q)) {}
};

void expect_same_fit(const Node& node, Pair& s, const std::string& what) {
  const int q = node.q;
  std::vector<float> th_new(q + 1, 99.0f), th_ref(q + 1, 99.0f);
  std::vector<float> mu_new(q + 1, 99.0f), mu_ref(q + 1, 99.0f);
  float norm_new = -1.0f, norm_ref = -1.0f;
  const float v_new = entropy(node.counts.data(), node.n, th_new.data(), mu_new.data(), norm_new,
                              s.tuned);
  const float v_ref = reference::entropy(node.counts.data(), node.n, th_ref.data(), mu_ref.data(),
                                         norm_ref, s.plain);
  ASSERT_EQ(bits_of(v_new), bits_of(v_ref)) << what << ": value " << v_new << " vs " << v_ref;
  ASSERT_EQ(bits_of(norm_new), bits_of(norm_ref)) << what << ": norm";
  expect_same_floats(th_new.data(), th_ref.data(), q + 1, what + " theta");
  expect_same_floats(mu_new.data(), mu_ref.data(), q + 1, what + " means");
  expect_same_scratch(s.tuned, s.plain, what);
}

// n cases of q outcomes: a latent level shared by the outcomes, each outcome of one kind:
// constant 0, constant 1, rare, common, or middling.
Node random_node(int q, int n, std::mt19937& gen) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<int> kind(q);
  std::vector<double> base(q);
  for (int t = 0; t < q; ++t) {
    kind[t] = static_cast<int>(gen() % 6);
    base[t] = u(gen);
  }
  std::vector<std::pair<int, int>> patterns;
  for (int i = 0; i < n; ++i) {
    const double level = u(gen);
    int bits = 0;
    for (int t = 0; t < q; ++t) {
      double p = 0.0;
      switch (kind[t]) {
        case 0: p = 0.0; break;
        case 1: p = 1.0; break;
        case 2: p = 0.01 + 0.04 * base[t]; break;
        case 3: p = 0.96 + 0.035 * base[t]; break;
        default: p = 0.1 + 0.4 * base[t] + 0.4 * level; break;
      }
      if (u(gen) < p) bits |= 1 << t;
    }
    patterns.push_back({bits, 1});
  }
  return node_of(q, patterns);
}

}  // namespace

TEST(NodeFit, TunedFitMatchesStraightforwardFitBitForBit) {
  std::mt19937 gen(29);
  for (int q = 1; q <= 9; ++q) {
    Pair s(q);
    const int reps = q <= 5 ? 60 : q <= 8 ? 25 : 8;
    for (int rep = 0; rep < reps; ++rep) {
      const int n = rep % 10 == 0 ? 1 + static_cast<int>(gen() % 5)
                                  : 1 + static_cast<int>(gen() % 1000);
      expect_same_fit(random_node(q, n, gen), s,
                      "q=" + std::to_string(q) + " rep=" + std::to_string(rep));
      if (HasFatalFailure()) return;
    }
  }
}

// The worked and guarded nodes, where the iteration takes its rarer paths: no iteration, a
// single update, halving that gives up, the capped region (the closing moments then come from
// a fresh call), outcomes dropped at 0 and at 1.
TEST(NodeFit, TunedFitMatchesStraightforwardFitOnWorkedNodes) {
  const std::vector<Node> nodes = {
      node_of(2, {{0, 25}, {1, 25}, {2, 25}, {3, 25}}),
      node_of(2, {{2, 30}, {0, 70}}),
      node_of(2, {{2, 2}, {0, 98}}),
      node_of(2, {{1, 30}, {2, 30}, {0, 40}}),
      node_of(2, {{3, 97}, {0, 3}}),
      node_of(2, {{3, 95}, {1, 2}, {2, 2}, {0, 1}}),
      node_of(3, {{7, 95}, {3, 2}, {5, 2}, {6, 1}}),
      node_of(3, {{4, 20}, {5, 30}, {6, 25}, {7, 25}}),
      node_of(4, {{15, 990}, {0, 10}}),
      node_of(1, {{1, 7}, {0, 3}}),
      node_of(2, {{0, 1}}),
      node_of(3, {{0, 40}}),
  };
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    Pair s(nodes[i].q);
    expect_same_fit(nodes[i], s, "node " + std::to_string(i));
    if (HasFatalFailure()) return;
  }
}

// The iteration alone, on random parameters, means and step matrices: starts far inside the
// capped region, means all zero (no iteration), steps that overshoot.
TEST(NodeFit, TunedIterationMatchesStraightforwardIteration) {
  std::mt19937 gen(31);
  std::uniform_real_distribution<float> u(0.0f, 1.0f), sym(-1.0f, 1.0f);
  for (int q = 1; q <= 8; ++q) {
    Pair s(q);
    for (int rep = 0; rep < 30; ++rep) {
      const int k = 1 + static_cast<int>(gen() % (q + 1));
      std::vector<float> th_new(k), th_ref(k), means(k);
      const float scale = rep % 3 == 0 ? 40.0f : rep % 3 == 1 ? 3.0f : 0.3f;
      for (int i = 0; i < k; ++i) {
        th_new[i] = th_ref[i] = scale * sym(gen);
        means[i] = rep % 10 == 9 ? 0.0f : u(gen);
      }
      FMatrix step = matrix(k, k);
      const float size = rep % 4 == 0 ? 20.0f : 1.0f;
      for (int a = 0; a < k; ++a)
        for (int b = 0; b <= a; ++b) step[a][b] = step[b][a] = (a == b ? size : 0.1f) * u(gen);
      float norm_new = -1.0f, norm_ref = -1.0f;
      const float v_new = update_estimate(th_new.data(), means.data(), step, k, norm_new, s.tuned);
      const float v_ref =
          reference::update_estimate(th_ref.data(), means.data(), step, k, norm_ref, s.plain);
      const std::string what = "q=" + std::to_string(q) + " rep=" + std::to_string(rep);
      ASSERT_EQ(bits_of(v_new), bits_of(v_ref)) << what << ": " << v_new << " vs " << v_ref;
      ASSERT_EQ(bits_of(norm_new), bits_of(norm_ref)) << what;
      expect_same_floats(th_new.data(), th_ref.data(), k, what + " theta");
      expect_same_scratch(s.tuned, s.plain, what);
      if (HasFatalFailure()) return;
    }
  }
}

// entropy1 fits both daughters before decomposing either (their decompositions run side by
// side): every value, and theta and means as left afterwards, must be those of the two fits
// one after the other. Pairs of random nodes of equal and of different kept outcomes, constant
// nodes on either side, q = 1 to 9 (9: the general path).
TEST(NodeFit, Entropy1MatchesTwoFitsBitForBit) {
  std::mt19937 gen(37);
  for (int q = 1; q <= 9; ++q) {
    FitScratch paired = make_fit_scratch(q), single = make_fit_scratch(q);
    const int reps = q <= 6 ? 80 : 20;
    for (int rep = 0; rep < reps; ++rep) {
      const auto size = [&] { return rep % 7 == 0 ? 1 + static_cast<int>(gen() % 3)
                                                  : 1 + static_cast<int>(gen() % 800); };
      const Node L = random_node(q, size(), gen);
      const Node R = rep % 5 == 0 ? L : random_node(q, size(), gen);
      // Leftovers of an earlier fit in the caller's vectors, the same on both sides.
      std::vector<float> th_p(q + 1), mu_p(q + 1);
      for (int i = 0; i <= q; ++i) th_p[i] = mu_p[i] = 50.0f + static_cast<float>(i + rep);
      std::vector<float> th_s = th_p, mu_s = mu_p;
      float vl_p = 0, vr_p = 0, norm = 0;
      const float sum = entropy1(L.counts.data(), vl_p, L.n, R.counts.data(), vr_p, R.n,
                                 th_p.data(), mu_p.data(), paired);
      const float vl_s = entropy(L.counts.data(), L.n, th_s.data(), mu_s.data(), norm, single);
      const float vr_s = entropy(R.counts.data(), R.n, th_s.data(), mu_s.data(), norm, single);
      const std::string what = "q=" + std::to_string(q) + " rep=" + std::to_string(rep);
      ASSERT_EQ(bits_of(vl_p), bits_of(vl_s)) << what << " left";
      ASSERT_EQ(bits_of(vr_p), bits_of(vr_s)) << what << " right";
      ASSERT_EQ(bits_of(sum), bits_of(vl_s + vr_s)) << what;
      expect_same_floats(th_p.data(), th_s.data(), q + 1, what + " theta");
      expect_same_floats(mu_p.data(), mu_s.data(), q + 1, what + " means");
      if (HasFatalFailure()) return;
    }
  }
}

// A right daughter that stops the run stops entropy1 as it stops its own fit.
TEST(NodeFit, Entropy1StopsOnTheRightDaughtersRecord) {
  const Node L = node_of(2, {{0, 25}, {1, 25}, {2, 25}, {3, 25}});
  Node R = node_of(2, {{1, 5}, {2, 5}, {3, 1}});
  R.counts[5] = -1;
  FitScratch s = make_fit_scratch(2);
  std::vector<float> theta(3), means(3);
  float vl = 0, vr = 0;
  try {
    entropy1(L.counts.data(), vl, L.n, R.counts.data(), vr, R.n, theta.data(), means.data(), s);
    FAIL();
  } catch (const FatalError& e) {
    EXPECT_EQ(e.status, 1);
    EXPECT_NE(e.message.find("ey cannot be negative\n"), std::string::npos);
  }
}

// entropy2 fits two candidates' daughters together (four decompositions in lanes, iterations
// side by side): every value, theta and means afterwards and the lines must be those of
// entropy1 on the first candidate and then on the second. Random nodes of equal and of
// different kept outcomes, constant and tiny nodes, q = 1 to 9 (9: one after the other).
TEST(NodeFit, Entropy2MatchesTwoEntropy1BitForBit) {
  std::mt19937 gen(41);
  for (int q = 1; q <= 9; ++q) {
    FitScratch four = make_fit_scratch(q), single = make_fit_scratch(q);
    const int reps = q <= 6 ? 60 : 15;
    for (int rep = 0; rep < reps; ++rep) {
      const auto size = [&] { return rep % 7 == 0 ? 1 + static_cast<int>(gen() % 3)
                                                  : 1 + static_cast<int>(gen() % 800); };
      std::vector<Node> nodes;
      for (int i = 0; i < 4; ++i)
        nodes.push_back(rep % 5 == i ? nodes.empty() ? random_node(q, size(), gen) : nodes[0]
                                     : random_node(q, size(), gen));
      std::vector<float> th_f(q + 1), mu_f(q + 1);
      for (int i = 0; i <= q; ++i) th_f[i] = mu_f[i] = 30.0f + static_cast<float>(i + rep);
      std::vector<float> th_s = th_f, mu_s = mu_f;
      const Count* counts[4];
      long n[4];
      for (int i = 0; i < 4; ++i) {
        counts[i] = nodes[i].counts.data();
        n[i] = nodes[i].n;
      }
      float v_f[4] = {-1, -1, -1, -1}, v_s[4] = {0, 0, 0, 0};
      std::string out_f, out_s;
      std::string* previous = capture_output(&out_f);
      entropy2(counts, n, v_f, th_f.data(), mu_f.data(), four);
      capture_output(&out_s);
      const float sum_a = entropy1(counts[0], v_s[0], n[0], counts[1], v_s[1], n[1], th_s.data(),
                                   mu_s.data(), single);
      const float sum_b = entropy1(counts[2], v_s[2], n[2], counts[3], v_s[3], n[3], th_s.data(),
                                   mu_s.data(), single);
      capture_output(previous);
      const std::string what = "q=" + std::to_string(q) + " rep=" + std::to_string(rep);
      for (int i = 0; i < 4; ++i) ASSERT_EQ(bits_of(v_f[i]), bits_of(v_s[i])) << what << " fit " << i;
      ASSERT_EQ(bits_of(v_f[0] + v_f[1]), bits_of(sum_a)) << what;
      ASSERT_EQ(bits_of(v_f[2] + v_f[3]), bits_of(sum_b)) << what;
      EXPECT_EQ(out_f, out_s) << what;
      expect_same_floats(th_f.data(), th_s.data(), q + 1, what + " theta");
      expect_same_floats(mu_f.data(), mu_s.data(), q + 1, what + " means");
      if (HasFatalFailure()) return;
    }
  }
}

// A record that stops the run in either candidate stops entropy2 where the fits one after the
// other stop: after the lines of the fits before it.
TEST(NodeFit, Entropy2StopsWhereTheFitsOneAfterTheOtherStop) {
  const Node good = node_of(2, {{0, 25}, {1, 25}, {2, 25}, {3, 25}});
  Node bad = node_of(2, {{1, 5}, {2, 5}, {3, 1}});
  bad.counts[5] = -1;
  for (int place = 0; place < 4; ++place) {
    FitScratch s = make_fit_scratch(2);
    std::vector<float> theta(3), means(3);
    const Count* counts[4];
    long n[4];
    for (int i = 0; i < 4; ++i) {
      counts[i] = (i == place ? bad : good).counts.data();
      n[i] = (i == place ? bad : good).n;
    }
    float v[4];
    try {
      entropy2(counts, n, v, theta.data(), means.data(), s);
      FAIL() << "place " << place;
    } catch (const FatalError& e) {
      EXPECT_EQ(e.status, 1);
      EXPECT_NE(e.message.find("ey cannot be negative\n"), std::string::npos) << place;
    }
  }
}

// With the exact fit a candidate's daughters start from their node's fit, so a daughter's fit
// must depend on its candidate alone, never on what the scratch fitted before (a thread scores
// any stretch of candidates): candidates of two nodes met in a mixed order, against each on a
// fresh scratch, to the bit of the double fit (the right daughter's is the scratch's last).
TEST(NodeFit, ExactDaughtersDependOnTheirCandidateAlone) {
  std::mt19937 gen(41);
  for (int q = 2; q <= 6; ++q) {
    std::vector<Node> parts;
    for (int i = 0; i < 6; ++i) parts.push_back(random_node(q, 61 + static_cast<int>(gen() % 600), gen));
    // Candidates (left, right): the first three split one node, the next three another.
    const int cand[9][2] = {{0, 1}, {1, 0}, {2, 3}, {0, 0}, {3, 2}, {4, 5}, {0, 1}, {5, 4}, {2, 3}};
    FitScratch used = make_fit_scratch(q);
    used.exact = true;
    std::vector<float> th(q + 1), mu(q + 1);
    for (const auto& c : cand) {
      const Node &L = parts[c[0]], &R = parts[c[1]];
      float l = 0, r = 0, fl = 0, fr = 0;
      entropy1(L.counts.data(), l, L.n, R.counts.data(), r, R.n, th.data(), mu.data(), used);
      FitScratch fresh = make_fit_scratch(q);
      fresh.exact = true;
      std::vector<float> th2(q + 1), mu2(q + 1);
      entropy1(L.counts.data(), fl, L.n, R.counts.data(), fr, R.n, th2.data(), mu2.data(), fresh);
      const std::string what = "q=" + std::to_string(q) + " candidate " + std::to_string(c[0]) +
                               "," + std::to_string(c[1]);
      EXPECT_EQ(bits_of(l), bits_of(fl)) << what;
      EXPECT_EQ(bits_of(r), bits_of(fr)) << what;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(used.exact_result.value),
                std::bit_cast<std::uint64_t>(fresh.exact_result.value)) << what;
      EXPECT_EQ(used.exact_result.theta, fresh.exact_result.theta) << what;
    }
  }
}
