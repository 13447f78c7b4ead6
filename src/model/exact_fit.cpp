// The exact node fit. Three steps: the face of the patterns' hull that holds the node's mean
// statistics in its relative interior (the whole hull unless the data sit on its boundary), then
// Newton's method for the family restricted to that face, then the fitted parameters reduced to
// the ones of least norm (directions constant on the face change no probability).
//
// The face comes from at most k linear programmes: each finds a direction d with
// d.(T(p) - mean) <= 0 for every pattern p still in play, maximising the sum of the slacks; the
// patterns with a positive slack cannot carry any probability at the supremum and leave, and the
// rest lie on d's hyperplane, one dimension fewer. A programme whose optimum is 0 shows the mean
// in the relative interior of the rest. Each is solved as its dual, a programme of k rows and a
// column per pattern, by the revised simplex method with the smallest-index rule (the rows'
// right-hand sides are mostly 0: the rule keeps the degenerate pivots from cycling); columns are
// priced as they are enumerated, so no table of 2^m patterns is held. The cost per programme is
// a few pivots of 2^m k operations, like one Newton step.
#include "model/exact_fit.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "model/node_fit.h"

namespace {

using Vec = std::vector<double>;

// Position of the triangle slot (j, k), j < k, in a record of q outcomes.
int pair_slot(int q, int j, int k) { return q + j * q - j * (j - 1) / 2 + (k - j); }

// T(p) for the m kept outcomes: the bits, then the pairs of ones.
inline void statistics(std::uint64_t p, int m, double* T) {
  for (int j = 0; j < m; ++j) T[j] = static_cast<double>((p >> j) & 1u);
  const int s = std::popcount(p);
  T[m] = static_cast<double>(s * (s - 1) / 2);
}

inline double dot(const double* a, const double* b, int k) {
  double sum = 0;
  for (int i = 0; i < k; ++i) sum += a[i] * b[i];
  return sum;
}

// Patterns at least this far below the face level are off the face; the direction is scaled
// so that every pattern off it is at least 1 below.
constexpr double kOffFace = 0.5;
// Reduced costs and pivot entries of the simplex, and slacks of the directions: the data are
// differences of small integers and rationals of denominator n, far above this.
constexpr double kLpTolerance = 1e-9;
constexpr long kMaxPivots = 100000;

// The patterns still in play: all of them, or those within kOffFace of the face level of d.
struct Support {
  int m = 0, k = 0;
  std::uint64_t patterns = 0;
  bool reduced = false;
  Vec d;
  double level = 0;
  bool holds(const double* T) const { return !reduced || dot(d.data(), T, k) > level - kOffFace; }
};

// One programme: max d.g subject to d.(T(p) - mean) <= 0 for p in play, |d_i| <= 1, solved
// through its dual min sum(u + w) subject to sum pi_p (T(p) - mean) + u - w = g. Returns false
// when the pivot limit was reached; d receives the dual prices, objective the optimum.
bool face_step(const Support& sup, const Vec& mean, Vec& d, double& objective) {
  const int k = sup.k;
  const std::uint64_t P = sup.patterns;
  Vec T(static_cast<std::size_t>(k)), a(static_cast<std::size_t>(k));
  Vec g(static_cast<std::size_t>(k), 0.0);
  for (std::uint64_t p = 0; p < P; ++p) {
    statistics(p, sup.m, T.data());
    if (!sup.holds(T.data())) continue;
    for (int i = 0; i < k; ++i) g[i] -= T[i] - mean[i];
  }
  double scale = 0;
  for (double x : g) scale = std::max(scale, std::fabs(x));
  if (scale > 0)
    for (double& x : g) x /= scale;

  // Column numbers: patterns 0..P-1, u_i at P+i, w_i at P+k+i.
  const std::uint64_t U = P, W = P + static_cast<std::uint64_t>(k);
  std::vector<std::uint64_t> basis(static_cast<std::size_t>(k));
  Vec binv(static_cast<std::size_t>(k * k), 0.0), x(static_cast<std::size_t>(k));
  for (int i = 0; i < k; ++i) {
    const bool up = g[i] >= 0;
    basis[i] = (up ? U : W) + static_cast<std::uint64_t>(i);
    binv[i * k + i] = up ? 1.0 : -1.0;
    x[i] = std::fabs(g[i]);
  }
  Vec y(static_cast<std::size_t>(k)), col(static_cast<std::size_t>(k)), u(static_cast<std::size_t>(k));
  const auto column = [&](std::uint64_t j, double* c) {
    if (j < P) {
      statistics(j, sup.m, T.data());
      for (int i = 0; i < k; ++i) c[i] = T[i] - mean[i];
      return;
    }
    for (int i = 0; i < k; ++i) c[i] = 0;
    const bool is_u = j < W;
    c[is_u ? j - U : j - W] = is_u ? 1.0 : -1.0;
  };
  for (long pivot = 0; pivot <= kMaxPivots; ++pivot) {
    for (int c = 0; c < k; ++c) {
      y[c] = 0;
      for (int r = 0; r < k; ++r)
        if (basis[r] >= P) y[c] += binv[r * k + c];
    }
    // The first column of negative reduced cost enters.
    std::uint64_t enter = W + static_cast<std::uint64_t>(k);
    for (std::uint64_t j = 0; j < W + static_cast<std::uint64_t>(k); ++j) {
      if (j < P) {
        statistics(j, sup.m, T.data());
        if (!sup.holds(T.data())) continue;
      }
      column(j, col.data());
      const double cost = j < P ? 0.0 : 1.0;
      if (cost - dot(y.data(), col.data(), k) < -kLpTolerance) {
        enter = j;
        break;
      }
    }
    if (enter == W + static_cast<std::uint64_t>(k)) {
      d = y;
      objective = dot(y.data(), g.data(), k);
      return true;
    }
    column(enter, col.data());
    for (int r = 0; r < k; ++r) u[r] = dot(&binv[r * k], col.data(), k);
    int leave = -1;
    double best = 0;
    for (int r = 0; r < k; ++r) {
      if (u[r] <= kLpTolerance) continue;
      const double ratio = x[r] / u[r];
      if (leave < 0 || ratio < best - 1e-15 || (ratio <= best + 1e-15 && basis[r] < basis[leave])) {
        leave = r;
        best = ratio;
      }
    }
    // The dual is bounded below by 0, so some row always limits the step.
    if (leave < 0) return false;
    const double pv = u[leave];
    for (int c = 0; c < k; ++c) binv[leave * k + c] /= pv;
    x[leave] /= pv;
    for (int r = 0; r < k; ++r) {
      if (r == leave || u[r] == 0) continue;
      for (int c = 0; c < k; ++c) binv[r * k + c] -= u[r] * binv[leave * k + c];
      x[r] -= u[r] * x[leave];
      if (x[r] < 0 && x[r] > -1e-12) x[r] = 0;
    }
    basis[leave] = enter;
  }
  return false;
}

// Reduces the support to the face holding the mean in its relative interior. Returns false
// when a programme did not finish.
bool find_face(Support& sup, const Vec& mean) {
  const int k = sup.k;
  Vec T(static_cast<std::size_t>(k));
  for (int step = 0; step <= k; ++step) {
    Vec d;
    double objective = 0;
    if (!face_step(sup, mean, d, objective)) return false;
    if (objective <= kLpTolerance) return true;
    // Combine with the face so far: lambda keeps the patterns already off it at least 1 below.
    Vec dm(static_cast<std::size_t>(k)), Dm(static_cast<std::size_t>(k));
    double lambda = 1;
    bool any_new = false;
    for (std::uint64_t p = 0; p < sup.patterns; ++p) {
      statistics(p, sup.m, T.data());
      for (int i = 0; i < k; ++i) T[i] -= mean[i];
      const double s = dot(d.data(), T.data(), k);
      if (sup.reduced && dot(sup.d.data(), T.data(), k) <= -kOffFace)
        lambda = std::max(lambda, 1.0 + std::max(0.0, s));
      else if (s < -kLpTolerance)
        any_new = true;
    }
    if (!any_new) return true;
    Vec D(static_cast<std::size_t>(k));
    for (int i = 0; i < k; ++i) D[i] = sup.reduced ? lambda * sup.d[i] + d[i] : d[i];
    double gap = std::numeric_limits<double>::infinity();
    for (std::uint64_t p = 0; p < sup.patterns; ++p) {
      statistics(p, sup.m, T.data());
      for (int i = 0; i < k; ++i) T[i] -= mean[i];
      const bool was_off = sup.reduced && dot(sup.d.data(), T.data(), k) <= -kOffFace;
      if (was_off || dot(d.data(), T.data(), k) < -kLpTolerance) gap = std::min(gap, -dot(D.data(), T.data(), k));
    }
    for (double& v : D) v /= gap;
    sup.d = D;
    sup.level = dot(D.data(), mean.data(), k);
    sup.reduced = true;
  }
  return true;
}

// Eigenvalues and vectors of a symmetric k x k matrix (row-major) by cyclic Jacobi rotations:
// vectors in the columns of V.
void symmetric_eigen(Vec A, int k, Vec& values, Vec& V) {
  V.assign(static_cast<std::size_t>(k * k), 0.0);
  for (int i = 0; i < k; ++i) V[i * k + i] = 1;
  for (int sweep = 0; sweep < 60; ++sweep) {
    double off = 0, total = 0;
    for (int i = 0; i < k; ++i)
      for (int j = 0; j < k; ++j) {
        total += A[i * k + j] * A[i * k + j];
        if (i != j) off += A[i * k + j] * A[i * k + j];
      }
    if (off <= 1e-30 * total || off == 0) break;
    for (int p = 0; p < k; ++p)
      for (int q = p + 1; q < k; ++q) {
        const double apq = A[p * k + q];
        if (apq == 0) continue;
        const double theta = (A[q * k + q] - A[p * k + p]) / (2 * apq);
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (int r = 0; r < k; ++r) {
          const double arp = A[r * k + p], arq = A[r * k + q];
          A[r * k + p] = c * arp - s * arq;
          A[r * k + q] = s * arp + c * arq;
        }
        for (int r = 0; r < k; ++r) {
          const double apr = A[p * k + r], aqr = A[q * k + r];
          A[p * k + r] = c * apr - s * aqr;
          A[q * k + r] = s * apr + c * aqr;
        }
        for (int r = 0; r < k; ++r) {
          const double vrp = V[r * k + p], vrq = V[r * k + q];
          V[r * k + p] = c * vrp - s * vrq;
          V[r * k + q] = s * vrp + c * vrq;
        }
      }
  }
  values.resize(static_cast<std::size_t>(k));
  for (int i = 0; i < k; ++i) values[i] = A[i * k + i];
}

// The pattern table of m kept outcomes: T(p) for every p, built once per scratch and m.
void pattern_table(ExactScratch& s, int m) {
  if (s.m == m) return;
  const int k = m + 1;
  const std::uint64_t P = std::uint64_t{1} << m;
  s.stats.resize(static_cast<std::size_t>(P) * static_cast<std::size_t>(k));
  for (std::uint64_t p = 0; p < P; ++p) statistics(p, m, &s.stats[p * static_cast<std::uint64_t>(k)]);
  s.expo.resize(static_cast<std::size_t>(P));
  s.on.resize(static_cast<std::size_t>(P));
  s.m = m;
}

// log Z, the expected statistics and their covariance on the support at theta. The products
// are taken in the order (w T_i) T_j whatever the entries, so that the bits do not depend on
// how a pattern's statistics are stored.
// KC is the number of parameters when the compiler is to know it, 0 otherwise: the same
// operations in the same order either way.
template <int KC>
void moments(ExactScratch& s, bool reduced, const double* theta, double& log_z, double* E, double* cov) {
  const int k = KC > 0 ? KC : s.m + 1;
  const std::size_t P = s.expo.size();
  double top = -std::numeric_limits<double>::infinity();
  for (std::size_t p = 0; p < P; ++p) {
    if (reduced && !s.on[p]) continue;
    s.expo[p] = dot(theta, &s.stats[p * static_cast<std::size_t>(k)], k);
    top = std::max(top, s.expo[p]);
  }
  double z = 0;
  std::fill(E, E + k, 0.0);
  std::fill(cov, cov + k * k, 0.0);
  for (std::size_t p = 0; p < P; ++p) {
    if (reduced && !s.on[p]) continue;
    const double* T = &s.stats[p * static_cast<std::size_t>(k)];
    const double w = std::exp(s.expo[p] - top);
    z += w;
    for (int i = 0; i < k; ++i) E[i] += w * T[i];
    for (int i = 0; i < k; ++i)
      for (int j = 0; j <= i; ++j) cov[i * k + j] += w * T[i] * T[j];
  }
  log_z = top + std::log(z);
  for (int i = 0; i < k; ++i) E[i] /= z;
  for (int i = 0; i < k; ++i)
    for (int j = 0; j <= i; ++j) {
      const double c = cov[i * k + j] / z - E[i] * E[j];
      cov[i * k + j] = cov[j * k + i] = c;
    }
}

// Solves cov x = r by Cholesky's method when cov is clearly of full rank (every pivot above
// kCholeskyFloor of the largest diagonal entry): the usual case, and far cheaper than the
// eigenvectors. Returns false when a pivot is too small.
constexpr double kCholeskyFloor = 1e-9;
template <int KC>
bool cholesky_solve(const Vec& cov, int k_run, const Vec& r, Vec& x, Vec& L) {
  const int k = KC > 0 ? KC : k_run;
  double top = 0;
  for (int i = 0; i < k; ++i) top = std::max(top, cov[i * k + i]);
  if (top <= 0) return false;
  L.resize(static_cast<std::size_t>(k * k));
  std::fill(L.begin(), L.end(), 0.0);
  for (int j = 0; j < k; ++j) {
    double d = cov[j * k + j];
    for (int c = 0; c < j; ++c) d -= L[j * k + c] * L[j * k + c];
    if (d <= kCholeskyFloor * top) return false;
    L[j * k + j] = std::sqrt(d);
    for (int i = j + 1; i < k; ++i) {
      double v = cov[i * k + j];
      for (int c = 0; c < j; ++c) v -= L[i * k + c] * L[j * k + c];
      L[i * k + j] = v / L[j * k + j];
    }
  }
  for (int i = 0; i < k; ++i) x[i] = r[i];
  for (int i = 0; i < k; ++i) {
    for (int c = 0; c < i; ++c) x[i] -= L[i * k + c] * x[c];
    x[i] /= L[i * k + i];
  }
  for (int i = k - 1; i >= 0; --i) {
    for (int c = i + 1; c < k; ++c) x[i] -= L[c * k + i] * x[c];
    x[i] /= L[i * k + i];
  }
  return true;
}

// Eigenvalues below this share of the largest count as zero: the statistic is constant on the
// support along their vectors.
constexpr double kRankTolerance = 1e-11;

bool in_range(const Vec& values, int i) {
  double top = 0;
  for (double v : values) top = std::max(top, v);
  return values[i] > kRankTolerance * top && top > 0;
}

// The fit inside the hull, where the maximum is finite and the information of full rank, on
// storage of a size the compiler knows: the pattern moments in one pass over the table, the
// lower triangle of the information only, reciprocals taken once. Returns false when the
// information is not clearly of full rank at some point; the general route then fits the
// record again from the start, so the result still depends on the record alone.
template <int K>
struct Evaluation {
  double log_z = 0;
  double E[K];
  double cov[K][K];  // lower triangle
};

// The ones of every pattern of K-1 outcomes.
template <int K>
struct PatternOnes {
  int s[1 << (K - 1)];
  constexpr PatternOnes() : s() {
    for (int p = 1; p < (1 << (K - 1)); ++p) s[p] = s[p >> 1] + (p & 1);
  }
};

// Above this bound on |theta.T(p)| the weights are taken one exponential each, shifted by the
// largest exponent; below it every weight and their sum stay far inside double range (the
// empty pattern's weight is 1, so the sum never underflows).
constexpr double kDirectExponent = 600;

// Without the information (with_cov false) for a point that ends the fit: the moments are the
// same bits either way.
template <int K, bool with_cov = true>
void evaluate(const double* stats, const double* theta, Evaluation<K>& ev) {
  constexpr int m = K - 1, P = 1 << m;
  constexpr PatternOnes<K> ones;
  const double assoc = theta[m];
  double w[P];
  double reach = std::fabs(assoc) * (m * (m - 1) / 2);
  for (int j = 0; j < m; ++j) reach += std::fabs(theta[j]);
  double shift = 0;
  if (reach < kDirectExponent) {
    // w(p) = prod over its ones of exp(theta_j), times exp(assoc C(s,2)): 2m-1 exponentials in
    // place of 2^m.
    double x[m], y[m + 1];
    for (int j = 0; j < m; ++j) x[j] = std::exp(theta[j]);
    y[0] = y[1] = 1;
    for (int c = 2; c <= m; ++c) y[c] = std::exp(assoc * (c * (c - 1) / 2));
    double u[P];
    u[0] = 1;
    for (int p = 1; p < P; ++p) u[p] = u[p & (p - 1)] * x[std::countr_zero(static_cast<unsigned>(p))];
    for (int p = 0; p < P; ++p) w[p] = u[p] * y[ones.s[p]];
  } else {
    double e[P];
    double top = -std::numeric_limits<double>::infinity();
    for (int p = 0; p < P; ++p) {
      double sum = 0;
      for (int i = 0; i < K; ++i) sum += theta[i] * stats[p * K + i];
      e[p] = sum;
      top = std::max(top, sum);
    }
    for (int p = 0; p < P; ++p) w[p] = std::exp(e[p] - top);
    shift = top;
  }
  // Sums over the patterns holding each set of ones (the superset sums of w): a bit's and a
  // pair of bits' expectations are those of its single and double sets; wc carries the pair
  // count the same way.
  double g[P], h[P];
  double z = 0, pc = 0, pcc = 0;
  for (int p = 0; p < P; ++p) {
    const double c = ones.s[p] * (ones.s[p] - 1) / 2;
    g[p] = w[p];
    h[p] = w[p] * c;
    z += w[p];
    pc += h[p];
    pcc += h[p] * c;
  }
  for (int j = 0; j < m; ++j)
    for (int p = 0; p < P; ++p)
      if (!(p >> j & 1)) {
        g[p] += g[p | 1 << j];
        if (with_cov) h[p] += h[p | 1 << j];
      }
  ev.log_z = shift + std::log(z);
  const double inv = 1 / z;
  for (int i = 0; i < m; ++i) ev.E[i] = g[1 << i] * inv;
  ev.E[m] = pc * inv;
  if (!with_cov) return;
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < i; ++j) ev.cov[i][j] = g[1 << i | 1 << j] * inv - ev.E[i] * ev.E[j];
    ev.cov[i][i] = ev.E[i] - ev.E[i] * ev.E[i];
    ev.cov[m][i] = h[1 << i] * inv - ev.E[m] * ev.E[i];
  }
  ev.cov[m][m] = pcc * inv - ev.E[m] * ev.E[m];
}

