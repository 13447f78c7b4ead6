// The pattern moments: the worked values, the repeated visits when outcomes are dropped, the
// exponent cap and its report, agreement with a direct double-precision sum, and the tabled
// form against the plain one, alone and two at once.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "model/pattern_moments.h"
#include "model/reference_fit.h"

TEST(PatternMoments, ZeroParameters) {
  struct Case { int m, q; float A; };
  for (const Case c : {Case{2, 2, 4.0f}, Case{2, 3, 8.0f}, Case{3, 3, 8.0f}, Case{4, 6, 64.0f},
                       Case{0, 3, 8.0f}}) {
    std::vector<float> theta(c.m + 1, 0.0f), E(c.m + 1, -1.0f);
    std::vector<int> pattern(c.m + 1);
    float A = 0;
    EXPECT_FALSE(A_EY_EW(theta.data(), A, E.data(), c.m, pattern.data(), 1 << c.q));
    EXPECT_EQ(A, c.A) << "m=" << c.m << " q=" << c.q;
    for (int j = 0; j < c.m; ++j) EXPECT_EQ(E[j], 0.5f);
    EXPECT_FLOAT_EQ(E[c.m], c.m * (c.m - 1) / 8.0f);
  }
}

TEST(PatternMoments, AssociationOnlyIgnoresItsParameter) {
  float theta[1] = {7.5f}, E[1], A;
  int pattern[1];
  EXPECT_FALSE(A_EY_EW(theta, A, E, 0, pattern, 8));
  EXPECT_EQ(A, 8.0f);
  EXPECT_EQ(E[0], 0.0f);
}

TEST(PatternMoments, ExponentCapAt50IsReported) {
  float theta[2] = {60.0f, 0.0f}, E[2], A;
  int pattern[2];
  EXPECT_TRUE(A_EY_EW(theta, A, E, 1, pattern, 2));
  const float e50 = static_cast<float>(std::exp(50.0));
  EXPECT_EQ(A, 1.0f + e50);
  EXPECT_EQ(E[0], e50 / A);
  // Just below the cap nothing binds; the association can make the cap bind too.
  theta[0] = 49.9f;
  EXPECT_FALSE(A_EY_EW(theta, A, E, 1, pattern, 2));
  float t3[3] = {20.0f, 20.0f, 10.5f}, E3[3];
  int p3[3];
  EXPECT_TRUE(A_EY_EW(t3, A, E3, 2, p3, 4));
  // Negative exponents are not bounded.
  float neg[2] = {-200.0f, 0.0f};
  EXPECT_FALSE(A_EY_EW(neg, A, E, 1, pattern, 2));
  EXPECT_EQ(A, 1.0f);
  EXPECT_EQ(E[0], 0.0f);
}

namespace {

// A and E of the 2^m distinct patterns, summed in double (each pattern of the m bits is visited
// N2 / 2^m times, which scales A and leaves E as it is).
struct DirectMoments {
  double A = 0;
  std::vector<double> E;
};

DirectMoments direct_moments(const std::vector<float>& theta, int m) {
  DirectMoments d;
  d.E.assign(m + 1, 0.0);
  for (int p = 0; p < (1 << m); ++p) {
    int s = 0;
    double x = 0;
    for (int j = 0; j < m; ++j)
      if (p >> j & 1) x += theta[j], ++s;
    x += s * (s - 1) / 2 * double(theta[m]);
    const double g = std::exp(x);
    d.A += g;
    for (int j = 0; j < m; ++j)
      if (p >> j & 1) d.E[j] += g;
    d.E[m] += s * (s - 1) / 2 * g;
  }
  for (double& e : d.E) e /= d.A;
  return d;
}

void expect_near_direct(const std::vector<float>& theta, int m, int q, float A, const std::vector<float>& E,
                        const char* form) {
  const DirectMoments d = direct_moments(theta, m);
  EXPECT_NEAR(A / (d.A * (1 << (q - m))), 1.0, 1e-5) << form << " m=" << m << " q=" << q;
  for (int j = 0; j <= m; ++j)
    EXPECT_NEAR(E[j], d.E[j], 1e-5 * (1 + d.E[j])) << form << " m=" << m << " q=" << q << " E[" << j << "]";
}

}  // namespace

TEST(PatternMoments, AgreesWithDirectSum) {
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  for (int m = 1; m <= 6; ++m)
    for (int q : {m, m + 1}) {
      std::vector<float> theta(m + 1), E(m + 1);
      std::vector<int> pattern(m + 1);
      for (auto& t : theta) t = u(gen);
      float A;
      A_EY_EW(theta.data(), A, E.data(), m, pattern.data(), 1 << q);
      expect_near_direct(theta, m, q, A, E, "plain");
    }
}

