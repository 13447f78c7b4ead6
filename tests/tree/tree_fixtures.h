// Small data sets built directly for the tree tests.
#pragma once

#include <vector>

#include "numeric/data_set.h"

// A data set of the given covariate columns, kinds and 0/1 outcome columns (one inner vector
// per outcome); pair_count is derived from the outcomes as the reader does.
inline DataSet make_data(const std::vector<std::vector<float>>& x, const IntVec& catg,
                         const std::vector<std::vector<int>>& outcomes) {
  DataSet ds;
  ds.n_meas = static_cast<int>(x.size());
  ds.n_out = static_cast<int>(outcomes.size());
  ds.n_obs = static_cast<int>(ds.n_out > 0 ? outcomes[0].size() : x[0].size());
  ds.X = matrix(ds.n_meas, ds.n_obs);
  for (int i = 0; i < ds.n_meas; i++) ds.X[i] = x[i];
  ds.y = imatrix(ds.n_out + 1, ds.n_obs);
  for (int c = 0; c < ds.n_obs; c++) {
    int s = 0;
    for (int j = 0; j < ds.n_out; j++) {
      ds.y[j][c] = outcomes[j][c];
      s += outcomes[j][c];
    }
    ds.y[ds.n_out][c] = s * (s - 1) / 2;
  }
  ds.catg = catg;
  ds.col_map = IntVec(ds.n_meas);
  for (int i = 0; i < ds.n_meas; i++) ds.col_map[i] = i;
  return ds;
}
