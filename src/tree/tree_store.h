// The node store of a classification tree, and the scratch records of the split searches.
// One store is allocated per run and every tree grown (the large tree, then each fold tree)
// overwrites it.
#pragma once

#include "numeric/arrays.h"
#include "base/progress.h"

// Node fits made and node fits left out by one tree's split searches (two per candidate: its
// two daughters); a search that cannot skip leaves out none.
struct SearchCounts {
  long fits_scored = 0;
  long fits_skipped = 0;
};

struct TreeArrays {
  int MAXNODES = 0;       // capacity: 2 * n_obs, at most 200 (always even)
  int n_nodes = 0;        // nodes of the current tree: 0..n_nodes-1, breadth-first
  IntVec split_var;       // covariate a node is split on; 0 for a terminal node
  FloatVec split_value;   // ordered: the cut (<= goes left); nominal: mask of left categories
  IntVec parent;          // parent node; never set for the root
  IntVec left_daughter;   // left daughter, 0 for a terminal node; right = left + 1
  IntVec node_size;       // cases in the node
  FloatVec node_risk;     // fit while growing, its negation (the deviance) afterwards
  IntVec in_tree;         // membership of the current pruned subtree
  RecordMatrix node_counts;  // one count record per node
  // Cross-validation: a fold tree's test cases per node, their count and record.
  IntVec test_counts;
  RecordMatrix test_records;
  SearchCounts search;  // the fits of the tree grown last
  RunProgress* progress = nullptr;  // when set, growing keeps progress->nodes up to date
  // When set, growing stops (RunCancelled) before the next node once it reads true.
  const std::atomic<bool>* cancel = nullptr;
};

struct ParallelSearch;
struct BoundedSearch;

// Left and right records of the candidate being scored (cntl, cntr) and of the best split of
// the latest search (cntl1, cntr1), cov_len slots each.
struct SplitScratch {
  Record cntl, cntr, cntl1, cntr1;
  // When set, the candidates of large nodes are scored on the run's threads (tree/
  // parallel_split.h); one per thread that grows trees. Null: every search on this thread.
  ParallelSearch* parallel = nullptr;
  // When set, a search fits first the candidate with the highest bound and skips those whose
  // bounds cannot beat it (tree/bounded_search.h); null: every admitted candidate is scored.
  BoundedSearch* bounded = nullptr;
  // Where the searches count their fits: the tree being grown (set by the growing driver).
  SearchCounts* counts = nullptr;
};

// Allocates the node arrays for maxnodes nodes with records of record_len slots, in the order
// the run allocates them.
TreeArrays make_tree_arrays(int maxnodes, int record_len);
SplitScratch make_split_scratch(int record_len);
