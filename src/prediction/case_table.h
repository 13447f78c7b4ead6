// The cases a model predicts, as columns in memory: the run's covariate columns before any
// recoding and the outcomes where known. nalvo-predict's readers fill it from files; a library
// caller builds it from columns (case_table).
#pragma once

#include <string>
#include <vector>

#include "modelfile/model_file.h"

namespace predict {

// Every refusal of prediction: one line (without a program's name), exit status 1 for bad
// input, 2 for a bad command line.
struct PredictError {
  std::string message;
  int status = 1;
};

using PredictModel = ::ModelFile;
using ::CovKind;
using ::CsvRoles;
using ::ModelCovariate;
using ::ModelNode;
using ::ModelThreshold;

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

// One column of cases: a data-file column of the run, by its number from 1 or, with column 0,
// by its name. Values as the run's data held them (a nominal one a category code); `missing`
// empty, or one flag per value (1: missing, the value ignored).
struct CaseColumn {
  int column = 0;
  std::string name;
  std::vector<double> values;
  std::vector<char> missing;
};

// The table of the given columns: every covariate column the run read is needed, outcome
// columns are optional (absent: unknown), other columns are refused. Values must be finite
// unless flagged missing, outcomes 0 or 1. Throws PredictError naming `where`, the column and
// the case.
CaseTable case_table(const PredictModel& model, const std::vector<CaseColumn>& columns,
                     const std::string& where = "the table");

}  // namespace predict
