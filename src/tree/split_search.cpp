// The candidate scoring shared by the ordered and nominal searches, sequential or threaded.
#include "tree/split_search.h"

#include "base/output.h"

namespace {
// The candidate with value v, daughters' fits fl and fr and records in w replaces the best
// when replaces_best says so.
bool take_if_better(float v, float fl, float fr, const Count* left, const Count* right, int len,
                    RangeBest& best) {
  // The test comes before any write, so a candidate that loses leaves best wholly as it was. The
  // comparison is a plain greater-than, so an equal value or a NaN one loses too.
  if (!replaces_best(v, best.value)) return false;
  best.found = true;
  best.value = v;
  best.left_fit = fl;
  best.right_fit = fr;
  // The records are copied because the caller's buffers are refilled for the next candidate.
  // best.left and best.right must already point at len slots each.
  for (int s = 0; s < len; s++) {
    best.left[s] = left[s];
    best.right[s] = right[s];
  }
  return true;
}

// Shorthand for callers whose two records sit in the work vectors, with w.cntr already filled.
bool take_if_better(float v, float fl, float fr, const ScoreWork& w, int len, RangeBest& best) {
  return take_if_better(v, fl, fr, w.cntl, w.cntr, len, best);
}
}  // namespace

bool score_candidate(const NodeView& node, int nl, ScoreWork& w, int len, RangeBest& best) {
  // Only the left record has to be built by the scan. With node counts 10 and 4 and left counts 3
  // and 1, the right record becomes 7 and 3.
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
  // The probed index is tested before the marks, so the probe is offered with its stored values
  // whatever its mark says.
  if (index != skip->probe) {
    // Counted when they were marked.
    if ((*skip->cannot_win)[static_cast<std::size_t>(index)]) return false;
    return score_candidate(node, nl, w, len, best);
  }
  // No fit is made here, but the right record is still derived, since take_if_better copies both
  // records if the probe wins.
  for (int s = 0; s < len; s++) w.cntr[s] = node.counts[s] - w.cntl[s];
  print_held(*skip->probe_out);
  return take_if_better(skip->probe_value, skip->probe_left, skip->probe_right, w, len, best);
}

