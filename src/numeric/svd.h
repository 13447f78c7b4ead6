// Singular value decomposition of a small one-based single-precision matrix.
#pragma once

#include "numeric/arrays.h"

// a: rows 1..m, columns 1..n (overwritten with U); w: n+1 entries (1..n used);
// v: rows and columns 1..n. Returns 1 when every singular value converged, 0 otherwise.
int svdcmp(FMatrix& a, int m, int n, float* w, FMatrix& v);
