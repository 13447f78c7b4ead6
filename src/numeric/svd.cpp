// Singular value decomposition A = U diag(w) V^T of a small one-based float matrix by the
// Golub-Reinsch method: Householder bidiagonalisation, accumulation of the transformations,
// then implicitly shifted QR sweeps. The node fit builds its scoring step from w and V.
#include "numeric/svd.h"

#include <algorithm>
#include <cmath>

#include "numeric/fatal_error.h"
#include "numeric/output.h"

namespace {

// Every operation is single precision and every square root is taken in double and rounded
// before use: the node fit's last bits depend on it.
float root(float x) { return static_cast<float>(std::sqrt(static_cast<double>(x))); }

// sqrt(x^2 + y^2) without squaring x or y themselves.
// sqrt(x^2 + y^2) without squaring x or y themselves.
[[gnu::always_inline]] inline float hypotenuse(float x, float y) {
  const float a = std::fabs(x);
  const float b = std::fabs(y);
  if (a > b) {
    const float r = b / a;
    return a * root(1.0f + r * r);
  }
  if (b == 0.0f) return 0.0f;
  const float r = a / b;
  return b * root(1.0f + r * r);
}

// |x| carrying the sign of y (y = 0 counts as positive).
float with_sign(float x, float y) { return y >= 0.0f ? std::fabs(x) : -std::fabs(x); }

// A value is treated as zero once adding it to the yardstick leaves the yardstick unchanged;
// the test is made in single precision.
bool negligible(float x, float anorm) { return std::fabs(x) + anorm == anorm; }

// The order of a decomposition: N when the compiler knows it, else the run-time value.
template <int N>
int order(int runtime) {
  return N > 0 ? N : runtime;
}

// Rotates columns i and j of the first `rows` rows of M: (x, z) -> (x c + z s, z c - x s).
template <class Mat>
void rotate_columns(Mat& M, int rows, int i, int j, float c, float s) {
  for (int r = 1; r <= rows; ++r) {
    const float x = at(M, r, i);
    const float z = at(M, r, j);
    at(M, r, i) = x * c + z * s;
    at(M, r, j) = z * c - x * s;
  }
}

// Householder reduction to upper bidiagonal form: w gets the diagonal, e the super-diagonal
// (e[i] couples w[i-1] and w[i]); one column and one row per step, so that two reductions can
// take turns. What a step hands to the next: the scale and the scaled norm g of the last
// reflection, and anorm, the yardstick of the negligibility tests (the largest |w[i]| + |e[i]|).
struct Reduction {
  float scale = 0.0f, g = 0.0f, anorm = 0.0f;
};

template <int N, class Mat>
[[gnu::always_inline]] inline void bidiagonalise_step(Mat& a, int m_, int n_, float* w, float* e, Reduction& r, int i) {
  const int m = order<N>(m_), n = order<N>(n_);
  float scale = r.scale, g = r.g;
  const int l = i + 1;
  e[i] = scale * g;
  // Column reflection: zero a[i+1..m][i]. Each column is scaled by the sum of absolute
  // values of its entries so that the sum of squares neither overflows nor underflows.
  float s = 0.0f;
  g = 0.0f;
  scale = 0.0f;
  if (i <= m) {
    for (int k = i; k <= m; ++k) scale = scale + std::fabs(a[k][i]);
    if (scale != 0.0f) {
      for (int k = i; k <= m; ++k) {
        a[k][i] = a[k][i] / scale;
        s = s + a[k][i] * a[k][i];
      }
      const float f = a[i][i];
      g = -with_sign(root(s), f);
      const float h = f * g - s;
      a[i][i] = f - g;
      for (int j = l; j <= n; ++j) {
        float dot = 0.0f;
        for (int k = i; k <= m; ++k) dot = dot + a[k][i] * a[k][j];
        const float factor = dot / h;
        for (int k = i; k <= m; ++k) a[k][j] = a[k][j] + factor * a[k][i];
      }
      for (int k = i; k <= m; ++k) a[k][i] = a[k][i] * scale;
    }
  }
  w[i] = scale * g;
  // Row reflection: zero a[i][i+2..n].
  s = 0.0f;
  g = 0.0f;
  scale = 0.0f;
  if (i <= m && i != n) {
    for (int k = l; k <= n; ++k) scale = scale + std::fabs(a[i][k]);
    if (scale != 0.0f) {
      for (int k = l; k <= n; ++k) {
        a[i][k] = a[i][k] / scale;
        s = s + a[i][k] * a[i][k];
      }
      const float f = a[i][l];
      g = -with_sign(root(s), f);
      const float h = f * g - s;
      a[i][l] = f - g;
      for (int k = l; k <= n; ++k) e[k] = a[i][k] / h;
      for (int j = l; j <= m; ++j) {
        float dot = 0.0f;
        for (int k = l; k <= n; ++k) dot = dot + a[j][k] * a[i][k];
        for (int k = l; k <= n; ++k) a[j][k] = a[j][k] + dot * e[k];
      }
      for (int k = l; k <= n; ++k) a[i][k] = a[i][k] * scale;
    }
  }
  r.scale = scale;
  r.g = g;
  const float size = std::fabs(w[i]) + std::fabs(e[i]);
  if (size > r.anorm) r.anorm = size;
}

// The whole reduction; returns anorm. On return `g` holds the scaled norm of the last row
// reflection, needed by the right accumulation.
template <int N, class Mat>
float bidiagonalise(Mat& a, int m_, int n_, float* w, float* e, float& g) {
  const int m = order<N>(m_), n = order<N>(n_);
  Reduction r;
  for (int i = 1; i <= n; ++i) bidiagonalise_step<N>(a, m, n, w, e, r, i);
  g = r.g;
  return r.anorm;
}

// Builds V from the row reflections stored in the rows of a, last to first; step i uses the
// scaled norm g of reflection i (the reduction's last g for i = n, else e[i + 1]).
template <int N, class Mat, class VMat>
[[gnu::always_inline]] inline void accumulate_right_step(const Mat& a, int n_, float g, VMat& v,
                                                         int i) {
  const int n = order<N>(n_);
  const int l = i + 1;
  if (i < n) {
    if (g != 0.0f) {
      // Two divisions rather than one by the product, against underflow.
      for (int j = l; j <= n; ++j) at(v, j, i) = (a[i][j] / a[i][l]) / g;
      for (int j = l; j <= n; ++j) {
        float dot = 0.0f;
        for (int k = l; k <= n; ++k) dot = dot + a[i][k] * at(v, k, j);
        for (int k = l; k <= n; ++k) at(v, k, j) = at(v, k, j) + dot * at(v, k, i);
      }
    }
    for (int j = l; j <= n; ++j) {
      at(v, i, j) = 0.0f;
      at(v, j, i) = 0.0f;
    }
  }
  at(v, i, i) = 1.0f;
}

template <int N, class Mat, class VMat>
void accumulate_right(const Mat& a, int n_, const float* e, float g, VMat& v) {
  const int n = order<N>(n_);
  for (int i = n; i >= 1; --i) accumulate_right_step<N>(a, n, i == n ? g : e[i + 1], v, i);
}

// Turns a into U from the column reflections stored in its columns, last to first.
template <int N, class Mat>
void accumulate_left(Mat& a, int m_, int n_, const float* w) {
  const int m = order<N>(m_), n = order<N>(n_);
  for (int i = (m < n ? m : n); i >= 1; --i) {
    const int l = i + 1;
    float g = w[i];
    for (int j = l; j <= n; ++j) a[i][j] = 0.0f;
    if (g != 0.0f) {
      g = 1.0f / g;
      for (int j = l; j <= n; ++j) {
        float dot = 0.0f;
        for (int k = l; k <= m; ++k) dot = dot + a[k][i] * a[k][j];
        const float factor = (dot / a[i][i]) * g;
        for (int k = i; k <= m; ++k) a[k][j] = a[k][j] + factor * a[k][i];
      }
      for (int j = i; j <= m; ++j) a[j][i] = a[j][i] * g;
    } else {
      for (int j = i; j <= m; ++j) a[j][i] = 0.0f;
    }
    a[i][i] = a[i][i] + 1.0f;
  }
}

// w[l-1] is negligible: chase e[l] along row l-1 down to e[k] by rotations that mix columns
// l-1 and i of U. Each rotation also scales the next super-diagonal element by its cosine; the
// chase stops once the element carried along the row is negligible.
template <int N, bool WantU, class Mat>
void cancel(Mat& a, int m_, float* w, float* e, int l, int k, float anorm) {
  const int m = order<N>(m_);
  const int nm = l - 1;
  float c = 0.0f, s = 1.0f;
  for (int i = l; i <= k; ++i) {
    const float f = s * e[i];
    e[i] = c * e[i];
    if (negligible(f, anorm)) break;
    const float g = w[i];
    float h = hypotenuse(f, g);
    w[i] = h;
    h = 1.0f / h;
    c = g * h;
    s = -f * h;
    if (WantU) rotate_columns(a, m, nm, i, c, s);
  }
}

// One implicitly shifted QR sweep over rows l..k of the bidiagonal form, the shift taken from
// the trailing 2x2 block; the rotations are applied to V and U as they are made. Written as a
// start, one step per row and an end, so that two sweeps can take turns step by step.
struct Sweep {
  float x, f, c, s;
};

[[gnu::always_inline]] inline Sweep sweep_start(const float* w, const float* e, int l, int k) {
  float x = w[l];
  float y = w[k - 1];
  float z = w[k];
  float g = e[k - 1];
  float h = e[k];
  float f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0f * h * y);
  g = hypotenuse(f, 1.0f);
  f = ((x - z) * (x + z) + h * ((y / (f + with_sign(g, f))) - h)) / x;
  return {x, f, 1.0f, 1.0f};
}

