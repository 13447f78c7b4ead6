// The data set of a run: filled once by the data file reader and covariate preparation, then
// read by every later stage. Fold matrices of cross-validation have the same shapes.
#pragma once

#include "numeric/arrays.h"

// The least number of cases in each daughter of a split unless the run asks for another.
inline constexpr int kMinDaughterCases = 61;

struct DataSet {
  int n_obs = 0;   // number of cases, from the header
  int n_meas = 0;  // covariate columns in use: covariates read plus companion columns
  int n_out = 0;   // number of binary outcomes, q
  FMatrix X;       // n_meas rows of n_obs covariate values, missing entries recoded
  IMatrix y;       // n_out + 1 rows of n_obs: the 0/1 outcomes, then each case's pair_count
  int n_columns = 0;  // columns of the data file: q outcomes and the n_meas columns read
  IntVec cflag;    // column codes of the data file, in file column order, then a spare 0
  IntVec col_map;  // covariate index -> 0-based data-file column (companions: their column's)
  IntVec catg;     // per covariate: 1 ordered, K >= 2 nominal with categories 0..K-1
  // Per ordered covariate: every case ascending in X (n_meas rows of n_obs + 1, other rows
  // unfilled), set by the driver so that fold trees need not sort; empty: they sort.
  IMatrix order;
  // With the order: per covariate its distinct values (0 for a nominal one); empty: unknown.
  IntVec order_runs;
  // What the run was told about missing entries, and what covariate preparation found.
  int has_missing = 0;
  float missing_code = 0;
  FloatVec cov_min, cov_max;  // per covariate in use: observed minimum and maximum, as read
  IntVec cov_missing;         // per covariate in use: 1 when it had missing entries
  IntVec companion_of;        // per covariate in use: the covariate a companion accompanies, else -1
  // Each daughter of a split holds at least this many cases, in the large tree and the fold
  // trees alike.
  int min_daughter = kMinDaughterCases;
};
