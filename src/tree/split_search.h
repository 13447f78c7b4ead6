// What every split search shares: the size and depth limits, the rule that decides whether a
// candidate replaces the best one, the view of the node being searched, and the winner of a
// range of candidates. The sequential search scores each covariate's whole range of
// candidates; the threaded search scores the same ranges in stretches with the same scorers.
#pragma once

#include "model/node_fit.h"
#include "numeric/arrays.h"
#include "tree/tree_store.h"

// Each daughter of a split holds at least this many cases, and a smaller node is never
// searched (so a node needs twice as many to be split in practice).
inline constexpr int kMinDaughterCases = 61;
// Nodes deeper than this (steps up the parent links to the root) are never split.
inline constexpr int kMaxSplitDepth = 20;

// Whether a left part of nl of a node's n cases leaves enough cases on each side.
inline bool daughters_large_enough(int nl, int n) {
  return nl >= kMinDaughterCases && n - nl >= kMinDaughterCases;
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
};

// The work vectors and scratch of the node fits.
struct FitWork {
  float* theta;
  float* means;
  FitScratch& fs;
};

// What scoring writes to: the left and right records of the candidate in hand (cov_len each)
// and the fits' work.
struct ScoreWork {
  Count* cntl;
  Count* cntr;
  FitWork fit;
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
