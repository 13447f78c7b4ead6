// What the page derives from a report: the size of the subtree left at each threshold of the
// pruning listing, which nodes it lacks, and the statistics of the cross-validated deviances
// over the repetitions with the threshold of their minimum.
#pragma once

#include <vector>

#include "view/report_file.h"

// Thresholds are numbered from 1, as in the report; "the subtree at threshold k" is the tree
// after the cuts of lines 1..k of the pruning listing.
bool in_subtree(const Report& r, int node, int k);
bool terminal_in_subtree(const Report& r, int node, int k);
// Terminal nodes of the grown tree (k = 0) or of the subtree at threshold k.
int subtree_leaves(const Report& r, int k);

struct ReportCvStats {
  int reps = 0;
  std::vector<double> mean;  // per threshold; empty without repetitions
  std::vector<double> sd;    // sample standard deviation (divisor reps - 1); NaN for one repetition
  int best = 0;              // threshold number of the smallest mean (simplest_minimum); 0: none
  std::vector<int> rep_best; // per repetition, the threshold number of its own minimum (0: none)
};

ReportCvStats summarize_cv(const Report& r);
// Threshold number (from 1) of the smallest finite value of `v`; of equal values the one whose
// subtree has the fewest terminal nodes (`leaves`, indexed by threshold number as
// Report::leaves), then the smallest number. 0 if none.
int simplest_minimum(const std::vector<double>& v, const std::vector<int>& leaves);
