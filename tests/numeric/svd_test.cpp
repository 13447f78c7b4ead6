// The decomposition: reconstruction and orthonormality on random positive semi-definite
// matrices (singular ones included), the order of w, the zero and 1x1 cases, n = 0, and the
// forms of fixed order against the general one.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/fatal_error.h"
#include "base/output.h"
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

// The decompositions of an order the compiler knows (with U, without U, two side by side)
// against the general one, bit for bit: random semi-definite matrices of every rank, the zero
// matrix, a matrix with a NaN entry, which cannot converge, and matrices that send one of two
// decompositions side by side down another path than the other: a zero column or row, a
// diagonal one (no row reflection to make), a bidiagonal one with a zero on its diagonal
// (a cancellation), values near the ends of the float range, an infinite entry, a nearly
// singular one, general ones with negative singular values to turn round, one that overflows
// on the way, and sparse ones of -1, 0 and 1.
namespace {

// A NaN's sign and payload depend on the order of a multiplication's operands, which the
// compiler may swap: every NaN counts as the same value.
std::uint32_t bits(float x) { return x != x ? 0x7fc00000u : std::bit_cast<std::uint32_t>(x); }

struct General {
  int status;
  std::vector<float> w;
  FMatrix U, V;
  std::string out;
};

General general(const FMatrix& A0, int n) {
  General g{0, std::vector<float>(n + 1), A0, matrix(n + 1, n + 1), ""};
  std::string* previous = capture_output(&g.out);
  g.status = svdcmp(g.U, n, n, g.w.data(), g.V);
  capture_output(previous);
  return g;
}

template <int N>
SmallMatrix<N> small_of(const FMatrix& A) {
  SmallMatrix<N> a{};
  for (int i = 1; i <= N; ++i)
    for (int j = 1; j <= N; ++j) a[i][j] = A[i][j];
  return a;
}

template <int N>
void expect_same_v(const General& g, const SmallColumnMatrix<N>& v, const float* w,
                   const std::string& what) {
  for (int j = 1; j <= N; ++j) {
    ASSERT_EQ(bits(w[j]), bits(g.w[j])) << what << " w[" << j << "]";
    for (int i = 1; i <= N; ++i) ASSERT_EQ(bits(at(v, i, j)), bits(g.V[i][j])) << what << " V";
  }
}

std::vector<FMatrix> hostile_cases(int n, std::mt19937& gen) {
  std::normal_distribution<float> z;
  std::vector<FMatrix> cases;
  const auto add = [&](FMatrix m) { cases.push_back(std::move(m)); };
  const int mid = n / 2 + 1;
  FMatrix m = random_psd(n, n, gen);
  for (int i = 1; i <= n; ++i) m[i][mid] = 0.0f;
  add(m);  // a zero column
  m = random_psd(n, n, gen);
  for (int j = 1; j <= n; ++j) m[mid][j] = 0.0f;
  add(m);  // a zero row
  m = matrix(n + 1, n + 1);
  for (int i = 1; i <= n; ++i) m[i][i] = (i % 2 ? 1.0f : -2.0f) * static_cast<float>(i);
  add(m);  // diagonal, of both signs
  m = matrix(n + 1, n + 1);
  for (int i = 1; i <= n; ++i) {
    m[i][i] = i == mid ? 0.0f : 1.0f + 0.25f * static_cast<float>(i);
    if (i < n) m[i][i + 1] = 0.5f;
  }
  add(m);  // bidiagonal with a zero on the diagonal
  for (float factor : {1e-30f, 1e30f}) {
    m = random_psd(n, n, gen);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) m[i][j] = m[i][j] * factor;
    add(m);  // squares below or above the float range
  }
  m = random_psd(n, n, gen);
  m[1][n] = std::numeric_limits<float>::infinity();
  add(m);
  m = random_psd(n, n > 1 ? n - 1 : 1, gen);
  for (int i = 1; i <= n; ++i) m[i][i] = m[i][i] + 1e-6f * z(gen);
  add(m);  // nearly singular
  for (int rep = 0; rep < 2; ++rep) {
    m = matrix(n + 1, n + 1);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) m[i][j] = z(gen);
    add(m);  // general
  }
  m[n][1] = 3e38f;
  add(m);  // overflow on the way: NaN beside finite values in the sweeps
  // Sparse entries of -1, 0 and 1: exact zeros in the sweeps (a rotation of two zeros).
  std::uniform_int_distribution<int> entry(-4, 4);
  for (int rep = 0; rep < 4; ++rep) {
    m = matrix(n + 1, n + 1);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) {
        const int x = entry(gen);
        m[i][j] = x == -4 ? -1.0f : x == 4 ? 1.0f : 0.0f;
      }
    add(m);
  }
  return cases;
}

