// The block exponential against float(std::exp(double(x))): a sample spread over every float
// bit pattern, the edges of the fast range and special values, every block length, and the
// arguments whose approximation lands near halfway between two floats (the library's path).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "numeric/float_exp.h"

namespace {

float reference(float x) { return static_cast<float>(std::exp(static_cast<double>(x))); }

// Same bits, or both NaN.
bool same(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) || (a != a && b != b);
}

// Where the rounding of the approximation is too close to call.
bool near_halfway(float x) {
  const std::uint64_t tail = std::bit_cast<std::uint64_t>(exp_approx(x)) & ((1u << 29) - 1);
  const std::uint64_t d = tail > (1u << 28) ? tail - (1u << 28) : (1u << 28) - tail;
  return d <= 4096;
}

void expect_all_same(const std::vector<float>& xs) {
  std::vector<float> out(xs.size(), -1.0f);
  exp_to_float(xs.data(), out.data(), static_cast<int>(xs.size()));
  for (std::size_t i = 0; i < xs.size(); ++i)
    ASSERT_TRUE(same(out[i], reference(xs[i])))
        << "x = " << std::hexfloat << xs[i] << ": " << out[i] << " against " << reference(xs[i]);
}

}  // namespace

TEST(FloatExp, SameBitsAsTheLibraryOverASampleOfEveryFloat) {
  // A stride prime to every power of two visits all signs, exponents and low fraction bits.
  std::vector<float> xs;
  for (std::uint64_t b = 0; b < (std::uint64_t{1} << 32); b += 1021)
    xs.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(b)));
  expect_all_same(xs);
}

TEST(FloatExp, EdgesAndSpecialValues) {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> xs = {0.0f, -0.0f, inf, -inf, std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(),
                           std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(),
                           50.0f, 1.0f, -1.0f, 0.5f, 1e-8f, -1e-8f};
  // Around the ends of the fast range and of the float results: normal, subnormal and zero
  // results, the largest finite one and overflow.
  for (float edge : {-87.0f, 88.0f, -87.33655f, -103.97208f, 88.72284f}) {
    float x = edge;
    for (int i = 0; i < 40; ++i) x = std::nextafter(x, -inf);
    for (int i = 0; i < 80; ++i, x = std::nextafter(x, inf)) xs.push_back(x);
  }
  expect_all_same(xs);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(xs[0]), 0u);
  float one = 0.0f, zero = 0.0f;
  exp_to_float(&zero, &one, 1);
  EXPECT_EQ(one, 1.0f);  // the exponent of pattern 0 relies on this
}

TEST(FloatExp, EveryBlockLengthAndThePathNearHalfway) {
  // Arguments whose approximation cannot decide the rounding, found by walking the floats up
  // from 0.5: they take the library's exponential, inside blocks of every length.
  std::vector<float> unsure;
  for (float x = 0.5f; unsure.size() < 24; x = std::nextafter(x, 1.0f))
    if (near_halfway(x)) unsure.push_back(x);
  for (int n = 0; n <= 13; ++n) {
    std::vector<float> xs;
    for (int i = 0; i < n; ++i)
      xs.push_back(i % 3 == 1 ? unsure[static_cast<std::size_t>(n + i) % unsure.size()]
                              : -3.0f + 0.37f * static_cast<float>(i));
    expect_all_same(xs);
    // Nothing is written past the end.
    std::vector<float> out(static_cast<std::size_t>(n) + 4, 7.0f);
    exp_to_float(xs.data(), out.data(), n);
    for (int i = n; i < n + 4; ++i) EXPECT_EQ(out[static_cast<std::size_t>(i)], 7.0f);
  }
}

TEST(FloatExp, ApproximationIsCloseEnoughForTheRoundingTest) {
  // The rounding test assumes a relative error far below 2^-41; the series gives about 2^-50.
  double worst = 0;
  for (double x = kFastExpLow; x <= kFastExpHigh; x += 0.0137) {
    const double e = std::exp(x);
    worst = std::fmax(worst, std::fabs(exp_approx(x) - e) / e);
  }
  EXPECT_LT(worst, std::ldexp(1.0, -47));
}
