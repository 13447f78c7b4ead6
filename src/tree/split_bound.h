// The bounds of a split search's candidates, computed before any of them is fitted: the sum of
// the two daughters' fit bounds (model/fit_bound.h) for every admitted cut of an ordered
// covariate and every admitted left set of a nominal covariate's walk. A search fits the
// guarded candidate with the highest bound first (the probe), then skips every guarded
// candidate whose bound cannot beat the better of the node's own fit and the probe's value:
// those cannot win, so the chosen split, its value and the tie rule are those of the full scan.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "model/fit_bound.h"
#include "numeric/arrays.h"
#include "tree/tree_store.h"

// Whether scanning the bounds of a covariate's candidates pays: the scan moves every case once
// and reads 2^q pattern counts per candidate, a fit pair costs thousands of case moves. With
// few candidates for many cases (a covariate of a few values in a large node) the scan costs
// more than the fits it can save, and the covariate is scored without bounds. Nodes of more
// than 100,000 cases, where the bound is looser, need ten times as many candidates.
bool bounds_pay(long candidates, long cases, int q);

// A candidate without a bound (unguarded, or not admitted) in the stored bounds.
inline constexpr double kNoBound = std::numeric_limits<double>::infinity();

// The guarded candidate with the highest bound (the first of equal ones): index is the cut
// (ordered) or the walk step (nominal); found false when no candidate is guarded.
struct ProbeChoice {
  bool found = false;
  int index = 0;
  double bound = 0;
};

// Candidates with one daughter guarded and the other not: the guarded daughter's bound, so
// that the search can fit the unguarded daughter first and leave the other out when even its
// bound cannot lift the sum to the value to beat. Kept beside the bounds (9 bytes a candidate).
struct HalfBounds {
  static constexpr signed char kNone = 0, kLeft = 1, kRight = 2;  // which daughter is guarded
  std::vector<double> bound;
  std::vector<signed char> side;
  void assign(std::size_t candidates) {
    bound.assign(candidates, kNoBound);
    side.assign(candidates, kNone);
  }
};

// Ordered covariate: sorted_y holds the node's n cases in the covariate's order (q outcome rows
// first), b the boundaries of its m runs of equal values; cut i (1 <= i < m) puts runs 0..i-1
// on the left. Scans the cuts lo..hi that leave `least` cases on each side. Returns the probe choice; when skip is given,
// (*skip)[i] becomes true for every guarded cut i whose bound cannot beat to_beat (the vector
// is sized m, other entries false); when bounds is given, (*bounds)[i] receives cut i's bound
// (sized m; +infinity where there is none), for mark_from_bounds.
// When half is given, it receives the candidates with one guarded daughter (sized m).
ProbeChoice scan_ordered_bounds(const IMatrix& sorted_y, int q, const IntVec& b, int m, int lo,
                                int hi, int n, int least, const BoundTable& table, float to_beat,
                                std::vector<bool>* skip, std::vector<double>* bounds = nullptr,
                                HalfBounds* half = nullptr);

// A stretch of scan_ordered_bounds's cuts, for scanning one covariate on several threads:
// cuts first..last (lo <= first <= last <= hi of the whole scan), from the pattern counts of
// the node and of the cases before cut first's run (`left`, 2^q each). Stores each guarded
// cut's bound into bounds[i] (sized m by the caller; others are left as they are) and returns the stretch's probe
// choice; taken stretch after stretch, the first of the highest of them is the whole scan's.
ProbeChoice scan_ordered_stretch(const IMatrix& sorted_y, int q, const IntVec& b, int first,
                                 int last, int n, int least, const BoundTable& table, const Count* node,
                                 const Count* left, std::vector<double>& bounds, HalfBounds* half = nullptr);

// The skips of a scan from the bounds it stored: (*skip)[i] for every bound that cannot beat
// to_beat (the vector sized as the bounds).
void mark_from_bounds(const std::vector<double>& bounds, float to_beat, std::vector<bool>& skip);

// Per-category pattern counts of a node's cases for a nominal covariate with K categories:
// K rows of 2^q counts (category = the value truncated, as the search takes it).
std::vector<Count> category_patterns(const FloatVec& x, const IMatrix& y, int q, int K,
                                     const IntVec& cases, int n);

// Nominal covariate: the Gray-code walk of the search (category K-1 always right, a step whose
// category has no case does nothing and scores nothing); count[k] cases per category,
// patterns from category_patterns. Step l (1 <= l < 2^(K-1)) is a candidate when it moves a
// category and both sides are large enough. As scan_ordered_bounds, with skip sized 2^(K-1).
ProbeChoice scan_nominal_bounds(const std::vector<Count>& patterns, const IntVec& count, int K,
                                int q, int n, int least, const BoundTable& table, float to_beat,
                                std::vector<bool>* skip, std::vector<double>* bounds = nullptr,
                                HalfBounds* half = nullptr);