// cov x = r by the factorisation L D L' (L of unit diagonal), with cholesky_solve's rule on
// the pivots D. No square roots and one division per row: the factorisation is a chain of
// dependent operations, and those are the long ones.
template <int K>
bool solve_inside(const double (&cov)[K][K], const double* r, double* x) {
  double top = 0;
  for (int i = 0; i < K; ++i) top = std::max(top, cov[i][i]);
  if (top <= 0) return false;
  double L[K][K], D[K], inv[K];
  for (int j = 0; j < K; ++j) {
    double d = cov[j][j];
    for (int c = 0; c < j; ++c) {
      double v = cov[j][c];
      for (int t = 0; t < c; ++t) v -= L[j][t] * D[t] * L[c][t];
      L[j][c] = v * inv[c];
      d -= v * L[j][c];
    }
    if (d <= kCholeskyFloor * top) return false;
    D[j] = d;
    inv[j] = 1 / d;
  }
  for (int i = 0; i < K; ++i) {
    double v = r[i];
    for (int c = 0; c < i; ++c) v -= L[i][c] * x[c];
    x[i] = v;
  }
  for (int i = 0; i < K; ++i) x[i] *= inv[i];
  for (int i = K - 1; i >= 0; --i) {
    double v = x[i];
    for (int c = i + 1; c < K; ++c) v -= L[c][i] * x[c];
    x[i] = v;
  }
  return true;
}

