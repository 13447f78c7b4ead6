// The cases to predict: read from a data file in the run's layout (header, column codes, rows),
// and kept as the run's covariate columns and outcomes before any recoding. A reader of named
// columns fills the same table.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "predict/model.h"

namespace predict {

struct CaseTable {
  std::string where;  // the source in messages: "data file "name""
  // The code of missing entries among the values: the run's, or minus infinity for empty CSV
  // fields where the run had none (no value read can equal it).
  bool has_missing = false;
  float missing_code = 0;
  long n = 0;
  // Per covariate read from the file (the model's first n_read covariates): the values as read,
  // missing codes included.
  std::vector<FloatVec> values;
  // Per outcome: 0 or 1, or -1 where the entry is the missing code (outcome unknown).
  std::vector<std::vector<signed char>> outcomes;
};

// Reads the data file at path ("-" for standard input) and checks its header and column codes
// against the model's run. Throws PredictError naming the file, case and column.
CaseTable read_data_file(const std::string& path, const PredictModel& model);
// The same from an open stream; `where` names it in messages.
CaseTable read_data_stream(std::FILE* f, const std::string& where, const PredictModel& model);
// Reads a CSV file whose header holds the run's column names, in any order, by the run's CSV
// rules; outcome columns may be absent, and an outcome field empty, NA or the missing code
// (unknown). Only for a model of a CSV run.
CaseTable read_csv_cases(const std::string& path, const PredictModel& model);
// The same from the file's text; `where` names it in messages.
CaseTable csv_cases_from_text(const std::string& text, const std::string& where, const PredictModel& model);

}  // namespace predict
