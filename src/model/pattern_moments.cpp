// The normaliser and expected sufficient statistics of the node model, by enumerating every
// outcome pattern: the inner loop of the whole program (2^q exponentials per call).
#include "model/pattern_moments.h"

#include <array>
#include <bit>
#include <cmath>

#include "numeric/float_exp.h"

namespace {

// Exponents are capped from above so that exp never overflows a float; the caller is told
// when the cap bound, since A is then smaller than the true normaliser.
constexpr float kExponentCap = 50.0f;

// The sums of the tabled form: A, E[0..m-1] and the pair-count sum over all N2 pattern numbers
// in order, which come in runs of `distinct` with the same low bits (one run per setting of the
// bits above m). Each accumulator keeps its own order of additions; a fixed M lets them live in
// registers instead of a memory round trip per pattern.
// M = -1: any m up to 30.
template <int M>
void add_runs_fixed(int m, const float* g_of, const float* pg_of, int distinct, int N2, float& A,
                    float* E) {
  float sum_E[M > 0 ? M : 32] = {};
  const int width = M >= 0 ? M : m;
  float sum_A = 0.0f, sum_pairs = 0.0f;
  for (int base = 0; base < N2; base += distinct) {
    const int run = N2 - base < distinct ? N2 - base : distinct;
    for (int p = 0; p < run; ++p) {
      const float g = g_of[p];
      sum_A = sum_A + g;
      sum_pairs = sum_pairs + pg_of[p];
      for (int j = 0; j < width; ++j) sum_E[j] = sum_E[j] + static_cast<float>((p >> j) & 1) * g;
    }
  }
  A = sum_A;
  for (int j = 0; j < width; ++j) E[j] = sum_E[j] / A;
  E[width] = sum_pairs / A;
}

// The same sums for a fixed M of up to 6 bits, unrolled over the 2^M patterns of a run. A term
// that is 0 * g (a clear bit, or fewer than two ones) adds +0 to a sum that is +0 or above
// (every g is; NaN takes the plain form), which changes nothing: only the terms 1 * g = g and
// pairs * g are added, each sum still in pattern order.
template <int M>
void add_full_runs(const float* g_of, const float* pg_of, int N2, float& A, float* E) {
  constexpr int D = 1 << M;
  float sum_E[M] = {};
  float sum_A = 0.0f, sum_pairs = 0.0f;
  for (int base = 0; base < N2; base += D) {
#pragma GCC unroll 64
    for (int p = 0; p < D; ++p) {
      const float g = g_of[p];
      sum_A = sum_A + g;
      if (std::popcount(static_cast<unsigned>(p)) >= 2) sum_pairs = sum_pairs + pg_of[p];
#pragma GCC unroll 8
      for (int j = 0; j < M; ++j)
        if ((p >> j) & 1) sum_E[j] = sum_E[j] + g;
    }
  }
  A = sum_A;
  for (int j = 0; j < M; ++j) E[j] = sum_E[j] / A;
  E[M] = sum_pairs / A;
}

// Two sets of the sums of add_full_runs in one loop: independent chains of additions that the
// processor runs side by side, each in its own order.
constexpr int kMaxPairedSums = 6;
template <int M>
void add_full_runs_pair(const float* g0, const float* pg0, float& A0, float* E0, const float* g1,
                        const float* pg1, float& A1, float* E1, int N2) {
  constexpr int D = 1 << M;
  float sum_E0[M] = {}, sum_E1[M] = {};
  float sum_A0 = 0.0f, sum_pairs0 = 0.0f, sum_A1 = 0.0f, sum_pairs1 = 0.0f;
  for (int base = 0; base < N2; base += D) {
#pragma GCC unroll 64
    for (int p = 0; p < D; ++p) {
      sum_A0 = sum_A0 + g0[p];
      sum_A1 = sum_A1 + g1[p];
      if (std::popcount(static_cast<unsigned>(p)) >= 2) {
        sum_pairs0 = sum_pairs0 + pg0[p];
        sum_pairs1 = sum_pairs1 + pg1[p];
      }
#pragma GCC unroll 8
      for (int j = 0; j < M; ++j)
        if ((p >> j) & 1) {
          sum_E0[j] = sum_E0[j] + g0[p];
          sum_E1[j] = sum_E1[j] + g1[p];
        }
    }
  }
  A0 = sum_A0;
  A1 = sum_A1;
  for (int j = 0; j < M; ++j) {
    E0[j] = sum_E0[j] / A0;
    E1[j] = sum_E1[j] / A1;
  }
  E0[M] = sum_pairs0 / A0;
  E1[M] = sum_pairs1 / A1;
}

void add_full_runs_pair(int m, const float* g0, const float* pg0, float& A0, float* E0,
                        const float* g1, const float* pg1, float& A1, float* E1, int N2) {
  switch (m) {
    case 1: return add_full_runs_pair<1>(g0, pg0, A0, E0, g1, pg1, A1, E1, N2);
    case 2: return add_full_runs_pair<2>(g0, pg0, A0, E0, g1, pg1, A1, E1, N2);
    case 3: return add_full_runs_pair<3>(g0, pg0, A0, E0, g1, pg1, A1, E1, N2);
    case 4: return add_full_runs_pair<4>(g0, pg0, A0, E0, g1, pg1, A1, E1, N2);
    case 5: return add_full_runs_pair<5>(g0, pg0, A0, E0, g1, pg1, A1, E1, N2);
    default: return add_full_runs_pair<6>(g0, pg0, A0, E0, g1, pg1, A1, E1, N2);
  }
}

void add_runs(int m, const float* g_of, const float* pg_of, int distinct, int N2, float& A,
              float* E) {
  // Every run is whole: distinct = 2^m divides N2 = 2^q.
  if (distinct == (1 << m)) {
    switch (m) {
      case 1: return add_full_runs<1>(g_of, pg_of, N2, A, E);
      case 2: return add_full_runs<2>(g_of, pg_of, N2, A, E);
      case 3: return add_full_runs<3>(g_of, pg_of, N2, A, E);
      case 4: return add_full_runs<4>(g_of, pg_of, N2, A, E);
      case 5: return add_full_runs<5>(g_of, pg_of, N2, A, E);
      case 6: return add_full_runs<6>(g_of, pg_of, N2, A, E);
      default: break;
    }
  }
  switch (m) {
    case 0: return add_runs_fixed<0>(m, g_of, pg_of, distinct, N2, A, E);
    case 1: return add_runs_fixed<1>(m, g_of, pg_of, distinct, N2, A, E);
    case 2: return add_runs_fixed<2>(m, g_of, pg_of, distinct, N2, A, E);
    case 3: return add_runs_fixed<3>(m, g_of, pg_of, distinct, N2, A, E);
    case 4: return add_runs_fixed<4>(m, g_of, pg_of, distinct, N2, A, E);
    case 5: return add_runs_fixed<5>(m, g_of, pg_of, distinct, N2, A, E);
    case 6: return add_runs_fixed<6>(m, g_of, pg_of, distinct, N2, A, E);
    case 7: return add_runs_fixed<7>(m, g_of, pg_of, distinct, N2, A, E);
    case 8: return add_runs_fixed<8>(m, g_of, pg_of, distinct, N2, A, E);
    case 9: return add_runs_fixed<9>(m, g_of, pg_of, distinct, N2, A, E);
    case 10: return add_runs_fixed<10>(m, g_of, pg_of, distinct, N2, A, E);
    case 11: return add_runs_fixed<11>(m, g_of, pg_of, distinct, N2, A, E);
    case 12: return add_runs_fixed<12>(m, g_of, pg_of, distinct, N2, A, E);
    default: return add_runs_fixed<-1>(m, g_of, pg_of, distinct, N2, A, E);
  }
}

}  // namespace

