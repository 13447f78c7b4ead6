// A float's exponential taken in double and rounded to float, as float(exp(double(x))), but for
// a block of arguments at once and mostly without calling the library.
//
// Why the bits are the library's: both the library's double result and the approximation here
// lie within a few units in the last place (of a double) of the true value. A double rounds to
// float by its low 29 fraction bits; unless those sit within kUnsure units of the halfway point
// 2^28 between two floats, every double that close to the approximation (the library's result
// among them) rounds to the same float, also across a power of two. Arguments whose
// approximation is that close to halfway (about 4 in a million) take the library's exp.
#include "numeric/float_exp.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

namespace {

// ln 2 in two parts: the high part has 32 significant bits, so k * kLn2High is exact for every
// k the fast range produces (|k| < 2^8).
constexpr double kLn2High = 0x1.62e42fee00000p-1;
constexpr double kLn2Low = 0x1.a39ef35793c76p-33;
constexpr double kInvLn2 = 0x1.71547652b82fep+0;
// Adding 1.5 * 2^52 rounds to an integer and leaves it in the low fraction bits.
constexpr double kShift = 0x1.8p52;

// The approximation is within 2^-48 of the true value relatively, 32 units of a double at most;
// the library's within one. kUnsure leaves a wide margin over both.
constexpr std::uint64_t kUnsure = 4096;
constexpr std::uint64_t kHalfway = std::uint64_t{1} << 28;
constexpr std::uint64_t kTailMask = (std::uint64_t{1} << 29) - 1;

// Four lanes, as the compiler's vector extension: each lane does the scalar operations.
typedef double Doubles4 __attribute__((vector_size(32)));
typedef std::uint64_t Bits4 __attribute__((vector_size(32)));
typedef std::int64_t Masks4 __attribute__((vector_size(32)));
typedef float Floats4 __attribute__((vector_size(16)));

// exp(x) ~ 2^k exp(r), x = k ln 2 + r, |r| <= ln 2 / 2 (plus rounding); for a double or for
// four lanes.
template <class Real, class Bits>
[[gnu::always_inline]] inline Real approximate(Real x) {
  const Real t = x * kInvLn2 + kShift;
  const Real kd = t - kShift;
  const Real r = (x - kd * kLn2High) - kd * kLn2Low;
  // Taylor series of exp(r) to degree 12: the remainder is below 2^-51 of exp(r) for
  // |r| <= 0.35. Evaluated by powers of r (r^2, r^4, r^8) rather than Horner's rule: a shorter
  // chain of dependent operations, for a few more roundings of 2^-53.
  const Real r2 = r * r;
  const Real r4 = r2 * r2;
  const Real r8 = r4 * r4;
  const Real a0 = 1.0 + r;
  const Real a1 = 0.5 + (1.0 / 6.0) * r;
  const Real a2 = (1.0 / 24.0) + (1.0 / 120.0) * r;
  const Real a3 = (1.0 / 720.0) + (1.0 / 5040.0) * r;
  const Real a4 = (1.0 / 40320.0) + (1.0 / 362880.0) * r;
  const Real a5 = (1.0 / 3628800.0) + (1.0 / 39916800.0) * r;
  const double a6 = 1.0 / 479001600.0;
  const Real b0 = a0 + a1 * r2;
  const Real b1 = a2 + a3 * r2;
  const Real b2 = a4 + a5 * r2;
  const Real c0 = b0 + b1 * r4;
  const Real c1 = b2 + a6 * r4;
  const Real p = c0 + c1 * r8;
  // 2^k from k's bits in t (k + 1023 in the exponent field; the wrap-around of the shift
  // removes the rest of t).
  const Bits scale = (std::bit_cast<Bits>(t) + 1023u) << 52;
  return p * std::bit_cast<Real>(scale);
}

}  // namespace

double exp_approx(double x) { return approximate<double, std::uint64_t>(x); }

// Four arguments: their roundings in `result`, lanes to be taken again from the library in
// the returned mask.
[[gnu::always_inline]] inline Masks4 four(Floats4 xf, Floats4& result) {
  const Doubles4 xd = __builtin_convertvector(xf, Doubles4);
  const Doubles4 a = approximate<Doubles4, Bits4>(xd);
  const Bits4 tail = std::bit_cast<Bits4>(a) & kTailMask;
  result = __builtin_convertvector(a, Floats4);
  return (tail - (kHalfway - kUnsure) <= 2 * kUnsure) | (xd < kFastExpLow) | (xd > kFastExpHigh) |
         (xd != xd);
}

// The baseline instruction set's form (processors with AVX2 and FMA take the fused one; no
// clones chosen at load time, which sanitizer runtimes cannot take).
void exp_to_float_portable(const float* x, float* out, int n) {
  for (int i = 0; i < n; i += 4) {
    const int len = n - i < 4 ? n - i : 4;
    Floats4 xf = {0.0f, 0.0f, 0.0f, 0.0f}, result;
    // Whole blocks move as one: element by element, the load after four stores would stall.
    if (len == 4)
      std::memcpy(&xf, x + i, sizeof xf);
    else
      for (int j = 0; j < len; ++j) xf[j] = x[i + j];
    const Masks4 unsure = four(xf, result);
    if ((unsure[0] | unsure[1] | unsure[2] | unsure[3]) != 0) {
      for (int j = 0; j < len; ++j)
        if (unsure[j]) result[j] = static_cast<float>(std::exp(static_cast<double>(xf[j])));
    }
    if (len == 4)
      std::memcpy(out + i, &result, sizeof result);
    else
      for (int j = 0; j < len; ++j) out[i + j] = result[j];
  }
}

