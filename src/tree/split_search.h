// What every split search shares: the size and depth limits, the rule that decides whether a
// candidate replaces the best one, the view of the node being searched, and the winner of a
// range of candidates. The sequential search scores each covariate's whole range of
// candidates; the threaded search scores the same ranges in stretches with the same scorers.
#pragma once

#include <string>
#include <vector>

#include "model/node_fit.h"
#include "numeric/arrays.h"
#include "numeric/data_set.h"
#include "tree/split_bound.h"
#include "tree/tree_store.h"

// Each daughter of a split holds at least DataSet::min_daughter cases (kMinDaughterCases unless
// the run asks for another), and a smaller node is never searched (so a node needs twice as
// many to be split in practice).
// Nodes deeper than this (steps up the parent links to the root) are never split.
inline constexpr int kMaxSplitDepth = 20;

// Whether a left part of nl of a node's n cases leaves at least `least` cases on each side.
inline bool daughters_large_enough(int nl, int n, int least) {
  return nl >= least && n - nl >= least;
}

// Whether a candidate's value replaces the best value so far: within a covariate's scan, across
// the stretches of a threaded scan, across covariates, and against the node's own fit. Strict,
// so that ties go to the candidate met first (the smallest cut, the earliest left set of the
// walk, the lowest-numbered covariate) and a split that only equals the node's own fit is never
// made. Because stretches are combined in scan order with this same rule, a threaded search
// picks the candidate one scan would.
inline bool replaces_best(float candidate, float best) { return candidate > best; }

// The node a search scores candidates for: the matrices of the tree being grown (n_meas rows
// of covariates, n_out + 1 rows of outcomes), the tree's ranks (each case's position in its
// node's sorted order per ordered covariate), the node's case list, size and record, and its
// own fit, the value every search starts from.
struct NodeView {
  const FMatrix& X;
  const IMatrix& y;
  const IMatrix& rank_in_node;
  const IntVec& cases;
  int size;
  const Count* counts;
  float own;
  int min_daughter = kMinDaughterCases;  // the least cases of a daughter (DataSet::min_daughter)
};

// The work vectors and scratch of the node fits.
struct FitWork {
  float* theta;
  float* means;
  FitScratch& fs;
};

// What a bounded search knows about one covariate's candidates before scoring them: the ones
// whose bound cannot beat the probe's value (by candidate index: cut or walk step), and the
// probed candidate itself, whose fits were made first and whose lines were held.
struct CandidateSkip {
  const std::vector<bool>* cannot_win = nullptr;
  // The candidates with one guarded daughter (null: none known) and the value the search
  // must beat: such a candidate's guarded daughter is fitted only when its bound and the
  // other daughter's fit might beat it.
  const HalfBounds* half = nullptr;
  float to_beat = 0;
  long probe = -1;  // index of the probed candidate in this covariate, or -1
  float probe_value = 0, probe_left = 0, probe_right = 0;
  const std::string* probe_out = nullptr;
};

// What scoring writes to: the left and right records of the candidate in hand (cov_len each)
// and the fits' work; with `skip`, the candidates ruled out are passed over, and `counts`
// (when set) counts the fits made and left out.
struct ScoreWork {
  Count* cntl;
  Count* cntr;
  FitWork fit;
  const CandidateSkip* skip = nullptr;
  SearchCounts* counts = nullptr;
};

// The best candidate of a range. The scorer sets `value` to the node's own fit first; only a
// candidate that replaces it sets `found`, the fits, the winner's position (ordered: position
// of its largest left value) or mask (nominal), and copies its records into `left` / `right`
// (cov_len each, owned by the caller).
struct RangeBest {
  bool found = false;
  float value = 0, left_fit = 0, right_fit = 0;
  int best_pos = 0;
  float mask = 0;
  Count* left = nullptr;
  Count* right = nullptr;
};

// The outputs of one covariate's search that its caller stores when the search wins.
struct SplitChoice {
  float value = 0;      // split value: the cut, or the mask of left categories
  float left_fit = 0;   // the daughters' fits
  float right_fit = 0;
};

// Scores the candidate whose left part (nl cases) is in w.cntl: the right record is the node's
// record minus it, and the value is the sum of the two daughters' fits. Returns whether it
// replaced `best` (value, fits and records); the caller then records where it stands.
bool score_candidate(const NodeView& node, int nl, ScoreWork& w, int len, RangeBest& best);
// score_candidate for candidate `index` of a range (cut or walk step): the probed one takes the
// values of its earlier fits (and writes their lines here, at its place in the order), one
// that cannot win is passed over (its fits were counted as skipped when it was marked), every
// other one is scored.
bool score_or_skip(const NodeView& node, int nl, ScoreWork& w, int len, RangeBest& best,
                   long index);

// score_or_skip over the candidates of a range, offered in their order, with the daughters'
// fits made four at a time (entropy2) wherever they can be: the same values, winners and
// counts. A candidate with one guarded daughter has its other daughter fitted first; the
// guarded one is fitted only when its bound and that fit might beat the value to beat, and
// is otherwise counted as skipped (the candidate cannot win). Candidates wait in order for
// their fits and are taken in order; all waiting ones are settled before a probed one and at
// finish(). A candidate that wins leaves its `pos` (ordered) or `mask` (nominal) in best.
class PairedScoring {
 public:
  PairedScoring(const NodeView& node, ScoreWork& w, int len, RangeBest& best, bool ordered)
      : node_(node), w_(w), len_(len), best_(best), ordered_(ordered) {}
  // Candidate `index`, its left record in w.cntl (nl cases).
  void offer(int nl, long index, int pos, float mask);
  void finish();

 private:
  // Records of up to this many counts are kept for the waiting candidates (8 outcomes);
  // beyond, every candidate is scored alone.
  static constexpr int kMaxLen = 54;
  static constexpr int kWaiting = 8;
  struct Waiting {
    Count record[2][kMaxLen];  // left, right
    long n[2] = {0, 0};
    int pos = 0;
    float mask = 0;
    signed char guarded = 0;  // HalfBounds side: the daughter fitted only if needed, or none
    double bound = 0;         // its bound
    bool known[2] = {false, false};
    bool asked[2] = {false, false};
    float value[2] = {0, 0};
  };
  void won(int pos, float mask);
  void ask(Waiting& c, int side);
  void fit_asked();
  // Settles the waiting candidates from the first on while their fits are known.
  void settle();

  const NodeView& node_;
  ScoreWork& w_;
  int len_;
  RangeBest& best_;
  bool ordered_;
  Waiting waiting_[kWaiting];
  int first_ = 0, count_ = 0;
  Waiting* asked_[4] = {};
  int asked_side_[4] = {};
  int n_asked_ = 0;
};

// The running best of one node's search over its covariates.
struct NodeBest {
  TreeArrays& T;
  int t;        // the node searched
  float value;  // starts at the node's own fit
};

// Offers covariate e's result h (split value and fits in `choice`, daughters' records `left`
// and `right`). When it replaces the best, it becomes node t's split, and the daughters'
// records and fits go to the next two free slots. Returns whether it did.
bool offer_split(NodeBest& nb, int e, float h, const SplitChoice& choice, const Count* left,
                 const Count* right);
