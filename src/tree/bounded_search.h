// The bounded split search: before any candidate of a node is fitted, every covariate is
// prepared and its candidates' bounds are scanned (tree/split_bound.h); the guarded candidate
// with the highest bound is fitted first (the probe), and the usual scan, in the usual order
// and with the usual tie rule, then skips every guarded candidate whose bound cannot beat the
// better of the node's own fit and the probe's value. The probe takes its place in the scan
// with the values already computed. A skipped candidate cannot win, so the split chosen, its
// value, its records and the lines written are those of the scan that fits every candidate,
// at every thread count.
#pragma once

#include <string>
#include <vector>

#include "model/fit_bound.h"
#include "numeric/data_set.h"
#include "tree/parallel_split.h"
#include "tree/split_bound.h"
#include "tree/split_search.h"
#include "tree/tree_store.h"

// The candidate of a covariate's highest bound, kept from the first pass: its bound, its
// index, its left part's size and record (cov_len).
struct CovariateProbe {
  bool found = false;
  long index = 0;
  double bound = 0;
  int nl = 0;
  Record left;
};

// One growing thread's bounded search: the run's table of x log x (shared, read only), the
// node's covariates as a sequential search prepares them (all of them when they fit in the
// memory of one thread's search, else one at a time, prepared again for the second pass),
// every covariate's probe candidate, and the lines of the probe's fits.
struct BoundedSearch {
  const BoundTable* table = nullptr;
  std::vector<CovariateSearch> cov;
  std::vector<CovariateProbe> probes;
  std::string probe_out;
};

// The first step of scan_covariate_bounds for an ordered covariate: its admitted cuts lo..hi,
// and whether their bounds pay; when they do, cs is marked bounded with its bounds kept.
bool start_ordered_bounds(CovariateSearch& cs, int n, int least, int q);
// The bounds of covariate e's candidates, after its preparation (ordered: sorted_y, b, m;
// nominal: count): decides whether they pay (bounds_pay), and scans them for the probe.
void scan_covariate_bounds(CovariateSearch& cs, const NodeView& node, int e, int kind, int q,
                           const BoundTable& table);

// The candidate fitted first: covariate e (-1: none) and candidate index, its values.
struct Probe {
  int e = -1;
  long index = -1;
  float value = 0, left_fit = 0, right_fit = 0;
};

// Keeps the candidate of the highest bound of a prepared, scanned covariate in cp.
void remember_probe(const CovariateSearch& cs, int kind, int q, CovariateProbe& cp);

// Chooses the probe over the covariates in order (the highest bound, the first of equal ones)
// and fits it with the work w, its lines held in out. Returns the value to beat: the better
// of the node's own fit and the probe's value. When even the highest bound cannot beat the
// node's own fit, no probe is fitted (p.e = -1) and the own fit is the value to beat; when the
// probe's fit stops the run, nothing is skipped (-infinity), so that the scan meets the stop
// at its place.
float fit_probe(const std::vector<CovariateProbe>& probes, const NodeView& node,
                const DataSet& ds, ScoreWork& w, std::string& out, Probe& p);
// Marks covariate e's candidates that cannot beat to_beat, sets cs.skip (probe p, its lines
// out) and returns the number of marked candidates other than the probe; a covariate without
// bounds is left to be scored in full (0).
long mark_covariate(CovariateSearch& cs, int e, const NodeView& node, int kind, int q,
                    const BoundTable& table, float to_beat, const Probe& p,
                    const std::string& out);

// Whether some covariate of a node of `size` cases could have bounds that pay (bounds_pay),
// from the most candidates it can have: the node's cases, the data set's distinct values
// (ds.order_runs, when known), the walk of a nominal one. When none could, the node is searched
// as without bounds, in one pass.
bool node_may_bound(const DataSet& ds, int size);

// The whole bounded search of node t on this thread: the result, node arrays and lines of
// find_best_split.
float find_best_split_bounded(const NodeView& node, int t, TreeArrays& T, const DataSet& ds,
                              SplitScratch& sp, FitWork fit);