// The rotations between rows j and j + 1.
template <int N, bool WantU, class Mat, class VMat>
[[gnu::always_inline]] inline void sweep_step(Sweep& st, Mat& a, int m_, int n_, float* w, float* e, VMat& v, int j) {
  const int m = order<N>(m_), n = order<N>(n_);
  float x = st.x, f = st.f, c = st.c, s = st.s;
  const int i = j + 1;
  float g = e[i];
  float y = w[i];
  float h = s * g;
  g = c * g;
  float z = hypotenuse(f, h);
  e[j] = z;
  c = f / z;
  s = h / z;
  f = x * c + g * s;
  g = g * c - x * s;
  h = y * s;
  y = y * c;
  rotate_columns(v, n, j, i, c, s);
  z = hypotenuse(f, h);
  w[j] = z;
  // A zero z leaves the rotation of the previous step in force.
  if (z != 0.0f) {
    z = 1.0f / z;
    c = f * z;
    s = h * z;
  }
  f = c * g + s * y;
  x = c * y - s * g;
  if (WantU) rotate_columns(a, m, j, i, c, s);
  st = {x, f, c, s};
}

inline void sweep_end(const Sweep& st, float* w, float* e, int l, int k) {
  e[l] = 0.0f;
  e[k] = st.f;
  w[k] = st.x;
}

