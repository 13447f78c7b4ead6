// Subtree sizes along the pruning listing and the mean, spread and minimum of the
// cross-validated deviances.
#include "view/pruning_summary.h"

#include <cmath>

bool in_subtree(const Report& r, int node, int k) {
  return r.removed_at[node] == 0 || r.removed_at[node] > k;
}

bool terminal_in_subtree(const Report& r, int node, int k) {
  return in_subtree(r, node, k) && (r.nodes[node].terminal() || (r.cut_at[node] != 0 && r.cut_at[node] <= k));
}

int subtree_leaves(const Report& r, int k) { return r.leaves[k]; }

int simplest_minimum(const std::vector<double>& v, const std::vector<int>& leaves) {
  int best = 0;
  for (int k = 1; k <= static_cast<int>(v.size()); k++) {
    if (!std::isfinite(v[k - 1])) continue;
    // Equal means cannot tell two subtrees apart, and the smaller one is the simpler reading.
    const bool simpler = best > 0 && v[k - 1] == v[best - 1] && leaves[k] < leaves[best];
    if (best == 0 || v[k - 1] < v[best - 1] || simpler) best = k;
  }
  return best;
}

ReportCvStats summarize_cv(const Report& r) {
  ReportCvStats s;
  s.reps = static_cast<int>(r.cv.size());
  if (s.reps == 0) return s;
  const std::size_t n = r.thresholds.size();
  s.mean.assign(n, 0.0);
  s.sd.assign(n, std::nan(""));
  for (std::size_t k = 0; k < n; k++) {
    double sum = 0;
    for (const auto& row : r.cv) sum += row[k];
    s.mean[k] = sum / s.reps;
    if (s.reps < 2) continue;
    // Two passes: the deviances are large and close together, so sums of squares would cancel.
    double sq = 0;
    for (const auto& row : r.cv) sq += (row[k] - s.mean[k]) * (row[k] - s.mean[k]);
    s.sd[k] = std::sqrt(sq / (s.reps - 1));
  }
  s.best = simplest_minimum(s.mean, r.leaves);
  for (const auto& row : r.cv) s.rep_best.push_back(simplest_minimum(row, r.leaves));
  return s;
}
