// Covariate preparation. Nominal covariates get their category count, with missing entries as
// one more category; an ordered covariate with missing entries gets a companion column, so that
// a cut can send the missing cases with either the lowest or the highest observed values.
#include "run/covariates.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "base/fatal_error.h"
#include "base/output.h"

namespace {
// The subset search and its category mask carry at most this many categories.
constexpr int kMaxCategories = 25;
// An ordinal count table beyond this many slots is a wrong column code, not a table to print.
constexpr int kMaxOrdinalSlots = 1000000;

std::string shown_value(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
  return buf;
}

std::string covariate_name(const DataSet& ds, int j) {
  return "covariate " + std::to_string(j + 1) + " (column " + std::to_string(ds.col_map[j] + 1) + ")";
}

// Where a missing entry goes: one below the minimum (above the maximum), or, once the values are
// so large that adding 1 changes nothing in single precision, the next float beyond, so that
// missing cases never merge with the smallest (largest) observed ones.
float below_minimum(float mn) {
  const float v = mn - 1.0f;
  return v < mn ? v : std::nextafter(mn, -std::numeric_limits<float>::infinity());
}

float above_maximum(float mx) {
  const float v = mx + 1.0f;
  return v > mx ? v : std::nextafter(mx, std::numeric_limits<float>::infinity());
}

// Appends the companion of column j at row e and recodes column j's missing entries.
void add_companion(DataSet& ds, int j, int e, float mn, float mx, float missing_code) {
  FloatVec comp = dvector(ds.n_obs);
  FloatVec& col = ds.X[j];
  const float low = below_minimum(mn);
  const float high = above_maximum(mx);
  for (int i = 0; i < ds.n_obs; i++) {
    if (col[i] == missing_code) {
      col[i] = low;
      comp[i] = high;
    } else {
      comp[i] = col[i];
    }
  }
  ds.X[e] = std::move(comp);
  ds.col_map[e] = ds.col_map[j];
  ds.catg[e] = 1;
  ds.cov_min.push_back(mn);
  ds.cov_max.push_back(mx);
  ds.cov_missing.push_back(1);
  ds.companion_of.push_back(j);
}

// Categories are the truncated values; a value like 2.5 is more likely a wrong column code
// than a category, so it is said once per column, and the run goes on.
void warn_fractional_categories(const DataSet& ds, int j, int has_missing, float missing_code,
                                const std::string& file_name) {
  const FloatVec& col = ds.X[j];
  for (int i = 0; i < ds.n_obs; i++) {
    const float v = col[i];
    if ((has_missing && v == missing_code) || v == std::trunc(v)) continue;
    flush_out();
    std::fprintf(stderr,
                 "nalvo: warning: data file \"%s\", nominal %s: value %s in case %d is not a whole "
                 "number; values are truncated to their category\n",
                 file_name.c_str(), covariate_name(ds, j).c_str(), shown_value(v).c_str(), i + 1);
    return;
  }
}

void print_counts(const FloatVec& col, int n, int slots) {
  if (slots <= 0) {
    print_out("\n");
    return;
  }
  IntVec counts = ivector(slots);
  for (int i = 0; i < n; i++) {
    // Entries that truncate below 0 (or, never for valid slots, beyond the table) have no slot.
    const float v = col[i];
    if (v > -1.0f && v < static_cast<float>(slots)) counts[static_cast<int>(v)]++;
  }
  for (int c = 0; c < slots; c++) print_out("%d(%d) ", counts[c], c);
  print_out("\n");
}
}  // namespace

bool find_min_max(const FloatVec& col, int n, float& mn, float& mx, float missing_code, int& flag,
                  int has_missing) {
  flag = 0;
  int start = 0;
  if (has_missing) {
    while (start < n - 1 && col[start] == missing_code) start++;
    if (start > 0) flag = 1;
  }
  mn = mx = col[start];
  if (has_missing && col[start] == missing_code) return false;
  for (int i = start + 1; i < n; i++) {
    const float v = col[i];
    if (has_missing && v == missing_code) {
      flag = 1;
      continue;
    }
    if (v > mx) mx = v;
    if (v < mn) mn = v;
  }
  return true;
}

void enlarge_data(int has_missing, float missing_code, DataSet& ds, const std::string& file_name) {
  const std::string where = "nalvo: data file \"" + file_name + "\", ";
  const int k = ds.n_meas;
  int added = 0;
  ds.has_missing = has_missing;
  ds.missing_code = missing_code;
  // The covariates read come first; every companion is appended as it is added.
  ds.cov_min.assign(static_cast<std::size_t>(k), 0.0f);
  ds.cov_max.assign(static_cast<std::size_t>(k), 0.0f);
  ds.cov_missing.assign(static_cast<std::size_t>(k), 0);
  ds.companion_of.assign(static_cast<std::size_t>(k), -1);
  for (int j = 0; j < k; j++) {
    float mn = 0, mx = 0;
    int flag = 0;
    if (!find_min_max(ds.X[j], ds.n_obs, mn, mx, missing_code, flag, has_missing))
      input_error(where + covariate_name(ds, j) + ": every entry equals the missing value, so nothing is observed");
    ds.cov_min[j] = mn;
    ds.cov_max[j] = mx;
    ds.cov_missing[j] = flag;
    const int code = ds.cflag[ds.col_map[j]];
    if (code == 3) {
      warn_fractional_categories(ds, j, has_missing, missing_code, file_name);
      print_out("nominal %d: ", j + 1);
      if (mn < 0) nrerror("negative numbers are used for nominal variable");
      // Decided on the float first: a huge value must not reach the integer conversion.
      const int categories = mx < static_cast<float>(kMaxCategories) ? static_cast<int>(mx) + flag + 1 : kMaxCategories + 1;
      if (categories > kMaxCategories)
        input_error(where + "nominal " + covariate_name(ds, j) + ": more than " + std::to_string(kMaxCategories) +
                    " categories (largest value " + shown_value(mx) + (flag ? ", and missing entries" : "") +
                    "); categories are 0 to " + std::to_string(kMaxCategories - 1));
      ds.catg[j] = categories;
      if (flag) {
        const float last = static_cast<float>(categories - 1);
        for (float& v : ds.X[j])
          if (v == missing_code) v = last;
      }
      print_counts(ds.X[j], ds.n_obs, categories);
    } else if (code == 2) {
      print_out("ordinal %d: ", j + 1);
      int slots = 0;
      if (mx >= static_cast<float>(kMaxOrdinalSlots))
        slots = kMaxOrdinalSlots + 1;
      else if (mx > -4.0f)  // below, the table has no slot whatever the flag
        slots = static_cast<int>(mx) + flag + 1;
      if (slots > kMaxOrdinalSlots)
        input_error(where + "ordinal " + covariate_name(ds, j) + ": largest value " + shown_value(mx) +
                    " would need a count table of more than " + std::to_string(kMaxOrdinalSlots) +
                    " slots; code the column as continuous (1)");
      if (flag) add_companion(ds, j, k + added++, mn, mx, missing_code);
      print_counts(ds.X[j], ds.n_obs, slots);
      ds.catg[j] = 1;
    } else {
      print_out("continuous %d: ", j + 1);
      ds.catg[j] = 1;
      print_out("%f %f\n", mn, mx);
      if (flag) add_companion(ds, j, k + added++, mn, mx, missing_code);
    }
  }
  ds.n_meas = k + added;
}
