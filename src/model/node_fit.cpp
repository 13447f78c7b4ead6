// The node fit: the maximised log-likelihood of the quadratic exponential-family model over a
// node's cases, from its count record, by a scoring iteration whose step matrix is built once
// per node from the sample covariance matrix. Every candidate split is scored by two fits.
#include "model/node_fit.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "model/count_record.h"
#include "model/exact_fit.h"
#include "model/pattern_moments.h"
#include "base/fatal_error.h"
#include "numeric/small_matrix.h"
#include "numeric/svd.h"

namespace {
constexpr long kMaxTabledPatterns = 1L << 20;

// The number of parameters of a fit: K when the compiler knows it, else the run-time value.
template <int K>
int order(int runtime) {
  return K > 0 ? K : runtime;
}

// Position of the triangle slot (j, k), j <= k, in a record of q outcomes.
int triangle_slot(int q, int j, int k) {
  if (j > k) {
    const int t = j;
    j = k;
    k = t;
  }
  return q + j * q - j * (j - 1) / 2 + (k - j);
}

// l(theta) = -log A + sum theta_i * means[i]: the logarithm rounded first, then the products
// added in index order, all in single precision.
template <int K>
float log_likelihood(const float* theta, const float* means, int k_, float A) {
  const int k = order<K>(k_);
  float value = static_cast<float>(-std::log(static_cast<double>(A)));
  for (int i = 0; i < k; ++i) value = value + theta[i] * means[i];
  return value;
}

template <int K>
float squared_norm(const float* v, int k_) {
  const int k = order<K>(k_);
  float sum = 0.0f;
  for (int i = 0; i < k; ++i) sum = sum + v[i] * v[i];
  return sum;
}

// An outcome constant at 1 in the node adds the same pairs to every case's pair count, pairs
// the model of the kept outcomes cannot produce. The kept outcomes K are fitted with their own
// pair count pc_K = pc - c1*s_K - C (c1 outcomes at 1, C = c1(c1-1)/2, s_K the case's ones
// among K), whose sums follow exactly from the record. Rewrites the pair-count row and column
// of the covariance matrix for the kept outcomes and the mean pair count.
void use_kept_pair_count(const Count* counts, long n, int q, const int* kept, int m, int c1,
                         FMatrix& M, float* means) {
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


template <int K, class Mat>
void multiply(const Mat& M, int c_, int r_, const float* v, float* out) {
  const int c = order<K>(c_), r = order<K>(r_);
  for (int i = 0; i < r; ++i) {
    float sum = 0.0f;
    for (int j = 0; j < c; ++j) sum = sum + M[i][j] * v[j];
    out[i] = sum;
  }
}

// The scoring iteration as a sequence of pattern-moment evaluations: `point()` is where the
// next one is wanted, `take` runs the iteration on from its result up to the next one. Two fits
// can so be driven side by side, evaluation for evaluation, each doing exactly its own
// operations in its own order. The vectors are the fit's own (E, grad, delta, trial); theta and
// means those of the fit.
template <int K, class Mat>
struct Iteration {
  // Minimum step and gradient sizes, and the update limit, of the stopping rule.
  static constexpr float kMinStep = 1e-6f;
  static constexpr float kGradientShare = 0.001f;
  static constexpr int kMaxUpdate = 30;
  static constexpr float kMaxComponent = 3.0f;  // a halved step moves no parameter by more than this

  enum class Wants { start, trial, halved, final, nothing };

  float* theta;
  const float* means;
  const Mat* step;
  int k;
  float* E;  // expected statistics
  float* grad;
  float* delta;
  float* trial;

  Wants wants = Wants::nothing;
  float d = 0.0f, h = 0.0f, f = 0.0f, sigma = 0.0f, value = 0.0f, A = 0.0f, norm = 0.0f;
  bool distrust_cap = false, untrusted = false;
  int update = 1;

  int order() const { return K > 0 ? K : k; }
  const float* point() const { return wants == Wants::trial || wants == Wants::halved ? trial : theta; }

  void begin() {
    d = squared_norm<K>(means, k);
    wants = d > 0.0f ? Wants::start : Wants::final;
  }

  // The result of the evaluation at point(): the normaliser, E written, whether the cap bound.
  void take(bool capped, float A_at_point) {
    const int n = order();
    A = A_at_point;
    switch (wants) {
      case Wants::start:
        // Where the exponent cap binds, A is below the true normaliser and l is too high,
        // growing without bound with the parameters; such a trial point is never trusted. A fit
        // whose starting point is already capped (more than 16 kept outcomes) keeps the plain
        // rule.
        distrust_cap = !capped;
        h = log_likelihood<K>(theta, means, n, A);
        for (int i = 0; i < n; ++i) grad[i] = means[i] - E[i];
        multiply<K>(*step, n, n, grad, delta);
        sigma = squared_norm<K>(delta, n);
        update = 1;
        ask_trial();
        return;
      case Wants::trial:
        // sigma already holds the squared size of this full step (delta has not changed).
        score_trial(capped);
        halve_or_accept();
        return;
      case Wants::halved:
        score_trial(capped);
        halve_or_accept();
        return;
      case Wants::final:
        norm = A;
        wants = Wants::nothing;
        return;
      case Wants::nothing:
        return;
    }
  }

  // A NaN is not a fit either: only a value <= 0 passes.
  float result() const { return value <= 0.0f ? value : 0.0f; }

 private:
  void ask_trial() {
    for (int i = 0; i < order(); ++i) trial[i] = theta[i] + delta[i];
    wants = Wants::trial;
  }

  void score_trial(bool capped) {
    untrusted = capped && distrust_cap;
    f = untrusted ? -std::numeric_limits<float>::infinity()
                  : log_likelihood<K>(trial, means, order(), A);
  }

  void halve_or_accept() {
    const int n = order();
    if (h > f && sigma > kMinStep) {
      // The first, full step is never clipped; only halved ones are.
      for (int i = 0; i < n; ++i) {
        delta[i] = delta[i] * 0.5f;
        if (delta[i] > kMaxComponent) delta[i] = kMaxComponent;
        if (delta[i] < -kMaxComponent) delta[i] = -kMaxComponent;
      }
      sigma = squared_norm<K>(delta, n);
      for (int i = 0; i < n; ++i) trial[i] = theta[i] + delta[i];
      wants = Wants::halved;
      return;
    }
    if (untrusted) {
      // Halving gave up inside the capped region: keep the current parameters and end here,
      // with the moments at them still to be taken.
      value = h;
      wants = Wants::final;
      return;
    }
    // Accepted whether or not the halving found an improvement. The last evaluation was at
    // this very point, so A and E already hold its moments.
    // l at theta = trial is the f just taken there (trusted: the same operations on the same
    // values), so it is not computed again.
    for (int i = 0; i < n; ++i) theta[i] = trial[i];
    h = f;
    for (int i = 0; i < n; ++i) grad[i] = means[i] - E[i];
    const float t = squared_norm<K>(grad, n);
    multiply<K>(*step, n, n, grad, delta);
    const float sigma_next = squared_norm<K>(delta, n);
    sigma = sigma_next;
    value = f;
    if (!(sigma_next > kMinStep && update <= kMaxUpdate && t > kGradientShare * d)) {
      // The moments at the final parameters are those of the last evaluation.
      norm = A;
      wants = Wants::nothing;
      return;
    }
    ++update;
    ask_trial();
  }
};

// Where a fit keeps its pattern table: none beyond kMaxTabledPatterns distinct patterns.
float* pattern_table(int m, FitScratch& s) {
  const long distinct = m < 30 && (1L << m) < s.N2 ? (1L << m) : s.N2;
  return distinct <= kMaxTabledPatterns ? s.expo.data() : nullptr;
}

template <int K, class Mat>
float iterate(float* theta, const float* means, const Mat& step, int k, float& norm,
              FitScratch& s) {
  Iteration<K, Mat> it{theta, means, &step, k, s.NMY.data(), s.grad.data(), s.tmp_d.data(),
                       s.tmp_b[0].data()};
  const int m = it.order() - 1;
  float* table = pattern_table(m, s);
  it.begin();
  while (it.wants != Iteration<K, Mat>::Wants::nothing) {
    float A = 0.0f;
    const bool capped = A_EY_EW(it.point(), A, it.E, m, s.itmp.data(), s.N2, table);
    it.take(capped, A);
  }
  norm = it.norm;
  return it.result();
}


// Step matrix, zero-based over the leading k x k block of M (which held U): the pseudo-inverse
// of the covariance matrix (singular values up to 1e-7 ignored) plus the projector onto the
// retained singular vectors, so that parameters move only where the statistics vary in the node.
template <int K, class Mat, class VMat>
void build_step(Mat& M, const float* w, const VMat& V, int k_) {
  const int k = order<K>(k_);
  constexpr float kMinSingular = 1e-7f;
  // Entry (b, a) has the same products as (a, b), the factors swapped (exact either way), so
  // it is copied rather than summed again.
  for (int a = 0; a < k; ++a)
    for (int b = a; b < k; ++b) {
      float sum = 0.0f;
      for (int j = 1; j <= k; ++j) {
        if (!(w[j] > kMinSingular)) continue;
        const float p = at(V, a + 1, j) * at(V, b + 1, j);
        sum = sum + p / w[j];
        sum = sum + p;
      }
      M[a][b] = sum;
      M[b][a] = sum;
    }
}

// Decomposition, step matrix and iteration for the compacted k x k covariance matrix in
// M[1..k][1..k]; false when the decomposition failed. Up to kMaxSmallOrder parameters the
// matrices are copied into storage of a size the compiler knows (same operations, same bits).
template <int K>
bool fit_small(const FMatrix& M, float* theta, const float* means, float& norm, FitScratch& s,
               float& value) {
  SmallMatrix<K> a;
  SmallColumnMatrix<K> v;
  for (int i = 1; i <= K; ++i)
    for (int j = 1; j <= K; ++j) a[i][j] = M[i][j];
  float* w = s.NMY.data();
  if (!svd_values_v<K>(a, w, v)) return false;
  build_step<K>(a, w, v, K);
  value = iterate<K>(theta, means, a, K, norm, s);
  return true;
}

// The value of a node of n cases whose decomposition did not converge: with no step matrix
// it is valued where the fit stands, at its start values, by the iteration's own first value
// (a capped start point taken as it is).
float failed_fit_value(const float* theta, const float* means, int k, long n, FitScratch& s) {
  const int m = k - 1;
  const long distinct = m < 30 && (1L << m) < s.N2 ? (1L << m) : s.N2;
  float* table = distinct <= kMaxTabledPatterns ? s.expo.data() : nullptr;
  float A = 0.0f;
  A_EY_EW(theta, A, s.NMY.data(), m, s.itmp.data(), s.N2, table);
  const float h0 = log_likelihood<0>(theta, means, k, A);
  return static_cast<float>(n) * (h0 <= 0.0f ? h0 : 0.0f);
}

bool fit_kept(FMatrix& M, int k, float* theta, const float* means, float& norm, FitScratch& s,
              float& value) {
  switch (k) {
    case 1: return fit_small<1>(M, theta, means, norm, s, value);
    case 2: return fit_small<2>(M, theta, means, norm, s, value);
    case 3: return fit_small<3>(M, theta, means, norm, s, value);
    case 4: return fit_small<4>(M, theta, means, norm, s, value);
    case 5: return fit_small<5>(M, theta, means, norm, s, value);
    case 6: return fit_small<6>(M, theta, means, norm, s, value);
    case 7: return fit_small<7>(M, theta, means, norm, s, value);
    case 8: return fit_small<8>(M, theta, means, norm, s, value);
    case 9: return fit_small<9>(M, theta, means, norm, s, value);
    default: break;
  }
  float* w = s.NMY.data();
  FMatrix& V = s.tmp_b;
  if (!svdcmp(M, k, k, w, V)) return false;
  build_step<0>(M, w, V, k);
  value = iterate<0>(theta, means, M, k, norm, s);
  return true;
}

}  // namespace

FitScratch make_fit_scratch(int q) {
  FitScratch s;
  s.q = q;
  s.N2 = 1 << q;
  s.tmp_a = matrix(q + 2, q + 2);
  s.tmp_b = matrix(q + 2, q + 2);
  s.tmp_d = dvector(q + 2);
  s.NMY = dvector(q + 2);
  s.itmp = ivector(q + 2);
  s.kept = ivector(q + 1);
  s.grad = dvector(q + 2);
  s.theta_left = dvector(q + 1);
  s.means_left = dvector(q + 1);
  // The pattern table is scratch for speed only: beyond 2^20 distinct patterns (12 MB) the fit
  // takes the plain enumeration, so that memory never grows as 2^q (12 GB at 30 outcomes).
  s.expo = dvector(3 * static_cast<long>(s.N2 < kMaxTabledPatterns ? s.N2 : kMaxTabledPatterns));
  return s;
}

void mat_mult_vec(const FMatrix& M, int c, int r, const float* v, float* out) {
  multiply<0>(M, c, r, v, out);
}

float update_estimate(float* theta, const float* means, const FMatrix& step, int k, float& norm,
                      FitScratch& s) {
  return iterate<0>(theta, means, step, k, norm, s);
}

namespace {

// Everything a fit does before the decomposition: the covariance matrix, the means, the kept
// outcomes and their start values, the compaction into M[1..k][1..k] (M = tmp_a). Returns k,
// or 0 when the fit ends here with the value 0 (no case, or every outcome constant).
int prepare_fit(const Count* counts, long n, float* theta, float* means, FitScratch& s) {
  if (n <= 0) return 0;
  const int q = s.q;
  const int P = q * (q + 3) / 2;
  FMatrix& M = s.tmp_a;
  convert_covmat1(counts, M, q, n);

  const float nf = static_cast<float>(n);
  for (int t = 0; t < q; ++t) means[t] = outcome_mean(counts[t], n);
  means[q] = static_cast<float>(counts[P]) / nf;
  // A guard on the record: from 0/1 outcomes the pair total is never negative.
  if (means[q] < 0.0f) nrerror("ey cannot be negative\n");

  // Kept outcomes (0 < mean < 1) in kept, followed by the pair count; c1 counts the dropped
  // outcomes whose mean is 1.
  int* kept = s.kept.data();
  int m = 0, c1 = 0;
  for (int t = 0; t < q; ++t) {
    if (means[t] > 0.0f && means[t] < 1.0f) {
      kept[m] = t;
      // Start values: the logit of the mean, in single precision but for the logarithm.
      const float odds = means[t] / (1.0f - means[t]);
      theta[m] = static_cast<float>(std::log(static_cast<double>(odds)));
      // A start beyond +-3 (a mean near 0 or 1) starts at -1.0 on either side.
      if (theta[m] > 3.0f || theta[m] < -3.0f) theta[m] = -1.0f;
      ++m;
    } else if (means[t] >= 1.0f) {
      ++c1;
    }
  }
  kept[m] = q;
  theta[m] = 0.0f;
  // Every outcome constant: the pair count is constant too and there is nothing to fit.
  if (m == 0) return 0;
  const int k = m + 1;

  if (c1 > 0) use_kept_pair_count(counts, n, q, kept, m, c1, M, means);
  if (m < q) {
    // Compact in place; every source lies at or after its destination in row order.
    for (int a = 0; a < k; ++a) {
      means[a] = means[kept[a]];
      for (int b = 0; b < k; ++b) M[a + 1][b + 1] = M[kept[a] + 1][kept[b] + 1];
    }
  }

  return k;
}

// The rest of a fit of order K whose decomposition (w, V) converged: the step matrix over a
// (which held U) and the iteration. Returns l, the value per case.
template <int K>
float finish_small(SmallMatrix<K>& a, const float* w, const SmallColumnMatrix<K>& v,
                   float* theta, const float* means, float& norm, FitScratch& s) {
  build_step<K>(a, w, v, K);
  return iterate<K>(theta, means, a, K, norm, s);
}

// The iterations of up to four fits of order K whose decompositions converged, driven side by
// side: the evaluations of the fits still going on are taken two at a time, each fit doing
// exactly its own operations in its own order.
template <int K>
void iterate_side_by_side(Iteration<K, SmallMatrix<K>>* const* its, float* const* tables,
                          int count, FitScratch& s) {
  using It = Iteration<K, SmallMatrix<K>>;
  constexpr int m = K - 1;
  for (int i = 0; i < count; ++i) its[i]->begin();
  for (;;) {
    int act[4];
    int n_act = 0;
    for (int i = 0; i < count; ++i)
      if (its[i]->wants != It::Wants::nothing) act[n_act++] = i;
    if (n_act == 0) return;
    int i = 0;
    for (; i + 1 < n_act; i += 2) {
      It& x = *its[act[i]];
      It& y = *its[act[i + 1]];
      float Ax = 0.0f, Ay = 0.0f;
      bool cx = false, cy = false;
      A_EY_EW_pair(x.point(), Ax, x.E, tables[act[i]], cx, y.point(), Ay, y.E,
                   tables[act[i + 1]], cy, m, s.itmp.data(), s.N2);
      x.take(cx, Ax);
      y.take(cy, Ay);
    }
    if (i < n_act) {
      It& x = *its[act[i]];
      float A = 0.0f;
      const bool capped = A_EY_EW(x.point(), A, x.E, m, s.itmp.data(), s.N2, tables[act[i]]);
      x.take(capped, A);
    }
  }
}

// The rest of two fits of order K whose decompositions converged, their iterations side by
// side. The left fit keeps its vectors and pattern table here, the right one in the scratch;
// each returns l, the value per case, as finish_small would.
template <int K>
void finish_pair(SmallMatrix<K>& aL, const float* wL, const SmallColumnMatrix<K>& vL,
                 float* thetaL, const float* meansL, float& valueL, SmallMatrix<K>& aR,
                 const float* wR, const SmallColumnMatrix<K>& vR, float* thetaR,
                 const float* meansR, float& valueR, FitScratch& s) {
  using It = Iteration<K, SmallMatrix<K>>;
  build_step<K>(aL, wL, vL, K);
  build_step<K>(aR, wR, vR, K);
  constexpr int m = K - 1;
  float EL[K + 1], gradL[K + 1], deltaL[K + 1], trialL[K + 1];
  float tableL[3 * (1 << m)];
  It L{thetaL, meansL, &aL, K, EL, gradL, deltaL, trialL};
  It R{thetaR, meansR, &aR, K, s.NMY.data(), s.grad.data(), s.tmp_d.data(), s.tmp_b[0].data()};
  It* const its[2] = {&L, &R};
  // The right fit's table is the scratch's: 2^m patterns at most, far below its limit.
  float* const tables[2] = {tableL, s.expo.data()};
  iterate_side_by_side<K>(its, tables, 2, s);
  valueL = L.result();
  valueR = R.result();
}

// build_step for the four fits of finish_four in the lanes of one vector, each lane the
// operations of its own fit (a singular value a fit ignores leaves its lane's sum as it was).
template <int K>
void build_four_steps(SmallMatrix<K>* a, const float (*w)[K + 1], const SmallColumnMatrix<K>* v) {
  typedef float Lanes __attribute__((vector_size(16)));
  typedef std::int32_t LaneBits __attribute__((vector_size(16)));
  constexpr float kMinSingular = 1e-7f;
  Lanes wl[K + 1];
  LaneBits used[K + 1];
  for (int j = 1; j <= K; ++j) {
    wl[j] = Lanes{w[0][j], w[1][j], w[2][j], w[3][j]};
    used[j] = wl[j] > kMinSingular;
  }
  for (int r = 0; r < K; ++r)
    for (int c = r; c < K; ++c) {
      Lanes sum = {0.0f, 0.0f, 0.0f, 0.0f};
      for (int j = 1; j <= K; ++j) {
        const Lanes x = {at(v[0], r + 1, j), at(v[1], r + 1, j), at(v[2], r + 1, j), at(v[3], r + 1, j)};
        const Lanes y = {at(v[0], c + 1, j), at(v[1], c + 1, j), at(v[2], c + 1, j), at(v[3], c + 1, j)};
        const Lanes p = x * y;
        const Lanes next = (sum + p / wl[j]) + p;
        sum = used[j] ? next : sum;
      }
      for (int i = 0; i < 4; ++i) {
        a[i][r][c] = sum[i];
        a[i][c][r] = sum[i];
      }
    }
}

// Four fits prepared (k = K each), theta and means in th[i], mu[i], matrices in a[i]: their
// decompositions in four lanes, their iterations side by side. value[i] = n_i l_i, or the
// value of a failed decomposition.
template <int K>
void finish_four(SmallMatrix<K>* a, float (*th)[kMaxSmallOrder + 1],
                 float (*mu)[kMaxSmallOrder + 1], const long* n, float* value, FitScratch& s) {
  using It = Iteration<K, SmallMatrix<K>>;
  constexpr int m = K - 1;
  SmallColumnMatrix<K> v[4];
  float w[4][K + 1];
  SmallMatrix<K>* ap[4];
  float* wp[4];
  SmallColumnMatrix<K>* vp[4];
  for (int i = 0; i < 4; ++i) {
    ap[i] = &a[i];
    wp[i] = w[i];
    vp[i] = &v[i];
  }
  int ok[4];
  svd_values_v_four<K>(ap, wp, vp, ok);
  float E[4][K + 1], grad[4][K + 1], delta[4][K + 1], trial[4][K + 1];
  float table_store[4][3 * (1 << m)];
  It fits[4] = {
      It{th[0], mu[0], &a[0], K, E[0], grad[0], delta[0], trial[0]},
      It{th[1], mu[1], &a[1], K, E[1], grad[1], delta[1], trial[1]},
      It{th[2], mu[2], &a[2], K, E[2], grad[2], delta[2], trial[2]},
      It{th[3], mu[3], &a[3], K, E[3], grad[3], delta[3], trial[3]},
  };
  It* its[4];
  float* tables[4];
  int count = 0;
  // Every lane's step matrix; those of failed decompositions are never read.
  build_four_steps<K>(a, w, v);
  for (int i = 0; i < 4; ++i) {
    if (!ok[i]) {
      value[i] = failed_fit_value(th[i], mu[i], K, n[i], s);
      continue;
    }
    its[count] = &fits[i];
    tables[count] = table_store[i];
    ++count;
  }
  iterate_side_by_side<K>(its, tables, count, s);
  for (int i = 0; i < 4; ++i)
    if (ok[i]) value[i] = static_cast<float>(n[i]) * fits[i].result();
}

// The daughters of two candidates prepared into private vectors (the first one already, into
// the scratch), each matrix copied out of the scratch as it is made, then fitted; false, with
// nothing written but the private vectors, when some fit has another order than K or its
// record stops the run (the fits one after the other then meet the stop at its place).
template <int K>
bool four_of_order(const Count* const* counts, const long* n, float (*th)[kMaxSmallOrder + 1],
                   float (*mu)[kMaxSmallOrder + 1], float* value, FitScratch& s) {
  SmallMatrix<K> a[4];
  try {
    for (int i = 0; i < 4; ++i) {
      if (i > 0 && prepare_fit(counts[i], n[i], th[i], mu[i], s) != K) return false;
      for (int r = 1; r <= K; ++r)
        for (int c = 1; c <= K; ++c) a[i][r][c] = s.tmp_a[r][c];
    }
  } catch (...) {
    return false;
  }
  finish_four<K>(a, th, mu, n, value, s);
  return true;
}

// Two fits prepared one after the other, the left one of order K with its matrix in aL, the
// right one prepared into tmp_a: their decompositions run side by side when the orders agree.
// Returns the right fit's k.
template <int K>
int fit_pair_from(SmallMatrix<K>& aL, long nL, float* thetaL, const float* meansL,
                   const Count* countsR, long nR, float* theta, float* means, FitScratch& s,
                   float& valueL, float& valueR) {
  float norm = 0.0f;  // the daughters' normalisers are not needed while growing
  int kR = 0;
  try {
    kR = prepare_fit(countsR, nR, theta, means, s);
  } catch (...) {
    // The right fit stops the run: the left one's decomposition and its line come first, as
    // when the two fits run one after the other.
    SmallColumnMatrix<K> v;
    float w[K + 1];
    svd_values_v<K>(aL, w, v);
    throw;
  }
  if (kR == K) {
    SmallMatrix<K> aR;
    for (int i = 1; i <= K; ++i)
      for (int j = 1; j <= K; ++j) aR[i][j] = s.tmp_a[i][j];
    SmallColumnMatrix<K> vL, vR;
    float wL[K + 1], wR[K + 1];
    int okL = 0, okR = 0;
    svd_values_v_pair<K>(aL, wL, vL, okL, aR, wR, vR, okR);
    if (okL && okR) {
      float perL = 0.0f, perR = 0.0f;
      finish_pair<K>(aL, wL, vL, thetaL, meansL, perL, aR, wR, vR, theta, means, perR, s);
      valueL = static_cast<float>(nL) * perL;
      valueR = static_cast<float>(nR) * perR;
      return kR;
    }
    valueL = okL ? static_cast<float>(nL) * finish_small<K>(aL, wL, vL, thetaL, meansL, norm, s)
                 : failed_fit_value(thetaL, meansL, K, nL, s);
    valueR = okR ? static_cast<float>(nR) * finish_small<K>(aR, wR, vR, theta, means, norm, s)
                 : failed_fit_value(theta, means, K, nR, s);
    return kR;
  }
  {
    SmallColumnMatrix<K> v;
    float w[K + 1];
    valueL = svd_values_v<K>(aL, w, v)
                 ? static_cast<float>(nL) * finish_small<K>(aL, w, v, thetaL, meansL, norm, s)
                 : failed_fit_value(thetaL, meansL, K, nL, s);
  }
  valueR = 0.0f;
  if (kR > 0) {
    float value = 0.0f;
    valueR = fit_kept(s.tmp_a, kR, theta, means, norm, s, value)
                 ? static_cast<float>(nR) * value
                 : failed_fit_value(theta, means, kR, nR, s);
  }
  return kR;
}

// entropy1 for up to kMaxSmallOrder parameters: both daughters are prepared before either is
// decomposed, so that their decompositions can run side by side. Every value, and theta and
// means as the caller sees them afterwards, are those of the left fit followed by the right.
void fit_pair(const Count* countsL, long nL, const Count* countsR, long nR, float* theta,
              float* means, FitScratch& s, float& valueL, float& valueR) {
  const int q = s.q;
  float* thetaL = s.theta_left.data();
  float* meansL = s.means_left.data();
  for (int i = 0; i <= q; ++i) {
    thetaL[i] = theta[i];
    meansL[i] = means[i];
  }
  const int kL = prepare_fit(countsL, nL, thetaL, meansL, s);
  int kR = 0;
  switch (kL) {
#define NALVO_PAIR_CASE(K)                                                                    \
  case K: {                                                                                 \
    SmallMatrix<K> aL;                                                                      \
    for (int i = 1; i <= K; ++i)                                                            \
      for (int j = 1; j <= K; ++j) aL[i][j] = s.tmp_a[i][j];                                \
    kR = fit_pair_from<K>(aL, nL, thetaL, meansL, countsR, nR, theta, means, s, valueL, \
                          valueR);                                                        \
    break;                                                                                  \
  }
    NALVO_PAIR_CASE(1)
    NALVO_PAIR_CASE(2)
    NALVO_PAIR_CASE(3)
    NALVO_PAIR_CASE(4)
    NALVO_PAIR_CASE(5)
    NALVO_PAIR_CASE(6)
    NALVO_PAIR_CASE(7)
    NALVO_PAIR_CASE(8)
    NALVO_PAIR_CASE(9)
#undef NALVO_PAIR_CASE
    default: {
      // Nothing to fit on the left (every outcome constant): the right fit alone.
      valueL = 0.0f;
      float norm = 0.0f;
      for (int i = 0; i <= q; ++i) {
        theta[i] = thetaL[i];
        means[i] = meansL[i];
      }
      valueR = entropy(countsR, nR, theta, means, norm, s);
      return;
    }
  }
  // The right fit wrote means[0..q] and theta[0..kR-1] (theta[0] at least); the entries of
  // theta above those keep what the left fit left there.
  for (int i = kR > 0 ? kR : 1; i <= q; ++i) theta[i] = thetaL[i];
}

}  // namespace

namespace {
// entropy with the exact fit: theta and means as the growing fit writes them (k entries; the
// means of the kept outcomes, then their mean pair count), the normaliser as far as a float
// holds it.
float exact_entropy(const Count* counts, long n, float* theta, float* means, float& norm,
                    FitScratch& s, const ExactStart* start = nullptr) {
  if (n <= 0) return 0.0f;
  const int q = s.q;
  exact_fit(counts, n, q, s.exact_scratch, s.exact_result, start);
  const ExactFit& f = s.exact_result;
  if (f.m == 0) {
    theta[0] = 0.0f;
    for (int t = 0; t < q; ++t) means[t] = outcome_mean(counts[t], n);
    means[q] = static_cast<float>(counts[q * (q + 3) / 2]) / static_cast<float>(n);
    return 0.0f;
  }
  Count pairs = 0;
  for (int a = 0, i = 0; a < q; ++a) {
    if (!f.kept[a]) continue;
    theta[i] = static_cast<float>(f.theta[i]);
    means[i++] = outcome_mean(counts[a], n);
    for (int b = a + 1; b < q; ++b)
      if (f.kept[b]) pairs += counts[triangle_slot(q, a, b)];
  }
  theta[f.m] = static_cast<float>(f.theta[f.m]);
  means[f.m] = static_cast<float>(pairs) / static_cast<float>(n);
  const double log_float_max = std::log(static_cast<double>(std::numeric_limits<float>::max()));
  norm = f.log_norm < log_float_max ? static_cast<float>(std::exp(f.log_norm))
                                    : std::numeric_limits<float>::max();
  return static_cast<float>(f.value);
}
}  // namespace

float entropy(const Count* counts, long n, float* theta, float* means, float& norm, FitScratch& s) {
  if (s.exact) return exact_entropy(counts, n, theta, means, norm, s);
  const int k = prepare_fit(counts, n, theta, means, s);
  if (k == 0) return 0.0f;
  float value = 0.0f;
  if (!fit_kept(s.tmp_a, k, theta, means, norm, s, value))
    return failed_fit_value(theta, means, k, n, s);
  return static_cast<float>(n) * value;
}

void entropy2(const Count* const* counts, const long* n, float* value, float* theta,
              float* means, FitScratch& s) {
  const int q = s.q;
  if (s.exact) {
    value[0] = value[1] = value[2] = value[3] = 0.0f;
    entropy1(counts[0], value[0], n[0], counts[1], value[1], n[1], theta, means, s);
    entropy1(counts[2], value[2], n[2], counts[3], value[3], n[3], theta, means, s);
    return;
  }
  const auto one_after_the_other = [&] {
    value[0] = value[1] = value[2] = value[3] = 0.0f;
    entropy1(counts[0], value[0], n[0], counts[1], value[1], n[1], theta, means, s);
    entropy1(counts[2], value[2], n[2], counts[3], value[3], n[3], theta, means, s);
  };
  if (q + 1 > kMaxSmallOrder || n[0] <= 0 || n[1] <= 0 || n[2] <= 0 || n[3] <= 0)
    return one_after_the_other();
  // Private vectors for the four fits; the last one's, which are what the caller's vectors hold
  // after the second candidate, start from the caller's (entries above k stay as they were).
  float th[4][kMaxSmallOrder + 1], mu[4][kMaxSmallOrder + 1];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j <= q; ++j) {
      th[i][j] = theta[j];
      mu[i][j] = means[j];
    }
  int k = 0;
  try {
    k = prepare_fit(counts[0], n[0], th[0], mu[0], s);
  } catch (...) {
    return one_after_the_other();
  }
  bool done = false;
  {
    switch (k) {
#define NALVO_FOUR_CASE(K) \
  case K: done = four_of_order<K>(counts, n, th, mu, value, s); break;
      NALVO_FOUR_CASE(1)
      NALVO_FOUR_CASE(2)
      NALVO_FOUR_CASE(3)
      NALVO_FOUR_CASE(4)
      NALVO_FOUR_CASE(5)
      NALVO_FOUR_CASE(6)
      NALVO_FOUR_CASE(7)
      NALVO_FOUR_CASE(8)
      NALVO_FOUR_CASE(9)
#undef NALVO_FOUR_CASE
      default: break;
    }
  }
  // A record that stops the run, or orders that differ: the fits one after the other, their
  // lines and the stop at its place.
  if (!done) return one_after_the_other();
  for (int j = 0; j <= q; ++j) {
    theta[j] = th[3][j];
    means[j] = mu[3][j];
  }
}

