// The normaliser and expected sufficient statistics of the node model, by enumerating every
// outcome pattern: the inner loop of the whole program (2^q exponentials per call).
#include "model/pattern_moments.h"

#include <cmath>

bool A_EY_EW(const float* theta, float& A, float* E, int m, int* pattern, int N2) {
  // Exponents are capped from above so that exp never overflows a float; the caller is told
  // when the cap bound, since A is then smaller than the true normaliser.
  constexpr float kExponentCap = 50.0f;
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
