// Covariate preparation: category counts, recoding of missing entries and companion columns,
// so that every later stage sees plain numbers and never a missing entry.
#pragma once

#include <string>

#include "numeric/data_set.h"

// Observed minimum and maximum of the n entries of col, skipping entries equal to
// missing_code when has_missing is nonzero; flag is 1 when such an entry exists. Returns false
// when every entry is missing (mn and mx then hold the missing code).
bool find_min_max(const FloatVec& col, int n, float& mn, float& mx, float missing_code, int& flag,
                  int has_missing);
// Prepares the ds.n_meas covariates read from the file (file_name names it in messages): sets
// catg, recodes missing entries, appends companion columns to X and col_map, raises n_meas,
// and prints one line per covariate.
void enlarge_data(int has_missing, float missing_code, DataSet& ds, const std::string& file_name);
