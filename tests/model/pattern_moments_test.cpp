// The pattern moments: the worked values, the repeated visits when outcomes are dropped, the
// exponent cap and its report, and agreement with a direct double-precision sum.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "model/pattern_moments.h"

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
      double dA = 0;
      std::vector<double> dE(m + 1, 0.0);
      for (int p = 0; p < (1 << m); ++p) {
        int s = 0;
        double x = 0;
        for (int j = 0; j < m; ++j)
          if (p >> j & 1) x += theta[j], ++s;
        x += s * (s - 1) / 2 * double(theta[m]);
        const double g = std::exp(x);
        dA += g;
        for (int j = 0; j < m; ++j)
          if (p >> j & 1) dE[j] += g;
        dE[m] += s * (s - 1) / 2 * g;
      }
      dA *= 1 << (q - m);  // every pattern of the m bits is visited 2^(q-m) times
      EXPECT_NEAR(A / dA, 1.0, 1e-5) << "m=" << m << " q=" << q;
      for (int j = 0; j <= m; ++j) EXPECT_NEAR(E[j], dE[j] / (dA / (1 << (q - m))), 1e-5 * (1 + dE[j]));
    }
}
