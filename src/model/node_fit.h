// The node fit: the maximised log-likelihood of the outcome model over a node's cases,
// computed from the node's count record by a scoring iteration.
#pragma once

#include "model/exact_fit.h"
#include "numeric/arrays.h"

// Scratch of the node fit; every fit overwrites all of it. One per thread of fitting.
struct FitScratch {
  int q = 0;      // n_out
  int N2 = 0;     // 2^q: pattern numbers enumerated by A_EY_EW (set by make_fit_scratch)
  FMatrix tmp_a;  // q+2 x q+2: covariance matrix (one-based), then the step matrix
  FMatrix tmp_b;  // q+2 x q+2: V of the decomposition (one-based); row 0 the trial point
  FloatVec tmp_d; // q+2: the step
  FloatVec NMY;   // q+2: singular values, then expected statistics / gradient
  IntVec itmp;    // q+2: pattern scratch
  IntVec kept;    // q+1: the outcomes the fit keeps, then the pair count (q)
  FloatVec grad;  // q+2: the gradient, kept apart so that NMY keeps the expected statistics
  FloatVec expo;  // 3 * 2^q: exponent, exponential and its pair-count multiple per pattern
  FloatVec theta_left, means_left;  // q+1 each: the left daughter's vectors in entropy1
  // Every fit of this scratch is the exact fit (model/exact_fit.h), its value rounded to single
  // precision: a run with --fit exact grows, prunes and cross-validates with it.
  bool exact = false;
  ExactScratch exact_scratch;  // the exact fit's storage, and its last result
  ExactFit exact_result;
  // The daughters of a candidate start from their node's exact fit (entropy1): the node's
  // record, the sum of the daughters', and the start made from it.
  std::vector<Count> exact_whole;
  ExactStart exact_start;
};

// Allocates the scratch for q outcomes, with N2 = 2^q. The fit needs every field, so a
// scratch comes from here.
FitScratch make_fit_scratch(int q);

// An outcome's mean in a node of n cases, S / n in single precision. The fit keeps the
// outcomes whose mean lies strictly between 0 and 1; from n = 2^24 + 1 on a mean can round to
// 1 with one case at 0, and such an outcome is dropped (counted as constant at 1).
inline float outcome_mean(Count sum, long n) {
  return static_cast<float>(sum) / static_cast<float>(n);
}
inline bool outcome_kept(Count sum, long n) {
  const float mean = outcome_mean(sum, n);
  return mean > 0.0f && mean < 1.0f;
}

// Fits one node: counts is its record, n its number of cases. theta and means have q+1
// entries; on return they hold the k = m+1 fitted parameters and means (kept outcomes, then
// the pair count). norm receives the normaliser when the fit writes one. Returns n * loglik,
// never positive. When the decomposition of the covariance matrix fails, the node is valued at
// the start values, where theta stays, and norm is not written.
float entropy(const Count* counts, long n, float* theta, float* means, float& norm, FitScratch& s);
// Fits both daughters of a candidate split and returns the sum of their values.
float entropy1(const Count* countsL, float& valueL, long nL, const Count* countsR, float& valueR,
               long nR, float* theta, float* means, FitScratch& s);
// Fits the daughters of two candidates, counts[0], counts[1] the first one's left and right,
// counts[2], counts[3] the second's, n[i] their cases: value[i] each, and lines, theta and
// means afterwards, as entropy1 on the first candidate and then on the second.
void entropy2(const Count* const* counts, const long* n, float* value, float* theta,
              float* means, FitScratch& s);
// The scoring iteration over k parameters with the step matrix (k x k, zero-based).
float update_estimate(float* theta, const float* means, const FMatrix& step, int k, float& norm,
                      FitScratch& s);
// out[i] = sum_{j<c} M[i][j] * v[j], i < r, single precision in index order.
void mat_mult_vec(const FMatrix& M, int c, int r, const float* v, float* out);
