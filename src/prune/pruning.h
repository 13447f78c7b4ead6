// The cost-complexity (weakest-link) pruning sequence of the large tree, and the per-node
// aggregates (leaf counts and subtree risks) that the pruning of fold trees shares.
#pragma once

#include <vector>

#include "numeric/arrays.h"
#include "base/report_file.h"

// The threshold sequence, alive from pruning to the end of the run.
struct PruneSeq {
  FloatVec alpha;  // N+1 entries; alpha[0..n_alp-1] strictly increasing, alpha[0] = 0
  int n_alp = 0;
};

// Prunes the tree of N nodes, fills seq, appends the pruning listing to `report` (opened by
// the caller for appending) and closes it, and returns the per-threshold lists of cut nodes
// (count first). A stop before the listing leaves the report as it was handed in.
std::vector<IntVec> prune(const IntVec& parent, IntVec& left_daughter, const FloatVec& node_risk, int N,
                          IntVec& in_tree, PruneSeq& seq, ReportFile& report);
// Section 2: an empty line, then one line per threshold with the nodes cut at it.
// pruned_nodes[k][0] is the number m of nodes cut at alpha[k], entries 1..m the nodes.
void write_pruning_listing(ReportFile& r, const FloatVec& alpha, int n_alp,
                           const std::vector<IntVec>& pruned_nodes);
void write_pruning_listing(ReportFile& r, const FloatVec& alpha, int n_alp,
                           const std::vector<IntVec>& pruned_nodes);

// The link value g(t) = (risk of t - risk of its subtree) / (leaves - 1), in double precision
// from the stored single-precision values; only for n_leaves[t] > 1.
double link_value(int t, const FloatVec& node_risk, const FloatVec& subtree_risk, const IntVec& n_leaves);
// Fills both aggregates for nodes 0..N-1 from left_daughter alone.
void find_rT(const IntVec& left_daughter, const FloatVec& node_risk, int N, FloatVec& subtree_risk,
             IntVec& n_leaves);
// The next threshold: the smallest rounded link value of the current subtree (the root's raised
// to 0 when negative). Stops the run with status -1 when the root is terminal.
float find_alpha(int N, const FloatVec& node_risk, const FloatVec& subtree_risk, const IntVec& n_leaves,
                 const IntVec& in_tree);
// Cuts every weakest link at the threshold; returns the cut nodes, count first. more_than_one
// is 1 when the final sweep still saw more than one node.
IntVec prune_with_alpha(int N, const FloatVec& node_risk, FloatVec& subtree_risk, IntVec& left_daughter,
                        const IntVec& parent, IntVec& n_leaves, float alpha, IntVec& in_tree,
                        int& more_than_one);
// Makes t terminal in the aggregates and recomputes every ancestor of t.
void update_parents(int t, const IntVec& parent, const FloatVec& node_risk, FloatVec& subtree_risk,
                    IntVec& n_leaves, int N);
// Removes every descendant of t from the current subtree (in_tree only).
void clear_daughters(int t, const IntVec& left_daughter, IntVec& in_tree);
