// The exact node fit: the maximum-likelihood fit of the node model of a count record, in double
// precision, by Newton's method to convergence. When no finite parameters reach the supremum
// (the node's mean statistics lie on the boundary of what the model can produce), the fit finds
// the face of the patterns' hull that holds them and fits the family on that face: the limit
// the likelihood climbs towards, with finite parameters and the patterns off the face at
// probability 0.
#pragma once

#include <vector>

#include "numeric/arrays.h"

struct ExactFit {
  int m = 0;                        // kept outcomes
  std::vector<char> kept;           // q: the growing fit's kept outcomes
  double value = 0;                 // n * log-likelihood supremum, dropped outcomes scored n log 2 each; <= 0
  std::vector<double> theta;        // k = m+1: main effects of kept outcomes in order, then the association,
                                    // the parameters of the fitted distribution on its support (the face)
  double log_norm = 0;              // log of the normaliser over the support's patterns of the m kept outcomes
  std::vector<double> probability;  // q: P(outcome = 1) under the fit; the rate for a dropped outcome
  bool boundary = false;            // the maximum is a limit: some patterns have probability 0
  std::vector<double> face;         // boundary only: the direction d (k entries); empty otherwise
  double face_level = 0;            // boundary only: d.T(p) on the face; every pattern off it is at least 1 below
  bool converged = false;
  int iterations = 0;
};

// The fit stops when the Newton decrement (the squared step in the information's metric,
// twice the value still to gain) per case falls below this, after at most kExactMaxIterations
// steps.
inline constexpr double kExactTolerance = 1e-12;
inline constexpr int kExactMaxIterations = 200;

// Working storage of the exact fit, kept from fit to fit so that fits of one number of outcomes
// allocate nothing after the first. It carries no result over: any fit may use any scratch.
struct ExactScratch {
  int m = -1;                 // the kept outcomes the pattern table is for
  std::vector<double> stats;  // 2^m rows of k = m+1: T(p), the bits then the pairs of ones
  std::vector<double> expo;   // 2^m: theta.T(p) of the evaluation
  std::vector<char> on;       // 2^m: the pattern lies on the support
  std::vector<int> kept;
  std::vector<double> mean, theta, step, trial, residual, chol, values, vectors;
  std::vector<double> E, cov, trial_E, trial_cov;
};

// Where the fit of a part of a record starts (a daughter of a candidate split, part of its
// node): from the fit of the whole, which is fixed by the whole record alone. Newton's method
// then needs a step or two fewer, and a part's fit is the same wherever the same whole is split
// into it, on any thread. Unset when the whole's maximum is not inside the hull.
struct ExactStart {
  bool set = false;
  std::vector<char> kept;     // q: the whole's kept outcomes; a part keeping others starts afresh
  std::vector<double> theta;  // k: the whole's parameters
  std::vector<double> logit;  // m: the whole's kept outcomes' log odds
};

// Solves a x = r for the symmetric k x k matrix a (row by row) by Cholesky's method when a is
// clearly of full rank: every pivot above 1e-9 of its largest diagonal entry. L is scratch.
// False, x unwritten past the failure, when a pivot is too small.
bool solve_positive_definite(const std::vector<double>& a, int k, const std::vector<double>& r,
                             std::vector<double>& x, std::vector<double>& L);

// Fits counts (a record of q outcomes, n cases). The start is fixed by the record alone (the
// independence fit of the outcome rates), so a fit's result never depends on what was fitted
// before it, on any thread.
ExactFit exact_fit(const Count* counts, long n, int q);
// The same fit into f, reusing f's vectors and the scratch's; from start when it is given and
// set (the fit then depends on the record and the whole start was made from).
void exact_fit(const Count* counts, long n, int q, ExactScratch& s, ExactFit& f,
               const ExactStart* start = nullptr);
// Fits the whole record (counts, n) into f and makes the start of its parts' fits from it.
void exact_start(const Count* counts, long n, int q, ExactScratch& s, ExactFit& f,
                 ExactStart& start);

// log P(pattern) under the fit for the kept outcomes' bits (bit j = kept outcome j), -inf off
// the face.
double exact_log_probability(const ExactFit& f, unsigned pattern_bits);

// Whether pattern_bits of the kept outcomes lies on the fit's support.
bool exact_on_support(const ExactFit& f, unsigned pattern_bits);