template <int N>
void check_fixed_order(std::mt19937& gen) {
  std::vector<FMatrix> cases;
  for (int r = 0; r <= N; ++r) cases.push_back(random_psd(N, r, gen));
  cases.push_back(random_psd(N, N, gen));
  cases.back()[N][1] = std::numeric_limits<float>::quiet_NaN();
  const std::size_t nan_case = cases.size() - 1;
  for (FMatrix& m : hostile_cases(N, gen)) cases.push_back(std::move(m));
  std::vector<General> alone;
  for (const FMatrix& m : cases) alone.push_back(general(m, N));
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const std::string what = "N=" + std::to_string(N) + " case " + std::to_string(c);
    const General g = general(cases[c], N);
    // The NaN matrix: a 1 x 1 one converges at once, larger ones never.
    if (N > 1 && c == nan_case) {
      ASSERT_EQ(g.status, 0) << what;
    }
    {  // with U
      SmallMatrix<N> a = small_of<N>(cases[c]), v;
      float w[N + 1];
      std::string out;
      std::string* previous = capture_output(&out);
      ASSERT_EQ(svdcmp<N>(a, w, v), g.status) << what;
      capture_output(previous);
      EXPECT_EQ(out, g.out) << what;
      for (int i = 1; i <= N; ++i)
        for (int j = 1; j <= N; ++j) {
          ASSERT_EQ(bits(a[i][j]), bits(g.U[i][j])) << what << " U";
          ASSERT_EQ(bits(v[i][j]), bits(g.V[i][j])) << what << " V";
        }
      for (int j = 1; j <= N; ++j) ASSERT_EQ(bits(w[j]), bits(g.w[j])) << what << " w";
    }
    {  // without U
      SmallMatrix<N> a = small_of<N>(cases[c]);
      SmallColumnMatrix<N> v;
      float w[N + 1];
      std::string out;
      std::string* previous = capture_output(&out);
      ASSERT_EQ(svd_values_v<N>(a, w, v), g.status) << what;
      capture_output(previous);
      EXPECT_EQ(out, g.out) << what;
      expect_same_v<N>(g, v, w, what + " values");
    }
    // Side by side with every case, itself included: both come out as alone, and the lines of
    // the two in their order.
    for (std::size_t d = 0; d < cases.size(); ++d) {
      const General h = general(cases[d], N);
      SmallMatrix<N> a0 = small_of<N>(cases[c]), a1 = small_of<N>(cases[d]);
      SmallColumnMatrix<N> v0, v1;
      float w0[N + 1], w1[N + 1];
      int s0 = -1, s1 = -1;
      std::string out;
      std::string* previous = capture_output(&out);
      svd_values_v_pair<N>(a0, w0, v0, s0, a1, w1, v1, s1);
      capture_output(previous);
      const std::string pair = what + " with case " + std::to_string(d);
      ASSERT_EQ(s0, g.status) << pair;
      ASSERT_EQ(s1, h.status) << pair;
      EXPECT_EQ(out, g.out + h.out) << pair;
      expect_same_v<N>(g, v0, w0, pair + " first");
      expect_same_v<N>(h, v1, w1, pair + " second");
    }
    // Four at once: this case with three others in every place, so that lanes drop out of the
    // sweeps in every order (the NaN and hostile cases never converge or converge at once).
    for (std::size_t d = 0; d < cases.size(); ++d) {
      const std::size_t pick[4] = {c, d, (c + 3 * d + 1) % cases.size(), (d + 5) % cases.size()};
      for (int place = 0; place < 4; ++place) {
        std::size_t order[4] = {pick[1], pick[2], pick[3], pick[0]};
        std::swap(order[place], order[3]);
        SmallMatrix<N> a[4];
        SmallColumnMatrix<N> v[4];
        float w[4][N + 1];
        SmallMatrix<N>* ap[4];
        float* wp[4];
        SmallColumnMatrix<N>* vp[4];
        int st[4] = {-1, -1, -1, -1};
        std::string lines;
        for (int q = 0; q < 4; ++q) {
          a[q] = small_of<N>(cases[order[q]]);
          ap[q] = &a[q];
          wp[q] = w[q];
          vp[q] = &v[q];
        }
        std::string out;
        std::string* previous = capture_output(&out);
        svd_values_v_four<N>(ap, wp, vp, st);
        capture_output(previous);
        const std::string four = what + " in four, place " + std::to_string(place) + " with " +
                                 std::to_string(d);
        for (int q = 0; q < 4; ++q) {
          const General& h = alone[order[q]];
          lines += h.out;
          ASSERT_EQ(st[q], h.status) << four << " lane " << q;
          expect_same_v<N>(h, v[q], w[q], four + " lane " + std::to_string(q));
        }
        EXPECT_EQ(out, lines) << four;
      }
    }
  }
}

}  // namespace

TEST(Svd, FixedOrderMatchesGeneralBitForBit) {
  std::mt19937 gen(17);
  for (int rep = 0; rep < 4; ++rep) {
    check_fixed_order<1>(gen);
    check_fixed_order<2>(gen);
    check_fixed_order<3>(gen);
    check_fixed_order<4>(gen);
    check_fixed_order<5>(gen);
    check_fixed_order<6>(gen);
    check_fixed_order<7>(gen);
    check_fixed_order<8>(gen);
    check_fixed_order<9>(gen);
    if (HasFatalFailure()) return;
  }
}