template <int N, bool WantU, class Mat, class VMat>
void qr_sweep(Mat& a, int m, int n, float* w, float* e, VMat& v, int l, int k) {
  Sweep st = sweep_start(w, e, l, k);
  for (int j = l; j <= k - 1; ++j) sweep_step<N, WantU>(st, a, m, n, w, e, v, j);
  sweep_end(st, w, e, l, k);
}

// The reduction to bidiagonal form and the accumulation of the transformations; returns anorm.
// WantU false: U is not formed (a then keeps the reflections); w and V come out the same, since
// no step that forms them reads U.
template <int N, bool WantU, class Mat, class VMat>
float reduce(Mat& a, int m_, int n_, float* w, VMat& v, float* e) {
  const int m = order<N>(m_), n = order<N>(n_);
  float g = 0.0f;
  const float anorm = bidiagonalise<N>(a, m, n, w, e, g);
  accumulate_right<N>(a, n, e, g, v);
  if (WantU) accumulate_left<N>(a, m, n, w);
  return anorm;
}

// The diagonalisation of one decomposition, one pass at a time, so that two independent
// decompositions can take turns: each pass is a chain of dependent divisions and roots, and
// the processor overlaps the passes of two chains.
template <class Mat, class VMat>
struct Diagonalisation {
  Mat& a;
  VMat& v;
  float* w;
  float* e;
  int m, n;
  float anorm;
  int k;          // the singular value being converged, from n down to 1
  int pass = 1;   // passes spent on it
  int status = -1;  // -1 still running, 1 every value converged, 0 value k did not
};

