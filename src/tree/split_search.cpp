// The candidate scoring shared by the ordered and nominal searches, sequential or threaded.
#include "tree/split_search.h"

#include "numeric/output.h"

namespace {
// The candidate with value v, daughters' fits fl and fr and records in w replaces the best
// when replaces_best says so.
bool take_if_better(float v, float fl, float fr, const ScoreWork& w, int len, RangeBest& best) {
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
}  // namespace

bool score_candidate(const NodeView& node, int nl, ScoreWork& w, int len, RangeBest& best) {
  for (int s = 0; s < len; s++) w.cntr[s] = node.counts[s] - w.cntl[s];
  float fl = 0;
  float fr = 0;
  float v = entropy1(w.cntl, fl, nl, w.cntr, fr, node.size - nl, w.fit.theta, w.fit.means,
                     w.fit.fs);
  if (w.counts != nullptr) w.counts->fits_scored += 2;
  return take_if_better(v, fl, fr, w, len, best);
}

bool score_or_skip(const NodeView& node, int nl, ScoreWork& w, int len, RangeBest& best,
                   long index) {
  const CandidateSkip* skip = w.skip;
  if (skip == nullptr) return score_candidate(node, nl, w, len, best);
  if (index != skip->probe) {
    // Counted when they were marked.
    if ((*skip->cannot_win)[static_cast<std::size_t>(index)]) return false;
    return score_candidate(node, nl, w, len, best);
  }
  for (int s = 0; s < len; s++) w.cntr[s] = node.counts[s] - w.cntl[s];
  print_held(*skip->probe_out);
  return take_if_better(skip->probe_value, skip->probe_left, skip->probe_right, w, len, best);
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