template <int K>
bool fit_inside(const ExactScratch& s, ExactFit& f, long n, int q, const ExactStart* start) {
  const double* stats = s.stats.data();
  const double* mean = s.mean.data();
  double theta[K], step[K], trial[K], residual[K];
  for (int a = 0; a < K - 1; ++a) theta[a] = std::log(mean[a] / (1 - mean[a]));
  theta[K - 1] = 0;
  if (start != nullptr) {
    // The whole's association, and its main effects moved as the part's log odds moved.
    for (int a = 0; a < K - 1; ++a) theta[a] += start->theta[a] - start->logit[a];
    theta[K - 1] = start->theta[K - 1];
  }
  Evaluation<K> ev[2];
  int cur = 0;
  evaluate<K>(stats, theta, ev[cur]);
  const auto loglik = [&](const double* th, const Evaluation<K>& x) {
    double sum = 0;
    for (int i = 0; i < K; ++i) sum += th[i] * mean[i];
    return sum - x.log_z;
  };
  double ell = loglik(theta, ev[cur]);
  bool converged = false;
  int it = 0;
  for (; it < kExactMaxIterations; ++it) {
    for (int r = 0; r < K; ++r) residual[r] = mean[r] - ev[cur].E[r];
    if (!solve_inside<K>(ev[cur].cov, residual, step)) return false;
    double decrement = 0;
    for (int r = 0; r < K; ++r) decrement += step[r] * residual[r];
    // One full step past the tolerance takes the rates to rounding (the convergence is
    // quadratic there); the step after it could no longer be seen in the value.
    converged = decrement < kExactTolerance;
    if (converged && decrement < 1e-28) break;
    double t = 1;
    bool moved = false;
    for (int half = 0; half < 60; ++half, t *= 0.5) {
      for (int r = 0; r < K; ++r) trial[r] = theta[r] + t * step[r];
      // An accepted step past the tolerance is the last point: no information needed there.
      if (converged)
        evaluate<K, false>(stats, trial, ev[1 - cur]);
      else
        evaluate<K>(stats, trial, ev[1 - cur]);
      if (loglik(trial, ev[1 - cur]) >= ell - (converged ? 1e-15 * (std::fabs(ell) + 1) : 0.0)) {
        moved = true;
        break;
      }
    }
    if (!moved || (converged && t < 1)) break;
    for (int r = 0; r < K; ++r) theta[r] = trial[r];
    cur = 1 - cur;
    ell = loglik(theta, ev[cur]);
    if (converged) {
      ++it;
      break;
    }
  }
  const int m = K - 1;
  const double nn = static_cast<double>(n);
  f.iterations = it;
  f.converged = converged;
  f.theta.assign(theta, theta + K);
  f.log_norm = ev[cur].log_z;
  for (int a = 0; a < m; ++a) f.probability[s.kept[a]] = ev[cur].E[a];
  f.value = std::min(0.0, nn * ell - static_cast<double>(q - m) * nn * std::log(2.0));
  return true;
}