float entropy1(const Count* countsL, float& valueL, long nL, const Count* countsR, float& valueR,
               long nR, float* theta, float* means, FitScratch& s) {
  if (nL <= 0 || nR <= 0) return 0.0f;
  if (s.exact) {
    // The node is the sum of its daughters, so its fit, and so the daughters' start, is the
    // same on every thread; it is refitted only when the node changes.
    const int len = cov_len(s.q);
    bool same = static_cast<int>(s.exact_whole.size()) == len;
    for (int i = 0; i < len && same; ++i) same = s.exact_whole[i] == countsL[i] + countsR[i];
    if (!same) {
      s.exact_whole.resize(static_cast<std::size_t>(len));
      for (int i = 0; i < len; ++i) s.exact_whole[i] = countsL[i] + countsR[i];
      exact_start(s.exact_whole.data(), nL + nR, s.q, s.exact_scratch, s.exact_result, s.exact_start);
    }
    float scratch_norm = 0.0f;
    valueL = exact_entropy(countsL, nL, theta, means, scratch_norm, s, &s.exact_start);
    valueR = exact_entropy(countsR, nR, theta, means, scratch_norm, s, &s.exact_start);
    return valueL + valueR;
  }
  if (s.q + 1 <= kMaxSmallOrder && !s.exact) {
    fit_pair(countsL, nL, countsR, nR, theta, means, s, valueL, valueR);
    return valueL + valueR;
  }
  float scratch_norm = 0.0f;  // the daughters' normalisers are not needed while growing
  valueL = entropy(countsL, nL, theta, means, scratch_norm, s);
  valueR = entropy(countsR, nR, theta, means, scratch_norm, s);
  return valueL + valueR;
}
