// Weakest-link pruning of the large tree: the strictly increasing thresholds at which branches
// are cut, each cut giving the next subtree of a nested sequence that ends with the root, and
// the listing of the nodes cut at each threshold.
#include "prune/pruning.h"

#include "base/fatal_error.h"
#include "base/output.h"

double link_value(int t, const FloatVec& node_risk, const FloatVec& subtree_risk, const IntVec& n_leaves) {
  return (static_cast<double>(node_risk[t]) - static_cast<double>(subtree_risk[t])) /
         static_cast<double>(n_leaves[t] - 1);
}

void find_rT(const IntVec& left_daughter, const FloatVec& node_risk, int N, FloatVec& subtree_risk,
             IntVec& n_leaves) {
  // Daughters have larger numbers than their parent, so one backward pass suffices.
  for (int t = N - 1; t >= 0; t--) {
    int L = left_daughter[t];
    if (L == 0) {
      n_leaves[t] = 1;
      subtree_risk[t] = node_risk[t];
    } else {
      n_leaves[t] = n_leaves[L] + n_leaves[L + 1];
      subtree_risk[t] = subtree_risk[L] + subtree_risk[L + 1];
    }
  }
}

void update_parents(int t, const IntVec& parent, const FloatVec& node_risk, FloatVec& subtree_risk,
                    IntVec& n_leaves, int N) {
  n_leaves[t] = 1;
  subtree_risk[t] = node_risk[t];
  int c = t;
  while (c != 0) {
    int p = parent[c];
    // Siblings are adjacent; parent entries at N and above may belong to an earlier tree.
    int s;
    if (c + 1 < N && parent[c + 1] == p)
      s = c + 1;
    else if (parent[c - 1] == p)
      s = c - 1;
    else
      nrerror("error in update_parents");
    n_leaves[p] = n_leaves[c] + n_leaves[s];
    subtree_risk[p] = subtree_risk[c] + subtree_risk[s];
    c = p;
  }
}

void clear_daughters(int t, const IntVec& left_daughter, IntVec& in_tree) {
  int L = left_daughter[t];
  if (L == 0) return;
  if (in_tree[L] != 0) {
    in_tree[L] = 0;
    clear_daughters(L, left_daughter, in_tree);
  }
  if (in_tree[L + 1] != 0) {
    in_tree[L + 1] = 0;
    clear_daughters(L + 1, left_daughter, in_tree);
  }
}

float find_alpha(int N, const FloatVec& node_risk, const FloatVec& subtree_risk, const IntVec& n_leaves,
                 const IntVec& in_tree) {
  if (n_leaves[0] <= 1) stop_run(-1);
  // Only the root is raised to 0: threshold 0 has already cut every branch with g <= 0.
  float m = static_cast<float>(link_value(0, node_risk, subtree_risk, n_leaves));
  if (m < 0) m = 0;
  for (int t = 1; t < N; t++) {
    if (n_leaves[t] <= 1 || in_tree[t] == 0) continue;
    float v = static_cast<float>(link_value(t, node_risk, subtree_risk, n_leaves));
    if (v < m) m = v;
  }
  return m;
}

IntVec prune_with_alpha(int N, const FloatVec& node_risk, FloatVec& subtree_risk, IntVec& left_daughter,
                        const IntVec& parent, IntVec& n_leaves, float alpha, IntVec& in_tree,
                        int& more_than_one) {
  // The threshold is a link value rounded to single precision; the factor exceeds that
  // rounding's relative error, so the node that defined it (and any node that rounds to the
  // same value) is always cut at it.
  const double limit = static_cast<double>(alpha) * 1.0000001;
  // A cut node becomes terminal, so each node is cut at most once per call.
  IntVec cut = ivector(N);
  int n_cut = 0;
  int present;
  bool any_cut;
  do {
    any_cut = false;
    present = 0;
    for (int t = 0; t < N; t++) {
      if (in_tree[t] == 0) continue;
      present++;
      if (left_daughter[t] != 0 && n_leaves[t] > 1 &&
          link_value(t, node_risk, subtree_risk, n_leaves) <= limit) {
        cut[n_cut++] = t;
        clear_daughters(t, left_daughter, in_tree);
        update_parents(t, parent, node_risk, subtree_risk, n_leaves, N);
        left_daughter[t] = 0;
        any_cut = true;
      }
    }
  } while (any_cut);
  more_than_one = present > 1 ? 1 : 0;
  IntVec list = ivector(static_cast<long>(n_cut) + 1);
  list[0] = n_cut;
  for (int i = 0; i < n_cut; i++) list[i + 1] = cut[i];
  return list;
}

std::vector<IntVec> prune(const IntVec& parent, IntVec& left_daughter, const FloatVec& node_risk, int N,
                          IntVec& in_tree, PruneSeq& seq, ReportFile& report) {
  print_out("pruning ...\n");
  std::vector<IntVec> pruned_nodes(static_cast<std::size_t>(N));
  for (int t = 0; t < N; t++) in_tree[t] = 1;
  FloatVec subtree_risk = dvector(N);
  IntVec n_leaves = ivector(N);
  seq.alpha = dvector(static_cast<long>(N) + 1);
  seq.alpha[0] = 0;

  find_rT(left_daughter, node_risk, N, subtree_risk, n_leaves);
  int more_than_one = 0;
  pruned_nodes[0] = prune_with_alpha(N, node_risk, subtree_risk, left_daughter, parent, n_leaves,
                                     seq.alpha[0], in_tree, more_than_one);
  seq.n_alp = 1;

  while (more_than_one == 1 && seq.n_alp < N && n_leaves[0] > 1) {
    const int k = seq.n_alp;
    seq.alpha[k] = find_alpha(N, node_risk, subtree_risk, n_leaves, in_tree);
    if (seq.alpha[k] <= seq.alpha[k - 1]) {
      print_out("error: alpha[%d]=%f must increase\n", k, seq.alpha[k]);
      stop_run(-1);
    }
    pruned_nodes[k] = prune_with_alpha(N, node_risk, subtree_risk, left_daughter, parent, n_leaves,
                                       seq.alpha[k], in_tree, more_than_one);
    seq.n_alp = k + 1;
  }
  // Written only now, so that a stop above leaves no partial listing.
  write_pruning_listing(report, seq.alpha, seq.n_alp, pruned_nodes);
  close_report(report);
  print_out("done\n");
  return pruned_nodes;
}

void write_pruning_listing(ReportFile& r, const FloatVec& alpha, int n_alp,
                           const std::vector<IntVec>& pruned_nodes) {
  report_printf(r, "\n");
  for (int k = 0; k < n_alp; k++) {
    report_printf(r, "%dth %f: ", k + 1, alpha[k]);
    const IntVec& list = pruned_nodes[k];
    for (int j = 1; j <= list[0]; j++) report_printf(r, "%d ", list[j]);
    report_printf(r, "\n");
  }
}
