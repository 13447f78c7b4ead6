// The straightforward forms of the pattern moments, the block addition to a count record and
// the node fit, as they were before the hot path was tuned: the oracles that the tuned routines
// must match bit for bit (every float they return or write) on random inputs.
#pragma once

#include <cmath>
#include <limits>

#include "model/count_record.h"
#include "model/node_fit.h"
#include "numeric/arrays.h"
#include "base/fatal_error.h"
#include "numeric/svd.h"

namespace reference {

inline bool A_EY_EW(const float* theta, float& A, float* E, int m, int* pattern, int N2) {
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

// The record of positions start..end-1 into counts (all cov_len slots overwritten).
inline void build_record(const IMatrix& rows, int q, int start, int end, Count* counts) {
  const int len = cov_len(q);
  const int P = q * (q + 3) / 2;
  for (int c = 0; c < len; ++c) counts[c] = 0;
  for (int i = start; i < end; ++i) {
    for (int t = 0; t < q; ++t) counts[t] += rows[t][i];
    int c = q;
    for (int j = 0; j < q; ++j)
      for (int k = j; k < q; ++k) counts[c++] += static_cast<Count>(rows[j][i]) * rows[k][i];
  }
  // The pair total comes from the triangle, never from the pair_count row, so that records
  // built by any route stay additive slot by slot.
  Count triangle = 0, singles = 0;
  for (int c = q; c < P; ++c) triangle += counts[c];
  for (int t = 0; t < q; ++t) singles += counts[t];
  counts[P] = triangle - singles;
  for (int t = 0; t <= q; ++t)
    for (int i = start; i < end; ++i)
      counts[P + 1 + t] += static_cast<Count>(rows[q][i]) * rows[t][i];
}


inline void moveToLeft(Count* acc, const IMatrix& rows, int q, int start, int end) {
  const int len = cov_len(q);
  Record block = rvector(len);
  reference::build_record(rows, q, start, end, block.data());
  for (int c = 0; c < len; ++c) acc[c] += block[c];
}

// Position of the triangle slot (j, k), j <= k, in a record of q outcomes.
inline int triangle_slot(int q, int j, int k) {
  if (j > k) {
    const int t = j;
    j = k;
    k = t;
  }
  return q + j * q - j * (j - 1) / 2 + (k - j);
}

// l(theta) = -log A + sum theta_i * means[i]: the logarithm rounded first, then the products
// added in index order, all in single precision.
inline float log_likelihood(const float* theta, const float* means, int k, float A) {
  float value = static_cast<float>(-std::log(static_cast<double>(A)));
  for (int i = 0; i < k; ++i) value = value + theta[i] * means[i];
  return value;
}

inline float squared_norm(const float* v, int k) {
  float sum = 0.0f;
  for (int i = 0; i < k; ++i) sum = sum + v[i] * v[i];
  return sum;
}

// An outcome constant at 1 in the node adds the same pairs to every case's pair count, pairs
// the model of the kept outcomes cannot produce. The kept outcomes K are fitted with their own
// pair count pc_K = pc - c1*s_K - C (c1 outcomes at 1, C = c1(c1-1)/2, s_K the case's ones
// among K), whose sums follow exactly from the record. Rewrites the pair-count row and column
// of the covariance matrix for the kept outcomes and the mean pair count.
inline void use_kept_pair_count(const Count* counts, long n, int q, const int* kept, int m,
                                int c1, FMatrix& M, float* means) {
  const int P = q * (q + 3) / 2;
  const Count c1c = c1;
  const Count C = c1c * (c1c - 1) / 2;
  const Count nn = n;
  const Count PT = counts[P];
  Count sum_S = 0, sum_pcy = 0, sum_SS = 0;
  for (int a = 0; a < m; ++a) {
    const int t = kept[a];
    sum_S += counts[t];
    sum_pcy += counts[P + 1 + t];
    for (int b = 0; b < m; ++b) sum_SS += counts[triangle_slot(q, t, kept[b])];
  }
  const Count PT_K = PT - c1c * sum_S - nn * C;
  const Count pc2_K = counts[P + q + 1] - 2 * c1c * sum_pcy - 2 * C * PT + c1c * c1c * sum_SS +
                      2 * c1c * C * sum_S + nn * C * C;
  for (int a = 0; a < m; ++a) {
    const int t = kept[a];
    Count row = 0;
    for (int b = 0; b < m; ++b) row += counts[triangle_slot(q, t, kept[b])];
    const Count pcy_K = counts[P + 1 + t] - c1c * row - C * counts[t];
    M[t + 1][q + 1] = covariance_entry(pcy_K, counts[t], PT_K, n);
    M[q + 1][t + 1] = M[t + 1][q + 1];
  }
  M[q + 1][q + 1] = covariance_entry(pc2_K, PT_K, PT_K, n);
  means[q] = static_cast<float>(PT_K) / static_cast<float>(n);
}

inline float update_estimate(float* theta, const float* means, const FMatrix& step, int k,
                             float& norm, FitScratch& s) {
  float* E = s.NMY.data();  // expected statistics, then the gradient in place
  float* delta = s.tmp_d.data();
  float* trial = s.tmp_b[0].data();
  int* pattern = s.itmp.data();
  const int m = k - 1;
  // Minimum step and gradient sizes, and the update limit, of the stopping rule.
  constexpr float kMinStep = 1e-6f;
  constexpr float kGradientShare = 0.001f;
  constexpr int kMaxUpdate = 30;
  constexpr float kMaxComponent = 3.0f;  // a halved step moves no parameter by more than this

  float value = 0.0f;
  const float d = squared_norm(means, k);
  if (d > 0.0f) {
    float A = 0.0f;
    // Where the exponent cap binds, A is below the true normaliser and l is too high, growing
    // without bound with the parameters; such a trial point is never trusted. A fit whose
    // starting point is already capped (more than 16 kept outcomes) keeps the plain rule.
    const bool start_capped = reference::A_EY_EW(theta, A, E, m, pattern, s.N2);
    const bool distrust_cap = !start_capped;
    float h = log_likelihood(theta, means, k, A);
    for (int i = 0; i < k; ++i) E[i] = means[i] - E[i];
    mat_mult_vec(step, k, k, E, delta);

    // Evaluates the trial point theta + delta into `trial`; f, and whether the cap bound there.
    auto evaluate_trial = [&](float& f) {
      for (int i = 0; i < k; ++i) trial[i] = theta[i] + delta[i];
      const bool capped = reference::A_EY_EW(trial, A, E, m, pattern, s.N2);
      f = (capped && distrust_cap) ? -std::numeric_limits<float>::infinity()
                                   : log_likelihood(trial, means, k, A);
      return capped && distrust_cap;
    };

    for (int update = 1;; ++update) {
      float f = 0.0f;
      bool untrusted = evaluate_trial(f);
      float sigma = squared_norm(delta, k);
      while (h > f && sigma > kMinStep) {
        // The first, full step is never clipped; only halved ones are.
        for (int i = 0; i < k; ++i) {
          delta[i] = delta[i] * 0.5f;
          if (delta[i] > kMaxComponent) delta[i] = kMaxComponent;
          if (delta[i] < -kMaxComponent) delta[i] = -kMaxComponent;
        }
        sigma = squared_norm(delta, k);
        untrusted = evaluate_trial(f);
      }
      if (untrusted) {
        // Halving gave up inside the capped region: keep the current parameters and end here.
        value = h;
        break;
      }
      // Accepted whether or not the halving found an improvement.
      for (int i = 0; i < k; ++i) theta[i] = trial[i];
      reference::A_EY_EW(theta, A, E, m, pattern, s.N2);
      h = log_likelihood(theta, means, k, A);
      for (int i = 0; i < k; ++i) E[i] = means[i] - E[i];
      const float t = squared_norm(E, k);
      mat_mult_vec(step, k, k, E, delta);
      const float sigma_next = squared_norm(delta, k);
      value = f;
      if (!(sigma_next > kMinStep && update <= kMaxUpdate && t > kGradientShare * d)) break;
    }
  }
  reference::A_EY_EW(theta, norm, E, m, pattern, s.N2);
  // A NaN is not a fit either: only a value <= 0 passes.
  return value <= 0.0f ? value : 0.0f;
}

inline float entropy(const Count* counts, long n, float* theta, float* means, float& norm,
                     FitScratch& s) {
  if (n <= 0) return 0.0f;
  const int q = s.q;
  const int P = q * (q + 3) / 2;
  FMatrix& M = s.tmp_a;
  convert_covmat1(counts, M, q, n);

  const float nf = static_cast<float>(n);
  for (int t = 0; t < q; ++t) means[t] = static_cast<float>(counts[t]) / nf;
  means[q] = static_cast<float>(counts[P]) / nf;
  // A guard on the record: from 0/1 outcomes the pair total is never negative.
  if (means[q] < 0.0f) nrerror("ey cannot be negative\n");

  // Kept outcomes (0 < S_t < n, the same as 0 < mean < 1 for any node below 2^24 cases) in
  // itmp, followed by the pair count; c1 counts the dropped outcomes constant at 1.
  int* kept = s.itmp.data();
  int m = 0, c1 = 0;
  for (int t = 0; t < q; ++t) {
    if (counts[t] > 0 && counts[t] < n) {
      kept[m] = t;
      // Start values: the logit of the mean, in single precision but for the logarithm.
      const float odds = means[t] / (1.0f - means[t]);
      theta[m] = static_cast<float>(std::log(static_cast<double>(odds)));
      // A start beyond +-3 (a mean near 0 or 1) starts at -1.0 on either side.
      if (theta[m] > 3.0f || theta[m] < -3.0f) theta[m] = -1.0f;
      ++m;
    } else if (counts[t] >= n) {
      ++c1;
    }
  }
  kept[m] = q;
  theta[m] = 0.0f;
  // Every outcome constant: the pair count is constant too and there is nothing to fit.
  if (m == 0) return 0.0f;
  const int k = m + 1;

  if (c1 > 0) use_kept_pair_count(counts, n, q, kept, m, c1, M, means);
  if (m < q) {
    // Compact in place; every source lies at or after its destination in row order.
    for (int a = 0; a < k; ++a) {
      means[a] = means[kept[a]];
      for (int b = 0; b < k; ++b) M[a + 1][b + 1] = M[kept[a] + 1][kept[b] + 1];
    }
  }

  float* w = s.NMY.data();
  FMatrix& V = s.tmp_b;
  if (!svdcmp(M, k, k, w, V)) return 0.0f;

  // Step matrix: the pseudo-inverse of the covariance matrix (singular values up to 1e-7
  // ignored) plus the projector onto the retained singular vectors, so that parameters move
  // only where the statistics vary in the node.
  constexpr float kMinSingular = 1e-7f;
  for (int a = 0; a < k; ++a)
    for (int b = 0; b < k; ++b) {
      float sum = 0.0f;
      for (int j = 1; j <= k; ++j) {
        if (!(w[j] > kMinSingular)) continue;
        const float p = V[a + 1][j] * V[b + 1][j];
        sum = sum + p / w[j];
        sum = sum + p;
      }
      M[a][b] = sum;
    }
  return nf * reference::update_estimate(theta, means, M, k, norm, s);
}

}  // namespace reference
