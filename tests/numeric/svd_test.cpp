// The decomposition: reconstruction and orthonormality on random positive semi-definite
// matrices (singular ones included), the order of w, the zero and 1x1 cases, and n = 0.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "numeric/fatal_error.h"
#include "numeric/svd.h"

namespace {

// One-based n x n matrix B B^T with B of n x r: rank r, symmetric, positive semi-definite.
FMatrix random_psd(int n, int r, std::mt19937& gen) {
  std::normal_distribution<float> z;
  FMatrix B = matrix(n + 1, r + 1), M = matrix(n + 1, n + 1);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= r; ++j) B[i][j] = z(gen);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      double s = 0;
      for (int k = 1; k <= r; ++k) s += double(B[i][k]) * B[j][k];
      M[i][j] = static_cast<float>(s);
    }
  return M;
}

}  // namespace

TEST(Svd, ReconstructsRandomSemiDefiniteMatrices) {
  std::mt19937 gen(11);
  for (int n = 1; n <= 9; ++n)
    for (int r : {n, n > 1 ? n - 1 : 0, n > 2 ? 1 : 0}) {
      const FMatrix A0 = random_psd(n, r, gen);
      FMatrix U = A0, V = matrix(n + 1, n + 1);
      std::vector<float> w(n + 1);
      ASSERT_EQ(svdcmp(U, n, n, w.data(), V), 1) << "n=" << n << " r=" << r;
      double scale = 0;
      for (int i = 1; i <= n; ++i) scale = std::fmax(scale, w[i]);
      const double tol = 2e-6 * n * (1 + scale);
      int small = 0;
      for (int k = 1; k <= n; ++k) {
        EXPECT_GE(w[k], 0.0f);
        if (w[k] <= tol) ++small;
      }
      EXPECT_GE(small, n - r) << "singular matrix: its zero singular values";
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) {
          double rec = 0, vtv = 0;
          for (int k = 1; k <= n; ++k) {
            rec += double(U[i][k]) * w[k] * V[j][k];
            vtv += double(V[k][i]) * V[k][j];
          }
          EXPECT_NEAR(rec, A0[i][j], tol) << "n=" << n << " r=" << r;
          EXPECT_NEAR(vtv, i == j ? 1.0 : 0.0, 2e-6 * n);
        }
      // For a semi-definite matrix U and V agree on every clearly positive singular value.
      for (int k = 1; k <= n; ++k) {
        if (w[k] <= 1e-3 * (1 + scale)) continue;
        for (int i = 1; i <= n; ++i) EXPECT_NEAR(U[i][k], V[i][k], 1e-3);
      }
    }
}

TEST(Svd, OrderFollowsTheMatrix) {
  for (const auto& d : {std::pair{3.0f, 1.0f}, std::pair{1.0f, 3.0f}}) {
    FMatrix A = matrix(3, 3), V = matrix(3, 3);
    A[1][1] = d.first;
    A[2][2] = d.second;
    float w[3];
    ASSERT_EQ(svdcmp(A, 2, 2, w, V), 1);
    EXPECT_FLOAT_EQ(w[1], d.first);
    EXPECT_FLOAT_EQ(w[2], d.second);
  }
}

TEST(Svd, ZeroAndOneByOne) {
  for (int n = 1; n <= 5; ++n) {
    FMatrix A = matrix(n + 1, n + 1), V = matrix(n + 1, n + 1);
    std::vector<float> w(n + 1, -1.0f);
    ASSERT_EQ(svdcmp(A, n, n, w.data(), V), 1);
    for (int k = 1; k <= n; ++k) EXPECT_EQ(w[k], 0.0f);
  }
  for (float a : {2.5f, -4.0f}) {
    FMatrix A = matrix(2, 2), V = matrix(2, 2);
    A[1][1] = a;
    float w[2];
    ASSERT_EQ(svdcmp(A, 1, 1, w, V), 1);
    EXPECT_EQ(w[1], std::fabs(a));
    EXPECT_EQ(std::fabs(A[1][1]), 1.0f);
    EXPECT_EQ(std::fabs(V[1][1]), 1.0f);
    EXPECT_EQ(A[1][1] * w[1] * V[1][1], a);
  }
}

TEST(Svd, OrderZeroIsFatal) {
  FMatrix A = matrix(1, 1), V = matrix(1, 1);
  float w[1];
  try {
    svdcmp(A, 0, 0, w, V);
    FAIL();
  } catch (const FatalError& e) {
    EXPECT_EQ(e.status, 1);
    EXPECT_NE(e.message.find("n must be positive\n"), std::string::npos);
  }
}
