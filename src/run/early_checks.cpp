// Early refusals: stat and access only, so that a check never touches an earlier report.
#include "run/early_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "base/fatal_error.h"

namespace {
// Cuts at the last slash: "out/r.txt" gives "out", "/r.txt" gives "/", and a bare "r.txt" gives
// ".", the working folder.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}
}  // namespace

void check_report_writable(const std::string& report) {
  const std::string name = "nalvo: cannot write report file \"" + report + "\": ";
  struct stat st {};
  // A missing report is fine, since the run creates it; other stat failures, such as a path
  // through a plain file, end the run here.
  if (stat(report.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) input_error(name + std::strerror(EISDIR));
    if (access(report.c_str(), W_OK) != 0) input_error(name + std::strerror(errno));
  } else if (errno != ENOENT) {
    input_error(name + std::strerror(errno));
  }
  const std::string folder = folder_of(report);
  if (access(folder.c_str(), W_OK | X_OK) != 0)
    input_error(name + "its folder \"" + folder + "\" cannot be written: " + std::strerror(errno));
}

void check_not_same(const std::string& path, const char* what, const std::string& other, const char* other_what) {
  struct stat a {}, b {};
  // When either file cannot be looked up there is no inode to compare, so only identical spellings
  // count as the same file. Otherwise device and inode together decide, which also catches links.
  if (stat(path.c_str(), &a) != 0 || stat(other.c_str(), &b) != 0) {
    if (path != other) return;
  } else if (a.st_dev != b.st_dev || a.st_ino != b.st_ino) {
    return;
  }
  input_error("nalvo: the " + std::string(what) + " \"" + path + "\" is the " + other_what + " \"" + other +
              "\", which the run would write over");
}

std::vector<int> identifier_columns(const DataSet& ds) {
  std::vector<int> found;
  // A single case is trivially distinct, so fewer than two cases would flag whole-number columns
  // for no reason.
  if (ds.n_obs < 2) return found;
  for (int e = 0; e < ds.n_meas; e++) {
    if (ds.catg[e] != 1 || ds.companion_of[e] >= 0 || ds.cov_missing[e] != 0) continue;
    const int column = ds.col_map[e];
    // Ordinal columns hold whole numbers by design; only a continuous one is suspect.
    if (ds.cflag[column] == 2 || ds.cflag[column] == 3) continue;
    // Sorting works on a copy, because the order of ds.X[e] ties its values to the cases.
    std::vector<float> v(ds.X[e].begin(), ds.X[e].begin() + ds.n_obs);
    if (!std::all_of(v.begin(), v.end(), [](float x) { return x == std::floor(x); })) continue;
    // Sorting puts equal values side by side, so one pass over neighbours finds a repeat: 3, 1, 3
    // becomes 1, 3, 3 and the column is not reported.
    std::sort(v.begin(), v.end());
    if (std::adjacent_find(v.begin(), v.end()) == v.end()) found.push_back(column);
  }
  return found;
}