bool A_EY_EW(const float* theta, float& A, float* E, int m, int* pattern, int N2) {
  bool capped = false;
  A = 0.0f;
  for (int j = 0; j <= m; ++j) E[j] = 0.0f;
  // Every pattern number is visited whatever m is: each pattern of the m fitted outcomes is
  // counted 2^(q-m) times in A, while the ratios E are unaffected.
  for (int p = 0; p < N2; ++p) {
    float exponent = 0.0f;
    int ones = 0;
    for (int j = 0; j < m; ++j) {
      const int bit = (p >> j) & 1;
      pattern[j] = bit;
      exponent = exponent + static_cast<float>(bit) * theta[j];
      ones += bit;
    }
    const int pairs = ones * (ones - 1) / 2;
    pattern[m] = pairs;
    exponent = exponent + static_cast<float>(pairs) * theta[m];
    if (exponent > kExponentCap) {
      exponent = kExponentCap;
      capped = true;
    }
    const float g = static_cast<float>(std::exp(static_cast<double>(exponent)));
    A = A + g;
    for (int j = 0; j <= m; ++j) E[j] = E[j] + static_cast<float>(pattern[j]) * g;
  }
  for (int j = 0; j <= m; ++j) E[j] = E[j] / A;
  return capped;
}

// Why the tabled form gives the same bits as the plain one, for finite theta and no NaN g:
// - A zero bit adds 0*theta_j = +-0 to the running exponent. The running exponent starts at +0
//   and is never -0 (a sum of nonzero terms that cancels is +0), and x + (+-0) = x for x != 0,
//   +0 + (+-0) = +0; so the exponent after the low bits of p is the exponent of p with its
//   highest set bit h cleared, plus theta_h: one addition per table entry.
// - A pattern's exponential depends on its low m bits only, so it is computed once per
//   distinct pattern; A and E then add the very products of the plain form (bit * g and
//   pairs * g) for every pattern number, each accumulator in the original order.
// Infinite theta (0*inf = NaN) or a NaN exponent (inf - inf) break the first point, so those
// inputs take the plain form.
namespace {

// Whether the tabled form applies: finite theta and a table.
bool tabled(const float* theta, int m, int N2, const float* table) {
  for (int j = 0; j <= m; ++j)
    if (!std::isfinite(theta[j])) return false;
  return N2 > 0 && m <= 30 && table != nullptr;
}

int distinct_patterns(int m, int N2) {
  const int full = 1 << m;
  return N2 < full ? N2 : full;
}

// One pattern's exponent from its running exponent: the pair term and the cap, as the plain
// form takes them; capped_any records a cap.
[[gnu::always_inline]] inline float capped_exponent(float running, float pairs, float assoc,
                                                    int& capped_any) {
  const float exponent = running + pairs * assoc;
  const int over = exponent > kExponentCap;
  capped_any |= over;
  return over ? kExponentCap : exponent;
}

// g = the exponentials of `count` exponents and g times the patterns' pair counts (`pairs` may
// be pg_of itself); false when some g is NaN.
[[gnu::always_inline]] inline bool fill_exponentials(const float* exponents, float* g_of,
                                                     float* pg_of, const float* pairs, int count) {
  exp_to_float(exponents, g_of, count);
  int invalid = 0;
  for (int p = 0; p < count; ++p) {
    const float g = g_of[p];
    invalid |= g != g;
    pg_of[p] = pairs[p] * g;
  }
  return invalid == 0;
}

// The table's three regions of `distinct` floats: running exponents (then exponents), g, and g
// times the pair count. Fills them; false when some g is NaN (the plain form is needed then).
bool fill_table(const float* theta, int m, int distinct, float* table, bool& capped) {
  float* exponents = table;
  float* g_of = table + distinct;
  float* pg_of = table + 2 * distinct;

  // The running exponents level by level: the patterns 2^j .. 2^(j+1) - 1 are those below
  // 2^j with bit j added, each by the one addition above. The numbers of ones alongside, in
  // pg_of until the exponentials are known.
  exponents[0] = 0.0f;
  pg_of[0] = 0.0f;
  for (int j = 0, width = 1; width < distinct; ++j, width *= 2) {
    const float t = theta[j];
    const int upper = distinct - width < width ? distinct - width : width;
    for (int p = 0; p < upper; ++p) {
      exponents[width + p] = exponents[p] + t;
      pg_of[width + p] = pg_of[p] + 1.0f;
    }
  }
  const float assoc = theta[m];
  int capped_any = 0;
  for (int p = 0; p < distinct; ++p) {
    // Whole numbers far below 2^24: ones (ones - 1) / 2 comes out exact.
    const float ones = pg_of[p];
    const float pairs = ones * (ones - 1.0f) * 0.5f;
    pg_of[p] = pairs;
    exponents[p] = capped_exponent(exponents[p], pairs, assoc, capped_any);
  }
  // Pattern 0 has the exponent +0 (theta is finite here), whose exponential comes out exactly 1.
  const bool valid = fill_exponentials(exponents, g_of, pg_of, pg_of, distinct);
  capped = capped_any != 0;
  return valid;
}

// fill_table for 2^M patterns, M up to 6, unrolled: the running exponents stay in registers
// (each still the one addition of its pattern), the pair counts are constants.
template <int M>
bool fill_table_fixed(const float* theta, float* table, bool& capped) {
  constexpr int D = 1 << M;
  constexpr auto pair_counts = [] {
    std::array<float, D> c{};
    for (int p = 0; p < D; ++p) {
      const int ones = std::popcount(static_cast<unsigned>(p));
      c[static_cast<std::size_t>(p)] = static_cast<float>(ones * (ones - 1) / 2);
    }
    return c;
  }();
  float* exponents = table;
  float* g_of = table + D;
  float* pg_of = table + 2 * D;
  float e[D];
  e[0] = 0.0f;
#pragma GCC unroll 8
  for (int j = 0; j < M; ++j) {
    const float t = theta[j];
#pragma GCC unroll 32
    for (int p = 0; p < (1 << j); ++p) e[(1 << j) + p] = e[p] + t;
  }
  const float assoc = theta[M];
  int capped_any = 0;
#pragma GCC unroll 64
  for (int p = 0; p < D; ++p)
    exponents[p] = capped_exponent(e[p], pair_counts[static_cast<std::size_t>(p)], assoc, capped_any);
  const bool valid = fill_exponentials(exponents, g_of, pg_of, pair_counts.data(), D);
  capped = capped_any != 0;
  return valid;
}

bool fill_any_table(const float* theta, int m, int distinct, float* table, bool& capped) {
  if (distinct == (1 << m)) {
    switch (m) {
      case 1: return fill_table_fixed<1>(theta, table, capped);
      case 2: return fill_table_fixed<2>(theta, table, capped);
      case 3: return fill_table_fixed<3>(theta, table, capped);
      case 4: return fill_table_fixed<4>(theta, table, capped);
      case 5: return fill_table_fixed<5>(theta, table, capped);
      case 6: return fill_table_fixed<6>(theta, table, capped);
      default: break;
    }
  }
  return fill_table(theta, m, distinct, table, capped);
}

}  // namespace

