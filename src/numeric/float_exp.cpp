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

// Cloned for processors with wider vectors; the operations per lane are the same.
__attribute__((target_clones("avx2", "default")))
void exp_to_float(const float* x, float* out, int n) {
  Masks4 unsure = {0, 0, 0, 0};
  const int whole = n / 4 * 4;
  for (int i = 0; i < whole; i += 4) {
    Floats4 xf, result;
    std::memcpy(&xf, x + i, sizeof xf);
    unsure |= four(xf, result);
    std::memcpy(out + i, &result, sizeof result);
  }
  if (whole < n) {
    Floats4 xf = {0.0f, 0.0f, 0.0f, 0.0f}, result;
    for (int i = whole; i < n; ++i) xf[i - whole] = x[i];
    unsure |= four(xf, result);
    for (int i = whole; i < n; ++i) out[i] = result[i - whole];
  }
  if ((unsure[0] | unsure[1] | unsure[2] | unsure[3]) == 0) return;
  // Some lane of some block was unsure: find which, again, block by block (rare).
  for (int i = 0; i < n; i += 4) {
    Floats4 xf = {0.0f, 0.0f, 0.0f, 0.0f}, result;
    const int len = n - i < 4 ? n - i : 4;
    for (int j = 0; j < len; ++j) xf[j] = x[i + j];
    const Masks4 m = four(xf, result);
    for (int j = 0; j < len; ++j)
      if (m[j]) out[i + j] = static_cast<float>(std::exp(static_cast<double>(xf[j])));
  }
}
