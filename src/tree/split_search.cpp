// The candidate scoring shared by the ordered and nominal searches, sequential or threaded.
#include "tree/split_search.h"

#include "base/output.h"

namespace {
// The candidate with value v, daughters' fits fl and fr and records in w replaces the best
// when replaces_best says so.
bool take_if_better(float v, float fl, float fr, const Count* left, const Count* right, int len,
                    RangeBest& best) {
  if (!replaces_best(v, best.value)) return false;
  best.found = true;
  best.value = v;
  best.left_fit = fl;
  best.right_fit = fr;
  for (int s = 0; s < len; s++) {
    best.left[s] = left[s];
    best.right[s] = right[s];
  }
  return true;
}

bool take_if_better(float v, float fl, float fr, const ScoreWork& w, int len, RangeBest& best) {
  return take_if_better(v, fl, fr, w.cntl, w.cntr, len, best);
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

void PairedScoring::won(int pos, float mask) {
  if (ordered_)
    best_.best_pos = pos;
  else
    best_.mask = mask;
}

void PairedScoring::offer(int nl, long index, int pos, float mask) {
  const CandidateSkip* skip = w_.skip;
  if (skip != nullptr && index == skip->probe) {
    finish();
    if (score_or_skip(node_, nl, w_, len_, best_, index)) won(pos, mask);
    return;
  }
  if (skip != nullptr && (*skip->cannot_win)[static_cast<std::size_t>(index)]) return;
  if (len_ > kMaxLen) {
    if (score_candidate(node_, nl, w_, len_, best_)) won(pos, mask);
    return;
  }
  if (!waiting_) {
    for (int s = 0; s < len_; s++) {
      left_[s] = w_.cntl[s];
      right_[s] = node_.counts[s] - w_.cntl[s];
    }
    nl_ = nl;
    pos_ = pos;
    mask_ = mask;
    waiting_ = true;
    return;
  }
  for (int s = 0; s < len_; s++) w_.cntr[s] = node_.counts[s] - w_.cntl[s];
  const Count* counts[4] = {left_, right_, w_.cntl, w_.cntr};
  const long n[4] = {nl_, node_.size - nl_, nl, node_.size - nl};
  float v[4];
  waiting_ = false;
  entropy2(counts, n, v, w_.fit.theta, w_.fit.means, w_.fit.fs);
  if (w_.counts != nullptr) w_.counts->fits_scored += 4;
  if (take_if_better(v[0] + v[1], v[0], v[1], left_, right_, len_, best_)) won(pos_, mask_);
  if (take_if_better(v[2] + v[3], v[2], v[3], w_, len_, best_)) won(pos, mask);
}

void PairedScoring::finish() {
  if (!waiting_) return;
  waiting_ = false;
  float fl = 0, fr = 0;
  const float v = entropy1(left_, fl, nl_, right_, fr, node_.size - nl_, w_.fit.theta,
                           w_.fit.means, w_.fit.fs);
  if (w_.counts != nullptr) w_.counts->fits_scored += 2;
  if (take_if_better(v, fl, fr, left_, right_, len_, best_)) won(pos_, mask_);
}
