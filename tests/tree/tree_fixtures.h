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

#include <random>

// n cases with a structure worth growing: a continuous covariate on a 0.05 grid (long runs of
// equal values), a nominal one of 9 categories with category 3 empty and category 8 standing
// for missing entries, an ordinal one of 6 levels, a nominal one of 3 categories, and a copy of
// the first (its splits tie with the first's). The q outcomes depend on the first three.
inline DataSet mixed_data(int n, int q, unsigned seed) {
  std::mt19937 gen(seed);
  auto u = [&] { return static_cast<double>(gen()) / 4294967296.0; };
  std::vector<std::vector<float>> x(5, std::vector<float>(n));
  std::vector<std::vector<int>> y(q, std::vector<int>(n));
  for (int c = 0; c < n; c++) {
    x[0][c] = static_cast<float>(static_cast<int>(u() * 200)) * 0.05f;
    int k = static_cast<int>(u() * 9);
    x[1][c] = static_cast<float>(k == 3 ? 8 : k);
    x[2][c] = static_cast<float>(1 + static_cast<int>(u() * 6));
    x[3][c] = static_cast<float>(static_cast<int>(u() * 3));
    x[4][c] = x[0][c];
    double base = (x[0][c] < 4.0f ? 0.25 : 0.6) + (x[1][c] == 1 || x[1][c] == 5 ? 0.2 : 0.0) +
                  (x[2][c] > 3 ? 0.1 : -0.1);
    int prev = 0;
    for (int j = 0; j < q; j++) {
      double p = base + (prev ? 0.15 : -0.05) - 0.05 * j;
      prev = y[j][c] = u() < p ? 1 : 0;
    }
  }
  return make_data(x, {1, 9, 1, 3, 1}, y);
}