// Whether the record puts the mean statistics inside the patterns' hull, decided in integers.
// Given rates r strictly between 0 and 1 (as every kept outcome's is), the mean pair count
// ranges over exactly [L, U]: U = sum over pairs of min(r_a, r_b), reached when the outcomes
// are nested, and L = C(f,2) + (S - f) f at S = sum r_a, f = floor(S), the chord of the convex
// C(s,2) between f and f+1, reached when every case has f or f+1 ones. The lower edge is convex
// and the upper concave, so strictly between them the mean is interior; on either edge it is
// on the boundary and the face search finds the face. One kept outcome has no pairs: its hull
// is a segment, and a rate strictly inside it is in its relative interior.
bool inside_hull(const Count* counts, long n, int q, const std::vector<int>& kept) {
  const int m = static_cast<int>(kept.size());
  if (m < 2) return true;
  Count pairs = 0, upper = 0, ones = 0;
  for (int a = 0; a < m; ++a) {
    ones += counts[kept[a]];
    for (int b = a + 1; b < m; ++b) {
      pairs += counts[pair_slot(q, kept[a], kept[b])];
      upper += std::min(counts[kept[a]], counts[kept[b]]);
    }
  }
  const Count f = ones / n;
  const Count lower = n * (f * (f - 1) / 2) + (ones - f * n) * f;
  return lower < pairs && pairs < upper;
}

