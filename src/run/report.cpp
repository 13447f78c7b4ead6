// Line formats of the report file and checked writing to it.
#include "run/report.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace {
[[noreturn]] void report_failed(ReportFile& r, const char* what, int err) {
  if (r.f) {
    std::fclose(r.f);
    r.f = nullptr;
  }
  input_error("nalvo: cannot " + std::string(what) + " report file \"" + r.path + "\": " +
              (err ? std::strerror(err) : "write error"));
}
}  // namespace

ReportFile open_report(const std::string& path, const char* mode) {
  ReportFile r;
  r.path = path;
  errno = 0;
  r.f = std::fopen(path.c_str(), mode);
  if (!r.f) report_failed(r, "open", errno);
  return r;
}

void report_printf(ReportFile& r, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  errno = 0;
  int written = std::vfprintf(r.f, format, args);
  va_end(args);
  if (written < 0 || std::ferror(r.f)) report_failed(r, "write", errno);
}

void flush_report(ReportFile& r) {
  errno = 0;
  if (std::fflush(r.f) != 0 || std::ferror(r.f)) report_failed(r, "write", errno);
}

void close_report(ReportFile& r) {
  if (!r.f) return;
  errno = 0;
  bool bad = std::fflush(r.f) != 0 || std::ferror(r.f);
  int err = errno;
  std::FILE* f = r.f;
  r.f = nullptr;
  if (std::fclose(f) != 0 && !bad) {
    bad = true;
    err = errno;
  }
  if (bad) report_failed(r, "write", err);
}

void print_big_tree(ReportFile& r, int n_nodes, const IntVec& split_var, const IntVec& left_daughter,
                    const IntVec& node_size, const IntVec& col_map, const FloatVec& split_value,
                    const FloatVec& node_risk, const IntVec& catg) {
  report_printf(r, "                daugther-nodes   split   split\n");
  report_printf(r, "node # \t cases \t left \t right \t var # \t value");
  report_printf(r, "\t likelihood \n");
  for (int i = 0; i < n_nodes; i++) {
    int v = split_var[i];
    int left = left_daughter[i];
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
      if ((mask >> k) & 1) continue;
      report_printf(r, first ? "%d" : ",%d", k);
      first = false;
    }
    report_printf(r, "}\t %f\n", node_risk[i]);
  }
}

void write_pruning_listing(ReportFile& r, const FloatVec& alpha, int n_alp,
                           const std::vector<IntVec>& pruned_nodes) {
  report_printf(r, "\n");
  for (int k = 0; k < n_alp; k++) {
    report_printf(r, "%dth %f: ", k + 1, alpha[k]);
    const IntVec& list = pruned_nodes[k];
    for (int j = 1; j <= list[0]; j++) report_printf(r, "%d ", list[j]);
    report_printf(r, "\n");
  }
}

void write_cv_row(ReportFile& r, const FloatVec& row, int n_alp) {
  for (int k = 0; k < n_alp; k++) report_printf(r, "%8.2f ", row[k]);
  report_printf(r, "\n");
}