bool A_EY_EW(const float* theta, float& A, float* E, int m, int* pattern, int N2, float* table) {
  if (!tabled(theta, m, N2, table)) return A_EY_EW(theta, A, E, m, pattern, N2);
  const int distinct = distinct_patterns(m, N2);
  bool capped = false;
  if (!fill_any_table(theta, m, distinct, table, capped)) return A_EY_EW(theta, A, E, m, pattern, N2);
  add_runs(m, table + distinct, table + 2 * distinct, distinct, N2, A, E);
  return capped;
}

void A_EY_EW_pair(const float* theta0, float& A0, float* E0, float* table0, bool& capped0,
                  const float* theta1, float& A1, float* E1, float* table1, bool& capped1, int m,
                  int* pattern, int N2) {
  const int distinct = distinct_patterns(m, N2);
  const bool use0 = tabled(theta0, m, N2, table0) && fill_any_table(theta0, m, distinct, table0, capped0);
  const bool use1 = tabled(theta1, m, N2, table1) && fill_any_table(theta1, m, distinct, table1, capped1);
  if (use0 && use1 && distinct == (1 << m) && m >= 1 && m <= kMaxPairedSums) {
    add_full_runs_pair(m, table0 + distinct, table0 + 2 * distinct, A0, E0, table1 + distinct,
                       table1 + 2 * distinct, A1, E1, N2);
    return;
  }
  if (use0)
    add_runs(m, table0 + distinct, table0 + 2 * distinct, distinct, N2, A0, E0);
  else
    capped0 = A_EY_EW(theta0, A0, E0, m, pattern, N2);
  if (use1)
    add_runs(m, table1 + distinct, table1 + 2 * distinct, distinct, N2, A1, E1);
  else
    capped1 = A_EY_EW(theta1, A1, E1, m, pattern, N2);
}
