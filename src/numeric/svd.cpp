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
float hypotenuse(float x, float y) {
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

// Rotates columns i and j of the first `rows` rows of M: (x, z) -> (x c + z s, z c - x s).
void rotate_columns(FMatrix& M, int rows, int i, int j, float c, float s) {
  for (int r = 1; r <= rows; ++r) {
    const float x = M[r][i];
    const float z = M[r][j];
    M[r][i] = x * c + z * s;
    M[r][j] = z * c - x * s;
  }
}

// Householder reduction to upper bidiagonal form: w gets the diagonal, e the super-diagonal
// (e[i] couples w[i-1] and w[i]). Returns anorm, the yardstick of the negligibility tests.
// On return `g` holds the scaled norm of the last row reflection, needed by the right
// accumulation.
float bidiagonalise(FMatrix& a, int m, int n, float* w, float* e, float& g) {
  float scale = 0.0f, anorm = 0.0f;
  g = 0.0f;
  for (int i = 1; i <= n; ++i) {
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
    const float size = std::fabs(w[i]) + std::fabs(e[i]);
    if (size > anorm) anorm = size;
  }
  return anorm;
}

// Builds V from the row reflections stored in the rows of a, last to first.
void accumulate_right(const FMatrix& a, int n, const float* e, float g, FMatrix& v) {
  int l = n + 1;
  for (int i = n; i >= 1; --i) {
    if (i < n) {
      if (g != 0.0f) {
        // Two divisions rather than one by the product, against underflow.
        for (int j = l; j <= n; ++j) v[j][i] = (a[i][j] / a[i][l]) / g;
        for (int j = l; j <= n; ++j) {
          float dot = 0.0f;
          for (int k = l; k <= n; ++k) dot = dot + a[i][k] * v[k][j];
          for (int k = l; k <= n; ++k) v[k][j] = v[k][j] + dot * v[k][i];
        }
      }
      for (int j = l; j <= n; ++j) {
        v[i][j] = 0.0f;
        v[j][i] = 0.0f;
      }
    }
    v[i][i] = 1.0f;
    g = e[i];
    l = i;
  }
}

// Turns a into U from the column reflections stored in its columns, last to first.
void accumulate_left(FMatrix& a, int m, int n, const float* w) {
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
void cancel(FMatrix& a, int m, float* w, float* e, int l, int k, float anorm) {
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
    rotate_columns(a, m, nm, i, c, s);
  }
}

// One implicitly shifted QR sweep over rows l..k of the bidiagonal form, the shift taken from
// the trailing 2x2 block; the rotations are applied to V and U as they are made.
void qr_sweep(FMatrix& a, int m, int n, float* w, float* e, FMatrix& v, int l, int k) {
  float x = w[l];
  float y = w[k - 1];
  float z = w[k];
  float g = e[k - 1];
  float h = e[k];
  float f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0f * h * y);
  g = hypotenuse(f, 1.0f);
  f = ((x - z) * (x + z) + h * ((y / (f + with_sign(g, f))) - h)) / x;
  float c = 1.0f, s = 1.0f;
  for (int j = l; j <= k - 1; ++j) {
    const int i = j + 1;
    g = e[i];
    y = w[i];
    h = s * g;
    g = c * g;
    z = hypotenuse(f, h);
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
    rotate_columns(a, m, j, i, c, s);
  }
  e[l] = 0.0f;
  e[k] = f;
  w[k] = x;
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
  float g = 0.0f;
  const float anorm = bidiagonalise(a, m, n, w, e, g);
  accumulate_right(a, n, e, g, v);
  accumulate_left(a, m, n, w);

  // Diagonalise, one singular value at a time from the last; w stays in the order the
  // bidiagonal form produced it (no sorting).
  for (int k = n; k >= 1; --k) {
    // 30 passes per value: far more than convergence needs, a guard against cycling.
    for (int pass = 1; pass <= 30; ++pass) {
      // Lower end l of the unreduced block ending at k; e[1] is always 0, so l stops at 1.
      int l = k;
      bool cancel_needed = true;
      for (; l >= 1; --l) {
        if (negligible(e[l], anorm)) {
          cancel_needed = false;
          break;
        }
        if (negligible(w[l - 1], anorm)) break;
      }
      if (cancel_needed) cancel(a, m, w, e, l, k, anorm);
      if (l == k) {
        if (w[k] < 0.0f) {
          w[k] = -w[k];
          for (int j = 1; j <= n; ++j) v[j][k] = -v[j][k];
        }
        break;
      }
      if (pass == 30) {
        print_out("No convergence in 30 SVDCMP iterations\n");
        return 0;
      }
      qr_sweep(a, m, n, w, e, v, l, k);
    }
  }
  return 1;
}