// Passes for singular value k and those below it up to the next QR sweep: true with the
// block's lower end l when a sweep over l..k is due (the caller makes it and counts the pass),
// false when every value has converged (status 1) or value k has not within 30 passes (0).
// w stays in the order the bidiagonal form produced it (no sorting); 30 passes per value is far
// more than convergence needs, a guard against cycling.
template <int N, bool WantU, class Mat, class VMat>
bool next_sweep(Diagonalisation<Mat, VMat>& d, int& l) {
  const int m = order<N>(d.m), n = order<N>(d.n);
  float* w = d.w;
  float* e = d.e;
  for (;;) {
    const int k = d.k;
    // Lower end l of the unreduced block ending at k; e[1] is always 0, so l stops at 1.
    l = k;
    bool cancel_needed = true;
    for (; l >= 1; --l) {
      if (negligible(e[l], d.anorm)) {
        cancel_needed = false;
        break;
      }
      if (negligible(w[l - 1], d.anorm)) break;
    }
    if (cancel_needed) cancel<N, WantU>(d.a, m, w, e, l, k, d.anorm);
    if (l == k) {
      if (w[k] < 0.0f) {
        w[k] = -w[k];
        for (int j = 1; j <= n; ++j) at(d.v, j, k) = -at(d.v, j, k);
      }
      d.k = k - 1;
      d.pass = 1;
      if (d.k == 0) {
        d.status = 1;
        return false;
      }
      continue;
    }
    if (d.pass == 30) {
      d.status = 0;
      return false;
    }
    return true;
  }
}

// The whole decomposition after the work vector e has been set up; 1 when every singular value
// converged, 0 (and the line on standard output) when one did not.
template <int N, bool WantU, class Mat, class VMat>
int decompose(Mat& a, int m_, int n_, float* w, VMat& v, float* e) {
  const int m = order<N>(m_), n = order<N>(n_);
  const float anorm = reduce<N, WantU>(a, m, n, w, v, e);
  Diagonalisation<Mat, VMat> d{a, v, w, e, m, n, anorm, n};
  int l = 0;
  while (next_sweep<N, WantU>(d, l)) {
    qr_sweep<N, WantU>(a, m, n, w, e, v, l, d.k);
    ++d.pass;
  }
  if (d.status == 0) print_out("No convergence in 30 SVDCMP iterations\n");
  return d.status;
}

}  // namespace

int svdcmp(FMatrix& a, int m, int n, float* w, FMatrix& v) {
  if (n == 0) nrerror("n must be positive\n");
  // The node fit decomposes a matrix of at most q + 2 columns for every candidate split: a
  // work vector on the stack spares an allocation per call, the heap serves larger sizes.
  constexpr int kStackWork = 64;
  float stack_work[kStackWork];
  FloatVec heap_work;
  float* e = stack_work;
  if (n > 0 && n + 1 <= kStackWork) {
    std::fill_n(stack_work, n + 1, 0.0f);
  } else {
    heap_work = dvector(n + 1);
    e = heap_work.data();
  }
  return decompose<0, true>(a, m, n, w, v, e);
}

template <int N>
int svdcmp(SmallMatrix<N>& a, float* w, SmallMatrix<N>& v) {
  float e[N + 1] = {};
  return decompose<N, true>(a, N, N, w, v, e);
}

template <int N>
int svd_values_v(SmallMatrix<N>& a, float* w, SmallColumnMatrix<N>& v) {
  float e[N + 1] = {};
  return decompose<N, false>(a, N, N, w, v, e);
}

