// A model node made from counts of outcome patterns: its counts, kept outcomes and exact fit,
// as a run would record them, for the tests of what is made of the exact fit.
#pragma once

#include <utility>
#include <vector>

#include "model/count_record.h"
#include "model/exact_fit.h"
#include "modelfile/model_file.h"

// patterns: (bits of the q outcomes, cases).
inline ModelNode pattern_node(int q, const std::vector<std::pair<unsigned, long>>& patterns) {
  long n = 0;
  for (const auto& [bits, c] : patterns) n += c;
  IMatrix rows = imatrix(q + 1, n);
  long i = 0;
  for (const auto& [bits, c] : patterns)
    for (long r = 0; r < c; ++r, ++i) {
      int s = 0;
      for (int t = 0; t < q; ++t) s += rows[t][i] = static_cast<int>(bits >> t & 1u);
      rows[q][i] = s * (s - 1) / 2;
    }
  Record counts = rvector(cov_len(q));
  find_covmat(rows, q, 0, static_cast<int>(n), counts.data());
  ModelNode node;
  node.cases = n;
  for (int t = 0; t < q; ++t) {
    node.ones.push_back(counts[t]);
    node.kept.push_back(counts[t] > 0 && counts[t] < n);
    node.m += node.kept.back();
  }
  node.has_exact = true;
  node.exact = exact_fit(counts.data(), n, q);
  return node;
}
