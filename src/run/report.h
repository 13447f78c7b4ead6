// The report file "infor": the line formats of its first and third sections (the tree table,
// the cross-validation rows); pruning writes the second, its listing.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "numeric/arrays.h"
#include "numeric/data_set.h"
#include "base/report_file.h"
#include "tree/tree_store.h"

// Section 1: the table of the tree grown.
// The tree's n_nodes rows; a split's covariate is shown by its data-file column (ds.col_map)
// and its kind (ds.catg) decides the row form.
void print_big_tree(ReportFile& r, const TreeArrays& tree, const DataSet& ds);
// Section 3: one row of cross-validated deviances.
void write_cv_row(ReportFile& r, const FloatVec& row, int n_alp);