// 11 and 12 kept outcomes have sums of their own in the tabled form, 13 the general one; the
// association is kept small, as a fit's is, so that the float sums of 2^13 terms stay close.
TEST(PatternMoments, ManyKeptOutcomesAgreeWithDirectSum) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> main_effect(-1.5f, 1.0f), association(-0.2f, 0.05f);
  for (int m : {11, 12, 13})
    for (int q : {m, m + 1}) {
      std::vector<float> theta(m + 1);
      for (int j = 0; j < m; ++j) theta[j] = main_effect(gen);
      theta[m] = association(gen);
      std::vector<int> pattern(m + 1);
      std::vector<float> table(3 * (std::size_t{1} << m)), E_tabled(m + 1), E_plain(m + 1);
      float A_tabled = 0, A_plain = 0;
      A_EY_EW(theta.data(), A_tabled, E_tabled.data(), m, pattern.data(), 1 << q, table.data());
      A_EY_EW(theta.data(), A_plain, E_plain.data(), m, pattern.data(), 1 << q);
      expect_near_direct(theta, m, q, A_tabled, E_tabled, "tabled");
      expect_near_direct(theta, m, q, A_plain, E_plain, "plain");
    }
}

// The tabled form against the plain enumeration kept in the tests, bit for bit: A, every E and
// the capped flag, on every m <= q for q = 1..10, with parameters of every kind the fit can
// produce (small, large enough for the cap, negative, exact and signed zeros, cancelling
// pairs) and the non-finite ones that must take the plain path.
namespace {

std::uint32_t bits_of(float x) { return std::bit_cast<std::uint32_t>(x); }

void expect_same_moments(const std::vector<float>& theta, int m, int N2, const char* kind) {
  std::vector<float> E_ref(m + 2, -7.0f), E_new(m + 2, -7.0f), E_plain(m + 2, -7.0f);
  std::vector<int> pattern(m + 1);
  std::vector<float> table(3 * static_cast<std::size_t>(N2), -7.0f);
  float A_ref = -7.0f, A_new = -7.0f, A_plain = -7.0f;
  const bool c_ref = reference::A_EY_EW(theta.data(), A_ref, E_ref.data(), m, pattern.data(), N2);
  const bool c_new =
      A_EY_EW(theta.data(), A_new, E_new.data(), m, pattern.data(), N2, table.data());
  const bool c_plain = A_EY_EW(theta.data(), A_plain, E_plain.data(), m, pattern.data(), N2);
  ASSERT_EQ(c_new, c_ref) << kind << " m=" << m << " N2=" << N2;
  ASSERT_EQ(c_plain, c_ref) << kind;
  ASSERT_EQ(bits_of(A_new), bits_of(A_ref)) << kind << " m=" << m << " N2=" << N2 << " A "
                                             << A_new << " vs " << A_ref;
  ASSERT_EQ(bits_of(A_plain), bits_of(A_ref)) << kind;
  // E[m+1] is past the output and must stay untouched.
  for (int j = 0; j <= m + 1; ++j) {
    ASSERT_EQ(bits_of(E_new[j]), bits_of(E_ref[j]))
        << kind << " m=" << m << " N2=" << N2 << " E[" << j << "] " << E_new[j] << " vs "
        << E_ref[j];
    ASSERT_EQ(bits_of(E_plain[j]), bits_of(E_ref[j])) << kind;
  }
  // The pair form, with theta in either place and an ordinary partner of the same m in the
  // other: each side's results as the reference gives them alone.
  std::vector<float> partner(static_cast<std::size_t>(m) + 1);
  for (int j = 0; j <= m; ++j) partner[static_cast<std::size_t>(j)] = 0.25f - 0.125f * static_cast<float>(j);
  float A_partner = -7.0f;
  std::vector<float> E_partner(m + 2, -7.0f);
  const bool c_partner =
      reference::A_EY_EW(partner.data(), A_partner, E_partner.data(), m, pattern.data(), N2);
  for (int place = 0; place < 2; ++place) {
    std::vector<float> table1(table.size(), -7.0f), E0(m + 2, -7.0f), E1(m + 2, -7.0f);
    float A0 = -7.0f, A1 = -7.0f;
    bool c0 = false, c1 = false;
    const std::vector<float>& t0 = place == 0 ? theta : partner;
    const std::vector<float>& t1 = place == 0 ? partner : theta;
    A_EY_EW_pair(t0.data(), A0, E0.data(), table.data(), c0, t1.data(), A1, E1.data(),
                 table1.data(), c1, m, pattern.data(), N2);
    const float A_theta = place == 0 ? A0 : A1, A_other = place == 0 ? A1 : A0;
    const std::vector<float>& E_theta = place == 0 ? E0 : E1;
    const std::vector<float>& E_other = place == 0 ? E1 : E0;
    ASSERT_EQ(place == 0 ? c0 : c1, c_ref) << kind << " pair, place " << place;
    ASSERT_EQ(place == 0 ? c1 : c0, c_partner) << kind << " pair, place " << place;
    ASSERT_EQ(bits_of(A_theta), bits_of(A_ref)) << kind << " pair, place " << place;
    ASSERT_EQ(bits_of(A_other), bits_of(A_partner)) << kind << " pair, place " << place;
    for (int j = 0; j <= m + 1; ++j) {
      ASSERT_EQ(bits_of(E_theta[j]), bits_of(E_ref[j])) << kind << " pair E[" << j << "]";
      ASSERT_EQ(bits_of(E_other[j]), bits_of(E_partner[j])) << kind << " pair partner E[" << j << "]";
    }
  }
}

}  // namespace

