// The data of an analysis in memory: one column per variable, each with its role and values,
// missing entries marked, as a data frame holds them. prepare (analysis.h) checks a table and
// turns it into the run's data set exactly as the data file reader would.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "run/run_options.h"

namespace nalvo {

enum class Role { outcome, continuous, ordinal, nominal, ignored };

struct Column {
  std::string name;  // empty: unnamed
  Role role = Role::continuous;
  // One entry per case. outcome: 0 or 1; continuous and ordinal: the value; nominal: the
  // category code, a whole number from 0 to 24. An ignored column may be empty.
  std::vector<float> values;
  // Empty: nothing missing; otherwise one flag per case, true where the entry is missing (its
  // value is then not read). Outcomes cannot be missing.
  std::vector<bool> missing;
};

struct Table {
  std::vector<Column> columns;  // in data-file order: column numbers in messages count from 1
  // Names the data in messages ("data file "<source>"", as the reader's) and in the model
  // file's "data_file".
  std::string source = "table";
  // The value missing entries stood for where the data came from (the model file records it);
  // unset: a whole number below every value of the table, as the CSV reader chooses one.
  std::optional<float> missing_code;
  // A table read from a CSV file: its file and roles, for the model file.
  std::optional<CsvSettings> csv;
};

// Columns built from arrays: n values, and missing flags (null: none missing).
Column outcome_column(std::string name, const int* values, int n);
Column ordered_column(std::string name, Role role, const float* values, int n, const bool* missing = nullptr);
Column nominal_column(std::string name, const int* codes, int n, const bool* missing = nullptr);

}  // namespace nalvo
