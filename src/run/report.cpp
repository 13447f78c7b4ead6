// Line formats of the report file.
#include "run/report.h"

// Turns tree nodes and cross-validated deviances into text rows on a report the caller has already
// opened; neither function opens, flushes or closes it.
void print_big_tree(ReportFile& r, const TreeArrays& tree, const DataSet& ds) {
  const IntVec& split_var = tree.split_var;
  const IntVec& left_daughter = tree.left_daughter;
  const IntVec& node_size = tree.node_size;
  const FloatVec& split_value = tree.split_value;
  const FloatVec& node_risk = tree.node_risk;
  const IntVec& col_map = ds.col_map;
  const IntVec& catg = ds.catg;
  report_printf(r, "                daugther-nodes   split   split\n");
  report_printf(r, "node # \t cases \t left \t right \t var # \t value");
  report_printf(r, "\t likelihood \n");
  for (int i = 0; i < tree.n_nodes; i++) {
    // Leaves take this path too, so split_var must hold a valid covariate index even in a node
    // without a split.
    int v = split_var[i];
    int left = left_daughter[i];
    // Daughters are numbered in pairs, so left 3 gives right 4; left 0 means no daughters and
    // prints 0 for both.
    int right = left > 0 ? left + 1 : 0;
    if (catg[v] < 2) {
      report_printf(r, "%d \t %d \t %d \t %d \t %d %f \t %f\n", i, node_size[i], left, right,
                    col_map[v] + 1, split_value[i], node_risk[i]);
      continue;
    }
    report_printf(r, "%d \t %d \t %d \t %d \t %d ", i, node_size[i], left, right, col_map[v] + 1);
    report_printf(r, " \t{");
    // The categories sent right: bit k of the mask is 0 (the rule of the split itself).
    int mask = static_cast<int>(split_value[i]);
    bool first = true;
    for (int k = 0; k < catg[v]; k++) {
      // With 4 categories and split value 5 (binary 101), bits 0 and 2 are skipped and the row
      // shows {1,3}.
      if ((mask >> k) & 1) continue;
      report_printf(r, first ? "%d" : ",%d", k);
      first = false;
    }
    report_printf(r, "}\t %f\n", node_risk[i]);
  }
}

// row must hold at least n_alp values; with n_alp 0 only the line end is written.
void write_cv_row(ReportFile& r, const FloatVec& row, int n_alp) {
  for (int k = 0; k < n_alp; k++) report_printf(r, "%8.2f ", row[k]);
  report_printf(r, "\n");
}