// With fused multiply-adds: the same reduction and series with some of their roundings left
// out, which only brings the approximation closer; the same rounding test and margin.
__attribute__((target("avx2,fma"))) void exp_to_float_fused(const float* x, float* out, int n) {
  const __m256d inv_ln2 = _mm256_set1_pd(kInvLn2), shift = _mm256_set1_pd(kShift);
  const __m256d ln2_high = _mm256_set1_pd(kLn2High), ln2_low = _mm256_set1_pd(kLn2Low);
  const __m256d low = _mm256_set1_pd(kFastExpLow), high = _mm256_set1_pd(kFastExpHigh);
  const __m256i tail_mask = _mm256_set1_epi64x(static_cast<long long>(kTailMask));
  const __m256i band_start = _mm256_set1_epi64x(static_cast<long long>(kHalfway - kUnsure));
  const __m256i band_width = _mm256_set1_epi64x(static_cast<long long>(2 * kUnsure));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i bias = _mm256_set1_epi64x(1023);
  for (int i = 0; i < n; i += 4) {
    const int len = n - i < 4 ? n - i : 4;
    alignas(16) float xs[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    __m128 xf;
    if (len == 4) {
      xf = _mm_loadu_ps(x + i);
    } else {
      for (int j = 0; j < len; ++j) xs[j] = x[i + j];
      xf = _mm_load_ps(xs);
    }
    const __m256d xd = _mm256_cvtps_pd(xf);
    const __m256d t = _mm256_fmadd_pd(xd, inv_ln2, shift);
    const __m256d kd = _mm256_sub_pd(t, shift);
    const __m256d r = _mm256_fnmadd_pd(kd, ln2_low, _mm256_fnmadd_pd(kd, ln2_high, xd));
    const __m256d r2 = _mm256_mul_pd(r, r);
    const __m256d r4 = _mm256_mul_pd(r2, r2);
    const __m256d r8 = _mm256_mul_pd(r4, r4);
    const __m256d a0 = _mm256_add_pd(_mm256_set1_pd(1.0), r);
    const __m256d a1 = _mm256_fmadd_pd(_mm256_set1_pd(1.0 / 6.0), r, _mm256_set1_pd(0.5));
    const __m256d a2 = _mm256_fmadd_pd(_mm256_set1_pd(1.0 / 120.0), r, _mm256_set1_pd(1.0 / 24.0));
    const __m256d a3 = _mm256_fmadd_pd(_mm256_set1_pd(1.0 / 5040.0), r, _mm256_set1_pd(1.0 / 720.0));
    const __m256d a4 = _mm256_fmadd_pd(_mm256_set1_pd(1.0 / 362880.0), r, _mm256_set1_pd(1.0 / 40320.0));
    const __m256d a5 = _mm256_fmadd_pd(_mm256_set1_pd(1.0 / 39916800.0), r, _mm256_set1_pd(1.0 / 3628800.0));
    const __m256d b0 = _mm256_fmadd_pd(a1, r2, a0);
    const __m256d b1 = _mm256_fmadd_pd(a3, r2, a2);
    const __m256d b2 = _mm256_fmadd_pd(a5, r2, a4);
    const __m256d c0 = _mm256_fmadd_pd(b1, r4, b0);
    const __m256d c1 = _mm256_fmadd_pd(_mm256_set1_pd(1.0 / 479001600.0), r4, b2);
    const __m256d p = _mm256_fmadd_pd(c1, r8, c0);
    const __m256i scale = _mm256_slli_epi64(_mm256_add_epi64(_mm256_castpd_si256(t), bias), 52);
    const __m256d a = _mm256_mul_pd(p, _mm256_castsi256_pd(scale));
    const __m256i d =
        _mm256_sub_epi64(_mm256_and_si256(_mm256_castpd_si256(a), tail_mask), band_start);
    // Sure: the tail outside the band around halfway, and the argument in range (not NaN).
    const __m256i outside =
        _mm256_or_si256(_mm256_cmpgt_epi64(zero, d), _mm256_cmpgt_epi64(d, band_width));
    const __m256d in_range = _mm256_and_pd(_mm256_cmp_pd(xd, low, _CMP_GE_OQ),
                                           _mm256_cmp_pd(xd, high, _CMP_LE_OQ));
    const int sure = _mm256_movemask_pd(_mm256_and_pd(_mm256_castsi256_pd(outside), in_range));
    const __m128 result = _mm256_cvtpd_ps(a);
    if (sure == 0xF && len == 4) {
      _mm_storeu_ps(out + i, result);
      continue;
    }
    alignas(16) float rs[4];
    _mm_store_ps(rs, result);
    _mm_store_ps(xs, xf);
    for (int j = 0; j < len; ++j)
      out[i + j] = ((sure >> j) & 1) != 0 ? rs[j] : static_cast<float>(std::exp(static_cast<double>(xs[j])));
  }
}

bool exp_fused_available() {
  static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return available;
}

void exp_to_float(const float* x, float* out, int n) {
  if (exp_fused_available())
    exp_to_float_fused(x, out, n);
  else
    exp_to_float_portable(x, out, n);
}
