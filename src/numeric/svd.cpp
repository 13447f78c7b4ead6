// Singular value decomposition A = U diag(w) V^T of a small one-based float matrix by the
// Golub-Reinsch method: Householder bidiagonalisation, accumulation of the transformations,
// then implicitly shifted QR sweeps. The node fit builds its scoring step from w and V.
#include "numeric/svd.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "base/fatal_error.h"
#include "base/output.h"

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

// Step i in two halves, the column reflection (which sets e[i] and w[i]) and the row
// reflection (which hands scale and g to the next step and updates anorm).
template <int N, class Mat>
[[gnu::always_inline]] inline void reflect_column(Mat& a, int m_, int n_, float* w, float* e,
                                                  const Reduction& r, int i) {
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
}

template <int N, class Mat>
[[gnu::always_inline]] inline void reflect_row(Mat& a, int m_, int n_, const float* w, float* e,
                                               Reduction& r, int i) {
  const int m = order<N>(m_), n = order<N>(n_);
  const int l = i + 1;
  // Row reflection: zero a[i][i+2..n].
  float s = 0.0f;
  float g = 0.0f;
  float scale = 0.0f;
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

template <int N, class Mat>
[[gnu::always_inline]] inline void bidiagonalise_step(Mat& a, int m, int n, float* w, float* e,
                                                      Reduction& r, int i) {
  reflect_column<N>(a, m, n, w, e, r, i);
  reflect_row<N>(a, m, n, w, e, r, i);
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
[[gnu::always_inline]] inline bool next_sweep(Diagonalisation<Mat, VMat>& d, int& l) {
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

// Decompositions side by side, one per lane of a vector of floats. Vector addition,
// subtraction, multiplication, division and square root give each lane the bits of the scalar
// operation, so a lane makes exactly its own decomposition's operations as long as every lane
// takes the same path. The reduction and the accumulation branch only on a vanishing scale or
// norm: a half-step in which some lane's vanishes is made lane by lane by the scalar code. In
// the QR sweeps each branch becomes a select between values computed as the branches would.
using Lanes = float __attribute__((vector_size(16)));
using LaneBits = std::int32_t __attribute__((vector_size(16)));
constexpr int kLanes = 4;

[[gnu::always_inline]] inline Lanes splat(float x) { return Lanes{x, x, x, x}; }

[[gnu::always_inline]] inline Lanes lanes_abs(Lanes x) {
  return reinterpret_cast<Lanes>(reinterpret_cast<LaneBits>(x) & 0x7fffffff);
}

// Lane by lane: m ? x : y, m all ones or all zeros.
[[gnu::always_inline]] inline Lanes select(LaneBits m, Lanes x, Lanes y) {
  return reinterpret_cast<Lanes>((m & reinterpret_cast<LaneBits>(x)) |
                                 (~m & reinterpret_cast<LaneBits>(y)));
}

// Bit l set when lane l of m is set.
[[gnu::always_inline]] inline int lane_mask(LaneBits m) {
#if defined(__SSE__)
  return _mm_movemask_ps(reinterpret_cast<__m128>(m));
#else
  int bits = 0;
  for (int l = 0; l < kLanes; ++l) bits |= (m[l] != 0) << l;
  return bits;
#endif
}

// root() lane by lane. A float's square root taken in double and rounded to float is the
// correctly rounded float square root (double carries more than twice float's precision plus
// two bits), which is what the vector instruction gives.
[[gnu::always_inline]] inline Lanes lanes_root(Lanes x) {
#if defined(__SSE__)
  return _mm_sqrt_ps(x);
#else
  for (int l = 0; l < kLanes; ++l) x[l] = root(x[l]);
  return x;
#endif
}

// a > b ? a : b and a > b ? b : a, NaNs included.
[[gnu::always_inline]] inline Lanes larger(Lanes a, Lanes b) {
#if defined(__SSE__)
  return _mm_max_ps(a, b);
#else
  return select(a > b, a, b);
#endif
}
[[gnu::always_inline]] inline Lanes smaller(Lanes a, Lanes b) {
#if defined(__SSE__)
  return _mm_min_ps(b, a);
#else
  return select(a > b, b, a);
#endif
}

[[gnu::always_inline]] inline Lanes lanes_with_sign(Lanes x, Lanes y) {
  const Lanes a = lanes_abs(x);
  return select(y >= splat(0.0f), a, -a);
}

// hypotenuse() lane by lane: each of its branches divides the smaller of |x| and |y| by the
// larger (as a > b picks them, so a NaN takes the branch of a > b false), and 0 when
// a > b fails on b = 0.
[[gnu::always_inline]] inline Lanes lanes_hypotenuse(Lanes x, Lanes y) {
  const Lanes a = lanes_abs(x);
  const Lanes b = lanes_abs(y);
  const Lanes big = larger(a, b);
  const Lanes r = smaller(a, b) / big;
  const Lanes h = big * lanes_root(splat(1.0f) + r * r);
  const Lanes zero = splat(0.0f);
  return select((a > b) | (b != zero), h, zero);
}

// The reductions and right accumulations of up to kLanes matrices of order N, entry by entry
// in lanes.
template <int N>
struct LaneReduction {
  Lanes a[N + 1][N + 1];
  Lanes v[N + 1][N + 1];  // v[r][c] is entry (r, c) of V
  Lanes w[N + 1], e[N + 1];
  Lanes scale, g, anorm;
};

// Lane l's state as the scalar code holds it, and back; of V only the rows and columns from
// v_from on (the entries an accumulation step i reads have r, c > i, those it writes r, c >= i).
template <int N>
struct LaneCopy {
  SmallMatrix<N> a;
  SmallColumnMatrix<N> v;
  float w[N + 1], e[N + 1];
  Reduction r;
};

template <int N>
void copy_lane(const LaneReduction<N>& t, int l, int v_from, LaneCopy<N>& c) {
  for (int i = 1; i <= N; ++i)
    for (int j = 1; j <= N; ++j) c.a[i][j] = t.a[i][j][l];
  for (int i = v_from; i <= N; ++i)
    for (int j = v_from; j <= N; ++j) at(c.v, i, j) = t.v[i][j][l];
  for (int i = 0; i <= N; ++i) {
    c.w[i] = t.w[i][l];
    c.e[i] = t.e[i][l];
  }
  c.r = {t.scale[l], t.g[l], t.anorm[l]};
}

template <int N>
void store_lane(const LaneCopy<N>& c, int l, int v_from, LaneReduction<N>& t) {
  for (int i = 1; i <= N; ++i)
    for (int j = 1; j <= N; ++j) t.a[i][j][l] = c.a[i][j];
  for (int i = v_from; i <= N; ++i)
    for (int j = v_from; j <= N; ++j) t.v[i][j][l] = at(c.v, i, j);
  for (int i = 0; i <= N; ++i) {
    t.w[i][l] = c.w[i];
    t.e[i][l] = c.e[i];
  }
  t.scale[l] = c.r.scale;
  t.g[l] = c.r.g;
  t.anorm[l] = c.r.anorm;
}

// One half-step of every lane by the scalar code; an accumulation step i passes v_in = i + 1,
// v_out = i, the reflections N + 1 (V not yet used).
template <int N, int L, class Half>
[[gnu::noinline]] void lane_by_lane(LaneReduction<N>& t, int v_in, int v_out, Half half) {
  LaneCopy<N> c;
  for (int l = 0; l < L; ++l) {
    copy_lane(t, l, v_in, c);
    half(c);
    store_lane(c, l, v_out, t);
  }
}

// reflect_column in lanes.
template <int N, int L>
[[gnu::always_inline]] inline void lanes_reflect_column(LaneReduction<N>& t, int i) {
  const Lanes zero = splat(0.0f);
  Lanes scale = zero;
  for (int k = i; k <= N; ++k) scale = scale + lanes_abs(t.a[k][i]);
  if (lane_mask(scale == zero) & ((1 << L) - 1)) {
    lane_by_lane<N, L>(t, N + 1, N + 1, [i](LaneCopy<N>& c) { reflect_column<N>(c.a, N, N, c.w, c.e, c.r, i); });
    return;
  }
  const int l = i + 1;
  t.e[i] = t.scale * t.g;
  Lanes s = zero;
  for (int k = i; k <= N; ++k) {
    t.a[k][i] = t.a[k][i] / scale;
    s = s + t.a[k][i] * t.a[k][i];
  }
  const Lanes f = t.a[i][i];
  const Lanes g = -lanes_with_sign(lanes_root(s), f);
  const Lanes h = f * g - s;
  t.a[i][i] = f - g;
  for (int j = l; j <= N; ++j) {
    Lanes dot = zero;
    for (int k = i; k <= N; ++k) dot = dot + t.a[k][i] * t.a[k][j];
    const Lanes factor = dot / h;
    for (int k = i; k <= N; ++k) t.a[k][j] = t.a[k][j] + factor * t.a[k][i];
  }
  for (int k = i; k <= N; ++k) t.a[k][i] = t.a[k][i] * scale;
  t.w[i] = scale * g;
}

// reflect_row in lanes.
template <int N, int L>
[[gnu::always_inline]] inline void lanes_reflect_row(LaneReduction<N>& t, int i) {
  const Lanes zero = splat(0.0f);
  const int l = i + 1;
  Lanes g = zero, scale = zero;
  if (i != N) {
    for (int k = l; k <= N; ++k) scale = scale + lanes_abs(t.a[i][k]);
    if (lane_mask(scale == zero) & ((1 << L) - 1)) {
      lane_by_lane<N, L>(t, N + 1, N + 1, [i](LaneCopy<N>& c) { reflect_row<N>(c.a, N, N, c.w, c.e, c.r, i); });
      return;
    }
    Lanes s = zero;
    for (int k = l; k <= N; ++k) {
      t.a[i][k] = t.a[i][k] / scale;
      s = s + t.a[i][k] * t.a[i][k];
    }
    const Lanes f = t.a[i][l];
    g = -lanes_with_sign(lanes_root(s), f);
    const Lanes h = f * g - s;
    t.a[i][l] = f - g;
    for (int k = l; k <= N; ++k) t.e[k] = t.a[i][k] / h;
    for (int j = l; j <= N; ++j) {
      Lanes dot = zero;
      for (int k = l; k <= N; ++k) dot = dot + t.a[j][k] * t.a[i][k];
      for (int k = l; k <= N; ++k) t.a[j][k] = t.a[j][k] + dot * t.e[k];
    }
    for (int k = l; k <= N; ++k) t.a[i][k] = t.a[i][k] * scale;
  }
  t.scale = scale;
  t.g = g;
  // if (size > anorm) anorm = size
  t.anorm = larger(lanes_abs(t.w[i]) + lanes_abs(t.e[i]), t.anorm);
}

// accumulate_right_step in lanes, g the scaled norm of reflection i.
template <int N, int L>
[[gnu::always_inline]] inline void lanes_accumulate_right(LaneReduction<N>& t, Lanes g, int i) {
  const Lanes zero = splat(0.0f);
  const int l = i + 1;
  if (i < N) {
    if (lane_mask(g == zero) & ((1 << L) - 1)) {
      lane_by_lane<N, L>(t, i + 1, i, [i](LaneCopy<N>& c) {
        accumulate_right_step<N>(c.a, N, i == N ? c.r.g : c.e[i + 1], c.v, i);
      });
      return;
    }
    for (int j = l; j <= N; ++j) t.v[j][i] = (t.a[i][j] / t.a[i][l]) / g;
    for (int j = l; j <= N; ++j) {
      Lanes dot = zero;
      for (int k = l; k <= N; ++k) dot = dot + t.a[i][k] * t.v[k][j];
      for (int k = l; k <= N; ++k) t.v[k][j] = t.v[k][j] + dot * t.v[k][i];
    }
    for (int j = l; j <= N; ++j) {
      t.v[i][j] = zero;
      t.v[j][i] = zero;
    }
  }
  t.v[i][i] = splat(1.0f);
}

// The whole reduction and accumulation of every lane; lanes from L on are left unused.
template <int N, int L>
void lanes_reduce(LaneReduction<N>& t) {
  static_assert(L >= 1 && L <= kLanes);
  const Lanes zero = splat(0.0f);
  t.scale = t.g = t.anorm = zero;
  for (int i = 0; i <= N; ++i) t.w[i] = t.e[i] = zero;
  for (int i = 1; i <= N; ++i) {
    lanes_reflect_column<N, L>(t, i);
    lanes_reflect_row<N, L>(t, i);
  }
  for (int i = N; i >= 1; --i) lanes_accumulate_right<N, L>(t, i == N ? t.g : t.e[i + 1], i);
}

// The rotations of the sweep steps in lanes, each lane at its own step j of its own sweep.
struct LaneSweep {
  Lanes x, f, c, s;
};

// sweep_start in lanes, from the entries each lane's sweep reads.
[[gnu::always_inline]] inline LaneSweep lanes_sweep_start(Lanes x, Lanes y, Lanes z, Lanes g,
                                                          Lanes h) {
  Lanes f = ((y - z) * (y + z) + (g - h) * (g + h)) / (splat(2.0f) * h * y);
  g = lanes_hypotenuse(f, splat(1.0f));
  f = ((x - z) * (x + z) + h * ((y / (f + lanes_with_sign(g, f))) - h)) / x;
  return {x, f, splat(1.0f), splat(1.0f)};
}

// rotate_columns on the N rows of two columns of V.
template <int N>
[[gnu::always_inline]] inline void rotate_pair(float* x, float* z, float c, float s) {
  int r = 0;
  if constexpr (N >= 4) {
    const Lanes cc = splat(c), ss = splat(s);
    for (; r + 4 <= N; r += 4) {
      Lanes xv, zv;
      std::memcpy(&xv, x + r, sizeof xv);
      std::memcpy(&zv, z + r, sizeof zv);
      const Lanes xn = xv * cc + zv * ss;
      const Lanes zn = zv * cc - xv * ss;
      std::memcpy(x + r, &xn, sizeof xn);
      std::memcpy(z + r, &zn, sizeof zn);
    }
  }
  for (; r < N; ++r) {
    const float xs = x[r];
    const float zs = z[r];
    x[r] = xs * c + zs * s;
    z[r] = zs * c - xs * s;
  }
}

// sweep_step in lanes, lane q at step j[q] of its own sweep over its own w, e and V.
template <int N, int L>
[[gnu::always_inline]] inline void lanes_sweep_step(LaneSweep& st, float* const* w, float* const* e,
                                                    SmallColumnMatrix<N>* const* v,
                                                    const int* j) {
  Lanes g{}, y{};
  for (int q = 0; q < L; ++q) {
    g[q] = e[q][j[q] + 1];
    y[q] = w[q][j[q] + 1];
  }
  Lanes h = st.s * g;
  g = st.c * g;
  Lanes z = lanes_hypotenuse(st.f, h);
  for (int q = 0; q < L; ++q) e[q][j[q]] = z[q];
  Lanes c = st.f / z;
  Lanes s = h / z;
  const Lanes f = st.x * c + g * s;
  g = g * c - st.x * s;
  h = y * s;
  y = y * c;
  for (int q = 0; q < L; ++q) rotate_pair<N>(&v[q]->a[j[q]][1], &v[q]->a[j[q] + 1][1], c[q], s[q]);
  z = lanes_hypotenuse(f, h);
  for (int q = 0; q < L; ++q) w[q][j[q]] = z[q];
  // A zero z leaves the rotation of the previous step in force.
  const LaneBits nonzero = z != splat(0.0f);
  const Lanes inverse = splat(1.0f) / z;
  c = select(nonzero, f * inverse, c);
  s = select(nonzero, h * inverse, s);
  st.f = c * g + s * y;
  st.x = c * y - s * g;
  st.c = c;
  st.s = s;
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

namespace {

// One lockstep round of sweeps for A of the decompositions (A >= 2, their indices in act): every
// one makes its sweep, the steps both or all make at the same time in lanes, the longer sweeps'
// last steps alone.
template <int N, int A, class D>
void lanes_sweep_round(D* const* d, const int* act, int* l, float* const* w, float* const* e,
                       SmallColumnMatrix<N>* const* v) {
  Lanes x{}, y{}, z{}, g{}, h{};
  float* wa[A];
  float* ea[A];
  SmallColumnMatrix<N>* va[A];
  int j[A], k[A];
  for (int q = 0; q < A; ++q) {
    const int i = act[q];
    k[q] = d[i]->k;
    j[q] = l[i];
    wa[q] = w[i];
    ea[q] = e[i];
    va[q] = v[i];
    x[q] = w[i][l[i]];
    y[q] = w[i][k[q] - 1];
    z[q] = w[i][k[q]];
    g[q] = e[i][k[q] - 1];
    h[q] = e[i][k[q]];
  }
  LaneSweep st = lanes_sweep_start(x, y, z, g, h);
  for (;;) {
    bool all = true;
    for (int q = 0; q < A; ++q) all = all && j[q] < k[q];
    if (!all) break;
    lanes_sweep_step<N, A>(st, wa, ea, va, j);
    for (int q = 0; q < A; ++q) ++j[q];
  }
  for (int q = 0; q < A; ++q) {
    const int i = act[q];
    Sweep sq{st.x[q], st.f[q], st.c[q], st.s[q]};
    for (; j[q] < k[q]; ++j[q]) sweep_step<N, false>(sq, d[i]->a, N, N, w[i], e[i], *v[i], j[q]);
    sweep_end(sq, w[i], e[i], l[i], k[q]);
    ++d[i]->pass;
  }
}

// L independent decompositions of order N (w and V, no U) in the lanes of one vector, each
// giving the bits svd_values_v would; the lines of those that did not converge at the end, in
// lane order. (Two have a form of their own below, without the bookkeeping of who is still
// sweeping, which costs them some 7%.)
template <int N, int L>
void decompose_in_lanes(SmallMatrix<N>* const* a, float* const* w, SmallColumnMatrix<N>* const* v,
                        int* status) {
  LaneReduction<N> t;
  for (int i = 1; i <= N; ++i)
    for (int j = 1; j <= N; ++j)
      for (int q = 0; q < L; ++q) t.a[i][j][q] = (*a[q])[i][j];
  lanes_reduce<N, L>(t);
  float e_store[L][N + 1];
  float* e[L];
  for (int q = 0; q < L; ++q) {
    e[q] = e_store[q];
    for (int i = 0; i <= N; ++i) {
      w[q][i] = t.w[i][q];
      e[q][i] = t.e[i][q];
    }
    for (int c = 1; c <= N; ++c)
      for (int r = 1; r <= N; ++r) at(*v[q], r, c) = t.v[r][c][q];
  }
  using D = Diagonalisation<SmallMatrix<N>, SmallColumnMatrix<N>>;
  // Storage for the L states, constructed in place (D holds references).
  alignas(D) unsigned char d_store[L][sizeof(D)];
  D* d[L];
  int l[L];
  bool more[L];
  for (int q = 0; q < L; ++q) {
    d[q] = new (d_store[q]) D{*a[q], *v[q], w[q], e[q], N, N, t.anorm[q], N};
    l[q] = 0;
    more[q] = next_sweep<N, false>(*d[q], l[q]);
  }
  for (;;) {
    int act[L];
    int n_act = 0;
    for (int q = 0; q < L; ++q)
      if (more[q]) act[n_act++] = q;
    if (n_act < 2) break;
    if (n_act == 2)
      lanes_sweep_round<N, 2>(d, act, l, w, e, v);
    else if (n_act == 3)
      lanes_sweep_round<N, 3>(d, act, l, w, e, v);
    else
      lanes_sweep_round<N, 4>(d, act, l, w, e, v);
    for (int i = 0; i < n_act; ++i) more[act[i]] = next_sweep<N, false>(*d[act[i]], l[act[i]]);
  }
  for (int q = 0; q < L; ++q)
    for (; more[q]; more[q] = next_sweep<N, false>(*d[q], l[q])) {
      qr_sweep<N, false>(*a[q], N, N, w[q], e[q], *v[q], l[q], d[q]->k);
      ++d[q]->pass;
    }
  for (int q = 0; q < L; ++q) status[q] = d[q]->status;
  for (int q = 0; q < L; ++q)
    if (status[q] == 0) print_out("No convergence in 30 SVDCMP iterations\n");
}

}  // namespace

template <int N>
void svd_values_v_pair(SmallMatrix<N>& a0, float* w0, SmallColumnMatrix<N>& v0, int& status0,
                       SmallMatrix<N>& a1, float* w1, SmallColumnMatrix<N>& v1, int& status1) {
  // The two reductions and right accumulations in lanes 0 and 1.
  LaneReduction<N> t;
  for (int i = 1; i <= N; ++i)
    for (int j = 1; j <= N; ++j) t.a[i][j] = Lanes{a0[i][j], a1[i][j]};
  lanes_reduce<N, 2>(t);
  float e0[N + 1], e1[N + 1];
  for (int i = 0; i <= N; ++i) {
    w0[i] = t.w[i][0];
    w1[i] = t.w[i][1];
    e0[i] = t.e[i][0];
    e1[i] = t.e[i][1];
  }
  for (int c = 1; c <= N; ++c)
    for (int r = 1; r <= N; ++r) {
      at(v0, r, c) = t.v[r][c][0];
      at(v1, r, c) = t.v[r][c][1];
    }
  using D = Diagonalisation<SmallMatrix<N>, SmallColumnMatrix<N>>;
  D d0{a0, v0, w0, e0, N, N, t.anorm[0], N};
  D d1{a1, v1, w1, e1, N, N, t.anorm[1], N};
  int l0 = 0, l1 = 0;
  bool more0 = next_sweep<N, false>(d0, l0);
  bool more1 = next_sweep<N, false>(d1, l1);
  float* const w[2] = {w0, w1};
  float* const e[2] = {e0, e1};
  SmallColumnMatrix<N>* const v[2] = {&v0, &v1};
  // While both need sweeps, their steps run in lanes, as long as both sweeps last; the longer
  // one's last steps run alone.
  while (more0 && more1) {
    const int k0 = d0.k, k1 = d1.k;
    LaneSweep st = lanes_sweep_start(Lanes{w0[l0], w1[l1]}, Lanes{w0[k0 - 1], w1[k1 - 1]},
                                     Lanes{w0[k0], w1[k1]}, Lanes{e0[k0 - 1], e1[k1 - 1]},
                                     Lanes{e0[k0], e1[k1]});
    int j[2] = {l0, l1};
    for (; j[0] < k0 && j[1] < k1; ++j[0], ++j[1]) lanes_sweep_step<N, 2>(st, w, e, v, j);
    Sweep s0{st.x[0], st.f[0], st.c[0], st.s[0]};
    Sweep s1{st.x[1], st.f[1], st.c[1], st.s[1]};
    for (; j[0] < k0; ++j[0]) sweep_step<N, false>(s0, a0, N, N, w0, e0, v0, j[0]);
    for (; j[1] < k1; ++j[1]) sweep_step<N, false>(s1, a1, N, N, w1, e1, v1, j[1]);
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

template <int N>
void svd_values_v_four(SmallMatrix<N>* const* a, float* const* w, SmallColumnMatrix<N>* const* v,
                       int* status) {
  decompose_in_lanes<N, 4>(a, w, v, status);
}

#define NALVO_SMALL_SVD(N)                                         \
  template int svdcmp(SmallMatrix<N>&, float*, SmallMatrix<N>&); \
  template int svd_values_v(SmallMatrix<N>&, float*, SmallColumnMatrix<N>&);               \
  template void svd_values_v_pair(SmallMatrix<N>&, float*, SmallColumnMatrix<N>&, int&,    \
                                  SmallMatrix<N>&, float*, SmallColumnMatrix<N>&, int&);    \
  template void svd_values_v_four(SmallMatrix<N>* const*, float* const*,                   \
                                  SmallColumnMatrix<N>* const*, int*);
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
