// A table checked and turned into the run's data set: the same column codes, rows and missing
// code the data file reader would hold for the same data, then the reader's own last steps
// (pair counts, covariate preparation, the summary lines).
#include <climits>
#include <cmath>
#include <cstdio>

#include "analysis/analysis.h"
#include "analysis/kept_output.h"
#include "run/data_reader.h"

namespace nalvo {

namespace {
// As the data file reader: the node fit enumerates 2^q outcome patterns.
constexpr int kMaxOutcomes = 30;
constexpr int kSlowOutcomes = 13;
// Category codes 0..24: the subset search carries at most 25 categories.
constexpr int kMaxCategoryCode = 24;

int column_code(Role role) {
  switch (role) {
    case Role::outcome: return -1;
    case Role::continuous: return 1;
    case Role::ordinal: return 2;
    case Role::nominal: return 3;
    case Role::ignored: return 0;
  }
  return 0;
}

std::string shown(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
  return std::string("\"") + buf + "\"";
}

struct TableCheck {
  const Table& table;
  std::string where;  // "nalvo: data file "<source>"", as the reader starts its messages

  [[noreturn]] void refuse(const std::string& text) const {
    throw Error(ErrorKind::bad_input, 1, where + text + "\n");
  }
  std::string column(std::size_t c) const {
    const std::string& name = table.columns[c].name;
    return name.empty() ? "column " + std::to_string(c + 1) : "column \"" + name + "\"";
  }
  std::string at(long i, std::size_t c) const {
    return ", case " + std::to_string(i + 1) + ", " + column(c) + ": ";
  }
};

bool is_missing(const Column& col, std::size_t i) { return !col.missing.empty() && col.missing[i]; }

// The number of cases: every column but an empty ignored one holds one entry (and, when it
// has them, one missing flag) per case.
long case_count(const TableCheck& check) {
  const std::vector<Column>& cols = check.table.columns;
  long n = -1;
  std::size_t first = 0;
  for (std::size_t c = 0; c < cols.size(); c++) {
    const Column& col = cols[c];
    const long size = static_cast<long>(col.values.size());
    if (col.role == Role::ignored && size == 0) continue;
    if (n < 0) {
      n = size;
      first = c;
    } else if (size != n) {
      check.refuse(", " + check.column(c) + ": " + std::to_string(size) + " entries, and " +
                   check.column(first) + " has " + std::to_string(n) + "; every column holds one per case");
    }
    if (!col.missing.empty() && static_cast<long>(col.missing.size()) != size)
      check.refuse(", " + check.column(c) + ": " + std::to_string(col.missing.size()) +
                   " missing-entry flags for " + std::to_string(size) + " entries");
  }
  if (n <= 0) check.refuse(": the table has no case; a tree needs at least one");
  if (n > INT_MAX) check.refuse(": " + std::to_string(n) + " cases are more than can be counted");
  return n;
}

// Every entry checked as the reader checks a token; returns the smallest observed value of the
// non-outcome columns (at most 0) and whether a covariate has missing entries.
void check_entries(const TableCheck& check, long n, double& least, bool& any_missing) {
  const std::vector<Column>& cols = check.table.columns;
  const std::optional<float>& code = check.table.missing_code;
  least = 0;  // outcomes are 0 or 1, so no code above -1 is ever chosen
  any_missing = false;
  for (std::size_t c = 0; c < cols.size(); c++) {
    const Column& col = cols[c];
    if (col.values.empty()) continue;
    for (long i = 0; i < n; i++) {
      const float v = col.values[static_cast<std::size_t>(i)];
      const bool missing = is_missing(col, static_cast<std::size_t>(i));
      if (col.role == Role::outcome) {
        if (missing) check.refuse(check.at(i, c) + "a missing entry, expected an outcome, 0 or 1 (an outcome cannot be missing)");
        if (v != 0.0f && v != 1.0f) check.refuse(check.at(i, c) + "found " + shown(v) + ", expected an outcome, 0 or 1");
        continue;
      }
      if (missing) {
        if (col.role != Role::ignored) any_missing = true;
        continue;
      }
      if (!std::isfinite(v)) {
        if (col.role == Role::ignored) continue;
        check.refuse(check.at(i, c) + "found " + shown(v) + ", expected a finite real number (or an entry marked missing)");
      }
      if (col.role == Role::nominal && (v < 0 || v > kMaxCategoryCode || v != std::trunc(v)))
        check.refuse(check.at(i, c) + "found " + shown(v) + ", expected a category code, a whole number from 0 to " +
                     std::to_string(kMaxCategoryCode));
      if (code && v == *code && col.role != Role::ignored)
        check.refuse(check.at(i, c) + "found " + shown(v) + ", the missing code, in an entry not marked missing");
      if (v < least) least = v;
    }
  }
}

// The missing code the run is told of, as the CSV reader chooses it.
bool choose_missing_code(const TableCheck& check, double least, bool any_missing, float& code) {
  if (check.table.missing_code) {
    code = *check.table.missing_code;
    if (!std::isfinite(code)) check.refuse(": the missing code " + shown(code) + " is not a finite number");
    return true;
  }
  if (!any_missing) return false;
  const double chosen = std::floor(least) - 1;
  if (!(static_cast<float>(chosen) < static_cast<float>(least)) || chosen < -1e15)
    check.refuse(": no whole number below every value of the table can stand for the missing entries; give one as the table's missing code");
  code = static_cast<float>(chosen);
  return true;
}

DataSet data_set_of(const Table& table, long n, float code) {
  const std::vector<Column>& cols = table.columns;
  DataSet ds;
  ds.n_obs = static_cast<int>(n);
  ds.n_columns = static_cast<int>(cols.size());
  int q = 0, k = 0;
  for (const Column& col : cols) {
    const int cf = column_code(col.role);
    ds.cflag.push_back(cf);
    q += cf < 0;
    k += cf > 0;
  }
  ds.cflag.push_back(0);  // the spare slot of the header-sized table
  ds.n_out = q;
  // As the reader sizes them from the header: 2 * (non-outcome columns) + q + 1 entries.
  const long table_len = 2L * (ds.n_columns - q) + q + 1;
  ds.catg = ivector(table_len);
  ds.col_map = ivector(table_len);
  // Companion columns get their rows from covariate preparation; rows k..2k-1 start empty.
  ds.X.rows.assign(2 * static_cast<std::size_t>(k), FloatVec());
  ds.y.rows.assign(static_cast<std::size_t>(q) + 1, IntVec());
  int j = 0, l = 0;
  for (std::size_t c = 0; c < cols.size(); c++) {
    const Column& col = cols[c];
    if (col.role == Role::outcome) {
      IntVec& row = ds.y.rows[static_cast<std::size_t>(l++)];
      row.reserve(static_cast<std::size_t>(n));
      for (long i = 0; i < n; i++) row.push_back(static_cast<int>(col.values[static_cast<std::size_t>(i)]));
    } else if (col.role != Role::ignored) {
      ds.col_map[j] = static_cast<int>(c);
      FloatVec& row = ds.X.rows[static_cast<std::size_t>(j++)];
      row = col.values;
      // Covariate preparation finds missing entries by the code, as in a data file.
      for (long i = 0; i < n; i++)
        if (is_missing(col, static_cast<std::size_t>(i))) row[static_cast<std::size_t>(i)] = code;
    }
  }
  ds.n_meas = k;
  return ds;
}
}  // namespace

Prepared prepare(const Table& table, OutputMode output) {
  Prepared p;
  with_output(output, p.output, [&] {
    const TableCheck check{table, "nalvo: data file \"" + table.source + "\""};
    int q = 0, k = 0;
    for (const Column& col : table.columns) {
      q += col.role == Role::outcome;
      k += col.role != Role::outcome && col.role != Role::ignored;
    }
    if (q == 0) check.refuse(": no outcome column; a tree needs at least one");
    if (q > kMaxOutcomes)
      check.refuse(": " + std::to_string(q) + " outcome columns; at most " + std::to_string(kMaxOutcomes) +
                   " are allowed, since each node fit enumerates 2^q outcome patterns");
    if (k == 0) check.refuse(": no covariate column (continuous, ordinal or nominal); a tree needs at least one");
    const long n = case_count(check);
    double least = 0;
    bool any_missing = false;
    check_entries(check, n, least, any_missing);
    float code = 0;
    const bool has_missing = choose_missing_code(check, least, any_missing, code);
    if (q >= kSlowOutcomes)
      warn(output, p.warnings,
           "nalvo: warning: " + std::to_string(q) + " outcomes: each node fit enumerates 2^" + std::to_string(q) +
               " = " + std::to_string(1L << q) + " outcome patterns, so the run can take hours");

    p.data = data_set_of(table, n, code);
    finish_data_set(has_missing ? 1 : 0, code, p.data, table.source);
    p.source = table.source;
    p.csv = table.csv;
    bool named = false;
    for (const Column& col : table.columns) named = named || !col.name.empty();
    if (named)
      for (const Column& col : table.columns) p.column_names.push_back(col.name);
  });
  return p;
}

}  // namespace nalvo
