// Per-node sort orders of the ordered covariates: the cases are sorted once per tree at the
// root, and every daughter's orders are taken from its parent's in one linear pass, so the
// ordered split search never sorts.
#pragma once

#include "numeric/arrays.h"

// Root orders: for each ordered covariate i (catg[i] == 1), posi0[i][0..n-1] lists the cases
// 0..n-1 ascending in X[i] and rank_in_node[i][c] is c's position there. posi0 rows have
// n + 1 entries (the sort is one-based); rows of other covariates are not touched.
void map_distx(const FMatrix& X, const IntVec& catg, int n_meas, int n, IMatrix& posi0,
               IMatrix& rank_in_node);

// Heapsort of a[1..m] ascending, one-based; b[j] moves with a[j]. Not stable.
void sort2(int m, FloatVec& a, IntVec& b);

// Daughter orders: fills posi_daughter's ordered rows with the daughter's cases in the order
// of the parent's rows, then rewrites rank_in_node for the daughter's cases only. The ranks
// of those cases must still be their positions within the parent.
void find_maps(const IMatrix& posi_parent, IMatrix& rank_in_node, int parent_size,
               const IntVec& cases, int size, IMatrix& posi_daughter, const IntVec& catg,
               int n_meas);