template <int N>
void svd_values_v_pair(SmallMatrix<N>& a0, float* w0, SmallColumnMatrix<N>& v0, int& status0,
                       SmallMatrix<N>& a1, float* w1, SmallColumnMatrix<N>& v1, int& status1) {
  float e0[N + 1] = {}, e1[N + 1] = {};
  // The two reductions column by column, then their right accumulations.
  Reduction r0, r1;
  for (int i = 1; i <= N; ++i) {
    bidiagonalise_step<N>(a0, N, N, w0, e0, r0, i);
    bidiagonalise_step<N>(a1, N, N, w1, e1, r1, i);
  }
  for (int i = N; i >= 1; --i) {
    accumulate_right_step<N>(a0, N, i == N ? r0.g : e0[i + 1], v0, i);
    accumulate_right_step<N>(a1, N, i == N ? r1.g : e1[i + 1], v1, i);
  }
  const float anorm0 = r0.anorm, anorm1 = r1.anorm;
  using D = Diagonalisation<SmallMatrix<N>, SmallColumnMatrix<N>>;
  D d0{a0, v0, w0, e0, N, N, anorm0, N};
  D d1{a1, v1, w1, e1, N, N, anorm1, N};
  int l0 = 0, l1 = 0;
  bool more0 = next_sweep<N, false>(d0, l0);
  bool more1 = next_sweep<N, false>(d1, l1);
  // While both need sweeps, their steps alternate: two independent chains of divisions and
  // roots that the processor runs side by side.
  while (more0 && more1) {
    const int k0 = d0.k, k1 = d1.k;
    Sweep s0 = sweep_start(w0, e0, l0, k0);
    Sweep s1 = sweep_start(w1, e1, l1, k1);
    int j0 = l0, j1 = l1;
    for (; j0 < k0 && j1 < k1; ++j0, ++j1) {
      sweep_step<N, false>(s0, a0, N, N, w0, e0, v0, j0);
      sweep_step<N, false>(s1, a1, N, N, w1, e1, v1, j1);
    }
    for (; j0 < k0; ++j0) sweep_step<N, false>(s0, a0, N, N, w0, e0, v0, j0);
    for (; j1 < k1; ++j1) sweep_step<N, false>(s1, a1, N, N, w1, e1, v1, j1);
    sweep_end(s0, w0, e0, l0, k0);
    sweep_end(s1, w1, e1, l1, k1);
    ++d0.pass;
    ++d1.pass;
    more0 = next_sweep<N, false>(d0, l0);
    more1 = next_sweep<N, false>(d1, l1);
  }
  for (; more0; more0 = next_sweep<N, false>(d0, l0)) {
    qr_sweep<N, false>(a0, N, N, w0, e0, v0, l0, d0.k);
    ++d0.pass;
  }
  for (; more1; more1 = next_sweep<N, false>(d1, l1)) {
    qr_sweep<N, false>(a1, N, N, w1, e1, v1, l1, d1.k);
    ++d1.pass;
  }
  status0 = d0.status;
  status1 = d1.status;
  // The lines of the two, in their order.
  if (status0 == 0) print_out("No convergence in 30 SVDCMP iterations\n");
  if (status1 == 0) print_out("No convergence in 30 SVDCMP iterations\n");
}

#define NALVO_SMALL_SVD(N)                                         \
  template int svdcmp(SmallMatrix<N>&, float*, SmallMatrix<N>&); \
  template int svd_values_v(SmallMatrix<N>&, float*, SmallColumnMatrix<N>&);               \
  template void svd_values_v_pair(SmallMatrix<N>&, float*, SmallColumnMatrix<N>&, int&,    \
                                  SmallMatrix<N>&, float*, SmallColumnMatrix<N>&, int&);
NALVO_SMALL_SVD(1)
NALVO_SMALL_SVD(2)
NALVO_SMALL_SVD(3)
NALVO_SMALL_SVD(4)
NALVO_SMALL_SVD(5)
NALVO_SMALL_SVD(6)
NALVO_SMALL_SVD(7)
NALVO_SMALL_SVD(8)
NALVO_SMALL_SVD(9)
#undef NALVO_SMALL_SVD
