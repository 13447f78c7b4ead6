// The cost-complexity (weakest-link) pruning sequence of the large tree.
#pragma once

#include <string>
#include <vector>

#include "numeric/arrays.h"

// The threshold sequence, alive from pruning to the end of the run.
struct PruneSeq {
  FloatVec alpha;  // N+1 entries; alpha[0..n_alp-1] strictly increasing, alpha[0] = 0
  int n_alp = 0;
};

// Prunes the tree of N nodes, fills seq, appends the pruning listing to the report file at
// report_path, and returns the per-threshold lists of cut nodes (count first).
std::vector<IntVec> prune(const IntVec& parent, IntVec& left_daughter, const FloatVec& node_risk, int N,
                          IntVec& in_tree, PruneSeq& seq, const std::string& report_path);
