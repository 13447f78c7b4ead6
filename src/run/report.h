// The report file "infor": an open handle whose every write is checked, and the line formats
// of its three sections (the tree table, the pruning listing, the cross-validation rows).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "numeric/arrays.h"

// An open report file. Closed (and checked) by close_report; a handle dropped during a stop
// is closed quietly, so what was written before the stop stays in the file.
struct ReportFile {
  std::FILE* f = nullptr;
  std::string path;
  ReportFile() = default;
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  ReportFile(ReportFile&& o) noexcept : f(o.f), path(std::move(o.path)) { o.f = nullptr; }
  ~ReportFile() {
    if (f) std::fclose(f);
  }
};

// mode "w" or "a". A file that cannot be opened ends the run with its name and the reason.
ReportFile open_report(const std::string& path, const char* mode);
void report_printf(ReportFile& r, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Hands what was written so far to the file; a failure ends the run.
void flush_report(ReportFile& r);
// Flushes and closes; a failure ends the run: the report is not complete.
void close_report(ReportFile& r);

// Section 1: the table of the tree grown.
void print_big_tree(ReportFile& r, int n_nodes, const IntVec& split_var, const IntVec& left_daughter,
                    const IntVec& node_size, const IntVec& col_map, const FloatVec& split_value,
                    const FloatVec& node_risk, const IntVec& catg);
// Section 2: an empty line, then one line per threshold with the nodes cut at it.
// pruned_nodes[k][0] is the number m of nodes cut at alpha[k], entries 1..m the nodes.
void write_pruning_listing(ReportFile& r, const FloatVec& alpha, int n_alp,
                           const std::vector<IntVec>& pruned_nodes);
// Section 3: one row of cross-validated deviances.
void write_cv_row(ReportFile& r, const FloatVec& row, int n_alp);