// Newton's method on the support from the record's start, then the least-norm parameters:
// the fit's result into f. KC as for moments.
template <int KC>
void fit_on_support(ExactScratch& s, const Support& sup, ExactFit& f, int q, long n) {
  const int m = f.m;
  const int k = KC > 0 ? KC : m + 1;
  const auto K = static_cast<std::size_t>(k);
  const double nn = static_cast<double>(n);
  const Vec& mean = s.mean;
  const std::vector<int>& kept = s.kept;
  Vec& theta = s.theta;
  theta.assign(K, 0.0);
  if (!f.boundary)
    for (int a = 0; a < m; ++a) theta[a] = std::log(mean[a] / (1 - mean[a]));

  Vec &values = s.values, &V = s.vectors, &step = s.step, &trial = s.trial;
  Vec &E = s.E, &cov = s.cov, &trial_E = s.trial_E, &trial_cov = s.trial_cov;
  step.resize(K);
  trial.resize(K);
  E.resize(K);
  trial_E.resize(K);
  cov.resize(K * K);
  trial_cov.resize(K * K);
  double log_z = 0, trial_log_z = 0;
  moments<KC>(s, sup.reduced, theta.data(), log_z, E.data(), cov.data());
  double ell = dot(theta.data(), mean.data(), k) - log_z;
  bool converged = false;
  int polish = 2;
  int it = 0;
  Vec& residual = s.residual;
  residual.resize(K);
  bool full_rank = false;
  for (; it < kExactMaxIterations; ++it) {
    for (int r = 0; r < k; ++r) residual[r] = mean[r] - E[r];
    double decrement = 0;
    full_rank = cholesky_solve<KC>(cov, k, residual, step, s.chol);
    if (full_rank) {
      decrement = dot(step.data(), residual.data(), k);
    } else {
      // The minimum-norm step: the statistics are constant on the support along the null
      // vectors (one outcome's pair count, identical outcomes, a face).
      symmetric_eigen(cov, k, values, V);
      for (double& x : step) x = 0;
      for (int i = 0; i < k; ++i) {
        if (!in_range(values, i)) continue;
        double proj = 0;
        for (int r = 0; r < k; ++r) proj += V[r * k + i] * residual[r];
        decrement += proj * proj / values[i];
        for (int r = 0; r < k; ++r) step[r] += proj / values[i] * V[r * k + i];
      }
    }
    if (decrement < kExactTolerance) {
      converged = true;
      // Newton's method converges quadratically here: a few full steps more take the rates to
      // rounding, for a cost the value can no longer notice.
      if (polish-- == 0 || decrement < 1e-28) break;
    }
    double t = 1;
    bool moved = false;
    // The trial's moments are taken in full: an accepted trial is the next point.
    for (int half = 0; half < 60; ++half, t *= 0.5) {
      for (int r = 0; r < k; ++r) trial[r] = theta[r] + t * step[r];
      moments<KC>(s, sup.reduced, trial.data(), trial_log_z, trial_E.data(), trial_cov.data());
      if (dot(trial.data(), mean.data(), k) - trial_log_z >= ell - (converged ? 1e-15 * (std::fabs(ell) + 1) : 0.0)) {
        moved = true;
        break;
      }
    }
    if (!moved || (converged && t < 1)) break;
    theta.swap(trial);
    E.swap(trial_E);
    cov.swap(trial_cov);
    log_z = trial_log_z;
    ell = dot(theta.data(), mean.data(), k) - log_z;
  }
  f.iterations = it;
  f.converged = converged;

  // The least-norm parameters of the same distribution: components along directions constant
  // on the support only shift every exponent of it alike.
  if (!full_rank) {
    symmetric_eigen(cov, k, values, V);
    Vec& reduced = trial;
    std::fill(reduced.begin(), reduced.end(), 0.0);
    for (int i = 0; i < k; ++i) {
      if (!in_range(values, i)) continue;
      double proj = 0;
      for (int r = 0; r < k; ++r) proj += V[r * k + i] * theta[r];
      for (int r = 0; r < k; ++r) reduced[r] += proj * V[r * k + i];
    }
    theta.swap(reduced);
    moments<KC>(s, sup.reduced, theta.data(), log_z, E.data(), cov.data());
    ell = dot(theta.data(), mean.data(), k) - log_z;
  }

  f.theta.assign(theta.begin(), theta.end());
  f.log_norm = log_z;
  for (int a = 0; a < m; ++a) f.probability[kept[a]] = E[a];
  f.value = std::min(0.0, nn * ell - static_cast<double>(q - m) * nn * std::log(2.0));
}

}  // namespace

