// Singular value decomposition of a small one-based single-precision matrix.
#pragma once

#include "numeric/arrays.h"
#include "numeric/small_matrix.h"

// a: rows 1..m, columns 1..n (overwritten with U); w: n+1 entries (1..n used);
// v: rows and columns 1..n. Returns 1 when every singular value converged, 0 otherwise.
int svdcmp(FMatrix& a, int m, int n, float* w, FMatrix& v);
// The same decomposition of a square matrix of order N (m = n = N), the same operations in the
// same order, so the same bits; instantiated for N = 1..kMaxSmallOrder.
template <int N>
int svdcmp(SmallMatrix<N>& a, float* w, SmallMatrix<N>& v);
// w and V of the same decomposition, bit for bit, without forming U: a is left holding
// intermediate values. The node fit needs no U.
template <int N>
int svd_values_v(SmallMatrix<N>& a, float* w, SmallColumnMatrix<N>& v);
// Two independent decompositions of order N at once, each giving the bits svd_values_v would;
// their statuses (1 converged, 0 not) go to status0 and status1, and the line of each one that
// did not converge is printed at the end, the first one's first.
template <int N>
void svd_values_v_pair(SmallMatrix<N>& a0, float* w0, SmallColumnMatrix<N>& v0, int& status0,
                       SmallMatrix<N>& a1, float* w1, SmallColumnMatrix<N>& v1, int& status1);
// Four at once the same way (a[q], w[q], v[q], status[q] for q = 0..3), lines in that order.
template <int N>
void svd_values_v_four(SmallMatrix<N>* const* a, float* const* w, SmallColumnMatrix<N>* const* v,
                       int* status);
