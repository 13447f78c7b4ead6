// The cases to predict read from files into the prediction's CaseTable: a data file in the run's
// layout (header, column codes, rows), or a CSV file of named columns.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "predict/model.h"
#include "prediction/case_table.h"

namespace predict {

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