bool offer_split(NodeBest& nb, int e, float h, const SplitChoice& choice, const Count* left,
                 const Count* right) {
  if (!replaces_best(h, nb.value)) return false;
  TreeArrays& T = nb.T;
  // The daughters' slots are L and L + 1, so both must lie within the store. n_nodes is not
  // advanced here, which lets a later covariate that wins overwrite the same two slots.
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

// Queues one daughter for fitting. The fourth request runs the batch at once, so known may already
// be set for this side when the call returns.
void PairedScoring::ask(Waiting& c, int side) {
  c.asked[side] = true;
  asked_[n_asked_] = &c;
  asked_side_[n_asked_] = side;
  if (++n_asked_ == 4) fit_asked();
}

// Every fit's value is a function of its record alone, so fits of different candidates share
// the lanes as the two daughters of one do.
void PairedScoring::fit_asked() {
  const int k = n_asked_;
  if (k == 0) return;
  // The queue is emptied before the fits; k keeps the batch size for the rest of the method.
  n_asked_ = 0;
  const Count* counts[4];
  long n[4];
  float v[4] = {0, 0, 0, 0};
  for (int i = 0; i < k; i++) {
    counts[i] = asked_[i]->record[asked_side_[i]];
    n[i] = asked_[i]->n[asked_side_[i]];
  }
  FitWork& f = w_.fit;
  // Four requests fill one entropy2 call. Three become one entropy1 for the first two and one
  // entropy for the third; a single request goes straight to entropy.
  if (k == 4) {
    entropy2(counts, n, v, f.theta, f.means, f.fs);
  } else {
    int i = 0;
    if (k >= 2) {
      entropy1(counts[0], v[0], n[0], counts[1], v[1], n[1], f.theta, f.means, f.fs);
      i = 2;
    }
    if (i < k) {
      float norm = 0;
      v[i] = entropy(counts[i], n[i], f.theta, f.means, norm, f.fs);
    }
  }
  if (w_.counts != nullptr) w_.counts->fits_scored += k;
  for (int i = 0; i < k; i++) {
    asked_[i]->value[asked_side_[i]] = v[i];
    asked_[i]->known[asked_side_[i]] = true;
  }
}

// Works strictly from the oldest candidate and stops at the first one still lacking a fit, even if
// later ones are complete. Ties go to the candidate met first, so settling out of order could
// change the winner.
void PairedScoring::settle() {
  while (count_ > 0) {
    Waiting& c = waiting_[first_];
    if (c.guarded != HalfBounds::kNone) {
      // Side 0 is left and 1 is right: a guarded left daughter gives other = 1 and g = 0.
      const int other = c.guarded == HalfBounds::kLeft ? 1 : 0;
      if (!c.known[other]) return;
      const int g = 1 - other;
      if (!c.asked[g]) {
        // Even the guarded daughter's bound cannot lift the sum to the value to beat.
        if (cannot_beat(static_cast<double>(c.value[other]) + c.bound, w_.skip->to_beat)) {
          if (w_.counts != nullptr) w_.counts->fits_skipped += 1;
          first_ = (first_ + 1) % kWaiting;
          count_--;
          continue;
        }
        // This request may complete a batch of four and make the fit immediately; the check below
        // then lets the candidate settle in the same pass.
        ask(c, g);
      }
    }
    if (!c.known[0] || !c.known[1]) return;
    if (take_if_better(c.value[0] + c.value[1], c.value[0], c.value[1], c.record[0], c.record[1], len_, best_))
      won(c.pos, c.mask);
    first_ = (first_ + 1) % kWaiting;
    count_--;
  }
}

void PairedScoring::finish() {
  // Each round fits all that was asked, after which the oldest candidate either leaves or asks for
  // its guarded daughter, which the next round fits. The loop therefore ends.
  while (count_ > 0) {
    fit_asked();
    settle();
  }
}

void PairedScoring::offer(int nl, long index, int pos, float mask) {
  const CandidateSkip* skip = w_.skip;
  if (skip != nullptr && index == skip->probe) {
    // Earlier candidates must be settled before the probe is compared, or a tie between them would
    // go to the wrong one.
    finish();
    if (score_or_skip(node_, nl, w_, len_, best_, index)) won(pos, mask);
    return;
  }
  if (skip != nullptr && (*skip->cannot_win)[static_cast<std::size_t>(index)]) return;
  // Longer records would overrun the arrays in Waiting. len_ is fixed for the object, so here
  // nothing ever waits and the order holds.
  if (len_ > kMaxLen) {
    if (score_candidate(node_, nl, w_, len_, best_)) won(pos, mask);
    return;
  }
  // Room for one more: the first waiting ones settled once every fit asked is made.
  if (count_ == kWaiting) finish();
  // The slots form a ring: with first_ at 6 and three waiting, the next slot is (6 + 3) % 8 = 1.
  Waiting& c = waiting_[(first_ + count_) % kWaiting];
  count_++;
  for (int s = 0; s < len_; s++) {
    c.record[0][s] = w_.cntl[s];
    c.record[1][s] = node_.counts[s] - w_.cntl[s];
  }
  c.n[0] = nl;
  c.n[1] = node_.size - nl;
  c.pos = pos;
  c.mask = mask;
  c.guarded = HalfBounds::kNone;
  if (skip != nullptr && skip->half != nullptr) {
    const std::size_t i = static_cast<std::size_t>(index);
    c.guarded = skip->half->side[i];
    c.bound = skip->half->bound[i];
  }
  // Slots are reused, so the flags must be cleared before ask, which can run a batch and set them.
  c.known[0] = c.known[1] = c.asked[0] = c.asked[1] = false;
  if (c.guarded == HalfBounds::kNone) {
    ask(c, 0);
    ask(c, 1);
  } else {
    ask(c, c.guarded == HalfBounds::kLeft ? 1 : 0);
  }
  settle();
}
