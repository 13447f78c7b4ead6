// The candidate scoring shared by the ordered and nominal searches, sequential or threaded.
#include "tree/split_search.h"

bool score_candidate(const NodeView& node, int nl, ScoreWork& w, int len, RangeBest& best) {
  for (int s = 0; s < len; s++) w.cntr[s] = node.counts[s] - w.cntl[s];
  float fl = 0;
  float fr = 0;
  float v = entropy1(w.cntl, fl, nl, w.cntr, fr, node.size - nl, w.fit.theta, w.fit.means,
                     w.fit.fs);
  if (!replaces_best(v, best.value)) return false;
  best.found = true;
  best.value = v;
  best.left_fit = fl;
  best.right_fit = fr;
  for (int s = 0; s < len; s++) {
    best.left[s] = w.cntl[s];
    best.right[s] = w.cntr[s];
  }
  return true;
}

bool offer_split(NodeBest& nb, int e, float h, const SplitChoice& choice, const Count* left,
                 const Count* right) {
  if (!replaces_best(h, nb.value)) return false;
  TreeArrays& T = nb.T;
  const int L = T.n_nodes;
  const std::size_t len = T.node_counts[L].size();
  nb.value = h;
  T.split_var[nb.t] = e;
  T.split_value[nb.t] = choice.value;
  for (std::size_t s = 0; s < len; s++) {
    T.node_counts[L][s] = left[s];
    T.node_counts[L + 1][s] = right[s];
  }
  T.node_risk[L] = choice.left_fit;
  T.node_risk[L + 1] = choice.right_fit;
  return true;
}
