// Square float matrices of an order the compiler knows, in one contiguous block: the node fit's
// matrices for up to kMaxSmallOrder parameters, where rows reached through pointers and loops of
// unknown length cost more than the arithmetic.
#pragma once

#include "numeric/arrays.h"

// Fits of up to this many parameters (8 outcomes and the association) use these matrices.
constexpr int kMaxSmallOrder = 9;

// Rows and columns 0..N: one-based use (row 0 and column 0 spare) as the decomposition wants it,
// or zero-based use of the leading N x N block. Stored by rows.
template <int N>
struct SmallMatrix {
  static_assert(N >= 1 && N <= kMaxSmallOrder);
  float a[N + 1][N + 1];
  float* operator[](int i) { return a[i]; }
  const float* operator[](int i) const { return a[i]; }
};

// The same shape stored by columns, for a matrix whose columns are what is walked and rotated
// (V of the decomposition): the entries of a column are neighbours.
template <int N>
struct SmallColumnMatrix {
  static_assert(N >= 1 && N <= kMaxSmallOrder);
  float a[N + 1][N + 1];  // a[c][r] is entry (r, c)
};

// Entry (r, c), whatever the storage.
inline float& at(FMatrix& m, int r, int c) { return m[r][c]; }
inline float at(const FMatrix& m, int r, int c) { return m[r][c]; }
template <int N>
float& at(SmallMatrix<N>& m, int r, int c) {
  return m.a[r][c];
}
template <int N>
float at(const SmallMatrix<N>& m, int r, int c) {
  return m.a[r][c];
}
template <int N>
float& at(SmallColumnMatrix<N>& m, int r, int c) {
  return m.a[c][r];
}
template <int N>
float at(const SmallColumnMatrix<N>& m, int r, int c) {
  return m.a[c][r];
}
