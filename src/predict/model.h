// The model file as nalvo-predict needs it: the run's data layout and missing-value recoding,
// every node's split and fitted model, and the pruning sequence with its subtrees. Reading
// checks that the parts belong together before anything is predicted from them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "numeric/arrays.h"

// Kept apart from the viewer's reader of the same file, which names its own types alike.
namespace predict {

// Every refusal of nalvo-predict: one line (without the program's name), exit status 1 for bad
// input, 2 for a bad command line.
struct PredictError {
  std::string message;
  int status = 1;
};

enum class CovKind { kContinuous, kOrdinal, kNominal };

struct ModelCovariate {
  int column = 0;          // data-file column, from 0 (the model file counts from 1)
  CovKind kind = CovKind::kContinuous;
  int source = 0;          // the covariate read from the file whose values it takes (itself, or
                           // the covariate a companion accompanies)
  bool companion = false;
  bool has_missing_value = false;
  float missing_value = 0;  // what missing entries were recoded to
  int categories = 0;       // >= 2: split as nominal over categories 0..categories-1; else ordered
};

struct ModelNode {
  int parent = -1;
  int left = 0;           // 0 for a terminal node of the grown tree; the right daughter is left + 1
  long cases = 0;
  int depth = 0;
  // The split of an internal node.
  int covariate = 0;
  bool nominal = false;
  float cut = 0;                  // ordered: values up to the cut go left
  std::vector<signed char> side;  // nominal, per category: 1 left, 2 right, 0 listed on neither side
  // The fitted model.
  std::vector<char> kept;          // q
  int m = 0;                       // kept outcomes
  FloatVec theta;                  // m main effects (kept outcomes in order), then the association
  float norm = 0;                  // the normaliser the deviance is scored with
  double log_norm = 0;             // its logarithm
  FloatVec probability;            // q
};

struct ModelThreshold {
  float alpha = 0;
  IntVec terminals;  // terminal nodes of the subtree at this threshold, increasing
};

// The column roles of a run that read a CSV file, by name.
struct CsvRoles {
  std::vector<std::string> outcomes, nominal, ordinal, ignore;
};

struct PredictModel {
  int n_obs = 0, n_meas = 0, n_out = 0;  // the run's header (n_meas: non-outcome columns)
  IntVec column_codes;                    // n_meas + n_out, file order
  bool has_missing = false;
  float missing_code = 0;
  int n_read = 0;                         // covariates read from the file (companions follow them)
  std::vector<ModelCovariate> covariates; // the tool's numbering, companions last
  IntVec covariate_of_column;             // per data-file column: covariate read from it, or -1
  IntVec outcome_of_column;               // per data-file column: outcome number, or -1
  std::vector<std::string> column_names;  // per data-file column; empty strings without names
  std::optional<CsvRoles> csv;            // set when the run read a CSV file
  std::vector<ModelNode> nodes;
  std::vector<ModelThreshold> pruning;
  bool has_cv = false;
  int best_min = 0, best_1se = 0;  // thresholds from 1; 0 without cross-validation rows
};

// Reads and checks the model file at path. Throws PredictError naming the file and the field.
PredictModel read_model(const std::string& path);
// The same from the document's text; `where` names it in messages.
PredictModel parse_model(const std::string& text, const std::string& where);

}  // namespace predict