ExactFit exact_fit(const Count* counts, long n, int q) {
  ExactScratch s;
  ExactFit f;
  exact_fit(counts, n, q, s, f);
  return f;
}

void exact_start(const Count* counts, long n, int q, ExactScratch& s, ExactFit& f,
                 ExactStart& start) {
  exact_fit(counts, n, q, s, f);
  start.set = f.converged && !f.boundary && f.m >= 2;
  if (!start.set) return;
  start.kept = f.kept;
  start.theta = f.theta;
  start.logit.resize(static_cast<std::size_t>(f.m));
  for (int a = 0; a < f.m; ++a) start.logit[a] = std::log(s.mean[a] / (1 - s.mean[a]));
}

void exact_fit(const Count* counts, long n, int q, ExactScratch& s, ExactFit& f,
               const ExactStart* start) {
  f.kept.assign(static_cast<std::size_t>(q), 0);
  f.probability.assign(static_cast<std::size_t>(q), 0.0);
  f.face.clear();
  f.face_level = 0;
  f.boundary = false;
  f.iterations = 0;
  f.log_norm = 0;
  f.value = 0;
  std::vector<int>& kept = s.kept;
  kept.clear();
  for (int t = 0; t < q; ++t) {
    if (n > 0) f.probability[t] = static_cast<double>(counts[t]) / static_cast<double>(n);
    if (n > 0 && outcome_kept(counts[t], n)) {
      f.kept[t] = 1;
      kept.push_back(t);
    }
  }
  const int m = static_cast<int>(kept.size());
  const int k = m + 1;
  const auto K = static_cast<std::size_t>(k);
  f.m = m;
  f.theta.assign(K, 0.0);
  f.converged = true;
  // As the growing fit: no cases, or every outcome constant, is valued 0.
  if (n <= 0 || m == 0) return;

  const double nn = static_cast<double>(n);
  Vec& mean = s.mean;
  mean.resize(K);
  Count pairs = 0;
  for (int a = 0; a < m; ++a) {
    mean[a] = static_cast<double>(counts[kept[a]]) / nn;
    for (int b = a + 1; b < m; ++b) pairs += counts[pair_slot(q, kept[a], kept[b])];
  }
  mean[m] = static_cast<double>(pairs) / nn;

  Support sup;
  sup.m = m;
  sup.k = k;
  sup.patterns = std::uint64_t{1} << m;
  // The linear programmes are needed only on the boundary, which the record shows.
  const bool face_found = inside_hull(counts, n, q, kept) || find_face(sup, mean);
  f.boundary = sup.reduced;
  if (f.boundary) {
    f.face = sup.d;
    f.face_level = sup.level;
  }
  pattern_table(s, m);
  if (sup.reduced)
    for (std::size_t p = 0; p < s.on.size(); ++p) s.on[p] = sup.holds(&s.stats[p * K]) ? 1 : 0;

  if (face_found && !sup.reduced && m >= 2) {
    if (start != nullptr && (!start->set || start->kept != f.kept)) start = nullptr;
    bool done = false;
    switch (k) {
#define NALVO_INSIDE_CASE(K) \
  case K: done = fit_inside<K>(s, f, n, q, start); break;
      NALVO_INSIDE_CASE(3)
      NALVO_INSIDE_CASE(4)
      NALVO_INSIDE_CASE(5)
      NALVO_INSIDE_CASE(6)
      NALVO_INSIDE_CASE(7)
      NALVO_INSIDE_CASE(8)
      NALVO_INSIDE_CASE(9)
#undef NALVO_INSIDE_CASE
      default: break;
    }
    if (done) return;
  }
  switch (k) {
#define NALVO_EXACT_CASE(K) \
  case K: fit_on_support<K>(s, sup, f, q, n); break;
    NALVO_EXACT_CASE(2)
    NALVO_EXACT_CASE(3)
    NALVO_EXACT_CASE(4)
    NALVO_EXACT_CASE(5)
    NALVO_EXACT_CASE(6)
    NALVO_EXACT_CASE(7)
    NALVO_EXACT_CASE(8)
    NALVO_EXACT_CASE(9)
#undef NALVO_EXACT_CASE
    default: fit_on_support<0>(s, sup, f, q, n); break;
  }
  f.converged = f.converged && face_found;
}


namespace {
// d.T(p) for the pattern's bits, the products in the order of dot() without a table.
double dot_pattern(const double* d, unsigned pattern_bits, int m) {
  double sum = 0;
  for (int j = 0; j < m; ++j) sum += d[j] * static_cast<double>((pattern_bits >> j) & 1u);
  const int s = std::popcount(pattern_bits);
  return sum + d[m] * static_cast<double>(s * (s - 1) / 2);
}
}  // namespace

bool exact_on_support(const ExactFit& f, unsigned pattern_bits) {
  if (!f.boundary) return true;
  return dot_pattern(f.face.data(), pattern_bits, f.m) > f.face_level - kOffFace;
}

double exact_log_probability(const ExactFit& f, unsigned pattern_bits) {
  if (!exact_on_support(f, pattern_bits)) return -std::numeric_limits<double>::infinity();
  return dot_pattern(f.theta.data(), pattern_bits, f.m) - f.log_norm;
}

bool solve_positive_definite(const std::vector<double>& a, int k, const std::vector<double>& r,
                             std::vector<double>& x, std::vector<double>& L) {
  x.resize(static_cast<std::size_t>(k));
  return cholesky_solve<0>(a, k, r, x, L);
}
