// The count record of a set of cases: the integer sums on which the outcome model of a node
// depends (outcome sums, the upper triangle of pair products, the pair total, the products of
// pair_count with the outcomes and with itself), and its sample covariance matrix.
#pragma once

#include "numeric/arrays.h"

// (q+1)(q+4)/2 slots.
inline int cov_len(int q) { return (q + 1) * (q + 4) / 2; }

// rows: q outcome rows then the pair_count row. Overwrites counts with the record of
// positions start..end-1.
void find_covmat(const IMatrix& rows, int q, int start, int end, Count* counts);
// Adds the record of positions start..end-1 to acc.
void moveToLeft(Count* acc, const IMatrix& rows, int q, int start, int end);
// One covariance entry from integer sums over n >= 1 cases: (sum_products - sum_a*sum_b/n),
// in double and stored as a float, then divided by n-1 in single precision when n > 1.
float covariance_entry(Count sum_products, Count sum_a, Count sum_b, long n);
// Adds case i of rows to every slot of counts but the pair total, which is derived once from
// the finished triangle by set_pair_total (never summed case by case).
void add_case(Count* counts, const IMatrix& rows, int q, int i);
// Sets the pair total: the sum of the triangle slots minus the sum of the single sums.
void set_pair_total(Count* counts, int q);
// Writes the (q+1)x(q+1) covariance matrix of (y_0..y_{q-1}, pc) into M[1..q+1][1..q+1].
// n = 0 is a direct stop (status -1, no message).
void convert_covmat1(const Count* counts, FMatrix& M, int q, long n);
