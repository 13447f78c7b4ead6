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

#include <numeric>

// Outcome patterns of q = 2, by number: 0 = (0,0), 1 = (1,0), 2 = (0,1), 3 = (1,1).
struct Group {
  float x;     // the covariate value (or category) of every case of the group
  int n[4];    // cases of each pattern
};

// One covariate and q = 2 outcomes from the groups. The cases are interleaved (generated
// entry k becomes case k * stride mod n), so that case numbers and covariate order differ.
inline DataSet grouped_data(const std::vector<Group>& groups, int catg) {
  std::vector<float> x;
  std::vector<int> y0, y1;
  for (const Group& g : groups)
    for (int p = 0; p < 4; p++)
      for (int k = 0; k < g.n[p]; k++) {
        x.push_back(g.x);
        y0.push_back(p & 1);
        y1.push_back((p >> 1) & 1);
      }
  const int n = static_cast<int>(x.size());
  int stride = 7;
  while (n > 1 && std::gcd(stride, n) != 1) stride++;
  std::vector<float> xs(n);
  std::vector<int> a(n), b(n);
  for (int k = 0; k < n; k++) {
    int c = static_cast<int>((static_cast<long>(k) * stride) % n);
    xs[c] = x[k];
    a[c] = y0[k];
    b[c] = y1[k];
  }
  return make_data({xs}, IntVec{catg}, {a, b});
}