TEST(PatternMoments, TabledFormMatchesPlainBitForBit) {
  std::mt19937 gen(11);
  std::uniform_real_distribution<float> small(-3.0f, 3.0f), large(-60.0f, 60.0f),
      tiny(-1e-6f, 1e-6f);
  std::uniform_int_distribution<int> pick(0, 7);
  int capped_cases = 0;
  for (int q = 1; q <= 10; ++q)
    for (int m = 0; m <= q; ++m)
      for (int rep = 0; rep < 40; ++rep) {
        std::vector<float> theta(m + 1);
        for (auto& t : theta) {
          switch (pick(gen)) {
            case 0: t = 0.0f; break;
            case 1: t = -0.0f; break;
            case 2: t = large(gen); break;
            case 3: t = tiny(gen); break;
            case 4: t = std::round(small(gen) * 4.0f) / 4.0f; break;  // exact sums and zeros
            default: t = small(gen); break;
          }
        }
        // Exponents that cancel to exactly 0 along the way.
        if (m >= 2 && rep % 5 == 0) theta[1] = -theta[0];
        if (rep % 7 == 0) theta[m] = -std::fabs(theta[m]) * 8.0f;
        float A;
        std::vector<float> E(m + 1);
        std::vector<int> pattern(m + 1);
        if (reference::A_EY_EW(theta.data(), A, E.data(), m, pattern.data(), 1 << q)) ++capped_cases;
        expect_same_moments(theta, m, 1 << q, "random");
        if (HasFatalFailure()) return;
      }
  EXPECT_GT(capped_cases, 100);  // the cap binds in a good share of the cases
}

TEST(PatternMoments, TabledFormMatchesPlainOnExtremeValues) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float big = std::numeric_limits<float>::max();
  const float sub = std::numeric_limits<float>::denorm_min();
  struct Case {
    const char* kind;
    std::vector<float> theta;  // m = size - 1
    int q;
  };
  const std::vector<Case> cases = {
      {"infinite main effect", {inf, 0.5f, 0.0f}, 2},
      {"minus infinite main effect", {0.5f, -inf, 0.2f}, 3},
      {"infinite association", {0.5f, 0.5f, inf}, 2},
      {"NaN", {nan, 0.5f, 0.0f}, 2},
      {"overflow to inf then inf - inf", {big, big, -big}, 2},
      {"overflow to -inf", {-big, -big, 0.0f}, 3},
      {"huge association", {1.0f, 1.0f, 1.0f, big}, 4},
      {"subnormals", {sub, -sub, sub, 0.0f}, 3},
      {"exact cancellation to +0", {0.75f, -0.75f, 0.0f}, 2},
      {"only negative zeros", {-0.0f, -0.0f, -0.0f, -0.0f}, 3},
      {"underflow of every exponential", {-200.0f, -200.0f, -200.0f}, 2},
      {"cap exactly at 50", {50.0f, 0.0f}, 1},
      {"cap just above 50", {std::nextafter(50.0f, 100.0f), 0.0f}, 1},
  };
  for (const Case& c : cases) {
    expect_same_moments(c.theta, static_cast<int>(c.theta.size()) - 1, 1 << c.q, c.kind);
    if (HasFatalFailure()) return;
  }
  // Fewer pattern numbers than distinct patterns, and none at all (A = 0, E = 0/0).
  expect_same_moments({0.3f, -0.2f, 0.1f, 0.05f}, 3, 5, "N2 below 2^m");
  expect_same_moments({0.3f, 0.1f}, 1, 0, "N2 = 0");
}
