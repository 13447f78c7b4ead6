// Allocation of the node store and of the split-search records.
#include "tree/tree_store.h"

// The per-node arrays are all sized from maxnodes, so one node number indexes each of them.
TreeArrays make_tree_arrays(int maxnodes, int record_len) {
  TreeArrays t;
  t.MAXNODES = maxnodes;
  t.node_risk = dvector(maxnodes);
  t.split_value = dvector(maxnodes);
  t.split_var = ivector(maxnodes);
  t.parent = ivector(maxnodes);
  t.node_size = ivector(maxnodes);
  t.left_daughter = ivector(maxnodes);
  t.in_tree = ivector(maxnodes);
  t.node_counts = rmatrix(maxnodes, record_len);
  t.test_counts = ivector(maxnodes);
  t.test_records = rmatrix(maxnodes, record_len);
  return t;
}

// record_len should match make_tree_arrays: offer_split reads as many counts from each record it
// is given as a node_counts row holds.
SplitScratch make_split_scratch(int record_len) {
  SplitScratch s;
  s.cntl1 = rvector(record_len);
  s.cntr1 = rvector(record_len);
  s.cntl = rvector(record_len);
  s.cntr = rvector(record_len);
  return s;
}
