// The report file "infor": the line formats of its first and third sections (the tree table,
// the cross-validation rows); pruning writes the second, its listing.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "numeric/arrays.h"
#include "numeric/report_file.h"

// Section 1: the table of the tree grown.
void print_big_tree(ReportFile& r, int n_nodes, const IntVec& split_var, const IntVec& left_daughter,
                    const IntVec& node_size, const IntVec& col_map, const FloatVec& split_value,
                    const FloatVec& node_risk, const IntVec& catg);
// Section 3: one row of cross-validated deviances.
void write_cv_row(ReportFile& r, const FloatVec& row, int n_alp);
